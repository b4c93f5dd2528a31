#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// The keyboard's comfort settings: six global keys of the suite, read and written as one value
// that this process keeps in the comfort cache. Another process's writes show after a reload.
namespace wyvra::WyvraDataService {

enum class OneHandedMode { off, left, right };

inline constexpr std::array allOneHandedModes = {OneHandedMode::off, OneHandedMode::left, OneHandedMode::right};

// "off", "left", "right".
QString rawValue(OneHandedMode mode);
// The mode whose raw value is exactly this text, or nothing.
std::optional<OneHandedMode> oneHandedMode(QStringView rawValue);

struct KeyboardComfort {
    bool spaceCursor = false;
    int heightPercent = 100;
    bool largeKeys = false;
    bool highContrast = false;
    OneHandedMode oneHanded = OneHandedMode::off;
    bool expandShortcutsOnSpace = false;

    // Every field at its value when unset.
    static KeyboardComfort defaults() { return {}; }
    // The allowed heights in percent.
    static constexpr std::array heightOptions = {85, 90, 100, 110, 120, 125};
    // The option nearest to the given height; on a tie the smaller one.
    static int snapHeight(qint64 percent);

    friend bool operator==(const KeyboardComfort&, const KeyboardComfort&) = default;
};

inline constexpr auto spaceCursorKey = "wyvra_kb_space_cursor";
inline constexpr auto heightPercentKey = "wyvra_kb_height_percent";
inline constexpr auto largeKeysKey = "wyvra_kb_large_keys";
inline constexpr auto highContrastKey = "wyvra_kb_high_contrast";
inline constexpr auto oneHandedKey = "wyvra_kb_one_handed";
inline constexpr auto expandShortcutsOnSpaceKey = "wyvra_kb_shortcuts_expand_on_space";

// The cached value, loaded from the suite on first use.
KeyboardComfort keyboardComfort();
// Writes only the fields that differ from the current value (the height snapped), then caches it.
void setKeyboardComfort(const KeyboardComfort& comfort);
// Loads from the suite and caches the result.
KeyboardComfort reloadKeyboardComfort();

// Forgets the comfort cache, as a new process would.
void resetKeyboardComfortForTesting();

} // namespace wyvra::WyvraDataService
