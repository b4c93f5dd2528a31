#pragma once

#include "Wyvra/settings/SettingsList.h"

namespace wyvra {

// "Privacy": whether Wyvra may read the clipboard, whether it reads it by itself, and whether the
// text of own-key AI calls is shared with Wyvra. Read once when made; stored on every change.
// Turning clipboard access off turns automatic capture off and keeps it disabled.
class PrivacySection final : public ui::GroupedSection {
    Q_OBJECT
public:
    explicit PrivacySection(QWidget* parent = nullptr);

    bool clipboardAccessAllowed() const { return m_clipboardAccessAllowed; }
    bool clipboardAutoCapture() const { return m_clipboardAutoCapture; }
    bool shareAIContent() const { return m_shareAIContent; }

    void setClipboardAccessAllowed(bool allowed);
    void setClipboardAutoCapture(bool on);
    void setShareAIContent(bool on);

private:
    void refresh();

    bool m_clipboardAccessAllowed = true;
    bool m_clipboardAutoCapture = false;
    bool m_shareAIContent = true;
    settings::SwitchRow* m_access;
    settings::SwitchRow* m_autoCapture;
    settings::SwitchRow* m_share;
};

} // namespace wyvra
