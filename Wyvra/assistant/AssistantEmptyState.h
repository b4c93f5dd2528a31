#pragma once

#include "Wyvra/assistant/AIAssistantTab.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QScrollArea;

namespace wyvra {


// One quick-prompt chip: its title, symbol and the text it puts into the input.
struct QuickPrompt {
    QString title;
    QString icon;
    QString text;
};

// The seven quick prompts, in their order.
QList<QuickPrompt> quickPrompts();

// The chips of the quick prompts: centred on one line where they fit, else a row that scrolls
// sideways. A chip only fills the input (`chosen`); it neither sends nor arms an image.
class QuickPromptsRow final : public QWidget {
    Q_OBJECT
public:
    explicit QuickPromptsRow(QWidget* parent = nullptr);
    QSize sizeHint() const override;

Q_SIGNALS:
    void chosen(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_chips = nullptr;
    QScrollArea* m_scroll = nullptr;
};

// The welcome screen of a tab without a conversation: the logo, the greeting by time of day with
// the user's name, a large composer and the quick prompts.
class AssistantEmptyState final : public QWidget {
    Q_OBJECT
public:
    // "Good Morning" (5 to 11), "Good Afternoon" (12 to 16), "Good Evening" (17 to 21), "Good Night".
    static QString greetingText(const QDateTime& now);
    // The greeting, a comma and the name with its first character in upper case.
    static QString greetingLine(const QDateTime& now, const QString& displayName);

    explicit AssistantEmptyState(AIAssistantTab& tab, QWidget* parent = nullptr);
    // The signed-in user's name, read at each refresh.
    std::function<QString()> displayName;
    void refresh();
    QPlainTextEdit* composer() const { return m_field; }
    QWidget* attachButton() const { return m_attachButton; }
    QWidget* sourceButton() const { return m_sourceButton; }
    void focusComposer();

Q_SIGNALS:
    void sendRequested();
    void quickPromptChosen(const QString& text);
    void attachRequested();
    void sourcePickerRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restyle();

    AIAssistantTab& m_tab;
    QLabel* m_greeting = nullptr;
    QPlainTextEdit* m_field = nullptr;
    QWidget* m_send = nullptr;
    QWidget* m_attachButton = nullptr;
    QWidget* m_sourceButton = nullptr;
    QWidget* m_attachments = nullptr;
    QHBoxLayout* m_attachmentLayout = nullptr;
    std::optional<QList<AIAssistantTab::PendingAttachment>> m_shownChips;
    bool m_applying = false;
};

} // namespace wyvra
