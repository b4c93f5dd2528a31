#pragma once

#include "Wyvra_Assistant/FillKinds.h"
#include "platform/accessibility/Accessibility.h"

#include <QRect>
#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace wyvra::assistant {

using platform::accessibility::Element;

// A range of a field's text in UTF-16 units, as the helper's checks count.
struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Terminals and code editors: no writing checks, no fill chips. Matched against the lower-cased
// executable name of the field's process, and its application name on the bus.
inline constexpr std::array terminalAndEditorPrograms{
    "gnome-terminal-server", "gnome-terminal", "kgx", "konsole", "kitty", "alacritty", "wezterm-gui", "wezterm",
    "xterm", "uxterm", "urxvt", "rxvt", "st", "tilix", "terminator", "xfce4-terminal", "mate-terminal", "lxterminal",
    "qterminal", "foot", "footclient", "terminology", "guake", "tilda", "yakuake", "warp", "hyper",
    "code", "code-oss", "codium", "vscodium", "cursor", "windsurf", "zed", "zeditor", "sublime_text", "subl",
    "gvim", "vim", "nvim", "nvim-qt", "neovide", "emacs", "kate", "kwrite", "gedit-code", "idea", "pycharm", "clion",
    "goland", "webstorm", "rider", "phpstorm", "rubymine", "studio", "android-studio", "builder", "gnome-builder"};
// Password managers, wallets, authenticators and the desktop's settings: the helper reads nothing there.
inline constexpr std::array sensitivePrograms{
    "keepassxc", "keepass2", "keepass", "bitwarden", "1password", "enpass", "proton-pass", "protonpass", "nordpass",
    "roboform", "seahorse", "gnome-keyring", "kwalletmanager5", "kwalletmanager", "lastpass", "dashlane",
    "ledger-live", "ledger live", "exodus", "electrum", "trezor-suite", "metamask", "authy", "ente-auth",
    "authenticator", "gnome-authenticator", "otpclient", "gnome-control-center", "systemsettings", "systemsettings5",
    "gnome-initial-setup", "polkit-gnome-authentication-agent-1", "pinentry", "pinentry-gtk-2", "pinentry-qt",
    "pinentry-gnome3", "ssh-askpass", "ksshaskpass"};

// A selection in another program as the actions on it need it: the element, the selected text as
// the element reports it, its range (UTF-16 units), its bounds on screen and whether it can be
// replaced in place (never without a range).
struct SelectionSnapshot {
    Element element;
    QString text;
    std::optional<TextRange> range;
    QRect anchor;
    bool writable = false;
};

// Wyvra's own programs, by executable and by name on the bus: they have their own spelling marks and
// suggestions, so the helper stays out of their windows as it does out of its own.
inline constexpr std::array wyvraPrograms{"wyvra", "wyvra-assistant", "wyvra-updater", "wyvra assistant", "wyvra updater"};

inline constexpr std::array nonCheckableDescriptionWords{"address", "search", "url", "omnibox", "location", "terminal",
                                                         "filter", "find "};

// Every read of another program's interface, with the rules that decide where the helper may act.
// Stateless over the reader; main thread only.
class AXElementHelpers final {
public:
    explicit AXElementHelpers(platform::accessibility::Reader& reader, qint64 ownProcessId);

    platform::accessibility::Reader& reader() const { return m_reader; }

    // The focused element of the frontmost program; nothing in Wyvra's own windows.
    std::optional<Element> focusedElement() const;
    FieldLabels labels(const Element& element) const;
    std::optional<QString> value(const Element& element) const;
    // Nothing for an empty selection.
    std::optional<QString> selectedText(const Element& element) const;
    // The selection, or the caret as an empty range, in UTF-16 units of `text` (read when not given).
    std::optional<TextRange> selectedRange(const Element& element, const std::optional<QString>& text = std::nullopt) const;
    // The writes the helper makes: the whole value, the selection, the selected text (replacing the
    // selection, or inserted at the caret). Each says only whether the program accepted the call.
    bool setValue(const Element& element, const QString& value) const;
    bool setSelectedRange(const Element& element, TextRange range, const std::optional<QString>& text = std::nullopt) const;
    bool setSelectedText(const Element& element, const QString& replacement, const std::optional<QString>& text = std::nullopt) const;
    bool isSecureField(const Element& element) const;
    bool isCheckableField(const Element& element) const;
    std::optional<QRect> elementFrame(const Element& element) const;
    std::optional<QRect> boundsForRange(const Element& element, TextRange range, const std::optional<QString>& text = std::nullopt) const;
    // Another program's element under a screen point; never one of ours, nor of Wyvra.
    std::optional<Element> elementAtPoint(QPoint point) const;
    bool isInFrontmostApp(const Element& element) const;
    std::optional<Element> parent(const Element& element) const { return m_reader.parent(element); }
    // The selection of the element under the rules every selection action obeys: never in a
    // password field; 2 characters at least once trimmed, 4,000 at most; its bounds on screen, or a
    // point's 1 x 1 square when they cannot be read (nothing then when bounds are required).
    std::optional<SelectionSnapshot> selectionSnapshot(const Element& element, std::optional<QPoint> fallbackPoint,
                                                       bool requireBounds) const;
    static constexpr qsizetype shortestSelection = 2;
    static constexpr qsizetype longestSelection = 4'000;
    // The profile kind the field asks for; never in terminals, editors or sensitive programs.
    std::optional<QString> fieldKind(const Element& element) const;

    // The lower-cased names the field's program goes by (its executable, its name on the bus).
    QStringList programNames(const Element& element) const;
    bool isInTerminalOrEditor(const Element& element) const;
    bool isInSensitiveProgram(const Element& element) const;
    bool isInWyvra(const Element& element) const;

private:
    platform::accessibility::Reader& m_reader;
    qint64 m_ownProcessId;
    // The last element asked about and whether it is Wyvra's: the focus seldom moves, and the tick
    // asks on every turn.
    mutable std::optional<std::pair<Element, bool>> m_wyvraVerdict;
};

// The executable's file name of a process, lower-cased; nothing when it cannot be read.
std::optional<QString> executableName(qint64 pid);

} // namespace wyvra::assistant
