#pragma once

// The in-process notifications the assistant tab answers or posts (platform::NotificationCenter);
// the shell lists them with the others, and other screens post them by these names.
namespace wyvra::AssistantNotifications {

inline constexpr auto openChatSession = "wyvraOpenChatSession";               // the chat session id (integer)
inline constexpr auto chatSessionUnavailable = "wyvraChatSessionUnavailable"; // the chat session id
inline constexpr auto chatHistoryCleared = "wyvraChatHistoryCleared";         // no object
inline constexpr auto startNewChat = "wyvraStartNewChat";                     // no object
inline constexpr auto shareToAssistant = "wyvraShareToAssistant";             // no object

} // namespace wyvra::AssistantNotifications
