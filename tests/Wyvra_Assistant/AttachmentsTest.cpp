/*
 * Checks how a file becomes an attachment of the launcher pill and how a question about it is
 * sent. The first tests call the file, address and error-text helpers directly. The fixture tests
 * run the whole chain: a file is dropped, an upload address is requested, the bytes are PUT there,
 * an ingest call yields the server's id, and suggestTapped() puts that id into a request.
 * FakeBackend answers the network steps from scripted routes, while answers to questions are given
 * by calling the completion captured in `requests`. Uploads finish through the event loop, so
 * tests wait before they look at the attachment.
 */
#include "Wyvra_Assistant/AttachmentFiles.h"
#include "Wyvra_Assistant/LauncherPill.h"

#include "tests/Wyvra/appgroup/ScopedBackendUrl.h"
#include "tests/Wyvra_Assistant/LauncherFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeBackend.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;
using namespace wyvra;
using namespace wyvra::assistant;
using wyvra::testing::FakeField;

namespace {

using State = MacAttachment::State;

// The format follows the suffix of the path. EXPECT is used rather than ASSERT because ASSERT
// can't return from a function with a result.
QString writeImage(const QString& path, QSize size, QColor colour = Qt::darkCyan)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(path));
    return path;
}

QString writeFile(const QString& path, qint64 size, char fill = 'a')
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // At most 4096 bytes are really written and resize() makes up the rest, so a file of 10 MiB
    // costs next to nothing. Size 0 leaves an empty file.
    file.write(QByteArray(qMin<qint64>(size, 4096), fill));
    file.resize(size);
    return path;
}

QSize decodedSize(const QByteArray& jpeg)
{
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies a stored orientation, so the size is the one a viewer would show. Bytes that can't
    // be decoded give an empty size.
    reader.setAutoTransform(true);
    return reader.read().size();
}

