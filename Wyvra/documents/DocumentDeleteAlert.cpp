/*
 * Asks before a library entry is deleted, then deletes it here and on the server. PendingDelete
 * keeps the entry from the request until an answer; the alert's finished signal leads to confirm
 * or cancel. Both forget the entry and close the alert, and confirm then deletes by id and tells
 * its owner.
 */
#include "Wyvra/documents/DocumentDeleteAlert.h"

#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/notebooks/NotesService.h"
#include "Wyvra/ui/CloseQuestion.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace wyvra::DocumentDeleteAlert {

namespace {

QString alertText(const char* text)
{
    return QCoreApplication::translate("DocumentDeleteAlert", text);
}

} // namespace

QString title(const DocumentEntry& entry)
{
    return alertText("Delete “%1”?").arg(DocumentEntry::untitledName(entry));
}

QString message()
{
    return alertText("This deletes it here and from your Wyvra account. Other devices that already have it keep "
                     "their copy until it’s deleted there too. This can’t be undone.");
}

void deleteEverywhere(const QUuid& id)
{
    DocumentDatabase::shared().deleteDocument(id);
    // Tied to the application rather than to a list or alert, either of which may be gone before
    // the server answers.
    QCoro::connect(LibrarySyncService::shared().deleteDocument(id), qApp, [] {});
    NotesService::shared().deleteNote(id);
    QCoro::connect(NotesService::shared().deleteRemoteTask(id), qApp, [] {});
}

QWidget* present(QWidget* parent, const DocumentEntry& entry, std::function<void()> onConfirmed,
                 std::function<void()> onDismissed)
{
    auto* alert = new QMessageBox(QMessageBox::NoIcon, title(entry), message(), QMessageBox::NoButton, parent);
    alert->setObjectName(u"deleteAlert"_s);
    // The constructor put the message in the main text; the title takes that place and the message
    // moves below it.
    alert->setText(title(entry));
    alert->setInformativeText(message());
    QPushButton* remove = alert->addButton(alertText("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(u"deleteConfirmButton"_s);
    QPushButton* cancel = alert->addButton(alertText("Cancel"), QMessageBox::RejectRole);
    alert->setDefaultButton(cancel);
    // Escape and the window's close button count as Cancel, so they end in `onDismissed`.
    alert->setEscapeButton(cancel);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    ui::fitTitle(alert);
    QObject::connect(alert, &QMessageBox::finished, alert, [alert, remove, onConfirmed, onDismissed] {
        if (alert->clickedButton() == remove) {
            if (onConfirmed)
                onConfirmed();
        } else if (onDismissed) {
            onDismissed();
        }
    });
    alert->open();
    return alert;
}

} // namespace wyvra::DocumentDeleteAlert

namespace wyvra {

PendingDelete::PendingDelete(QWidget* owner, std::function<void()> onDeleted)
    : m_owner(owner)
    , m_onDeleted(std::move(onDeleted))
{
}

void PendingDelete::request(const DocumentEntry& entry)
{
    // A second request is dropped, so the alert on screen and `m_entry` stay a pair.
    if (m_entry)
        return;
    m_entry = entry;
    m_alert = DocumentDeleteAlert::present(m_owner, entry, [this] { confirm(); }, [this] { cancel(); });
}

void PendingDelete::confirm()
{
    if (!m_entry)
        return;
    // Copied out first, as the reset destroys the entry; a repeated confirm then stops at the
    // check above.
    const QUuid id = m_entry->id;
    m_entry.reset();
    closeAlert();
    DocumentDeleteAlert::deleteEverywhere(id);
    if (m_onDeleted)
        m_onDeleted();
}

void PendingDelete::cancel()
{
    m_entry.reset();
    closeAlert();
}

void PendingDelete::closeAlert()
{
    if (m_alert) {
        // Without this, closing an alert still open would emit finished and run cancel from inside
        // confirm.
        m_alert->disconnect();
        m_alert->close();
    }
}
} // namespace wyvra
