#pragma once

#include "Wyvra/assistant/AIAssistantTab.h"

#include <QWidget>

class QHBoxLayout;

namespace wyvra {

class AIAssistantTab;
class AssistantAttachments;

// The chips of the files attached to the next message, above the input bar's text field: a
// spinner while uploading, the kind's symbol when ready, a red warning when failed (with a retry
// while its bytes are kept), the name, and a remove button. Follows the tab's changes.
class AttachmentChipsRow final : public QWidget {
    Q_OBJECT
public:
    AttachmentChipsRow(AIAssistantTab& tab, AssistantAttachments& attachments, QWidget* parent = nullptr);

    // The chip's symbol by status and kind ("" while uploading: a spinner shows).
    static QString chipSymbol(int status, const QString& kind);
    // One chip, wired to the attachments' retry and remove (the input bar's chips are these).
    static QWidget* chipView(const AIAssistantTab::PendingAttachment& chip, AssistantAttachments& attachments,
                             QWidget* parent);

private:
    void rebuild();

    AIAssistantTab& m_tab;
    AssistantAttachments& m_attachments;
    QHBoxLayout* m_row;
};

} // namespace wyvra
