/*
 * Sends attachments to a fake HTTP backend and checks both the requests that reach it and the
 * chips and toasts left on the tab. An upload runs as three requests: a POST that grants an id and
 * an address, a PUT of the bytes to that address, and an ingest POST whose reply describes the
 * finished attachment. Tests register routes first, await an entry point of the attachments
 * object, then read the recorded requests and the tab's state. The tab is shared: the attachments
 * object works on its chip list, and several tests write that list directly to set up a situation.
 */
#include "Wyvra/assistant/AssistantAttachments.h"
#include "Wyvra/assistant/AttachmentChipsRow.h"

#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextDocumentFragment>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Chip = AIAssistantTab::PendingAttachment;
using testing::await;
using testing::FakeBackend;

constexpr auto grantPath = "/api/v1/ai/attachments/upload-url";

class AssistantAttachmentsTest : public testing::BackendTestFixture {
protected:
    AssistantAttachmentsTest()
    {
        tab.toastMs = 60;
        tab.saveToastMs = 90;
        // The token comes back as "Bearer tok" in the grant request's Authorization header;
        // signing in again with an empty token stands for being signed out.
        signIn(u"tok"_s);
    }

    // Grant 42 with an upload address on the fake backend, then ingest answers `meta`.
    void serveUpload(const QByteArray& meta = R"({"id":42,"kind":"image","mime":"image/jpeg","name":"photo.jpg","status":"ready"})")
    {
        // The address has to point at the running fake backend, so the JSON is put together at run
        // time. The encoded form of the URL goes between the quotes as it is.
        const QByteArray grant = R"({"attachmentId":42,"kind":"image","uploadUrl":")" + backend.url("/upload/42").toEncoded()
                                 + R"(","storagePath":"u/42"})";
        backend.on("POST", grantPath).reply(200, grant);
        backend.on("PUT", "/upload/42").reply(200, "");
        backend.on("POST", "/api/v1/ai/attachments/42/ingest").reply(200, meta);
    }

    // Matches the path exactly and ignores the method, keeping the order in which requests were
    // recorded. The list is empty when nothing matched, which is why some callers read it with
    // value(0): that yields a default request and a failed check instead of an index out of range.
    QList<FakeBackend::Request> requestsTo(const QString& path) const
    {
        QList<FakeBackend::Request> found;
        for (const auto& request : backend.requests())
            if (request.path == path)
                found.append(request);
        return found;
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        // An ASSERT can't be used here, because it returns without a value and this function
        // returns a path. The file is closed when it goes out of scope, so the bytes are on disk
        // before a caller opens the path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    static QByteArray png(QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // The format is named because a buffer has no file suffix to take it from.
        image.save(&buffer, "png");
        return bytes;
    }

    AIAssistantTab tab;
    // Built from the tab, so it must stay declared after it: the tab is then constructed first and
    // destroyed last.
    AssistantAttachments attachments{tab};
    // GoogleTest makes a new fixture for each test, so file names can't clash between tests, and
    // the directory goes away with the fixture.
    QTemporaryDir dir;
};

TEST_F(AssistantAttachmentsTest, anUploadTakesItsThreeStepsAndTheChipBecomesReady)
{
    serveUpload();
    EXPECT_TRUE(await(attachments.uploadAttachment({"bytes!", u"notes.txt"_s, u"text/plain"_s})));

    const auto grants = requestsTo(QString::fromLatin1(grantPath));
    ASSERT_EQ(grants.size(), 1);
    const QJsonObject body = grants[0].json().object();
    EXPECT_EQ(body.value(u"name"_s).toString(), u"notes.txt"_s);
    EXPECT_EQ(body.value(u"mime"_s).toString(), u"text/plain"_s);
    // "bytes!" is six bytes long.
    EXPECT_EQ(body.value(u"sizeBytes"_s).toInt(), 6);
    EXPECT_FALSE(body.contains(u"sessionId"_s)) << "no chat session yet";
    EXPECT_EQ(grants[0].header("Authorization"), "Bearer tok");

    const auto puts = requestsTo(u"/upload/42"_s);
    ASSERT_EQ(puts.size(), 1);
    EXPECT_EQ(puts[0].method, "PUT");
    EXPECT_EQ(puts[0].body, "bytes!");
    EXPECT_EQ(puts[0].header("Content-Type"), "text/plain");
    EXPECT_FALSE(puts[0].hasHeader("Authorization")) << "the signed address carries its own authorisation";
    EXPECT_EQ(requestsTo(u"/api/v1/ai/attachments/42/ingest"_s).size(), 1);

    ASSERT_EQ(tab.pendingAttachments.size(), 1);
    // Name and kind come from the ingest reply: the local notes.txt with type text/plain ends up
    // as photo.jpg of kind image. The comparison covers the whole chip, including the empty
    // failure message.
    EXPECT_EQ(tab.pendingAttachments[0], (Chip{42, u"photo.jpg"_s, u"image"_s, Chip::Status::ready, {}}));
}

