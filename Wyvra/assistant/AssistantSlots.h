#pragma once

#include "Wyvra/assistant/AIAssistantTab.h"

#include <QString>

#include <functional>

class QWidget;

namespace wyvra {

// Where the assistant's sub-views plug into its screen: the source picker over the source button,
// the history sheet, the photo picker, file importer and camera of the attach menu, the save of a
// reply, the attachment chips and the assistant voice page. Each slot is filled once by its area
// at start; an empty slot leaves its control out (or, for the source picker, shows a plain list
// of the sources) and never pretends a result.
struct AssistantSlots {
    using Present = std::function<void(AIAssistantTab& tab, QWidget* anchor)>;

    Present sourcePicker;  // the AI source picker, anchored to the source button
    Present history;       // the chat history sheet
    Present modelsPage;    // the "AI Models" sheet, after a model download was started
    Present invite;        // inviting people to the open chat (the toolbar's invite button)
    Present photoPicker;   // "Upload photo"
    Present fileImporter;  // "Upload file"
    Present camera;        // "Take photo": offered only while this slot is filled
    std::function<bool()> cameraAvailable; // and, when given, while this says a camera is there
    // A reply's "save to document": its title and plain text.
    std::function<void(AIAssistantTab& tab, QWidget* parent, const QString& title, const QString& content)> saveReply;
    // One chip of the input bar's attachment row; empty: a plain chip with the name.
    std::function<QWidget*(AIAssistantTab& tab, const AIAssistantTab::PendingAttachment& chip, QWidget* parent)> attachmentChip;
    Present voiceSettings; // the assistant voice page (the voice row's gear)

    static AssistantSlots& shared();
};

} // namespace wyvra
