/*
 * Reads and writes the keyboard's on/off settings. The flags of the enumeration share one table
 * that holds the suite key, the value when unset and the texts, and their functions find the row
 * by the flag's position. The further switches have no row: each pairs a getter and a setter over
 * either the flag cache helpers or the direct suite helpers, and a pair stays on one route. Some
 * getters also pass through unlessKilled, while setters store the value as given. A killed switch
 * thus comes back with the user's choice once the server stops listing it.
 */
#include "Wyvra/appgroup/FeatureFlags.h"

#include "Wyvra/appgroup/AppConfig.h"
#include "Wyvra/appgroup/SuiteValues.h"
#include "Wyvra/appgroup/WyvraDataService.h"

#include <QCoreApplication>

#include <algorithm>

namespace wyvra::WyvraDataService {

namespace {

// As in the bool accessor: none of our programs runs as an app extension, the only place where
// the flag cache serves reads. Writes still record their value in it.
constexpr bool isAppExtension = false;

// One flag's fixed data. The texts are untranslated English; title() and subtitle() look up the
// translation.
struct FlagRow {
    FeatureFlag flag;
    const char* key;
    // Returned when the suite holds no bool for the key; a stored false still wins over true here.
    bool whenUnset;
    const char* title;
    const char* subtitle;
};

// The size comes from allFeatureFlags, so a surplus row does not compile, but a missing one
// compiles and leaves a zeroed last row with a null key. A new flag therefore goes into
// allFeatureFlags, and into the enumeration and this table at the same position: numberRow has the
// value 9 and so must be the tenth row.
constexpr std::array<FlagRow, allFeatureFlags.size()> flagTable = {{
    {FeatureFlag::autoCorrect, "wyvra_feat_autocorrect", false,
     QT_TRANSLATE_NOOP("FeatureFlag", "Auto-Correction"),
     QT_TRANSLATE_NOOP("FeatureFlag", "Fix misspellings automatically when you type a space.")},
    {FeatureFlag::smartPaste, "wyvra_feat_smart_paste", true,
     QT_TRANSLATE_NOOP("FeatureFlag", "Smart Paste"),
     QT_TRANSLATE_NOOP("FeatureFlag", "Offer clipboard content as a one-tap chip.")},
    {FeatureFlag::selectionActions, "wyvra_feat_selection_actions", true,
     QT_TRANSLATE_NOOP("FeatureFlag", "Selection Actions"),
     QT_TRANSLATE_NOOP("FeatureFlag", "Show Fix / Rephrase / Translate when text is selected.")},
    {FeatureFlag::inlineMath, "wyvra_feat_inline_math", true,
     QT_TRANSLATE_NOOP("FeatureFlag", "Inline Math"),
     QT_TRANSLATE_NOOP("FeatureFlag", "Type \"12*15 =\" and the result appears as a chip.")},
    {FeatureFlag::smartDates, "wyvra_feat_smart_dates", true,
     QT_TRANSLATE_NOOP("FeatureFlag", "Smart Dates"),
     QT_TRANSLATE_NOOP("FeatureFlag", "Type \"next thu 3pm\" and insert the formatted date.")},
    {FeatureFlag::smartReply, "wyvra_feat_smart_reply", true,
     QT_TRANSLATE_NOOP("FeatureFlag", "AI Smart Reply"),
     QT_TRANSLATE_NOOP("FeatureFlag", "Long-press ✦ to generate reply drafts from clipboard.")},
    {FeatureFlag::translatePaste, "wyvra_feat_translate_paste", true,
     QT_TRANSLATE_NOOP("FeatureFlag", "Translate on Paste"),
     QT_TRANSLATE_NOOP("FeatureFlag", "Offer \"Translate & paste\" for foreign-language clipboard.")},
    {FeatureFlag::haptics, "wyvra_feat_haptics", true,
     QT_TRANSLATE_NOOP("FeatureFlag", "Haptic Feedback"),
     QT_TRANSLATE_NOOP("FeatureFlag", "Feel a slight vibration when tapping keys.")},
    {FeatureFlag::voiceAssistant, "wyvra_feat_voice_assistant", false,
     QT_TRANSLATE_NOOP("FeatureFlag", "Voice Assistant"),
     QT_TRANSLATE_NOOP("FeatureFlag", "Tap the mic to dictate, ask, or run commands by voice.")},
    {FeatureFlag::numberRow, "wyvra_feat_number_row", false,
     QT_TRANSLATE_NOOP("FeatureFlag", "Number Row"),
     QT_TRANSLATE_NOOP("FeatureFlag", "Show a dedicated 1–0 digit row above the letters.")},
    {FeatureFlag::emojiSkinTones, "wyvra_feat_emoji_skin_tones", false,
     QT_TRANSLATE_NOOP("FeatureFlag", "Emoji Skin Tones"),
     QT_TRANSLATE_NOOP("FeatureFlag", "Long-press an emoji to pick a skin tone. Wyvra remembers it for next time.")},
    {FeatureFlag::profileFill, "wyvra_feat_profile_fill", true,
     QT_TRANSLATE_NOOP("FeatureFlag", "Fill My Details"),
     QT_TRANSLATE_NOOP("FeatureFlag", "Suggest your saved email, phone and links in matching fields.")},
    {FeatureFlag::imageAttach, "wyvra_feat_image_attach", true,
     QT_TRANSLATE_NOOP("FeatureFlag", "Ask About a Photo"),
     QT_TRANSLATE_NOOP("FeatureFlag", "Attach a photo from the keyboard and ask Wyvra about it.")},
    {FeatureFlag::keyHints, "wyvra_feat_key_hints", true,
     QT_TRANSLATE_NOOP("FeatureFlag", "Symbols on Keys"),
     QT_TRANSLATE_NOOP("FeatureFlag", "Show the number or symbol a long press types in each key's corner.")},
}};

const FlagRow& rowOf(FeatureFlag flag)
{
    // The table is in the enumeration's order.
    return flagTable[std::size_t(flag)];
}

// A switch with a kill switch reads off while the server lists it; the stored choice is kept.
bool unlessKilled(bool stored, QLatin1StringView killSwitch)
{
    // The kill switch can only turn a switch off: a stored false stays false, and the server's
    // list is then not consulted.
    return stored && !isKillSwitchOn(killSwitch);
}

// Goes straight to the suite, so no value recorded in the flag cache can answer.
bool suiteBool(const char* key)
{
    return storedBool(QString::fromLatin1(key));
}

void setSuiteBool(const char* key, bool value)
{
    storeBool(QString::fromLatin1(key), value);
}

bool cachedBool(const char* key)
{
    return boolValue(QString::fromLatin1(key));
}

void setCachedBool(const char* key, bool value)
{
    // setBool takes the value first, the helpers here take the key first.
    setBool(value, QString::fromLatin1(key));
}

} // namespace

QString rawValue(FeatureFlag flag)
{
    return QString::fromLatin1(rowOf(flag).key);
}

std::optional<FeatureFlag> featureFlag(QStringView rawValue)
{
    // The comparison is exact, so "wyvra_feat_Haptics" finds nothing.
    const auto found = std::find_if(flagTable.cbegin(), flagTable.cend(),
                                    [&](const FlagRow& row) { return rawValue == QLatin1StringView(row.key); });
    if (found == flagTable.cend())
        return std::nullopt;
    return found->flag;
}

bool valueWhenUnset(FeatureFlag flag)
{
    return rowOf(flag).whenUnset;
}

QString title(FeatureFlag flag)
{
    // The context must match the one in the table's QT_TRANSLATE_NOOP marks, or the English source
    // text comes back. The lookup runs on each call, so a newly installed translator takes effect
    // the next time.
    return QCoreApplication::translate("FeatureFlag", rowOf(flag).title);
}

QString subtitle(FeatureFlag flag)
{
    return QCoreApplication::translate("FeatureFlag", rowOf(flag).subtitle);
}

bool isFeatureEnabled(FeatureFlag flag)
{
    const QString key = rawValue(flag);
    if (isAppExtension) {
        if (const auto cached = cachedFlag(key))
            return *cached;
    }
    // Not read through boolValue, whose value when unset is always false.
    const bool value = storedBoolean(key).value_or(valueWhenUnset(flag));
    // Records the resolved value, default included, so that a later cached read needs no fallback.
    if (isAppExtension)
        recordFlag(key, value);
    return value;
}

void setFeatureEnabled(FeatureFlag flag, bool value)
{
    setBool(value, rawValue(flag));
}

// A caller that writes this result back while the kill switch is listed would overwrite the user's
// stored choice with false.
bool smartSuggestionsEnabled() { return unlessKilled(cachedBool(smartSuggestionsKey), KillSwitch::smartSuggestions); }
void setSmartSuggestionsEnabled(bool value) { setCachedBool(smartSuggestionsKey, value); }

bool hindiTransliterationEnabled()
{
    return unlessKilled(cachedBool(hindiTransliterationKey), KillSwitch::transliteration);
}
void setHindiTransliterationEnabled(bool value) { setCachedBool(hindiTransliterationKey, value); }

bool writesInAIEnabled() { return unlessKilled(cachedBool(writesInAIKey), KillSwitch::sentenceTranslate); }
void setWritesInAIEnabled(bool value) { setCachedBool(writesInAIKey, value); }

// No kill switch applies here; the stored value is returned as it is.
bool setsPrimaryLanguage() { return cachedBool(setsPrimaryLanguageKey); }
void setSetsPrimaryLanguage(bool value) { setCachedBool(setsPrimaryLanguageKey, value); }

bool glideTypingEnabled() { return unlessKilled(suiteBool(glideTypingKey), KillSwitch::glide); }
void setGlideTypingEnabled(bool value) { setSuiteBool(glideTypingKey, value); }

// Not tied to the glide kill switch: this can read true while glideTypingEnabled() reads false.
bool glideRecordingEnabled() { return suiteBool(glideRecordingKey); }
void setGlideRecordingEnabled(bool value) { setSuiteBool(glideRecordingKey, value); }

bool touchOffsetLearningEnabled() { return suiteBool(touchOffsetLearningKey); }
void setTouchOffsetLearningEnabled(bool value) { setSuiteBool(touchOffsetLearningKey, value); }

bool languageCardDone() { return suiteBool(languageCardDoneKey); }
void setLanguageCardDone(bool value) { setSuiteBool(languageCardDoneKey, value); }

} // namespace wyvra::WyvraDataService