TEST_F(AssistantAttachmentsTest, theGrantNamesTheChatSessionAndAnEmptyBackendNameKeepsTheLocalOne)
{
    serveUpload(R"({"id":42,"kind":"document","mime":"text/plain","name":"","status":"ready"})");
    tab.currentSessionId = 9;
    EXPECT_TRUE(await(attachments.uploadAttachment({"x", u"plan.txt"_s, u"text/plain"_s})));
    EXPECT_EQ(requestsTo(QString::fromLatin1(grantPath)).value(0).json().object().value(u"sessionId"_s).toInt(), 9);
    EXPECT_EQ(tab.pendingAttachments.value(0).name, u"plan.txt"_s);
}

TEST_F(AssistantAttachmentsTest, eachFailedStepLeavesAFailedChipWithItsTextAndARetry)
{
    // The routes in a case go just as far as the step that is to fail, and text is the message the
    // chip must then carry. A reply without a message gives a general sentence, while one with a
    // message, as in the 413 case, is shown in the backend's words.
    struct Case {
        const char* name;
        std::function<void(FakeBackend&)> serve;
        bool signedIn;
        QString text;
    };
    const QByteArray grant = R"({"attachmentId":42,"kind":"image","uploadUrl":")" + backend.url("/upload/42").toEncoded()
                             + R"(","storagePath":"u/42"})";
    const QList<Case> cases{
        {"signed out", [](FakeBackend&) {}, false, u"Sign in to Wyvra to attach files."_s},
        {"grant refused", [](FakeBackend& b) { b.on("POST", grantPath).reply(500, "{}"); }, true,
         u"Something went wrong. Please try again."_s},
        {"grant refused with a message",
         [](FakeBackend& b) { b.on("POST", grantPath).reply(413, R"({"message":"That file is bigger than your plan allows."})"); },
         true, u"That file is bigger than your plan allows."_s},
        {"upload failed",
         [grant](FakeBackend& b) {
             b.on("POST", grantPath).reply(200, grant);
             b.on("PUT", "/upload/42").reply(503, "");
         },
         true, u"The upload didn't finish. Check your connection and try again."_s},
        {"ingest failed",
         [grant](FakeBackend& b) {
             b.on("POST", grantPath).reply(200, grant);
             b.on("PUT", "/upload/42").reply(200, "");
             b.on("POST", "/api/v1/ai/attachments/42/ingest").reply(502, "{}");
         },
         true, u"Something went wrong. Please try again."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so whatever the last one left must go. With the chips kept,
        // the second case would find two instead of one, and the fourth would be refused by the
        // limit of three.
        backend.clearRoutes();
        backend.clearRequests();
        tab.pendingAttachments.clear();
        attachments.failedAttachmentPayloads.clear();
        signIn(c.signedIn ? u"tok"_s : QString());
        c.serve(backend);
        EXPECT_FALSE(await(attachments.uploadAttachment({"data", u"a.pdf"_s, u"application/pdf"_s})));
        ASSERT_EQ(tab.pendingAttachments.size(), 1);
        const Chip chip = tab.pendingAttachments[0];
        // In the last two cases the grant has already given id 42, yet the failed chip still has
        // its negative local id.
        EXPECT_LT(chip.id, 0);
        EXPECT_EQ(chip.status, Chip::Status::failed);
        EXPECT_EQ(chip.failureMessage, c.text);
        // The grant in the table says image, so document here follows from the local type
        // application/pdf and not from the backend.
        EXPECT_EQ(chip.kind, u"document"_s);
        EXPECT_TRUE(attachments.canRetry(chip.id));
    }
}

