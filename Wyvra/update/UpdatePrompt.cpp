/*
 * Opens and closes a message box over the root window as the service's flag changes, and clears
 * that flag when the user dismisses the box.
 */
#include "Wyvra/update/UpdatePrompt.h"

#include "Wyvra/update/MacUpdateService.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace wyvra {

QString UpdatePrompt::notAvailableText()
{
    return tr("This version of Wyvra cannot update itself yet: to update, install a newer version the way you "
              "installed this one.");
}

void UpdatePrompt::attach(QWidget& root, MacUpdateService& updater)
{
    // Remembers the open box between signals; the QPointer turns null by itself once the closed
    // box is deleted.
    auto sheet = std::make_shared<QPointer<QMessageBox>>();
    QObject::connect(&updater, &MacUpdateService::showUpdateSheetChanged, &root, [&root, &updater, sheet] {
        if (!updater.showUpdateSheet()) {
            if (*sheet)
                (*sheet)->close();
            return;
        }
        // A repeated signal must not stack a second box.
        if (*sheet)
            return;
        auto* box = new QMessageBox(QMessageBox::Information, tr("Software Update"), notAvailableText(),
                                    QMessageBox::Ok, &root);
        box->setObjectName(u"updateSheet"_s);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(box, &QDialog::finished, &updater, [&updater] { updater.setShowUpdateSheet(false); });
        *sheet = box;
        // open() returns at once, so the slot does not block as exec() would.
        box->open();
    });
}

} // namespace wyvra
