#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace wyvra {

// The AI source that answers a turn of the assistant: the backend's proxy, an outside provider
// with the user's own key, the on-device model, or image generation.
enum class AIConfigMode { wyvraAI, byok, inApp, imageGen };

namespace AIConfigModes {

inline constexpr auto storageKey = "wyvra_assistant_config_mode"; // standard defaults: the raw value

inline const QList<AIConfigMode> allCases{AIConfigMode::wyvraAI, AIConfigMode::byok, AIConfigMode::inApp,
                                          AIConfigMode::imageGen};

// "wyvraAI", "byok", "inApp", "imageGen".
QString rawValue(AIConfigMode mode);
// Exactly one of the four raw values (case-sensitive, whole text); nothing for anything else.
std::optional<AIConfigMode> fromRawValue(QStringView text);
// "Wyvra AI" (never translated), "BYOK", "In-app Model", "Image Generation".
QString title(AIConfigMode mode);
QString subtitle(AIConfigMode mode);
// The symbol that stands for the source in the picker and the input bar.
QString symbol(AIConfigMode mode);

} // namespace AIConfigModes

} // namespace wyvra
