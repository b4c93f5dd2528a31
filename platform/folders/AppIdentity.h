#pragma once

#include <QString>

namespace wyvra::platform {

// Which of our programs this process is. Its identifier names the program's own keychain,
// standard defaults and folders, as a bundle identifier does elsewhere.
namespace AppIdentity {

inline constexpr auto applicationId = "com.orvane.wyvra";
inline constexpr auto assistantId = "com.orvane.wyvra.assistant";
inline constexpr auto updaterId = "com.orvane.wyvra.updater";

QString bundleId();                    // applicationId unless set
void setBundleId(const QString& id);   // once, at the start of main()

} // namespace AppIdentity
} // namespace wyvra::platform
