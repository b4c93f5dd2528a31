#pragma once

#include "Wyvra/sharing/ShareInboxImport.h"
#include "Wyvra/sharing/ShareInboxItem.h"

#include <QSet>
#include <QUuid>

namespace wyvra {

// One pass over the share inbox: notes of the signed-in user become notebook documents, the newest
// ask of the last day goes to the assistant as a draft, and what is another user's, superseded or
// stale is removed. Installed by the application; main thread only.
class ShareInboxPass final : public ShareInboxImport {
public:
    // Whether an imported note may be removed from the inbox.
    QCoro::Task<bool> importNote(ShareInboxItem item, QString itemFolder);
    void handToAssistant(const ShareInboxItem& item, const QString& itemFolder);

protected:
    QCoro::Task<void> importOnce() override;

private:
    QSet<QUuid> m_handedOff; // never emptied: an ask is handed over once per process
};

} // namespace wyvra
