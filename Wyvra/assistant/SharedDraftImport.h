#pragma once

#include "Wyvra/assistant/AssistantAttachments.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace wyvra {

// An "ask" the share extension left for the assistant: a text for the input bar and files in the
// share inbox folder to attach.
struct SharedAskDraft {
    struct File {
        QString url; // a path in the share inbox folder
        QString name;
        QString mime;
    };
    QUuid itemID;
    QString draft;
    QList<File> files;
};

// Attaches a taken draft's files to the message being written.
namespace SharedDraftImport {

// The draft file's bytes as a payload, read only when it is a regular file inside `inboxFolder`
// (no symbolic link on the way, the file itself included) of at most maxFileBytes; nothing else
// is opened. Nothing when it is empty, unreadable, elsewhere, a link or too large. Any thread.
std::optional<AttachmentPayload> readDraftFile(const SharedAskDraft::File& file, const QString& inboxFolder);

// Reads the files off the main thread, tidies the inbox, says once when a file could not be
// taken, and starts one upload per file read, in the draft's order.
QCoro::Task<void> importSharedDraftFiles(QList<SharedAskDraft::File> files, SharedAskDraft draft,
                                         AssistantAttachments& attachments, AIAssistantTab& tab);

// Where the share inbox leaves one draft for the assistant (replacing one still there) before it
// posts wyvraShareToAssistant. Main thread only.
std::optional<SharedAskDraft>& pendingDraft();

// Takes the waiting draft, once: a new chat, the draft's text in the input (not sent), and its
// files imported as attachments. Nothing when no draft waits.
void takePendingDraft(AIAssistantTab& tab, AssistantAttachments& attachments);

} // namespace SharedDraftImport

} // namespace wyvra
