/*
 * Empties the share inbox for the signed-in user. importOnce walks the pending items in list
 * order: a note is written to the document database by importNote, while an ask is only remembered
 * until the loop ends, so that at most one reaches handToAssistant per pass. An item's files are
 * pruned once nothing needs them any more; a note that could not be saved and an ask already
 * handed over keep theirs. m_handedOff carries over between passes and stops a kept ask from
 * opening the assistant again.
 */
#include "Wyvra/shell/ShareInboxPass.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AssistantNotifications.h"
#include "Wyvra/assistant/SharedDraftImport.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/sharing/ShareInbox.h"
#include "Wyvra/shell/NotificationNames.h"
#include "Wyvra/shell/PendingRoutes.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "platform/tasks/LongWorkPool.h"
#include "platform/time/Clock.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace wyvra {

QCoro::Task<void> ShareInboxPass::importOnce()
{
    const std::optional<QString> inbox = ShareInbox::folderURL();
    // The sweep comes before the user check, so it also runs while nobody is signed in.
    ShareInbox::sweep(platform::Clock::now(), inbox);
    const std::optional<QString> user = WyvraDataService::currentUserId();
    if (!user)
        co_return;
    std::optional<std::pair<ShareInboxItem, QString>> newestAsk;
    int imported = 0;
    // A named list: temporaries of a range-for do not survive a coroutine's suspension on every compiler.
    const QList<std::pair<ShareInboxItem, QString>> pending = ShareInbox::pendingItems(inbox);
    for (const auto& entry : pending) {
        const ShareInboxItem& item = entry.first;
        const QString& folder = entry.second;
        if (!item.userId || *item.userId != *user) {
            ShareInbox::pruneFiles(item.id, inbox);
            continue;
        }
        if (item.action == ShareInboxItem::Action::note) {
            // False leaves the files in place, and a later pass tries the note again.
            if (co_await importNote(item, folder)) {
                ShareInbox::pruneFiles(item.id, inbox);
                ++imported;
            }
            continue;
        }
        // Checked before the age test: the assistant's draft holds paths into this item's folder,
        // so a handed-over ask must not be pruned here, however old it gets.
        if (m_handedOff.contains(item.id))
            continue;
        // Milliseconds in 24 hours. An ask made 25 hours ago measures 90,000,000 and is dropped;
        // one exactly a day old still passes.
        if (item.createdAt.msecsTo(platform::Clock::now()) > 86'400'000) {
            ShareInbox::pruneFiles(item.id, inbox);
            continue;
        }
        // The later entry in the list wins and no dates are compared. With asks A, B and C, A is
        // pruned at B, B at C, and C is handed over.
        if (newestAsk)
            ShareInbox::pruneFiles(newestAsk->first.id, inbox);
        newestAsk = std::pair{item, folder};
    }
    if (imported > 0) {
        ActivityTracker::shared().track(u"share_import"_s, u"note"_s, {{u"count"_s, imported}});
        Notifications::post(wyvraShareInboxImported);
    }
    if (newestAsk)
        handToAssistant(newestAsk->first, newestAsk->second);
}

// Both parameters are taken by value because the coroutine still uses them after it suspends. The
// document takes the item's id, which makes the import repeatable: if the document is already
// there, the answer is true and nothing is written twice.
QCoro::Task<bool> ShareInboxPass::importNote(ShareInboxItem item, QString itemFolder)
{
    if (DocumentDatabase::shared().document(item.id))
        co_return true;
    QList<std::pair<ShareInboxItem::File, QString>> files;
    for (const ShareInboxItem::File& file : item.files) {
        if (ShareInbox::isSafeFileName(file.fileName))
            files.append({file, QDir(itemFolder).filePath(file.fileName)});
    }
    // Text extraction runs on the pool with its own copy of the list. Images get an empty entry
    // too, so result i belongs to file i below.
    QFuture<QList<std::optional<QString>>> reading = QtConcurrent::run(&platform::longWorkPool(), [files] {
        QList<std::optional<QString>> read;
        for (const auto& [file, path] : files)
            read.append(file.kind == ShareInboxItem::File::Kind::document ? ShareInbox::extractText(path, file.mimeType)
                                                                          : std::nullopt);
        return read;
    });
    const QList<std::optional<QString>> texts = co_await reading;
    QList<ShareInbox::NoteAttachment> attachments;
    for (qsizetype i = 0; i < files.size(); ++i)
        attachments.append({files[i].first.displayName, files[i].first.kind == ShareInboxItem::File::Kind::image, texts.value(i)});
    const std::pair<QString, QString> note = ShareInbox::noteText(item.text, item.url, attachments);
    DocumentEntry entry;
    entry.id = item.id;
    entry.title = note.first;
    entry.content = note.second;
    entry.type = u"notebook"_s;
    entry.createdAt = item.createdAt;
    entry.updatedAt = platform::Clock::now();
    const bool saved = DocumentDatabase::shared().save(entry);
    if (saved)
        LibrarySyncService::shared().pushInk(entry, true);
    co_return saved;
}

void ShareInboxPass::handToAssistant(const ShareInboxItem& item, const QString& itemFolder)
{
    m_handedOff.insert(item.id);
    // The link is added only if the text lacks it: "Look" with a link becomes "Look", a blank line
    // and the link.
    QString draft = item.text.value_or(QString()).trimmed();
    if (item.url && !item.url->isEmpty() && !draft.contains(*item.url))
        draft = draft.isEmpty() ? *item.url : draft + u"\n\n"_s + *item.url;
    SharedAskDraft handed{item.id, draft, {}};
    for (const ShareInboxItem::File& file : item.files) {
        if (ShareInbox::isSafeFileName(file.fileName))
            handed.files.append({QDir(itemFolder).filePath(file.fileName), file.displayName, file.mimeType});
    }
    ActivityTracker::shared().track(u"share_import"_s, u"ask"_s, {{u"files"_s, int(handed.files.size())}});
    // The draft must be in place before the notification goes out, so that a listener finds it;
    // the pending link is likewise stored before its own post.
    SharedDraftImport::pendingDraft() = std::move(handed);
    Notifications::post(AssistantNotifications::shareToAssistant);
    const QString link = u"wyvra://assistant"_s;
    PendingRoutes::setPendingDeepLink(link, platform::Clock::now());
    Notifications::post(Notifications::wyvraOpenDeepLink, link);
}

} // namespace wyvra
