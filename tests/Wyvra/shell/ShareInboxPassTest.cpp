/*
 * Runs an import pass over share items laid down on disk and checks what is left afterwards: saved
 * notebooks, the draft waiting for the assistant, and the inbox folder itself. Each test writes
 * item folders with a manifest, awaits importPending, then reads the results from the database,
 * the recorded calls or SharedDraftImport::pendingDraft. That draft slot is shared by the whole
 * process, so the fixture empties it after each test.
 */
#include "Wyvra/shell/ShareInboxPass.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/SharedDraftImport.h"
#include "tests/support/Await.h"
#include "tests/support/LibraryFixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

class ShareInboxPassTest : public testing::LibraryFixture {
protected:
    // Manifests written with the userId "me" belong to the signed-in user; other ids, or none, do
    // not match.
    ShareInboxPassTest() { WyvraDataService::setCurrentUserId(u"me"_s); }
    ~ShareInboxPassTest() override { SharedDraftImport::pendingDraft().reset(); }

    QString inbox() const { return containerPath() + u"/ShareInbox"_s; }
    // An item folder with its manifest and files; its folder time is now.
    QString write(const QString& id, const QByteArray& fields, const QMap<QString, QByteArray>& files = {})
    {
        // The folder is named by the current second and the id, and the name is returned so that a
        // test can compare it with left().
        const QString name = QString::number(QDateTime::currentSecsSinceEpoch()) + u'-' + id;
        QDir().mkpath(inbox() + u'/' + name);
        const QString folder = inbox() + u'/' + name;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QFile file(folder + u'/' + it.key());
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(it.value());
        }
        QFile manifest(folder + u"/manifest.json"_s);
        EXPECT_TRUE(manifest.open(QIODevice::WriteOnly));
        // The fields are pasted in after the id as raw JSON, so they need no leading comma or
        // outer braces.
        manifest.write("{\"id\":\"" + id.toUtf8() + "\"," + fields + "}");
        return name;
    }
    // Gives bare digits, to be spliced unquoted into a manifest as a number.
    static QByteArray at(qint64 secondsAgo) { return QByteArray::number(QDateTime::currentSecsSinceEpoch() - secondsAgo); }
    QStringList left() const { return QDir(inbox()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    ShareInboxPass pass;
};

TEST_F(ShareInboxPassTest, NotesOfTheUserBecomeNotebooksAndOthersAreRemoved)
{
    const QString note = u"11111111-0000-0000-0000-000000000001"_s;
    // The raw string leaves \n for the JSON parser to turn into a line break. The text is then
    // trimmed, and its first line becomes the title. The byteCount of 3 does not cut the four
    // bytes of "eggs". The entry whose name leads out of the folder adds nothing to the note, not
    // even its display name.
    write(note, R"("createdAt":1600000000,"userId":"me","action":"note","text":" Shopping\nmilk ","files":[
        {"fileName":"list.txt","displayName":"List","kind":"document","mimeType":"text/plain","byteCount":3},
        {"fileName":"../escape.txt","displayName":"Escape","kind":"document","mimeType":"text/plain","byteCount":3}])",
          {{u"list.txt"_s, "eggs"}});
    write(u"11111111-0000-0000-0000-000000000002"_s, R"("createdAt":1600000000,"userId":"someone else","action":"note","files":[])");
    write(u"11111111-0000-0000-0000-000000000003"_s, R"("createdAt":1600000000,"action":"note","files":[])");

    testing::await(pass.importPending());
    const auto saved = database.document(QUuid::fromString(note));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title, u"Shopping"_s);
    EXPECT_EQ(saved->content, u"Shopping\nmilk\n\nFrom List:\neggs"_s);
    EXPECT_EQ(saved->type, u"notebook"_s);
    EXPECT_EQ(saved->createdAt.toSecsSinceEpoch(), 1'600'000'000);
    EXPECT_TRUE(left().isEmpty());
    // One event in all: the two removed items report nothing.
    EXPECT_EQ(tracker.events, QStringList{u"share_import/note//0"_s});
    EXPECT_TRUE(sync.calls.contains(u"pushInk:Shopping:1"_s));
}

// A shared PDF's pages are read into the note; a damaged one is named instead.
TEST_F(ShareInboxPassTest, APdfsTextGoesIntoTheNote)
{
    // The inner block matters: the painter, writer and buffer are destroyed at its end, which
    // completes the PDF bytes before they are copied below.
    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        QPainter painter(&writer);
        painter.drawText(40, 40, u"Boarding at gate 12"_s);
    }
    const QString note = u"33333333-0000-0000-0000-000000000001"_s;
    // The first 40 bytes lack the cross-reference table that ends a PDF, so this copy cannot be
    // read.
    write(note, R"("createdAt":1600000000,"userId":"me","action":"note","files":[
        {"fileName":"ticket.pdf","displayName":"Ticket","kind":"document","mimeType":"application/pdf","byteCount":1},
        {"fileName":"broken.pdf","displayName":"Broken","kind":"document","mimeType":"application/pdf","byteCount":1}])",
          {{u"ticket.pdf"_s, pdf}, {u"broken.pdf"_s, pdf.left(40)}});

    testing::await(pass.importPending());
    const auto saved = database.document(QUuid::fromString(note));
    ASSERT_TRUE(saved);
    // Without shared text, the title comes from the first file's display name.
    EXPECT_EQ(saved->title, u"Ticket"_s);
    EXPECT_EQ(saved->content, u"From Ticket:\nBoarding at gate 12\n\nShared file: Broken"_s);
}

TEST_F(ShareInboxPassTest, TheNewestAskOfTheDayGoesToTheAssistantOnce)
{
    const QString older = u"22222222-0000-0000-0000-000000000001"_s;
    const QString newer = u"22222222-0000-0000-0000-000000000002"_s;
    const QString stale = u"22222222-0000-0000-0000-000000000003"_s;
    write(older, R"("createdAt":)" + at(1200) + R"(,"userId":"me","action":"ask","text":"old","files":[])");
    // The newest item is written between the other two, so neither the first nor the last one
    // written is the right answer. a.png is listed but not put on disk; the draft still names it.
    const QString kept = write(newer, R"("createdAt":)" + at(600) + R"(,"userId":"me","action":"ask","text":"Look","url":"https://x.org","files":[
        {"fileName":"a.png","displayName":"Photo","kind":"image","mimeType":"image/png","byteCount":1}])");
    // A day is 86,400 seconds, so this item is one second too old.
    write(stale, R"("createdAt":)" + at(86'401) + R"(,"userId":"me","action":"ask","files":[])");

    testing::await(pass.importPending());
    ASSERT_TRUE(SharedDraftImport::pendingDraft());
    const SharedAskDraft draft = *SharedDraftImport::pendingDraft();
    EXPECT_EQ(draft.itemID, QUuid::fromString(newer));
    EXPECT_EQ(draft.draft, u"Look\n\nhttps://x.org"_s);
    ASSERT_EQ(draft.files.size(), 1);
    EXPECT_EQ(draft.files[0].name, u"Photo"_s);
    EXPECT_EQ(left(), QStringList{kept}) << "the handed item stays until the assistant has its files";

    // Empties the slot while the item's folder is still in the inbox, so the second pass meets the
    // same item again and must leave the slot empty.
    SharedDraftImport::pendingDraft().reset();
    testing::await(pass.importPending());
    EXPECT_FALSE(SharedDraftImport::pendingDraft()) << "handed over once per process";
}

} // namespace
} // namespace wyvra
