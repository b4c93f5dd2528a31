#include "Wyvra/assistant/SharedDraftImport.h"

#include "Wyvra/assistant/SubviewSeams.h"
#include "Wyvra/sharing/ShareInbox.h"
#include "platform/time/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace wyvra::SharedDraftImport {

namespace {

// The path below the inbox, resolved without following anything: "" when `path` is not strictly
// inside it or leaves it with "..".
QString insideInbox(const QString& path, const QString& inbox)
{
    if (!QDir::isAbsolutePath(path))
        return {};
    const QString cleanPath = QDir::cleanPath(path);
    const QString cleanInbox = QDir::cleanPath(inbox);
    if (!cleanPath.startsWith(cleanInbox + u'/'))
        return {};
    return cleanPath.mid(cleanInbox.size() + 1);
}

} // namespace

std::optional<AttachmentPayload> readDraftFile(const SharedAskDraft::File& file, const QString& inboxFolder)
{
    const QString relative = insideInbox(file.url, inboxFolder);
    if (relative.isEmpty())
        return std::nullopt;
    // Every step below the inbox must be what it says: a link anywhere on the way (the file itself
    // too) resolves elsewhere and is refused.
    const QString canonicalInbox = QFileInfo(inboxFolder).canonicalFilePath();
    const QString canonicalFile = QFileInfo(file.url).canonicalFilePath();
    if (canonicalInbox.isEmpty() || canonicalFile != canonicalInbox + u'/' + relative)
        return std::nullopt;

    // Opened without following a link put in place since, and checked on the open file.
    const QByteArray native = QFile::encodeName(canonicalFile);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0
        || status.st_size > AssistantAttachments::maxFileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    QFile reader;
    if (!reader.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes = reader.read(AssistantAttachments::maxFileBytes + 1);
    if (bytes.isEmpty() || bytes.size() > AssistantAttachments::maxFileBytes)
        return std::nullopt;
    return AttachmentPayload{std::move(bytes), file.name, file.mime};
}

QCoro::Task<void> importSharedDraftFiles(QList<SharedAskDraft::File> files, SharedAskDraft draft,
                                         AssistantAttachments& attachments, AIAssistantTab& tab)
{
    QPointer<AssistantAttachments> target(&attachments);
    QPointer<AIAssistantTab> shownOn(&tab);
    // Without an inbox no file can be shown to lie inside it, so none is read.
    const std::optional<QString> inbox = ShareInbox::folderURL();
    auto work = [files, inbox] {
        QList<std::optional<AttachmentPayload>> read;
        for (const SharedAskDraft::File& file : files)
            read.append(inbox ? readDraftFile(file, *inbox) : std::nullopt);
        return read;
    };
    auto reading = AssistantAttachments::readingQueue().run(std::move(work));
    const QList<std::optional<AttachmentPayload>> payloads = co_await std::move(reading);

    if (const std::optional<QString> folder = ShareInbox::folderURL())
        ShareInboxPruning::shared().pruneFiles(draft.itemID, *folder);
    if (!target || !shownOn)
        co_return;
    const bool anyMissing = std::any_of(payloads.cbegin(), payloads.cend(), [](const auto& p) { return !p; });
    if (anyMissing)
        shownOn->flashSaveToast(AssistantAttachments::fileUnreadableText());
    for (const std::optional<AttachmentPayload>& payload : payloads) {
        if (payload)
            target->uploadAttachment(*payload);
    }
}

std::optional<SharedAskDraft>& pendingDraft()
{
    static std::optional<SharedAskDraft> draft;
    return draft;
}

void takePendingDraft(AIAssistantTab& tab, AssistantAttachments& attachments)
{
    std::optional<SharedAskDraft> taken = std::exchange(pendingDraft(), std::nullopt);
    if (!taken)
        return;
    tab.startNewChat();
    tab.inputText = taken->draft;
    Q_EMIT tab.changed();
    importSharedDraftFiles(taken->files, *taken, attachments, tab);
}

} // namespace wyvra::SharedDraftImport
