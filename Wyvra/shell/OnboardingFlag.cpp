/*
 * Keeps one boolean in the standard defaults behind a single shared object that signals each
 * write.
 */
#include "Wyvra/shell/OnboardingFlag.h"

#include "platform/defaults/Defaults.h"
#include "platform/time/MainThread.h"

namespace wyvra {

OnboardingFlag& OnboardingFlag::shared()
{
    static OnboardingFlag* flag = [] {
        auto* made = new OnboardingFlag; // lives until exit
        platform::MainThread::adopt(made);
        return made;
    }();
    return *flag;
}

bool OnboardingFlag::stored() const
{
    return platform::Defaults::standard()->boolValue(QString::fromLatin1(key));
}

void OnboardingFlag::set(bool completed)
{
    platform::Defaults::standard()->setBool(QString::fromLatin1(key), completed);
    // Emitted after the write, and also when the value is the same as before, so slots must
    // tolerate repeats.
    Q_EMIT changed(completed);
}

} // namespace wyvra