// Gives the reference bytes for a quality. Comparing them for equality works only while the tested
// code encodes with the same Qt writer and the same settings.
QByteArray jpegAt(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// None of these files is created here, so the kind has to come from the name alone, whatever its
// case. A name that is neither photo nor document, such as "notes.rtf" or one without a suffix, is
// a kind the pill can't take.
TEST(AttachmentFilesTest, KindsByTheFilesName)
{
    struct Case {
        const char* name;
        bool photo;
        std::optional<QString> document;
    };
    const Case cases[] = {
        {"Beach.PNG", true, std::nullopt},
        {"holiday.jpeg", true, std::nullopt},
        {"scan.webp", true, std::nullopt},
        {"report.PDF", false, u"application/pdf"_s},
        {"NOTES.MD", false, u"text/markdown"_s},
        {"notes.markdown", false, u"text/markdown"_s},
        {"todo.txt", false, u"text/plain"_s},
        {"todo.text", false, u"text/plain"_s},
        {"table.csv", false, u"text/csv"_s},
        {"letter.docx", false, u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"_s},
        {"notes.rtf", false, std::nullopt},
        {"archive.zip", false, std::nullopt},
        {"Pictures", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString path = u"/tmp/"_s + QString::fromLatin1(c.name);
        EXPECT_EQ(AttachmentFiles::isPhoto(path), c.photo) << c.name;
        EXPECT_EQ(AttachmentFiles::documentMIMEType(path), c.document) << c.name;
    }
}

TEST(AttachmentFilesTest, PhotosAreScaledTurnedUprightAndThumbnailed)
{
    QTemporaryDir dir;
    // The longer side is brought down to 1536 and the other follows: 3000 × 1536 / 4000 = 1152.
    const auto jpeg = AttachmentFiles::downscaledJPEG(writeImage(dir.filePath(u"Beach.PNG"_s), QSize(4000, 3000)));
    ASSERT_TRUE(jpeg);
    // FF D8 opens every JPEG stream, so the PNG was encoded anew and not just passed on.
    EXPECT_TRUE(jpeg->startsWith("\xFF\xD8"));
    EXPECT_EQ(decodedSize(*jpeg), QSize(1536, 1152));
    const QImage thumb = AttachmentFiles::thumbnail(*jpeg);
    // 64 by 48 real pixels at a device pixel ratio of 2 make 32 by 24 in layout units, which keeps
    // the thumbnail sharp on dense screens.
    EXPECT_EQ(thumb.size(), QSize(64, 48));
    EXPECT_EQ(thumb.deviceIndependentSize(), QSizeF(32, 24));

    // A small photo is not enlarged; one stored on its side comes back upright.
    QImage sideways(300, 200, QImage::Format_RGB32);
    sideways.fill(Qt::red);
    QImageWriter writer(dir.filePath(u"side.jpg"_s), "jpeg");
    // Leaves the pixels at 300 by 200 and records the turn beside them, as a camera held sideways
    // does.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(sideways));
    const auto upright = AttachmentFiles::downscaledJPEG(dir.filePath(u"side.jpg"_s));
    ASSERT_TRUE(upright);
    QBuffer buffer;
    buffer.setData(*upright);
    buffer.open(QIODevice::ReadOnly);
    QImageReader plain(&buffer);
    // With the automatic turn off, 200 by 300 can only come from the pixels themselves; a turn
    // left as a mere note in the file would show as 300 by 200.
    plain.setAutoTransform(false);
    EXPECT_EQ(plain.read().size(), QSize(200, 300));

    // The name says PNG but the content is 500 letters, so decoding fails and no JPEG comes back.
    EXPECT_FALSE(AttachmentFiles::downscaledJPEG(writeFile(dir.filePath(u"broken.png"_s), 500)));
    EXPECT_TRUE(AttachmentFiles::thumbnail("not a jpeg").isNull());
}

TEST(AttachmentFilesTest, QualityStepsDownOnlyWhileTheJpegIsTooLarge)
{
    QImage image(640, 480, QImage::Format_RGB32);
    // Noise compresses badly, which keeps the sizes at the three qualities well apart. The fixed
    // seed gives the same image on each run.
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    const QByteArray at80 = jpegAt(image, 80), at60 = jpegAt(image, 60), at45 = jpegAt(image, 45);
    // The limits below are taken from these sizes and mean something only if each step down really
    // is smaller, hence ASSERT.
    ASSERT_GT(at80.size(), at60.size());
    ASSERT_GT(at60.size(), at45.size());
    // The limit is inclusive: a JPEG of exactly that size passes at quality 80, and one byte less
    // forces the step to 60. The same edge is then tried between 60 and 45.
    EXPECT_EQ(AttachmentFiles::encodeJPEG(image, at80.size()), at80);
    EXPECT_EQ(AttachmentFiles::encodeJPEG(image, at80.size() - 1), at60);
    EXPECT_EQ(AttachmentFiles::encodeJPEG(image, at60.size() - 1), at45);
    // Still too large at 45: sent all the same.
    EXPECT_EQ(AttachmentFiles::encodeJPEG(image, 10), at45);

    // The photo path uses the 1,500,000-byte limit.
    QTemporaryDir dir;
    // A flat 800 by 600 image needs no scaling and stays far below the limit, so the first
    // quality, 80, must be the one used. The reference is read back from the PNG, so both sides
    // start from the same decoded pixels.
    const QString flat = writeImage(dir.filePath(u"flat.png"_s), QSize(800, 600));
    EXPECT_EQ(AttachmentFiles::downscaledJPEG(flat), jpegAt(QImage(flat), 80));
}

TEST(AttachmentUploadTest, OnlyHttpsTakesTheBytesUnlessATestAllowsItsOwnServer)
{
    struct Case {
        const char* url;
        bool allowed, allowedWithLoopback;
    };
    const Case cases[] = {
        {"https://uploads.example.com/b/7?sig=x", true, true},
        {"http://uploads.example.com/b/7", false, false},
        {"http://127.0.0.1:8080/b/7", false, true},
        {"http://localhost:8080/b/7", false, true},
        {"ftp://uploads.example.com/b/7", false, false},
        {"not a url", false, false},
    };
    for (const Case& c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        // Set explicitly for both halves, because the switch belongs to the whole process and
        // keeps the value from the case before.
        AIClient::setLoopbackUploadsAllowed(false);
        EXPECT_EQ(AIClient::isAllowedUploadUrl(url), c.allowed) << c.url;
        AIClient::setLoopbackUploadsAllowed(true);
        EXPECT_EQ(AIClient::isAllowedUploadUrl(url), c.allowedWithLoopback) << c.url;
    }
    // Left off, so that later tests in this process start from the strict rule.
    AIClient::setLoopbackUploadsAllowed(false);
}

TEST(AttachmentUploadTest, ValidationTextsOfTheServerBecomeOneSentence)
{
    // The second member changes from true to false along with the text, so the whole error is
    // compared here and not just its message.
    EXPECT_EQ(AIClient::friendlyUploadError({u"name must be a string"_s, true}),
              (AIClient::AIError{u"Couldn't attach the file. Please try again."_s, false}));
    EXPECT_EQ(AIClient::friendlyUploadError({u"mime should not be empty"_s, false}).message, u"Couldn't attach the file. Please try again."_s);
    EXPECT_EQ(AIClient::friendlyUploadError({u"property purpose is unknown"_s, false}).message, u"Couldn't attach the file. Please try again."_s);
    const AIClient::AIError other{u"Your session expired. Please sign in to Wyvra again."_s, true};
    // A message already fit for the user passes through whole, its flag included.
    EXPECT_EQ(AIClient::friendlyUploadError(other), other);
    // Stays as it is, unlike the lower-case "property purpose is unknown" above.
    EXPECT_EQ(AIClient::friendlyUploadError({u"Property x"_s, false}).message, u"Property x"_s);
}

// The whole chain against the fake backend --------------------------------------------------------

struct AttachmentsFixture : wyvra::testing::LauncherFixture {
    // Must be declared before `url`, whose initialiser asks it for its address; members are built
    // in order of declaration.
    wyvra::testing::FakeBackend backend;
    wyvra::testing::ScopedBackendUrl url{backend.baseUrl().toEncoded()};
    QTemporaryDir dir;
    // The thread of each token read, which shows where the request that needed the token was being
    // built.
    QList<Qt::HANDLE> tokenThreads;

    void SetUp() override
    {
        LauncherFixture::SetUp();
        // AIClient keeps state for the whole process, so whatever an earlier test left is cleared
        // before the new settings go in.
        AIClient::resetProcessState();
        // Reads `token` afresh on each call, so a test signs out simply by resetting it. The
        // lambda holds `this`, which is why TearDown() has to take it out again.
        AIClient::setTokenReader([this] {
            tokenThreads << QThread::currentThreadId();
            return token;
        });
        AIClient::setLoopbackUploadsAllowed(true);
        // The upload id is 7 and the id in the ingest answer is 99, so a test can tell which of
        // the two the pill kept.
        grant(7);
        backend.on("PUT", "/blob/7").reply(200, "");
        backend.on("POST", "/api/v1/ai/attachments/7/ingest").reply(200, R"({"status":"ready","id":99})");
        focusField(u"mail"_s, QRect(100, 100, 400, 30), FakeField{.text = QString()});
    }
    void TearDown() override
    {
        // Undoes the settings that outlive the fixture before its members are destroyed.
        AIClient::setLoopbackUploadsAllowed(false);
        AIClient::setTokenReader({});
        AIClient::resetProcessState();
        LauncherFixture::TearDown();
    }
    void grant(int id, std::optional<QByteArray> body = std::nullopt)
    {
        // Answers one request only, so each further upload in a test needs its own grant(). The
        // upload address points back to the fake backend under /blob/ and the id; `body` replaces
        // the whole answer.
        backend.on("POST", "/api/v1/ai/attachments/upload-url")
            .reply(200, body.value_or(QJsonDocument(QJsonObject{{u"attachmentId"_s, id}, {u"uploadUrl"_s, backend.url(u"/blob/%1"_s.arg(id)).toString()}})
                                          .toJson()))
            .times(1);
    }
    // Drops the file on the pill and waits until its upload is over (or it was refused).
    void dropAndWait(const QString& path)
    {
        const qsizetype toastsBefore = toasts.size();
        // Remembered because an attachment from before, already finished, would otherwise end the
        // wait at once. A null id stands for none.
        const QUuid before = pill->macAttachment() ? pill->macAttachment()->id : QUuid();
        launcher().onDropFile(QUrl::fromLocalFile(path));
        EXPECT_TRUE(wyvra::testing::waitUntil([&] {
            // Two ways to be done: a refused file shows a toast and leaves the attachment alone,
            // while an accepted one brings a new id that has left the uploading state.
            return toasts.size() > toastsBefore
                   || (pill->macAttachment() && pill->macAttachment()->id != before && pill->macAttachment()->state != State::uploading);
        }));
    }
    QList<wyvra::testing::FakeBackend::Request> requestsTo(const char* method, const QString& path) const
    {
        return backend.requests(method, path);
    }
};

TEST_F(AttachmentsFixture, APhotoIsUploadedAsJpegThenAskedAboutOnce)
{
    // Follows one photo from the drop to the answer. The 4000 by 3000 PNG goes out as a JPEG,
    // which is why the name changes to "Beach.jpg" as well.
    dropAndWait(writeImage(dir.filePath(u"Beach.PNG"_s), QSize(4000, 3000)));
    ASSERT_TRUE(pill->macAttachment());
    EXPECT_EQ(pill->macAttachment()->state, State::ready);
    // The id from the ingest answer, not the 7 of the upload grant.
    EXPECT_EQ(pill->macAttachment()->serverID, 99);
    EXPECT_EQ(pill->macAttachment()->name, u"Beach.jpg"_s);
    EXPECT_EQ(pill->macAttachment()->thumb.size(), QSize(64, 48));
    EXPECT_EQ(*pill->lastAttachSlot(), std::optional(LauncherPanel::AttachSlot::withAttachment(pill->macAttachment()->thumb, false, State::ready)));

    const auto grants = requestsTo("POST", u"/api/v1/ai/attachments/upload-url"_s);
    const auto puts = requestsTo("PUT", u"/blob/7"_s);
    const auto ingests = requestsTo("POST", u"/api/v1/ai/attachments/7/ingest"_s);
    ASSERT_EQ(grants.size(), 1);
    ASSERT_EQ(puts.size(), 1);
    ASSERT_EQ(ingests.size(), 1);
    const QJsonObject sent = grants[0].json().object();
    // QJsonObject returns its keys sorted, so this compares the exact set; an extra key would fail
    // too.
    EXPECT_EQ(sent.keys(), (QStringList{u"mime"_s, u"name"_s, u"purpose"_s, u"sizeBytes"_s}));
    EXPECT_EQ(sent[u"name"_s].toString(), u"Beach.jpg"_s);
    EXPECT_EQ(sent[u"mime"_s].toString(), u"image/jpeg"_s);
    // Must be the length of the JPEG actually sent, not that of the PNG on disk.
    EXPECT_EQ(sent[u"sizeBytes"_s].toInteger(), puts[0].body.size());
    EXPECT_EQ(sent[u"purpose"_s].toString(), u"keyboard"_s);
    EXPECT_EQ(grants[0].header("Authorization"), "Bearer jwt");
    EXPECT_EQ(puts[0].header("Content-Type"), "image/jpeg");
    // The token goes with the calls to the API but not with the bytes, whose address is taken from
    // the server's answer.
    EXPECT_FALSE(puts[0].hasHeader("Authorization"));
    EXPECT_EQ(decodedSize(puts[0].body), QSize(1536, 1152));
    EXPECT_EQ(ingests[0].body, "{}");
    EXPECT_EQ(ingests[0].header("Authorization"), "Bearer jwt");

    // Asked about from an empty field: the photo's default question, with its id, in the pill's
    // bubble (a selection action's bubble closes first).
    pill->suggestTapped();
    EXPECT_EQ(resultBubblesClosed, 1);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].requestType, u"smartAssist"_s);
    EXPECT_EQ(requests[0].prompt, u"Write a short caption for this photo."_s);
    EXPECT_TRUE(requests[0].allowPersonalContext);
    EXPECT_EQ(requests[0].attachmentIds, QList<int>{99});
    ASSERT_EQ(bubbles.size(), 1);
    EXPECT_TRUE(bubbles[0]->thinking);
    EXPECT_EQ(bubbles[0]->status, u"Wyvra is looking…"_s);
    EXPECT_EQ(bubbleAnchors.value(0), launcher().frameGeometry());
    // Calling the captured completion plays the server's answer; the spaces and the line break
    // around it must not reach the bubble.
    requests[0].completion(AIClient::TextReply::success(u"  A quiet beach at dusk.\n"_s));
    EXPECT_EQ(bubbles[0]->versions, QStringList{u"A quiet beach at dusk."_s});
    // Used once: the slot offers to attach again.
    EXPECT_FALSE(pill->macAttachment());
    EXPECT_EQ(*pill->lastAttachSlot(), std::optional(LauncherPanel::AttachSlot::empty()));
}

TEST_F(AttachmentsFixture, AFailedOrEmptyAnswerKeepsTheAttachment)
{
    // A document is asked about with "Summarise this." where a photo gets the caption question.
    // The attachment is used up only by a real answer, so the user can ask again after a failure.
    dropAndWait(writeFile(dir.filePath(u"NOTES.MD"_s), 40));
    ASSERT_TRUE(pill->macAttachment());
    EXPECT_EQ(requestsTo("PUT", u"/blob/7"_s).value(0).header("Content-Type"), "text/markdown");
    // Nothing but white space counts as an empty field, so the default question is used.
    reader.fields[u"mail"_s].text = u"  \n "_s;
    pill->suggestTapped();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].prompt, u"Summarise this."_s);
    requests[0].completion(AIClient::TextReply::failure({u"Can't reach Wyvra right now. Check your connection and try again."_s, false}));
    EXPECT_EQ(bubbles.back()->status, u"Can't reach Wyvra right now. Check your connection and try again."_s);
    EXPECT_TRUE(bubbles.back()->error);
    EXPECT_TRUE(pill->macAttachment());

    // The field's text is the question.
    checks->closeBubble();
    reader.fields[u"mail"_s].text = u" What are the three points? "_s;
    pill->suggestTapped();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].prompt, u"What are the three points?"_s);
    // A success holding only blanks is treated as no answer: the bubble shows an error text and
    // the attachment stays.
    requests[1].completion(AIClient::TextReply::success(u"   "_s));
    EXPECT_EQ(bubbles.back()->status, u"Wyvra couldn't answer that request."_s);
    EXPECT_TRUE(pill->macAttachment());
}

