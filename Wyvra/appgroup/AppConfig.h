#pragma once

#include "platform/json/Field.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QLatin1StringView>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <tuple>

namespace wyvra::platform {
class UrlSession;
}

// The backend's app configuration: the features it switches off, the release state it gives
// keyboard languages and the minimum versions it names. Stored in the suite, which the keyboard
// extension reads too, and copied in memory for the kill-switch tests.
namespace wyvra::WyvraDataService {

struct AppConfigSnapshot {
    QStringList killSwitches;
    QMap<QString, QString> languageStatus;  // language code -> "hidden", "beta" or "ga"
    QMap<QString, QString> minVersion;      // kept and stored; nothing reads it
    std::optional<QDateTime> fetchedAt;     // absent in the empty snapshot

    // No configuration at all: every kill switch off, no language status.
    static AppConfigSnapshot empty() { return {}; }

    friend bool operator==(const AppConfigSnapshot&, const AppConfigSnapshot&) = default;

    static constexpr auto jsonFields = std::tuple{
        json::field("killSwitches", &AppConfigSnapshot::killSwitches),
        json::field("languageStatus", &AppConfigSnapshot::languageStatus),
        json::field("minVersion", &AppConfigSnapshot::minVersion),
        json::field("fetchedAt", &AppConfigSnapshot::fetchedAt)};
};

// Identifiers the server lists in killSwitches (compared exactly, case-sensitive).
namespace KillSwitch {
inline constexpr QLatin1StringView glide{"glide"};
inline constexpr QLatin1StringView transliteration{"transliteration"};
inline constexpr QLatin1StringView smartSuggestions{"smart_suggestions"};
inline constexpr QLatin1StringView keyboardLanguages{"keyboard_languages"};
inline constexpr QLatin1StringView voiceV2{"voice_v2"};
inline constexpr QLatin1StringView languagePicker{"language_picker"};
inline constexpr QLatin1StringView wordLists{"word_lists"};
inline constexpr QLatin1StringView aiLanguageHint{"ai_language_hint"};
inline constexpr QLatin1StringView sentenceTranslate{"sentence_translate"};
} // namespace KillSwitch

inline constexpr auto appConfigKey = "wyvra_app_config";
inline constexpr auto appConfigPath = "/api/v1/app/config";
inline constexpr int appConfigRefreshIntervalSeconds = 300;

// GET of the configuration without token, at most once per 300 s of Clock::now() (a failed attempt
// counts); 200 stores what parses, 404 removes the stored configuration, anything else keeps it.
QCoro::Task<void> refreshAppConfig(const platform::UrlSession& session);

// A snapshot from a server answer with "schema" 1, or nothing; fetchedAt is now.
std::optional<AppConfigSnapshot> parseAppConfig(const QByteArray& data);

// Stores (or with nothing removes) the configuration, reloads the memory copy and has the
// keyboard language list recomputed.
void setAppConfig(const std::optional<AppConfigSnapshot>& snapshot);

// The stored configuration or the empty one; reads the suite every time and replaces the memory copy.
AppConfigSnapshot appConfig();

// The memory copy, loaded from the suite when there is none yet.
AppConfigSnapshot currentAppConfig();

bool isKillSwitchOn(QAnyStringView identifier);

// Forgets the memory copy and the last refresh attempt, as a new process would.
void resetAppConfigForTesting();

} // namespace wyvra::WyvraDataService