TEST_F(AssistantAttachmentsTest, aRetriedChipComesBackAtTheEndAndCanSucceedWithThreeShown)
{
    // Registered before the working routes and good for one reply: the first upload gets the 500,
    // and the retry falls through to the 200 from serveUpload.
    backend.on("POST", grantPath).reply(500, "{}").times(1);
    serveUpload();
    EXPECT_FALSE(await(attachments.uploadAttachment({"1", u"one.txt"_s, u"text/plain"_s})));
    const qint64 failed = tab.pendingAttachments[0].id;
    // Together with the failed chip these two make three, the most a message may have. The retry
    // must not count its own old chip as well, or it would be refused.
    tab.pendingAttachments.append({-5, u"two.txt"_s, u"document"_s, Chip::Status::uploading, {}});
    tab.pendingAttachments.append({77, u"three.txt"_s, u"document"_s, Chip::Status::ready, {}});

    attachments.retryAttachmentChip(failed);
    // The retry isn't awaited, so its result is polled for. three.txt was ready and last
    // beforehand, so this condition alone doesn't tell the retried chip apart; the check for id 42
    // does.
    testing::waitUntil([&] { return tab.pendingAttachments.size() == 3 && tab.pendingAttachments.last().status == Chip::Status::ready; });
    EXPECT_EQ(tab.pendingAttachments.last().id, 42);
    EXPECT_EQ(tab.pendingAttachments.first().name, u"two.txt"_s);
    EXPECT_FALSE(attachments.canRetry(failed));
}

TEST_F(AssistantAttachmentsTest, aFourthAttachmentIsRefusedWhateverTheStatesUntilOneIsRemoved)
{
    serveUpload();
    // One chip in each of the states uploading, failed and ready, which shows that a failed one
    // takes up a place too.
    tab.pendingAttachments = {{-1, u"a"_s, u"document"_s, Chip::Status::uploading, {}},
                              {-2, u"b"_s, u"document"_s, Chip::Status::failed, u"x"_s},
                              {3, u"c"_s, u"image"_s, Chip::Status::ready, {}}};
    EXPECT_FALSE(await(attachments.uploadAttachment({"d", u"d.txt"_s, u"text/plain"_s})));
    EXPECT_EQ(tab.pendingAttachments.size(), 3);
    EXPECT_EQ(tab.saveToast, u"You can attach up to 3 files per message."_s);
    // The routes were ready to answer, so an empty record means the limit is checked before the
    // grant is asked for.
    EXPECT_TRUE(backend.requests().isEmpty());

    attachments.removeAttachmentChip(-2);
    EXPECT_TRUE(await(attachments.uploadAttachment({"d", u"d.txt"_s, u"text/plain"_s})));
    EXPECT_EQ(tab.pendingAttachments.size(), 3);
}

TEST_F(AssistantAttachmentsTest, aChipRemovedDuringItsUploadStaysGoneAndKeepsNoPayload)
{
    // The delay keeps the grant request open long enough for the chip to be removed while its
    // upload is still running.
    backend.on("POST", grantPath).reply(500, "{}").delay(150);
    auto upload = attachments.uploadAttachment({"d", u"d.txt"_s, u"text/plain"_s});
    // The chip is there before anything is awaited: the upload runs up to its first wait as soon
    // as it is called.
    ASSERT_EQ(tab.pendingAttachments.size(), 1);
    attachments.removeAttachmentChip(tab.pendingAttachments[0].id);
    EXPECT_FALSE(await(std::move(upload)));
    EXPECT_TRUE(tab.pendingAttachments.isEmpty());
    // A failure normally keeps the payload for a retry. With the chip gone nobody could ask for
    // one, so the bytes must not stay in memory.
    EXPECT_TRUE(attachments.failedAttachmentPayloads.isEmpty());
}

