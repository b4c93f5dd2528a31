#pragma once

class QWidget;

namespace wyvra {

class AIAssistantTab;
class AssistantAttachments;
class ReplySaving;

// The assistant's own sub-views put into its slots: the source picker, the chats sheet, the
// attach menu's photo, file and camera routes, the attachment chips and the save of a reply.
// Areas above the assistant (the models page) fill their slots themselves.
namespace AssistantSubviews {

// Fills the slots; called once at start (again: the same slots).
void install();

// The tab's one attachments and reply-saving object, made on first use and owned by the tab.
AssistantAttachments& attachments(AIAssistantTab& tab);
ReplySaving& saving(AIAssistantTab& tab);

// The "Save to document" choice for the prepared save: a new document, or added to an existing one.
void presentSaveOptions(AIAssistantTab& tab, QWidget* parent);

} // namespace AssistantSubviews

} // namespace wyvra
