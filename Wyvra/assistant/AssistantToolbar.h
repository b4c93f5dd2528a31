#pragma once

#include <QWidget>

class QLabel;

namespace wyvra {

class AIAssistantTab;
class VoiceWaveIcon;

// The assistant tab's top bar: in the centre the shared chat's title and members, or the GitHub
// badge when the chat holds reviews; at the trailing end invite, select, the saved chats, new chat
// and the voice conversation, each shown where it applies. The tab's view connects the buttons.
class AssistantToolbar final : public QWidget {
    Q_OBJECT
public:
    explicit AssistantToolbar(AIAssistantTab& tab, QWidget* parent = nullptr);

    void refresh(bool selectionMode);

Q_SIGNALS:
    void inviteClicked();
    void selectClicked();
    void historyClicked();
    void newChatClicked();
    void voiceClicked();
    void membersClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The shared chat's header, centred between the trailing buttons' width on either side; a
    // title too long for it ends in an ellipsis rather than running under the buttons.
    void fitSharedHeader();

    AIAssistantTab& m_tab;
    QWidget* m_shared = nullptr;
    QLabel* m_sharedTitle = nullptr;
    QLabel* m_sharedMembers = nullptr;
    QString m_sharedTitleText;
    QString m_sharedMembersText;
    QWidget* m_trailing = nullptr;
    QWidget* m_github = nullptr;
    QWidget* m_invite = nullptr;
    QWidget* m_select = nullptr;
    QWidget* m_history = nullptr;
    QWidget* m_newChat = nullptr;
    VoiceWaveIcon* m_voice = nullptr;
};

} // namespace wyvra