TEST_F(AttachmentsFixture, ThePutGoesOnlyToHttps)
{
    // Takes back what SetUp() allowed. The grant still succeeds and names a plain http address on
    // this machine, so the chain has to stop between the grant and the PUT.
    AIClient::setLoopbackUploadsAllowed(false);
    dropAndWait(writeFile(dir.filePath(u"todo.txt"_s), 40));
    ASSERT_TRUE(pill->macAttachment());
    EXPECT_EQ(pill->macAttachment()->state, State::failed);
    EXPECT_EQ(pill->macAttachment()->failure, u"Something went wrong. Please try again."_s);
    EXPECT_EQ(toasts.value(toasts.size() - 1), u"Something went wrong. Please try again."_s);
    // The failure alone would not prove the point; no byte may have reached the backend.
    EXPECT_TRUE(requestsTo("PUT", u"/blob/7"_s).isEmpty());
    EXPECT_TRUE(launcher().attachSlot()->badgeShown());
}

TEST_F(AttachmentsFixture, TheIngestRequestStartsOnTheMainThreadWhereverThePutEnded)
{
    std::optional<AIClient::UploadReply> done;
    // Leaves only the token reads of the ingest request to be looked at.
    tokenThreads.clear();
    // Ends the PUT on a foreign thread, as a network library might. 204 has to count as success,
    // since the ingest call follows and brings 99.
    std::thread network([&] { AIClient::finishPut(false, 204, 7, [&](AIClient::UploadReply reply) { done = reply; }); });
    // join() ends only the foreign call. The reply needs the event loop of this thread, which runs
    // in the wait below.
    network.join();
    ASSERT_TRUE(wyvra::testing::waitUntil([&] { return done.has_value(); }));
    EXPECT_EQ(done->serverID, 99);
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(tokenThreads.isEmpty());
    for (Qt::HANDLE thread : tokenThreads)
        EXPECT_EQ(thread, QThread::currentThreadId());
}

