/*
 * Signs the user out after first trying to upload what is still pending. run() remembers who is
 * signed in, awaits the push and goes straight to signOutFinally() when nothing is left; otherwise
 * a question box decides. The signOutRunning flag admits one run at a time and stays set while the
 * push or the question is open, so each way out after that point has to clear it.
 */
#include "Wyvra/auth/SignOutFlow.h"

#include "Wyvra/auth/AuthService.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/ui/CloseQuestion.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

bool signOutRunning = false;

} // namespace

bool SignOutFlow::isRunning()
{
    return signOutRunning;
}

QString SignOutFlow::pendingMessage(int pending)
{
    if (pending == 1)
        return QCoreApplication::translate("SignOutFlow",
                                           "1 document hasn't been uploaded yet. Signing out deletes it from this computer.");
    return QCoreApplication::translate("SignOutFlow",
                                       "%1 documents haven't been uploaded yet. Signing out deletes them from this computer.")
        .arg(pending);
}

namespace {

std::optional<QString> signedInUser()
{
    const AuthService& auth = AuthService::shared();
    if (!auth.isAuthenticated() || !auth.user())
        return std::nullopt;
    return auth.user()->id;
}

// The server holds the library (or the user let the rest go): this device's copy goes.
void signOutFinally(const std::optional<QString>& user, const std::function<void()>& signedOut)
{
    // Signed out meanwhile (another device, an expired session), or another account: not ours.
    if (!user || signedInUser() != user)
        return;
    // This call takes no user id, so it relies on the check above and runs before signOut() ends
    // the session.
    DocumentDatabase::shared().deleteCurrentUserDatabase();
    AuthService::shared().signOut(AuthService::SignOutReason::user);
    if (signedOut)
        signedOut();
}

} // namespace

QCoro::Task<void> SignOutFlow::run(QPointer<QWidget> parent, std::function<void()> signedOut)
{
    if (signOutRunning)
        co_return;
    // Taken before the push, so that a change of account during the wait or the question can be
    // noticed.
    const std::optional<QString> user = signedInUser();
    if (!user)
        co_return;
    signOutRunning = true;
    auto pushing = LibrarySyncService::shared().pushPendingBeforeSignOut();
    const int pending = co_await std::move(pushing);
    if (pending <= 0) {
        // Cleared first, so signedOut already finds isRunning() false.
        signOutRunning = false;
        signOutFinally(user, signedOut);
        co_return;
    }
    // The QPointer turns null if the widget is destroyed during the push.
    if (!parent || signedInUser() != user) {
        signOutRunning = false; // nobody left to ask: staying signed in keeps everything
        co_return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::translate("SignOutFlow", "Sign out of Wyvra?"),
                                pendingMessage(pending), QMessageBox::NoButton, parent);
    ui::fitTitle(box);
    box->setObjectName(u"signOutPendingConfirm"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* leave = box->addButton(QCoreApplication::translate("SignOutFlow", "Sign out"), QMessageBox::DestructiveRole);
    QPushButton* stay = box->addButton(QCoreApplication::translate("SignOutFlow", "Stay signed in"), QMessageBox::RejectRole);
    // Enter and Escape both mean staying, so losing documents takes an explicit choice of the
    // other button.
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [leave, user, signedOut](QAbstractButton* clicked) {
        if (clicked == leave)
            signOutFinally(user, signedOut);
    });
    QObject::connect(box, &QDialog::finished, [] { signOutRunning = false; });
    // Covers a box deleted along with its parent instead of being closed.
    QObject::connect(box, &QObject::destroyed, [] { signOutRunning = false; });
    box->setWindowModality(Qt::WindowModal);
    // open() returns at once, so the coroutine ends here while the question is still showing; the
    // connections above finish the work and the box deletes itself on closing.
    box->open();
}

} // namespace wyvra
