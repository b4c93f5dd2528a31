#pragma once

#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/sharing/ShareInboxItem.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUuid>

class QWidget;

// Stand-ins for the areas the assistant's sub-views reach that are not built yet; each does
// nothing until its area puts the real one in place.
namespace wyvra {

// The library sync's push of a notebook's or sketch's ink after a save. Until library sync lands,
// nothing is pushed.
class DocumentInkPush : public ServiceSeam<DocumentInkPush> {
public:
    virtual QCoro::Task<bool> pushInk(DocumentEntry document);
};

inline QCoro::Task<bool> DocumentInkPush::pushInk(DocumentEntry)
{
    co_return false;
}

// The share inbox's tidying after a draft was taken: every folder of the item goes (tests record
// it instead).
class ShareInboxPruning : public ServiceSeam<ShareInboxPruning> {
public:
    virtual void pruneFiles(const QUuid& itemID, const QString& folder) { ShareInbox::pruneFiles(itemID, folder); }
};

} // namespace wyvra
