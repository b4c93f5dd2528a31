#pragma once

#include "Wyvra/assistant/AIAssistantTab.h"

#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QKeyEvent;
class QKeySequence;
class QLabel;

namespace wyvra {

class CapsuleLabel;
class InputBarTextEdit;
class RoundActionButton;

// The strip at the bottom of the assistant tab: the source badge (who answers the next message),
// the voice status row in voice conversation, the attachment chips, the image-request chip, the
// editing bar and the input row (attach, the AI source button, the growing text field and the
// trailing send, stop or microphone button). It shows the tab's state and forwards gestures; the
// tab's view presents what the attach menu and the source button ask for.
class InputBar final : public QWidget {
    Q_OBJECT
public:
    // A symbol and a text.
    struct Label {
        QString symbol;
        QString text;
        friend bool operator==(const Label&, const Label&) = default;
    };
    // The badge of the next message's source: a shared chat, GitHub, work services or the source.
    static Label sourceBadge(const AIAssistantTab& tab, bool mentionOnly);
    // The compact empty state's line: as the badge without "Using: " and without the shared chat.
    static Label inlineSourceLabel(const AIAssistantTab& tab);
    // The work services' names joined with " + "; nothing without a selection.
    static std::optional<QString> workProvidersLabel(const AIAssistantTab& tab);
    static QString placeholderText(const AIAssistantTab& tab, bool mentionOnly);
    // What the trailing button is now.
    enum class Trailing { stop, stopSpeaking, stopAndSend, send, voice };
    static Trailing trailingButton(const AIAssistantTab& tab);
    static bool canSend(const AIAssistantTab& tab);
    // Return (and Enter, also with Ctrl) sends from the message fields; with Shift it starts a
    // new line.
    static bool sendsOnKey(const QKeyEvent& event);
    static bool breaksLineOnKey(const QKeyEvent& event);
    // A tooltip naming a control's shortcut: "Send (Return)".
    static QString withShortcut(const QString& title, const QKeySequence& keys);

    explicit InputBar(AIAssistantTab& tab, QWidget* parent = nullptr);

    // Reads the tab again (after its changed()).
    void refresh();
    void focusInput();
    QPlainTextEdit* textEdit() const;
    QWidget* sourceButton() const { return m_sourceButton; }
    QWidget* attachButton() const { return m_attachButton; }

    // The gestures (public so that tests press them without pixels).
    void send();
    // The attach menu, under the bar's attach button or another (the start screen's).
    void openAttachMenu(QWidget* anchor = nullptr);
    void cancelEditing();
    void disarmImageRequest();

Q_SIGNALS:
    // The tab's view presents these.
    void sourcePickerRequested();
    void photoPickerRequested();
    void fileImporterRequested();
    void cameraRequested();
    void voiceSettingsRequested();
    void voiceInputRequested();
    // Sending, stopping and editing move the transcript back to its end.
    void sent();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void textEdited();
    void restyle();
    void growField();
    void refreshTrailing();

    AIAssistantTab& m_tab;
    QWidget* m_badgeRow = nullptr;
    CapsuleLabel* m_badge = nullptr;
    QWidget* m_voiceRow = nullptr;
    CapsuleLabel* m_voiceStatus = nullptr;
    QWidget* m_attachments = nullptr;
    QHBoxLayout* m_attachmentLayout = nullptr;
    QWidget* m_imageChip = nullptr;
    QWidget* m_editingBar = nullptr;
    QWidget* m_attachButton = nullptr;
    QWidget* m_sourceButton = nullptr;
    QWidget* m_field = nullptr;
    InputBarTextEdit* m_edit = nullptr;
    RoundActionButton* m_trailing = nullptr;
    bool m_applying = false;
    std::optional<QList<AIAssistantTab::PendingAttachment>> m_shownChips;
};

} // namespace wyvra
