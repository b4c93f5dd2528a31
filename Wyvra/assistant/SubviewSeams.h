#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/sharing/ShareInboxItem.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUuid>

class QWidget;

// What the assistant's sub-views reach in other areas, replaceable in tests.
namespace wyvra {

// The share inbox's tidying after a draft was taken: every folder of the item goes (tests record
// it instead).
class ShareInboxPruning : public ServiceSeam<ShareInboxPruning> {
public:
    virtual void pruneFiles(const QUuid& itemID, const QString& folder) { ShareInbox::pruneFiles(itemID, folder); }
};

} // namespace wyvra
