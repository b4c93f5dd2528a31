#pragma once

#include "Wyvra/assistant/AIAssistantTab.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMimeData;
class QStackedWidget;

namespace wyvra {

class AssistantEmptyState;
class AssistantToolbar;
class InputBar;
class ModelDownloadCard;
class SelectionBar;
class QuickPromptsRow;
class TranscriptView;

// The assistant tab: the welcome screen while there is no conversation, else the transcript over
// the input bar (with the quick prompts and the model download prompt above it while they
// apply), under the toolbar, with the save toast over the bottom. It owns the tab's engine
// (AIAssistantTab) and draws what it says; its actions are public so that tests drive it without
// pixels. Requests from other screens arrive as in-process notifications or, for a tab not yet on
// screen, as the engine's pending values, taken when it appears.
class AIAssistantTabView final : public QWidget {
    Q_OBJECT
public:
    // What the tab needs from the areas above it.
    struct Environment {
        std::function<QString()> displayName; // the signed-in user's name, for the greeting
    };

    explicit AIAssistantTabView(Environment environment = {}, QWidget* parent = nullptr);
    ~AIAssistantTabView() override;

    AIAssistantTab& tab() { return m_tab; }
    const AIAssistantTab& tab() const { return m_tab; }
    TranscriptView* transcript() const { return m_transcript; }
    InputBar* inputBar() const { return m_inputBar; }
    AssistantEmptyState* emptyState() const { return m_emptyState; }

    // No messages, nothing streaming, no chat open or opening.
    bool showsEmptyState() const;
    bool selectionMode() const { return m_selectionMode; }

    // --- Actions
    void send();
    void startNewChat();
    void toggleSelectionMode();
    void applyQuickPrompt(const QString& text);
    void copyMessage(const QUuid& id);
    void offerSaveMessage(const QUuid& id);
    void toggleSpeakMessage(const QUuid& id);
    void beginEditMessage(const QUuid& id);
    void regenerateReply();
    void openImage(const QUuid& id);
    void copyImage(const QUuid& id);
    void saveImage(const QUuid& id);
    // The AI source picker (the sub-view's when installed, else a plain list of the sources).
    void showSourcePicker();
    // The shared chat's sheets and alerts: the invite's share menu, the members, a failed AI reply.
    void followSharedChat();
    // Files dropped on the tab attach as the attach menu's "Upload file" would; false where
    // attachments are not allowed (another AI source, selection mode) or nothing was a file.
    bool attachDroppedFiles(const QStringList& paths);
    static QStringList droppedFiles(const QMimeData* data);
    // Opens a chat of the history by its session id.
    void openSession(qint64 id);
    // The title a saved reply gets: the first 60 characters of the first user message, else "AI Chat".
    QString saveTitle() const;
    // Where an image is saved: the Pictures folder's "Wyvra".
    static QString picturesFolder();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The keyboard to the field the user types the next message in.
    void focusMessageField();
    void appear();
    void refresh();
    void refreshComposer();
    void refreshPresentation();
    void placeToast();
    void showImageToast(const QUuid& id, const QString& text);
    const AssistantMessage* message(const QUuid& id) const;
    void onTranscriptAction(const QUuid& id, int action, const QString& text);

    AIAssistantTab m_tab;
    Environment m_environment;
    AssistantToolbar* m_toolbar = nullptr;
    QStackedWidget* m_stack = nullptr;
    AssistantEmptyState* m_emptyState = nullptr;
    QWidget* m_pane = nullptr;
    TranscriptView* m_transcript = nullptr;
    QuickPromptsRow* m_panePrompts = nullptr;
    ModelDownloadCard* m_downloadCard = nullptr;
    QWidget* m_mentionRow = nullptr;
    InputBar* m_inputBar = nullptr;
    SelectionBar* m_selectionBar = nullptr;
    QLabel* m_toast = nullptr;
    bool m_selectionMode = false;
    QHash<QUuid, QString> m_imageToasts;
    bool m_appeared = false;
    bool m_focusedOnce = false; // the composer took the keyboard when the tab first showed
    bool m_wasEmpty = true;
};

} // namespace wyvra
