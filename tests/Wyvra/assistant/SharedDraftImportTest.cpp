/*
 * Runs the import of a shared draft's files against a fake backend and a real inbox folder on
 * disk. The fixture answers the grant, the upload and the ingest, and notes the name in each grant
 * request and each prune call. A test writes files, runs the import, waits until the chips have
 * left the uploading state, and then compares chips, granted names, toast and prune calls. The
 * wait matters because the import can finish while its uploads still run. Other tests read one
 * file directly or take a waiting draft from its shared slot.
 */
#include "Wyvra/assistant/SharedDraftImport.h"

#include "Wyvra/assistant/SubviewSeams.h"
#include "Wyvra/sharing/ShareInbox.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;
using testing::FakeBackend;
using File = SharedAskDraft::File;

// Stands in for the real pruning: it deletes nothing and keeps the arguments, so a test can check
// both the item and the folder.
class RecordingPruning final : public ShareInboxPruning {
public:
    void pruneFiles(const QUuid& itemID, const QString& folder) override { pruned.append({itemID, folder}); }
    QList<std::pair<QUuid, QString>> pruned;
};

class SharedDraftImportTest : public testing::BackendTestFixture {
protected:
    SharedDraftImportTest()
    {
        signIn(u"tok"_s);
        tab.saveToastMs = 2000;
        ShareInboxPruning::install(&pruning);
        inbox = *ShareInbox::folderURL();
        QDir().mkpath(inbox);
        // Every grant gets its own attachment, numbered in arrival order, so that the uploads' order shows.
        backend.on("POST", "/api/v1/ai/attachments/upload-url").handle([this](const FakeBackend::Request& request) {
            names.append(request.json().object().value(u"name"_s).toString());
            // Taken after the append, so the first grant gets id 1 and the second id 2.
            const qsizetype id = names.size();
            FakeBackend::Response response;
            // The upload address points back at the fake backend, so the PUT that follows a grant
            // lands on the route below.
            response.body = R"({"attachmentId":)" + QByteArray::number(id) + R"(,"kind":"document","uploadUrl":")"
                            + backend.url("/upload").toEncoded() + R"(","storagePath":"s"})";
            return response;
        });
        backend.on("PUT", "/upload").reply(200, "");
        backend.on("POST", QRegularExpression(u"^/api/v1/ai/attachments/\\d+/ingest$"_s)).handle([](const FakeBackend::Request& request) {
            FakeBackend::Response response;
            // Splitting "/api/v1/ai/attachments/7/ingest" at the slashes gives an empty field 0
            // and "7" as field 5. The reply thus carries the id that was asked for, unquoted as a
            // JSON number.
            response.body = R"({"id":)" + request.path.section(u'/', 5, 5).toUtf8()
                            + R"(,"kind":"document","mime":"text/plain","name":"","status":"ready"})";
            return response;
        });
    }
    // The installed pointer refers to a member of this fixture, so it has to be taken back before
    // that member is destroyed.
    ~SharedDraftImportTest() override { ShareInboxPruning::install(nullptr); }

    // The name may hold subfolders, which are created first. The returned entry keeps the full
    // path but only the last part as its name, so "item/a.txt" shows up as "a.txt" in chips and
    // grants.
    File write(const QString& folder, const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(folder).filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return {path, QFileInfo(path).fileName(), u"text/plain"_s};
    }

    void import(const QList<File>& files)
    {
        SharedAskDraft draft{QUuid::createUuid(), u"Look at this"_s, files};
        // Kept so that a test can compare the random id with the one handed to the pruning.
        item = draft.itemID;
        await(SharedDraftImport::importSharedDraftFiles(files, draft, attachments, tab));
    }

    // The chips keep the draft's order; the grants may reach the backend in any order, as the
    // uploads run side by side.
    QStringList chipNames() const
    {
        QStringList shown;
        for (const auto& chip : tab.pendingAttachments)
            shown.append(chip.name);
        return shown;
    }

    QStringList grantedNames() const
    {
        // Sorts a copy: names keeps the arrival order, and expected lists have to be written in
        // alphabetical order.
        QStringList sorted = names;
        sorted.sort();
        return sorted;
    }

    // Counts the chips that are no longer uploading, whatever their outcome. A failed chip counts
    // too, and the number must match exactly, so pass the number of chips expected to settle.
    void waitForUploads(qsizetype count)
    {
        testing::waitUntil([&] {
            return std::count_if(tab.pendingAttachments.cbegin(), tab.pendingAttachments.cend(), [](const auto& chip) {
                       return chip.status != AIAssistantTab::PendingAttachment::Status::uploading;
                   }) == count;
        });
    }

    AIAssistantTab tab;
    // Has to stay below tab, which its constructor receives: members are built in the order of
    // declaration.
    AssistantAttachments attachments{tab};
    RecordingPruning pruning;
    QString inbox;
    QUuid item;
    QStringList names;
    QTemporaryDir outside;
};

TEST_F(SharedDraftImportTest, readableFilesAreUploadedInOrderAndOneNoticeCoversTheRest)
{
    import({write(inbox, u"item/a.txt"_s, "first"), write(inbox, u"item/empty.txt"_s, ""), write(inbox, u"item/c.txt"_s, "third")});
    // Two of the three files: the empty one counts as unreadable and gets no chip.
    waitForUploads(2);
    EXPECT_EQ(chipNames(), (QStringList{u"a.txt"_s, u"c.txt"_s}));
    EXPECT_EQ(grantedNames(), (QStringList{u"a.txt"_s, u"c.txt"_s}));
    EXPECT_EQ(tab.saveToast, u"Couldn't read that file. Please try another one."_s);
    // One call covers the whole draft, and its folder is the inbox itself, not the "item" folder
    // that holds the files.
    ASSERT_EQ(pruning.pruned.size(), 1);
    EXPECT_EQ(pruning.pruned[0].first, item);
    EXPECT_EQ(pruning.pruned[0].second, inbox);
}

