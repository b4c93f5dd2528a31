/*
 * Runs the whole sign-out against a fake backend that stores what is posted to it, and checks what
 * was uploaded, what the user was asked and what is left in the local library. The flow sends up
 * what this device has and asks when something did not get there; it then signs out and deletes
 * the local copies, or stays. Tests steer it through `kept`, `uploadsFail` and `listFails`, which
 * the handlers read at each request. After a sign-out a test signs in again before it looks,
 * because the library shows the current user's documents.
 */
#include "Wyvra/auth/SignOutFlow.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/sync/SyncRequests.h"
#include "Wyvra/sync/UnsentDocuments.h"
#include "platform/defaults/Defaults.h"
#include "tests/Wyvra/auth/AuthTestFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeDrawing.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QJsonArray>
#include <QMessageBox>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// For the handlers, which choose between 200 and 503 when a request comes and not when the route
// is set.
testing::FakeBackend::Response answer(int status, const QJsonObject& body)
{
    testing::FakeBackend::Response response;
    response.status = status;
    response.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return response;
}

// A signed-in user with a library in this test's folders, against a backend that keeps what it
// is sent (or refuses it), so the flow's uploads and its second look are real.
class SignOutFlowTest : public testing::AuthTestFixture {
protected:
    SignOutFlowTest()
    {
        // The destructor puts the earlier database back while `library` still exists, so no
        // pointer to a destroyed member stays installed.
        m_before = DocumentDatabase::install(&library);
        backend.on("POST", "/api/v1/auth/logout").reply(200, "{}");
        backend.on("GET", "/api/v1/documents").handle([this](const testing::FakeBackend::Request&) {
            if (listFails)
                return answer(503, QJsonObject{{u"message"_s, u"down"_s}});
            QJsonArray list;
            for (const QJsonObject& document : std::as_const(kept))
                list.append(document);
            return answer(200, QJsonObject{{u"documents"_s, list}});
        });
        backend.on("POST", "/api/v1/documents").handle([this](const testing::FakeBackend::Request& request) {
            if (uploadsFail)
                return answer(503, QJsonObject{{u"message"_s, u"down"_s}});
            QJsonObject document = request.json().object();
            // The server's dates lie in 2030 and those from saved() in 2023, so an uploaded copy
            // is never the older one.
            document.insert(u"createdAt"_s, u"2030-01-01T00:00:00Z"_s);
            document.insert(u"updatedAt"_s, u"2030-01-01T00:00:00Z"_s);
            // Keyed by the document's own id: sending one again replaces its earlier copy, so the
            // size counts documents and not requests.
            kept.insert(document.value(u"clientUuid"_s).toString(), document);
            return answer(200, QJsonObject{{u"document"_s, document}});
        });
        // Signing in comes first, because the library then switches to whoever is signed in.
        signInAs(account(), token);
        library.switchToCurrentUser();
    }
    ~SignOutFlowTest() override { DocumentDatabase::install(m_before); }

    // The content repeats the title, so a test can tell from a body which copy the server holds.
    DocumentEntry saved(const QString& title)
    {
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = title;
        entry.content = title + u" text"_s;
        entry.type = u"note"_s;
        entry.createdAt = entry.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        EXPECT_TRUE(library.save(entry));
        return entry;
    }
    QMessageBox* question() { return parent.findChild<QMessageBox*>(u"signOutPendingConfirm"_s); }
    // Picks the button by the text that the user reads. The question is open without blocking the
    // test, so it is answered by a click after run() has been awaited.
    void choose(const QString& button)
    {
        QMessageBox* box = question();
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* choice : box->buttons()) {
            if (choice->text() == button) {
                choice->click();
                return;
            }
        }
        FAIL() << "no button " << button.toStdString();
    }
    // Stores a session for the same user without going through the sign-in screen, so the
    // documents listed afterwards are those that the sign-out left behind.
    void signInAgain()
    {
        auth().storeSession(token, account());
        library.switchToCurrentUser();
    }

    DocumentDatabase library;
    QWidget parent;
    QMap<QString, QJsonObject> kept;
    bool uploadsFail = false;
    bool listFails = false;
    const QString token = makeToken({}, u"session-sign-out"_s);

private:
    DocumentDatabase* m_before = nullptr;
};

TEST_F(SignOutFlowTest, WhatThisDeviceHasIsUploadedThenDeletedHereWithoutAQuestion)
{
    const DocumentEntry letter = saved(u"Letter"_s);
    // Listed, but older than the copy here and with another text.
    const QString known = LibrarySync::uuidText(saved(u"Known"_s).id);
    kept.insert(known, QJsonObject{{u"clientUuid"_s, known}, {u"title"_s, u"Known"_s}, {u"body"_s, u"older"_s},
                                   {u"format"_s, u"plain"_s}, {u"createdAt"_s, u"2020-01-01T00:00:00Z"_s},
                                   {u"updatedAt"_s, u"2020-01-01T00:00:00Z"_s}});
    bool signedOut = false;
    testing::await(SignOutFlow::run(&parent, [&signedOut] { signedOut = true; }));

    EXPECT_EQ(question(), nullptr);
    EXPECT_TRUE(signedOut);
    EXPECT_FALSE(auth().isAuthenticated());
    // Two and not three: Known was replaced under its own id, and Letter was added.
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept.value(LibrarySync::uuidText(letter.id)).value(u"body"_s).toString(), u"Letter text"_s);
    EXPECT_EQ(kept.value(known).value(u"body"_s).toString(), u"Known text"_s);
    signInAgain();
    EXPECT_TRUE(library.allDocuments().isEmpty()) << "the server holds it: this device's copy went";
}

