#pragma once

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/AssistantSeams.h"
#include "Wyvra/integrations/IntegrationsService.h"
#include "Wyvra/ui/GroupedList.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedWidget;

namespace wyvra {

// The AI source picker, opened from the input bar. In a personal chat it chooses who answers
// (the tab's AI source), switches GitHub mode, picks the connected work tools whose issues an
// answer may read, and sets whether shared-chat messages reach the AI only with "@ai"; in a shared
// chat it shows the people block, the same switch and how shared chats answer. It edits the tab's
// source and GitHub mode and two stored settings, reads the GitHub and integration status once
// when shown, and reports the rest through its callbacks.
class ConfigPickerView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto mentionOnlyKey = "wyvra_ai_mention_only";             // standard defaults
    static constexpr auto workProvidersKey = "wyvra_assistant_work_providers";  // standard defaults
    static constexpr auto githubModeKey = "wyvra_assistant_github_mode";        // standard defaults
    // The work tools offered, in order.
    static inline const QStringList offeredWorkProviders{QStringLiteral("linear"), QStringLiteral("jira")};
    // The popover's size.
    static constexpr QSize popoverSize{460, 540};

    struct SharedChatInfo {
        int memberCount = 0;
        bool isOwner = false;
        friend bool operator==(const SharedChatInfo&, const SharedChatInfo&) = default;
    };
    struct Callbacks {
        std::function<void()> onClose;
        std::function<void()> onGithubReview; // optional
        std::function<void()> onMembers;      // optional
        std::function<void()> onInvite;       // optional
        std::function<void()> onStopInvite;   // optional
    };

    ConfigPickerView(AIAssistantTab& tab, Callbacks callbacks, std::optional<SharedChatInfo> sharedChat,
                     QWidget* parent = nullptr);

    // Shows a new picker as a popover above `anchor`; it closes itself on onClose (the given
    // onClose runs after it has closed).
    static ConfigPickerView* popUp(QWidget* anchor, AIAssistantTab& tab, Callbacks callbacks,
                                   std::optional<SharedChatInfo> sharedChat);

    // --- State (view state starts afresh with every picker)
    bool githubInstalled = false;
    QList<IntegrationsService::Connection> workConnections;
    bool statusLoaded = false;

    AIConfigMode selected() const;
    bool githubMode() const;
    static bool mentionOnly();
    void setMentionOnly(bool on);
    QString workProvidersRaw() const;
    QStringList selectedWorkProviders() const;
    QStringList connectedWorkProviders() const;
    QString workProviderStatus(const QString& provider) const;
    std::optional<QString> workToolsWarning() const;
    // The headers of the sections shown now, top to bottom.
    QStringList sectionHeaders() const;

    // --- The user's gestures
    void selectSource(AIConfigMode mode);
    void toggleGithubMode();
    void toggleWorkProvider(const QString& provider);

    // Fetches the GitHub installations and the connections together, then applies both.
    QCoro::Task<void> loadStatus();
    void applyStatus(const std::optional<QList<GithubReviewService::Installation>>& installations,
                     const std::optional<QList<IntegrationsService::Connection>>& connections);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setGithubMode(bool on);
    void setWorkProvidersRaw(const QString& raw);
    void rebuild();
    void close();
    void openConnectionsPage(const QString& provider);

    QPointer<AIAssistantTab> m_tab;
    Callbacks m_callbacks;
    std::optional<SharedChatInfo> m_sharedChat;
    QStackedWidget* m_stack;
    ui::GroupedPage* m_list = nullptr;
    QStringList m_headers;
    ui::Tints m_tints;
    bool m_loadStarted = false;
};

} // namespace wyvra