TEST_F(AssistantAttachmentsTest, imagesAreRedrawnToTheirUploadSizeAndWrittenAsJpeg)
{
    // The longer side is brought down to 2048 and the other follows in proportion: 1000 by 3000 is
    // scaled by 2048/3000, and 682.67 rounds to 683. A picture whose sides are both within 2048
    // keeps its size and is not enlarged.
    const QList<std::pair<QSize, QSize>> cases{
        {{4000, 3000}, {2048, 1536}}, {{4096, 3072}, {2048, 1536}}, {{1000, 3000}, {683, 2048}},
        {{3000, 3000}, {2048, 2048}}, {{2048, 1000}, {2048, 1000}}, {{1000, 800}, {1000, 800}},
    };
    for (const auto& [source, expected] : cases) {
        QImage image(source, QImage::Format_ARGB32);
        // Half transparent on purpose, since JPEG has no alpha channel and the conversion has to
        // cope with one.
        image.fill(QColor(200, 40, 40, 120));
        const std::optional<QByteArray> jpeg = AssistantAttachments::jpegForUpload(image);
        ASSERT_TRUE(jpeg) << source.width() << "x" << source.height();
        QBuffer buffer;
        buffer.setData(*jpeg);
        QImageReader reader(&buffer);
        EXPECT_EQ(reader.format(), "jpeg");
        EXPECT_EQ(reader.size(), expected) << source.width() << "x" << source.height();
    }
    // A null image gives no bytes at all instead of an empty JPEG.
    EXPECT_FALSE(AssistantAttachments::jpegForUpload(QImage()));
}

TEST_F(AssistantAttachmentsTest, aFileIsUploadedAsJpegOnlyWhenItsTypeIsAnImageAndItDecodes)
{
    struct Case {
        QString file;
        QByteArray bytes;
        QString name;
        QByteArray mime;
    };
    // Both conditions are needed. broken.png has an image type but doesn't decode, and
    // picture.unknownext decodes but has no image type, so both go out unchanged under their own
    // names. Holiday.png meets both and also gets the suffix that fits its new format.
    const QList<Case> cases{
        {u"Holiday.png"_s, png({40, 30}), u"Holiday.jpg"_s, "image/jpeg"},
        {u"broken.png"_s, "not an image", u"broken.png"_s, "image/png"},
        {u"picture.unknownext"_s, png({40, 30}), u"picture.unknownext"_s, "application/octet-stream"},
        {u"README"_s, "hello", u"README"_s, "application/octet-stream"},
        {u"report.pdf"_s, "%PDF-1.4", u"report.pdf"_s, "application/pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        backend.clearRoutes();
        backend.clearRequests();
        serveUpload();
        // Without this the fourth file would run into the limit of three chips and send no grant
        // request.
        tab.pendingAttachments.clear();
        await(attachments.attachFile(writeFile(c.file, c.bytes)));
        const auto grants = requestsTo(QString::fromLatin1(grantPath));
        ASSERT_EQ(grants.size(), 1);
        EXPECT_EQ(grants[0].json().object().value(u"name"_s).toString(), c.name);
        EXPECT_EQ(grants[0].json().object().value(u"mime"_s).toString().toUtf8(), c.mime);
        const QByteArray sent = requestsTo(u"/upload/42"_s).value(0).body;
        // FF D8 are the two bytes that open a JPEG stream. Any other type must arrive byte for
        // byte as it was in the file.
        if (c.mime == "image/jpeg")
            EXPECT_TRUE(sent.startsWith("\xFF\xD8")) << "JPEG bytes";
        else
            EXPECT_EQ(sent, c.bytes);
    }
}

TEST_F(AssistantAttachmentsTest, aFileTooLargeOrEmptyIsRefusedBeforeAnythingIsSent)
{
    serveUpload();
    const QString large = dir.filePath(u"huge.bin"_s);
    {
        // The inner scope closes the file before it is attached. It is one byte over the limit,
        // the smallest size that must be refused.
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(AssistantAttachments::maxFileBytes + 1)); // sparse: costs nothing to make
    }
    await(attachments.attachFile(large));
    EXPECT_EQ(tab.saveToast, u"That file is too large to attach. Choose one under 25 MB."_s);
    EXPECT_TRUE(tab.pendingAttachments.isEmpty());

    // An existing file of zero bytes is treated like one that can't be opened, with the same
    // toast.
    await(attachments.attachFile(writeFile(u"empty.txt"_s, {})));
    EXPECT_EQ(tab.saveToast, u"Couldn't read that file. Please try another one."_s);
    await(attachments.attachFile(dir.filePath(u"missing.txt"_s)));
    EXPECT_EQ(tab.saveToast, u"Couldn't read that file. Please try another one."_s);

    // attachFile would send such a file as it is, as with broken.png above; a photo that doesn't
    // decode is refused instead.
    await(attachments.attachPhoto(writeFile(u"photo.png"_s, "no image here")));
    EXPECT_EQ(tab.saveToast, u"Couldn't read that photo. Please try another one."_s);
    EXPECT_TRUE(backend.requests().isEmpty());
    EXPECT_TRUE(tab.pendingAttachments.isEmpty());
}

