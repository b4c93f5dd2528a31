#pragma once

#include "Wyvra/settings/SettingsList.h"

#include <QPointer>

#include <QMessageBox>

namespace wyvra {

// Three small sections of the settings, each owning one stored switch about how the AI behaves:
// read once when the section is made, written on every change.

// Whether the assistant keeps a memory of recent prompts and replies per chat on this computer,
// and a way to wipe it. Turning it off wipes it at once.
class AIMemorySection final : public ui::GroupedSection {
    Q_OBJECT
public:
    explicit AIMemorySection(QWidget* parent = nullptr);

    bool isOn() const { return m_enabled; }
    bool showWipeConfirm() const { return m_showWipeConfirm; }
    void setOn(bool on);
    // "Forget everything": asks first.
    void confirmWipe();
    // Deletes the current user's memory (on the store's own queue).
    static void wipe();
    QMessageBox* confirmation() const { return m_confirmation; }

private:
    void refresh();

    bool m_enabled = false;
    bool m_showWipeConfirm = false;
    settings::SwitchRow* m_switch;
    ui::RowButton* m_forget;
    QPointer<QMessageBox> m_confirmation;
    ui::Tints m_tints;
};

// Whether the AI may read the web pages the user links to (stored inverted, per user).
class WebReadingSection final : public ui::GroupedSection {
    Q_OBJECT
public:
    explicit WebReadingSection(QWidget* parent = nullptr);
    bool isOn() const { return m_enabled; }
    void setOn(bool on);

private:
    void refresh();
    bool m_enabled = true;
    settings::SwitchRow* m_switch;
};

// Whether an image description is rewritten into a fuller prompt before drawing (all users).
class ImageStudioSection final : public ui::GroupedSection {
    Q_OBJECT
public:
    explicit ImageStudioSection(QWidget* parent = nullptr);
    bool isOn() const { return m_refinePrompts; }
    void setOn(bool on);

private:
    void refresh();
    bool m_refinePrompts = true;
    settings::SwitchRow* m_switch;
};

} // namespace wyvra
