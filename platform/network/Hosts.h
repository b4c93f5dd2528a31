#pragma once

#include <QUrl>

namespace wyvra::platform {

// Where the backend and the web site live. Each is a setting: an environment variable replaces
// the default (local setups, tests against a fake backend). Read on every call, no trailing slash.
namespace Hosts {

inline constexpr auto backendVariable = "WYVRA_BACKEND_URL";
inline constexpr auto webVariable = "WYVRA_WEB_URL";
inline constexpr auto defaultBackend = "https://api.wyvra.app";
inline constexpr auto defaultWeb = "https://wyvra.app";
inline constexpr auto modelHubVariable = "WYVRA_MODEL_HUB_URL";
inline constexpr auto defaultModelHub = "https://huggingface.co";

// The variable's value when it is an http(s) URL with a host, else the default.
QUrl backend();
QUrl web();
// The same for any such setting (the hosts of outside services).
QUrl fromSetting(const char* variable, const char* fallback);
// The public model hub the on-device models come from.
QUrl modelHub();

} // namespace Hosts
} // namespace wyvra::platform
