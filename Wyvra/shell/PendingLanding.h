#pragma once

#include <QString>

namespace wyvra {

// The token of a share link or of a shared-chat invitation; the item a landing cover shows.
struct ShareLinkToken {
    QString id;
    friend bool operator==(const ShareLinkToken&, const ShareLinkToken&) = default;
};

// A landing waiting to be shown.
struct PendingLanding {
    enum class Kind { share, session };
    Kind kind = Kind::share;
    QString token;
    friend bool operator==(const PendingLanding&, const PendingLanding&) = default;
};

} // namespace wyvra
