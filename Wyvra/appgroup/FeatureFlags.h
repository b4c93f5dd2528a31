#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// The keyboard's feature flags and further switches, global bool keys of the suite that the
// keyboard extension reads too. A switch that the server can force off reads false while its kill
// switch is listed; its stored value stays as the user left it.
namespace wyvra::WyvraDataService {

enum class FeatureFlag {
    autoCorrect,
    smartPaste,
    selectionActions,
    inlineMath,
    smartDates,
    smartReply,
    translatePaste,
    haptics,
    voiceAssistant,
    numberRow,
    emojiSkinTones,
    profileFill,
    imageAttach,
    keyHints,
};

inline constexpr std::array allFeatureFlags = {
    FeatureFlag::autoCorrect,   FeatureFlag::smartPaste,     FeatureFlag::selectionActions,
    FeatureFlag::inlineMath,    FeatureFlag::smartDates,     FeatureFlag::smartReply,
    FeatureFlag::translatePaste, FeatureFlag::haptics,       FeatureFlag::voiceAssistant,
    FeatureFlag::numberRow,     FeatureFlag::emojiSkinTones, FeatureFlag::profileFill,
    FeatureFlag::imageAttach,   FeatureFlag::keyHints,
};

// The flag's key in the suite ("wyvra_feat_autocorrect", ...).
QString rawValue(FeatureFlag flag);
// The flag whose key is exactly this text, or nothing.
std::optional<FeatureFlag> featureFlag(QStringView rawValue);
// What the flag reads when unset, not a bool, or without a suite.
bool valueWhenUnset(FeatureFlag flag);
// The settings row's texts, translated for the current locale.
QString title(FeatureFlag flag);
QString subtitle(FeatureFlag flag);

bool isFeatureEnabled(FeatureFlag flag);
void setFeatureEnabled(FeatureFlag flag, bool value);

// Further switches, false when unset or without a suite. Those read through the flag cache go
// through boolValue/setBool; the others are read and written directly in the suite.
bool smartSuggestionsEnabled();     // kill switch "smart_suggestions"; flag cache
void setSmartSuggestionsEnabled(bool value);
bool hindiTransliterationEnabled(); // kill switch "transliteration"; flag cache
void setHindiTransliterationEnabled(bool value);
bool writesInAIEnabled();           // kill switch "sentence_translate"; flag cache
void setWritesInAIEnabled(bool value);
bool setsPrimaryLanguage();         // flag cache
void setSetsPrimaryLanguage(bool value);
bool glideTypingEnabled();          // kill switch "glide"; suite
void setGlideTypingEnabled(bool value);
bool glideRecordingEnabled();       // suite
void setGlideRecordingEnabled(bool value);
bool touchOffsetLearningEnabled();  // suite
void setTouchOffsetLearningEnabled(bool value);
bool languageCardDone();            // suite
void setLanguageCardDone(bool value);
// The show-hidden-languages switch lives with the keyboard languages, whose cache it empties.

inline constexpr auto smartSuggestionsKey = "wyvra_feat_smart_suggestions";
inline constexpr auto hindiTransliterationKey = "wyvra_feat_hindi_transliteration";
inline constexpr auto writesInAIKey = "wyvra_feat_writes_in_ai";
inline constexpr auto setsPrimaryLanguageKey = "wyvra_kb_sets_primary_language";
inline constexpr auto glideTypingKey = "wyvra_feat_glide_typing";
inline constexpr auto glideRecordingKey = "wyvra_feat_glide_recording";
inline constexpr auto touchOffsetLearningKey = "wyvra_feat_touch_offset_learning";
inline constexpr auto languageCardDoneKey = "wyvra_language_card_done";

} // namespace wyvra::WyvraDataService
