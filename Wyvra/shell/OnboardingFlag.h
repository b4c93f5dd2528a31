#pragma once

#include <QObject>

namespace wyvra {

// Whether the desktop onboarding was finished, kept in the standard defaults under
// "hasCompletedOnboarding". The root window and the onboarding each keep their own view of it;
// set() writes the store and tells every view. Main thread only.
class OnboardingFlag final : public QObject {
    Q_OBJECT
public:
    static constexpr auto key = "hasCompletedOnboarding";

    static OnboardingFlag& shared();

    // The stored value (false when unset).
    bool stored() const;
    void set(bool completed);

Q_SIGNALS:
    void changed(bool completed);

private:
    OnboardingFlag() = default;
};

} // namespace wyvra