TEST_F(SignOutFlowTest, WhatCouldNotReachTheServerIsCountedAndStayingKeepsEverything)
{
    // Each case makes three documents. When the list can be read, the count is three less those
    // held: 1 held gives 2, and 2 held give 1. When it cannot, the count rests on what this
    // computer knows: all 3 if it never pushed, otherwise those marked as unsent or with a drawing
    // not in step, which is 1 in both such cases.
    struct Case {
        const char* name;
        bool uploadsFail, listFails;
        int held;   // documents the server had before
        int marked; // saves this computer knows did not go up since its first push (-1: never pushed)
        QString message;
        bool drawing = false; // the first is a sketch whose drawing is not known to be in step
    } cases[] = {
        {"uploads refused", true, false, 1, -1, u"2 documents haven't been uploaded yet. Signing out deletes them from this computer."_s},
        {"server unreachable", true, true, 0, -1, u"3 documents haven't been uploaded yet. Signing out deletes them from this computer."_s},
        {"one left", true, false, 2, -1, u"1 document hasn't been uploaded yet. Signing out deletes it from this computer."_s},
        {"server unreachable, one save not sent", true, true, 0, 1,
         u"1 document hasn't been uploaded yet. Signing out deletes it from this computer."_s},
        {"server unreachable, a drawing not in step", true, true, 0, 0,
         u"1 document hasn't been uploaded yet. Signing out deletes it from this computer."_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Staying signed in keeps the documents, so those of the last case have to go before the
        // next three are made.
        for (const DocumentEntry& entry : library.allDocuments())
            library.deleteDocument(entry.id);
        kept.clear();
        uploadsFail = c.uploadsFail;
        listFails = c.listFails;
        // Both records belong to the user and outlast a case: the first push is set to what this
        // case needs, and the unsent marks are cleared.
        const QString pushedKey = QString::fromLatin1(LibrarySyncService::docsBulkPushedKeyPrefix) + WyvraDataService::userScope();
        platform::Defaults::standard()->setBool(pushedKey, c.marked >= 0);
        platform::Defaults::standard()->remove(QString::fromLatin1(LibrarySync::unsentKeyPrefix) + WyvraDataService::userScope());
        for (int i = 0; i < 3; ++i) {
            DocumentEntry entry = saved(u"Doc %1"_s.arg(i));
            if (c.drawing && i == 0) {
                entry.type = u"sketch"_s;
                entry.sketchInk = testing::fakeDrawingData(QRectF(10, 10, 100, 20));
                ASSERT_TRUE(library.update(entry));
            }
            // The hash is of the very content just saved, so the words count as sent, and a mark
            // or a drawing is what can still make the document unsent.
            if (c.marked >= 0) // pushed once: the server took it then
                library.setServerBase(entry.id, {1'900'000'000'000, LibrarySyncService::wordsHash(entry.content)});
            if (i < c.marked)
                LibrarySync::markUnsent(entry.id, true);
            if (i < c.held) {
                QJsonObject held{{u"clientUuid"_s, LibrarySync::uuidText(entry.id)}, {u"title"_s, entry.title},
                                 {u"body"_s, entry.content},  {u"format"_s, u"plain"_s},
                                 {u"createdAt"_s, u"2030-01-01T00:00:00Z"_s}, {u"updatedAt"_s, u"2030-01-01T00:00:00Z"_s}};
                kept.insert(held.value(u"clientUuid"_s).toString(), held);
            }
        }

        // Finishes with the question still open; the answer comes later, through its button.
        testing::await(SignOutFlow::run(&parent));
        ASSERT_NE(question(), nullptr);
        EXPECT_EQ(question()->text(), c.message);
        choose(u"Stay signed in"_s);
        // The answered box is deleted later by an event, which has to be sent here before its
        // absence can be checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(question(), nullptr);
        EXPECT_TRUE(auth().isAuthenticated());
        EXPECT_EQ(library.allDocuments().size(), 3);
        EXPECT_FALSE(SignOutFlow::isRunning());
    }

    // Asked again, the user lets them go: signed out, and nothing of the library stays here.
    testing::await(SignOutFlow::run(&parent));
    // The last case's state still holds, with uploads and list both failing, so the same question
    // comes up again.
    choose(u"Sign out"_s);
    EXPECT_FALSE(auth().isAuthenticated());
    signInAgain();
    EXPECT_TRUE(library.allDocuments().isEmpty());
}

TEST_F(SignOutFlowTest, ASignOutElsewhereWhileUploadingAsksNothingAndDeletesNothing)
{
    saved(u"Letter"_s);
    uploadsFail = true;
    // Started but not awaited yet, so the revoked session below ends while the flow is under way.
    auto running = SignOutFlow::run(&parent);
    auth().signOut(AuthService::SignOutReason::revoked);
    testing::await(std::move(running));
    EXPECT_EQ(question(), nullptr);
    signInAgain();
    // Unlike a sign-out that the user confirmed, this one leaves the document that could not be
    // uploaded.
    EXPECT_EQ(library.allDocuments().size(), 1) << "kept for the same user's next sign-in";
}

} // namespace
} // namespace wyvra