TEST_F(SharedDraftImportTest, nothingOutsideTheInboxNorThroughALinkNorTooLargeIsEverRead)
{
    const File secret = write(outside.path(), u"secret.txt"_s, "private");
    const QString linked = QDir(inbox).filePath(u"link.txt"_s);
    ASSERT_TRUE(QFile::link(secret.url, linked));
    const QString linkedFolder = QDir(inbox).filePath(u"folder"_s);
    ASSERT_TRUE(QFile::link(outside.path(), linkedFolder));
    const QString large = QDir(inbox).filePath(u"large.bin"_s);
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing gives the file a length one byte over the limit without writing that much data.
        // The block closes it before it is used.
        ASSERT_TRUE(file.resize(AssistantAttachments::maxFileBytes + 1));
    }
    // The second and third paths begin with the inbox's own path but climb out through "..", so
    // comparing prefixes alone would not catch them. The fifth reaches the secret through a linked
    // folder, though its last part is an ordinary file.
    const QList<File> refused{
        secret,
        {inbox + u"/../"_s + QFileInfo(inbox).fileName() + u"/../secret.txt"_s, u"dots.txt"_s, u"text/plain"_s},
        {QDir(inbox).filePath(u"sub/../../escape.txt"_s), u"escape.txt"_s, u"text/plain"_s},
        {linked, u"link.txt"_s, u"text/plain"_s},
        {QDir(linkedFolder).filePath(u"secret.txt"_s), u"via-folder.txt"_s, u"text/plain"_s},
        {large, u"large.bin"_s, u"application/octet-stream"_s},
        {u"relative/path.txt"_s, u"path.txt"_s, u"text/plain"_s},
        {inbox, u"inbox"_s, u"text/plain"_s},
    };
    for (const File& file : refused)
        EXPECT_FALSE(SharedDraftImport::readDraftFile(file, inbox)) << file.url.toStdString();

    // The counterpart to the refusals: a plain file in the inbox is read, with its bytes, name and
    // type intact.
    const File fine = write(inbox, u"fine.txt"_s, "ok");
    const std::optional<AttachmentPayload> read = SharedDraftImport::readDraftFile(fine, inbox);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (AttachmentPayload{"ok", u"fine.txt"_s, u"text/plain"_s}));

    // The same eight refused entries now go through the whole import, with the readable one last,
    // and one grant is expected.
    QList<File> draft = refused;
    draft.append(fine);
    import(draft);
    waitForUploads(1);
    EXPECT_EQ(names, QStringList{u"fine.txt"_s});
    EXPECT_EQ(tab.saveToast, u"Couldn't read that file. Please try another one."_s);
    // The grants show only names; the bodies show which bytes were sent, "ok" and not "private".
    for (const auto& request : backend.requests(QByteArrayView("PUT"), u"/upload"_s))
        EXPECT_EQ(request.body, "ok") << "only the file inside the inbox left the device";
}

TEST_F(SharedDraftImportTest, fiveReadableFilesStartFiveUploadsAndTheLimitRefusesTwo)
{
    QList<File> files;
    for (int i = 0; i < 5; ++i)
        files.append(write(inbox, u"f%1.txt"_s.arg(i), "x"));
    import(files);
    waitForUploads(3);
    // The first three in draft order win; f3 and f4 leave no chip and ask for no grant.
    EXPECT_EQ(chipNames(), (QStringList{u"f0.txt"_s, u"f1.txt"_s, u"f2.txt"_s}));
    EXPECT_EQ(grantedNames(), (QStringList{u"f0.txt"_s, u"f1.txt"_s, u"f2.txt"_s}));
}

TEST_F(SharedDraftImportTest, aWaitingDraftIsTakenOnceIntoANewChatWithItsTextAndFiles)
{
    // Starts from an open chat with a message, so that the switch to a new chat can be seen.
    tab.currentSessionId = 12;
    tab.messages = {AssistantMessage{}};
    SharedDraftImport::pendingDraft() = SharedAskDraft{QUuid::createUuid(), u"Summarise this"_s, {write(inbox, u"notes.txt"_s, "n")}};
    SharedDraftImport::takePendingDraft(tab, attachments);
    // Checked without waiting: the slot, the chat and the input text have changed by the time the
    // call returns, while the file's upload still needs the wait below.
    EXPECT_FALSE(SharedDraftImport::pendingDraft()) << "a draft is used once";
    EXPECT_FALSE(tab.currentSessionId);
    EXPECT_TRUE(tab.messages.isEmpty());
    EXPECT_EQ(tab.inputText, u"Summarise this"_s) << "put in the input, not sent";
    waitForUploads(1);
    EXPECT_EQ(names, QStringList{u"notes.txt"_s});

    tab.inputText = u"typed since"_s;
    SharedDraftImport::takePendingDraft(tab, attachments);
    EXPECT_EQ(tab.inputText, u"typed since"_s) << "no draft waits: nothing changes";
}

TEST_F(SharedDraftImportTest, aDraftWithoutFilesOnlyTidiesTheInbox)
{
    import({});
    // The prune call is made even when there is nothing to import.
    EXPECT_EQ(pruning.pruned.size(), 1);
    EXPECT_TRUE(backend.requests().isEmpty());
    EXPECT_FALSE(tab.saveToast);
}

} // namespace
} // namespace wyvra
