#pragma once

#include <QString>

#include <optional>

// The keyboard's remaining settings: the transliteration target, the active language (kept in the
// standard defaults), the learned touch offset and the panel-glass choice (both per user).
namespace wyvra::WyvraDataService {

inline constexpr auto transliterationTargetKey = "wyvra_kb_transliteration_target";
inline constexpr auto activeKeyboardLanguageKey = "wyvra_kb_active_language";
inline constexpr auto touchOffsetXKey = "wyvra_touch_offset_x";
inline constexpr auto touchOffsetYKey = "wyvra_touch_offset_y";
inline constexpr auto touchOffsetSamplesKey = "wyvra_touch_offset_n";
inline constexpr auto keyboardPanelGlassKey = "wyvra_keyboard_panel_glass";

// The language code Hindi-style typing is transliterated into; "hi" when unset.
QString transliterationTarget();
void setTransliterationTarget(const QString& code);
// The stored code, or nothing when unset.
std::optional<QString> transliterationTargetIfSet();
// How the keyboard labels the default target.
QString transliterationTargetLabel();

// "en" when unset.
QString activeKeyboardLanguage();
void setActiveKeyboardLanguage(const QString& code);

struct TouchOffset {
    double x = 0;
    double y = 0;
    qint64 samples = 0;

    friend bool operator==(const TouchOffset&, const TouchOffset&) = default;
};

// The signed-in user's offset; all 0 when unset or without a suite.
TouchOffset touchOffset();
void setTouchOffset(const TouchOffset& offset);
void resetTouchOffset();

// The signed-in user's choice; false when unset.
bool keyboardPanelGlass();
void setKeyboardPanelGlass(bool value);

// Forgets the cached transliteration target, as a new process would.
void resetKeyboardSettingsForTesting();

} // namespace wyvra::WyvraDataService