TEST_F(AttachmentsFixture, FailuresOfTheChainBecomeTheAttachmentsFailure)
{
    struct Case {
        const char* what;
        std::function<void(wyvra::testing::FakeBackend&)> routes;
        QString failure;
    };
    // Each case breaks a different step and names the sentence the user should see. In the ingest
    // case the call itself succeeds with 200 and an id, so the status in the answer must be what
    // decides.
    const Case cases[] = {
        {"validation text of the upload-address request",
         [](auto& b) { b.on("POST", "/api/v1/ai/attachments/upload-url").reply(400, R"({"message":["name must be a string"]})"); },
         u"Couldn't attach the file. Please try again."_s},
        {"a grant without an id", [](auto& b) { b.on("POST", "/api/v1/ai/attachments/upload-url").reply(200, R"({"uploadUrl":"https://x.example/b"})"); },
         u"Something went wrong. Please try again."_s},
        {"the PUT refused", [](auto& b) { b.on("PUT", "/blob/7").reply(500, ""); }, u"The upload didn't finish. Check your connection and try again."_s},
        {"an ingest answer that is not ready",
         [](auto& b) { b.on("POST", "/api/v1/ai/attachments/7/ingest").reply(200, R"({"status":"processing","id":99})"); },
         u"Wyvra couldn't read this file. Try another one."_s},
        {"no sign-in", [](auto&) {}, u"Sign in to Wyvra to get suggestions."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the routes of the case before, among them a grant that may not have been used.
        backend.clearRoutes();
        // Registered ahead of the good routes because the earlier match answers. The good ones
        // below then serve the steps this case leaves alone.
        c.routes(backend);
        grant(7);
        backend.on("PUT", "/blob/7").reply(200, "");
        backend.on("POST", "/api/v1/ai/attachments/7/ingest").reply(200, R"({"status":"ready","id":99})");
        // The signed-out case is recognised by its expected sentence, as it has no route of its
        // own to break.
        const bool signedOut = c.failure.startsWith(u"Sign in"_s);
        if (signedOut)
            AIClient::setTokenReader([] { return std::nullopt; });
        // The failed attachment of the previous case is still there, so only a new id shows that
        // this upload has ended.
        const QUuid before = pill->macAttachment() ? pill->macAttachment()->id : QUuid();
        launcher().onDropFile(QUrl::fromLocalFile(writeFile(dir.filePath(u"todo.txt"_s), 40)));
        EXPECT_TRUE(wyvra::testing::waitUntil([&] {
            return pill->macAttachment() && pill->macAttachment()->id != before && pill->macAttachment()->state == State::failed;
        }));
        EXPECT_EQ(pill->macAttachment() ? pill->macAttachment()->failure : std::nullopt, c.failure);
        EXPECT_EQ(toasts.value(toasts.size() - 1), c.failure);
        if (signedOut)
            AIClient::setTokenReader([this] { return token; });
    }
    // Clicking the pill after a failure repeats it; the menu offers to choose again.
    toasts.clear();
    // The token is back by now, so the sign-in toast can only be the failure stored with the
    // attachment, not the result of a new attempt.
    pill->suggestTapped();
    EXPECT_EQ(toasts, QStringList{u"Sign in to Wyvra to get suggestions."_s});
    // A failed attachment still occupies the slot, so a click opens the menu and not the file
    // chooser.
    pill->attachTapped();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0].replaceTitle, u"Choose again…"_s);
}

TEST_F(AttachmentsFixture, FilesAreCheckedBeforeTheyAreRead)
{
    // Exactly 10 MiB goes.
    dropAndWait(writeFile(dir.filePath(u"report.pdf"_s), 10'485'760));
    // 10 × 1024 × 1024 = 10,485,760 bytes is still accepted. The size is reported unchanged, as a
    // document is not encoded anew.
    ASSERT_EQ(requestsTo("POST", u"/api/v1/ai/attachments/upload-url"_s).size(), 1);
    EXPECT_EQ(requestsTo("POST", u"/api/v1/ai/attachments/upload-url"_s)[0].json()[u"sizeBytes"_s].toInteger(), 10'485'760);
    const QUuid accepted = pill->macAttachment()->id;

    struct Case {
        QString file;
        qint64 size;
        QString toast;
    };
    // Each file fails a different check: one byte over the limit, an unsupported name, a good name
    // with no content, and a photo name on bytes that are no image.
    const Case cases[] = {
        {u"huge.pdf"_s, 10'485'761, u"This file is too large. Pick one under 10 MB."_s},
        {u"notes.rtf"_s, 40, u"Wyvra can read photos, PDF, Word, text and CSV files."_s},
        {u"archive.zip"_s, 40, u"Wyvra can read photos, PDF, Word, text and CSV files."_s},
        {u"empty.txt"_s, 0, u"Wyvra couldn't open this file. Try another one."_s},
        {u"broken.png"_s, 40, u"Wyvra couldn't open this photo. Try another one."_s},
    };
    for (const Case& c : cases) {
        dropAndWait(writeFile(dir.filePath(c.file), c.size));
        EXPECT_EQ(toasts.value(toasts.size() - 1), c.toast) << c.file.toStdString();
        // The attachment before stays.
        EXPECT_EQ(pill->macAttachment()->id, accepted);
    }
    // Still the one request of the accepted file: the refused ones were stopped before the server
    // heard of them.
    EXPECT_EQ(requestsTo("POST", u"/api/v1/ai/attachments/upload-url"_s).size(), 1);

    // Switched off: a drop does nothing at all.
    suite->setBool(QString::fromLatin1(WyvraDataService::macImageAskKey), false);
    // The same file brought a toast in the loop above, so silence now shows that the switch is
    // looked at before the kind of file.
    const qsizetype before = toasts.size();
    launcher().onDropFile(QUrl::fromLocalFile(dir.filePath(u"notes.rtf"_s)));
    EXPECT_EQ(toasts.size(), before);
}

TEST_F(AttachmentsFixture, AnAttachmentEndsAfter900SecondsOrWithItsUser)
{
    dropAndWait(writeFile(dir.filePath(u"todo.txt"_s), 40));
    ASSERT_TRUE(pill->macAttachment());
    // At 899.55 seconds the attachment is still there; two seconds more make 901.55, past the 900
    // it may live.
    scheduler.advance(900 - 0.45);
    EXPECT_TRUE(pill->macAttachment());
    scheduler.advance(2);
    EXPECT_FALSE(pill->macAttachment());
    EXPECT_EQ(*pill->lastAttachSlot(), std::optional(LauncherPanel::AttachSlot::empty()));

    // The grant from SetUp() is spent, so each new drop in this test brings its own.
    grant(7);
    dropAndWait(writeFile(dir.filePath(u"todo.txt"_s), 40));
    ASSERT_TRUE(pill->macAttachment());
    // Another user is signed in while the token stays valid; the changed id alone must end the
    // attachment on the next tick.
    suite->setString(QString::fromLatin1(WyvraDataService::currentUserIdKey), u"someone-else"_s);
    tick();
    EXPECT_FALSE(pill->macAttachment());

    grant(7);
    dropAndWait(writeFile(dir.filePath(u"todo.txt"_s), 40));
    ASSERT_TRUE(pill->macAttachment());
    // Signing out goes further than a change of user: the slot itself disappears instead of
    // turning empty.
    token.reset();
    tick();
    EXPECT_FALSE(pill->macAttachment());
    EXPECT_TRUE(launcher().attachSlot()->isHidden());
}

TEST_F(AttachmentsFixture, RemovingOrReplacingDuringTheUploadIgnoresItsLateAnswer)
{
    // The quick PUT route from SetUp() would answer first, so all routes are laid anew, with 400
    // ms of delay that hold the attachment in the uploading state.
    backend.clearRoutes();
    grant(7);
    backend.on("PUT", "/blob/7").reply(200, "").delay(400);
    backend.on("POST", "/api/v1/ai/attachments/7/ingest").reply(200, R"({"status":"ready","id":99})");
    launcher().onDropFile(QUrl::fromLocalFile(writeFile(dir.filePath(u"todo.txt"_s), 40)));
    // Waits just for the attachment to appear; dropAndWait() would sit out the very upload this
    // test interrupts.
    ASSERT_TRUE(wyvra::testing::waitUntil([&] { return pill->macAttachment().has_value(); }));
    EXPECT_EQ(pill->macAttachment()->state, State::uploading);
    EXPECT_TRUE(launcher().attachSlot()->spinning());
    toasts.clear();
    pill->suggestTapped();
    EXPECT_EQ(toasts, QStringList{u"Still uploading. Try again in a moment."_s});

    pill->attachTapped();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0].replaceTitle, u"Replace…"_s);
    // Removes the attachment from the pill but does not stop the chain, which still makes its
    // grant, PUT and ingest requests: the three awaited below.
    menus[0].onRemove();
    EXPECT_FALSE(pill->macAttachment());
    EXPECT_EQ(*pill->lastAttachSlot(), std::optional(LauncherPanel::AttachSlot::empty()));
    ASSERT_TRUE(backend.waitForRequests(3));
    ASSERT_TRUE(wyvra::testing::waitUntil([&] { return !requestsTo("POST", u"/api/v1/ai/attachments/7/ingest"_s).isEmpty(); }));
    // Time for the ingest answer to come back and be ignored.
    wyvra::testing::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    // The late answer belongs to an attachment no longer held and must not bring it back.
    EXPECT_FALSE(pill->macAttachment());
    EXPECT_EQ(*pill->lastAttachSlot(), std::optional(LauncherPanel::AttachSlot::empty()));

    // Without an attachment the slot opens the file chooser; the chosen file becomes the attachment.
    grant(8);
    backend.on("PUT", "/blob/8").reply(200, "");
    backend.on("POST", "/api/v1/ai/attachments/8/ingest").reply(200, R"({"status":"ready","id":100})");
    // Stands in for the file dialog and hands over a path at once.
    fileChooser = [&](std::function<void(QString)> chosen) { chosen(writeFile(dir.filePath(u"other.csv"_s), 12)); };
    pill->attachTapped();
    ASSERT_TRUE(wyvra::testing::waitUntil([&] { return pill->macAttachment() && pill->macAttachment()->state == State::ready; }));
    EXPECT_EQ(pill->macAttachment()->serverID, 100);
    EXPECT_EQ(pill->macAttachment()->name, u"other.csv"_s);
}

TEST_F(AttachmentsFixture, AReadyAttachmentNeedsAFieldToAskFrom)
{
    // The attachment is ready throughout, so what stops each attempt below is the field: none
    // focused, a password field, then a text that is too long.
    dropAndWait(writeFile(dir.filePath(u"todo.txt"_s), 40));
    toasts.clear();
    reader.focused.reset();
    pill->suggestTapped();
    EXPECT_EQ(toasts, QStringList{u"Click into a text field, then tap Wyvra suggests."_s});
    FakeField password;
    // A second toast is expected here, and no question may be sent from a password field.
    password.role = platform::accessibility::Role::passwordText;
    reader.focus(u"secret"_s, password);
    pill->suggestTapped();
    EXPECT_EQ(toasts.size(), 2);
    reader.focus(u"long"_s, FakeField{.text = QString(18'001, u'a')});
    pill->suggestTapped();
    EXPECT_EQ(toasts.value(2), u"That text is too long to correct in one go — try a smaller selection."_s);
    // Covers all three attempts together, since `requests` is not cleared in between.
    EXPECT_TRUE(requests.isEmpty());
}

} // namespace