TEST_F(AssistantAttachmentsTest, aPhotoOrCameraPictureIsSentAsPhotoJpg)
{
    serveUpload();
    await(attachments.attachPhoto(writeFile(u"IMG_0001.png"_s, png({50, 50}))));
    QImage taken(64, 48, QImage::Format_RGB32);
    taken.fill(Qt::yellow);
    await(attachments.attachCameraPhoto(taken));
    const auto grants = requestsTo(QString::fromLatin1(grantPath));
    ASSERT_EQ(grants.size(), 2);
    for (const auto& grant : grants) {
        EXPECT_EQ(grant.json().object().value(u"name"_s).toString(), u"photo.jpg"_s);
        EXPECT_EQ(grant.json().object().value(u"mime"_s).toString(), u"image/jpeg"_s);
    }
    // A null camera picture has its own wording, because there is no other file to choose.
    await(attachments.attachCameraPhoto(QImage()));
    EXPECT_EQ(tab.saveToast, u"Couldn't read that photo. Please try again."_s);
}

TEST_F(AssistantAttachmentsTest, sendingTheChipsDropsTheKeptPayloads)
{
    backend.on("POST", grantPath).reply(500, "{}");
    EXPECT_FALSE(await(attachments.uploadAttachment({"1", u"one.txt"_s, u"text/plain"_s})));
    ASSERT_EQ(attachments.failedAttachmentPayloads.size(), 1);
    // Stands in for a send: the chips leave the list and the tab reports a change. The payloads
    // are dropped in answer to that signal, so clearing the list without emitting it would not
    // show the effect.
    tab.pendingAttachments.clear();
    Q_EMIT tab.changed();
    EXPECT_TRUE(attachments.failedAttachmentPayloads.isEmpty());
}

TEST_F(AssistantAttachmentsTest, aChipsTipShowsTheNameOrTheFailureAsWritten)
{
    // A tool tip reads anything that looks like markup as markup.
    const auto shownText = [](const QString& tip) {
        // Gives what a reader would see: a tip that looks like markup is rendered and turned back
        // into plain text. If the first name were set as it is, the tip would read "draft &
        // notes.txt" without its tags.
        return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
    };
    const QList<Chip> chips{
        {-1, u"<b>draft</b> & notes.txt"_s, u"document"_s, Chip::Status::uploading, {}},
        {7, u"a<br>b.txt"_s, u"document"_s, Chip::Status::ready, {}},
        {-2, u"x.txt"_s, u"document"_s, Chip::Status::failed, u"Too big: <i>limit</i> is 10 MB"_s},
    };
    for (const Chip& chip : chips) {
        // The view has no parent widget, so the unique_ptr is its sole owner.
        std::unique_ptr<QWidget> view(AttachmentChipsRow::chipView(chip, attachments, nullptr));
        const QString expected = chip.status == Chip::Status::failed ? chip.failureMessage : chip.name;
        EXPECT_EQ(shownText(view->toolTip()), expected) << expected.toStdString();
    }
}

} // namespace
} // namespace wyvra
