#pragma once

#include <optional>

#include <QtGlobal>

namespace wyvra {

// What other screens leave for the assistant tab to act on when it next comes on screen: a shared
// session or a chat to open, or a new chat to start. The tab clears each value it takes. Process-
// wide, main thread only. (The tab's view lands with the assistant screen.)
class AIAssistantTab {
public:
    static inline std::optional<qint64> pendingSharedSessionId;
    static inline std::optional<qint64> pendingChatId;
    static inline bool pendingNewChat = false;
};

} // namespace wyvra
