#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/documents/DocumentDatabase.h"

namespace wyvra {

std::optional<DocumentEntry> LibrarySyncService::applyDeferredText(const DocumentEntry& entry,
                                                                   std::optional<TextBaseline>& baseline, bool)
{
    if (!DocumentDatabase::shared().save(entry))
        return std::nullopt;
    baseline = TextBaseline::of(entry);
    return entry;
}

void LibrarySyncService::editorClosed(const std::optional<QUuid>& id)
{
    if (id)
        openEditors.remove(*id);
}

QCoro::Task<bool> LibrarySyncService::pushInk(DocumentEntry, bool)
{
    co_return false;
}

QCoro::Task<void> LibrarySyncService::deleteDocument(QUuid)
{
    co_return;
}

} // namespace wyvra
