#pragma once

#include <QString>

namespace wyvra {

// Remembers, per user, the moment after which the user may be asked to review the application
// (the only one recorded is "sticker_share"). Main thread only.
class ReviewPromptCoordinator final {
public:
    static constexpr auto pendingMomentKey = "wyvra_review_pending_moment";

    static ReviewPromptCoordinator& shared();

    // Stores the moment under the key + "_" + the bare user id ("anon" signed out) in the standard
    // defaults, replacing an earlier one.
    void recordPendingMoment(const QString& moment);

private:
    ReviewPromptCoordinator() = default;
};

} // namespace wyvra
