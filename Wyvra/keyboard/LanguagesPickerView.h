#pragma once

#include "Wyvra/keyboard/KeyboardLanguagePicker.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/Tints.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace wyvra {

namespace ui {
class ContentButton;
}

// The screen on which the user picks the keyboard languages the keyboard offers, in the order the
// space bar switches between them: English is always first and never a choice. Nothing is written
// while it is open; the primary button, Save or Skip write the app group, report to telemetry and
// start a word-list run.
class LanguagesPickerView final : public QWidget {
    Q_OBJECT
public:
    enum class Presentation { onboarding, card, settings };
    static QString sourceName(Presentation presentation); // "onboarding", "card", "settings"

    // Reads the context, the stored state and (onboarding and card) the device's signals.
    LanguagesPickerView(Presentation presentation, std::function<void(bool)> onFinish, QWidget* parent = nullptr);
    // With given inputs, as a test or a picture wants them.
    LanguagesPickerView(Presentation presentation, KeyboardLanguagePicker::Context context, KeyboardLanguagePicker::State original,
                        std::optional<KeyboardLanguagePicker::Signals> deviceSignals, std::function<void(bool)> onFinish,
                        QWidget* parent = nullptr);
    ~LanguagesPickerView() override;

    // What closes the screen: the sheet in the card presentation, the page after Save in settings.
    void setDismiss(std::function<void()> dismiss) { m_dismiss = std::move(dismiss); }

    static KeyboardLanguagePicker::Context makeContext();
    static KeyboardLanguagePicker::State loadState();
    static KeyboardLanguagePicker::Signals deviceSignals();
    // Whether the screen would list any language (the home card is shown only then).
    static bool offersLanguages();
    // The home card's rule: not done yet, the kill switch "language_picker" off, languages offered.
    static bool showsLanguageCard();
    // The screen as a sheet over `parent` in the card presentation.
    static LanguagesPickerView* presentCard(QWidget* parent);

    Presentation presentation() const { return m_presentation; }
    const KeyboardLanguagePicker::Context& context() const { return m_context; }
    const KeyboardLanguagePicker::State& original() const { return m_original; }
    const QList<KeyboardLanguageSpec>& offered() const { return m_offered; }
    const KeyboardLanguagePicker::Selection& selection() const { return m_selection; }
    QString query() const;
    bool isEditing() const { return m_editing; }

    QList<KeyboardLanguageSpec> suggestions() const;
    QList<KeyboardLanguageSpec> addableLanguages() const;

    // The user's actions.
    void add(const QString& code);
    void remove(const QString& code);
    // The list's delete: the codes at the positions are collected first, then each is removed.
    void removeAt(const QList<qsizetype>& positions);
    void move(qsizetype from, qsizetype to);
    void setQuery(const QString& query);
    void setEditing(bool editing);
    void commit(const QString& source);
    void finish();
    void skip();
    void save();

    static void persist(const KeyboardLanguagePicker::State& state, const KeyboardLanguagePicker::State& original,
                        const QString& source);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void refresh();
    void refreshSelected();
    void refreshSuggestions();
    void refreshAddable();
    void restyle();
    QWidget* nameBlock(const KeyboardLanguageSpec& language, QWidget* parent);

    Presentation m_presentation;
    std::function<void(bool)> m_onFinish;
    std::function<void()> m_dismiss;
    KeyboardLanguagePicker::Context m_context;
    KeyboardLanguagePicker::State m_original;
    QList<KeyboardLanguageSpec> m_offered;
    KeyboardLanguagePicker::Selection m_selection;
    bool m_editing = false;

    ui::Tints m_tints;
    ui::Tints m_rowTints; // the language rows', made again with them
    ui::GroupedPage* m_list = nullptr;
    ui::GroupedSection* m_yours = nullptr;
    ui::GroupedSection* m_suggested = nullptr;
    ui::GroupedSection* m_add = nullptr;
    QList<QPointer<QWidget>> m_selectedRows;
    QList<QPointer<QWidget>> m_addRows;
    QWidget* m_chips = nullptr;
    QGridLayout* m_chipGrid = nullptr;
    QLineEdit* m_search = nullptr;
    ui::ContentButton* m_clearSearch = nullptr;
    ui::ContentButton* m_editButton = nullptr;
    QWidget* m_buttonBar = nullptr;
};

} // namespace wyvra
