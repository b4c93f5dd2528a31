/*
 * Drives the cloud transcription call against a scripted backend and checks both directions: the
 * multipart bytes and headers that go out, and the transcript or error that comes back. The
 * transcribe() helper sends one small fixed upload and folds the result into plain fields, so a
 * test compares values instead of catching exceptions. A test that expects an answer signs in and
 * scripts the route first, since without a session the call ends before a request is made. The
 * body builder is also checked alone, byte for byte, with a fixed boundary.
 */
#include "Wyvra/voice/CloudVoiceService.h"
#include "tests/Wyvra/core/BackendTestFixture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using CloudCase = CloudVoiceService::CloudVoiceError::Case;

class CloudVoiceServiceTest : public testing::BackendTestFixture {
protected:
    // The transcript, or the error's case, status and sentence.
    struct Upload {
        std::optional<CloudVoiceService::Transcript> transcript;
        // Empty after a success, so comparing it with nullopt is how a test asserts that nothing
        // was thrown.
        std::optional<CloudCase> error;
        int status = 0;
        QString sentence;
    };
    // Waits until the upload has ended. Only CloudVoiceError is turned into an outcome; another
    // exception type leaves the helper and fails the test.
    Upload transcribe(CloudVoiceService::Fields fields = {})
    {
        Upload outcome;
        try {
            outcome.transcript = testing::await(
                CloudVoiceService::transcribe("RIFFaudio"_ba, u"audio.wav"_s, u"audio/wav"_s, std::move(fields)));
        } catch (const CloudVoiceService::CloudVoiceError& e) {
            outcome.error = e.kind();
            outcome.status = e.status();
            // An error without a description gives an empty sentence, which then shows up as a
            // failed comparison.
            outcome.sentence = e.errorDescription().value_or(QString());
        }
        return outcome;
    }
};

TEST_F(CloudVoiceServiceTest, TheBodyIsTheFilePartThenTheFieldsInOrder)
{
    // With no fields the closing boundary comes straight after the audio. The line break before a
    // boundary belongs to the boundary, not to the file's bytes.
    EXPECT_EQ(CloudVoiceService::multipartBody("Boundary-X", "AUDIO"_ba, u"audio.m4a"_s, u"audio/m4a"_s, {}),
              "--Boundary-X\r\n"
              "Content-Disposition: form-data; name=\"file\"; filename=\"audio.m4a\"\r\n"
              "Content-Type: audio/m4a\r\n\r\n"
              "AUDIO"
              "\r\n--Boundary-X--\r\n"_ba);
    // Fields keep the order of the list, so language comes before durationMs, and unlike the file
    // part they carry no content type.
    EXPECT_EQ(CloudVoiceService::multipartBody("B", "A"_ba, u"audio.wav"_s, u"audio/wav"_s,
                                               {{u"language"_s, u"en-US,hi-IN"_s}, {u"durationMs"_s, u"300"_s}}),
              "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
              "Content-Type: audio/wav\r\n\r\nA"
              "\r\n--B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nen-US,hi-IN"
              "\r\n--B\r\nContent-Disposition: form-data; name=\"durationMs\"\r\n\r\n300"
              "\r\n--B--\r\n"_ba);
}

TEST_F(CloudVoiceServiceTest, AnUploadCarriesTheSessionAFreshKeyAndTheForm)
{
    signIn(u"token-1"_s);
    backend.on("POST", "/api/v1/ai/transcribe").reply(200, R"({"text":"hello there","language":"en"})");
    const Upload first = transcribe({{u"language"_s, u"en-US"_s}, {u"whisper"_s, u"1"_s}});
    ASSERT_TRUE(first.transcript);
    EXPECT_EQ(first.transcript->text, u"hello there"_s);
    EXPECT_EQ(first.transcript->language, u"en"_s);
    // A second upload, made only so that its idempotency key can be compared with the first one's.
    transcribe();

    ASSERT_EQ(backend.requests().size(), 2);
    const auto request = backend.requests().first();
    EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(request.header("X-Wyvra-Messages"), "1");
    // Upper-case hex only, anchored at both ends: a lower-case UUID, or one in braces, would not
    // match.
    const QRegularExpression uuid(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
    const QByteArray contentType = request.header("Content-Type");
    ASSERT_TRUE(contentType.startsWith("multipart/form-data; boundary=Boundary-"));
    // The 9 skips the length of "Boundary-", leaving just the UUID for the pattern.
    EXPECT_TRUE(uuid.match(QString::fromLatin1(contentType.mid(contentType.indexOf("Boundary-") + 9))).hasMatch());
    EXPECT_TRUE(uuid.match(QString::fromLatin1(request.header("X-Idempotency-Key"))).hasMatch());
    EXPECT_NE(request.header("X-Idempotency-Key"), backend.requests().last().header("X-Idempotency-Key"));

    const auto parts = request.multipart();
    // Stops here on a wrong count, because the lines below index the parts: the file, then the two
    // fields.
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].fileName, "audio.wav");
    EXPECT_EQ(parts[0].contentType, "audio/wav");
    EXPECT_EQ(parts[0].body, "RIFFaudio");
    EXPECT_EQ(parts[1].name, "language");
    EXPECT_EQ(parts[1].body, "en-US");
    EXPECT_EQ(parts[2].name, "whisper");
    EXPECT_EQ(parts[2].body, "1");
}

TEST_F(CloudVoiceServiceTest, AnswersMapToTranscriptsOrErrors)
{
    signIn(u"token-1"_s);
    // For 403 and 429 the server's own message wins when the body has one; with "{}" the status
    // decides the sentence. A 401 ignores its message and asks for a new sign-in. A 200 counts as
    // a transcript only if it is an object with text, so "[1,2]" and a lone language are both
    // unreadable.
    const struct {
        int status;
        const char* body;
        std::optional<CloudCase> error;
        const char* sentence;
    } cases[] = {
        {401, R"({"message":"Token expired."})", CloudCase::signedOut, "Please sign in to Wyvra again to use voice."},
        {403, R"({"message":"Voice is not set up for this account."})", CloudCase::serverMessage,
         "Voice is not set up for this account."},
        {403, "{}", CloudCase::server, "Voice recognition failed. Check your connection and try again."},
        {429, R"({"message":"Slow down, please."})", CloudCase::serverMessage, "Slow down, please."},
        {429, "{}", CloudCase::rateLimited, "Too many requests right now. Wait a moment and try again."},
        {500, "oops", CloudCase::server, "Voice recognition failed. Check your connection and try again."},
        {200, R"({"language":"en"})", CloudCase::unreadableReply, "We couldn't read the voice reply. Please try again."},
        {200, "[1,2]", CloudCase::unreadableReply, "We couldn't read the voice reply. Please try again."},
        {200, R"({"text":"ok"})", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // The answer is good for one request, so a row's reply can't serve a later row.
        backend.on("POST", "/api/v1/ai/transcribe").reply(c.status, c.body).times(1);
        const Upload outcome = transcribe();
        EXPECT_EQ(outcome.error, c.error) << c.status << " " << c.body;
        EXPECT_EQ(outcome.sentence, QString::fromUtf8(c.sentence)) << c.status << " " << c.body;
        // The status is compared only for the generic server error: 403 with "{}" must report 403,
        // and "oops" must report 500.
        if (c.error == CloudCase::server) {
            EXPECT_EQ(outcome.status, c.status);
        }
        // The one successful row names no language, which must stay absent and not become an empty
        // string.
        if (!c.error) {
            EXPECT_FALSE(outcome.transcript->language);
        }
    }
}

TEST_F(CloudVoiceServiceTest, WithoutASessionNothingIsSent)
{
    const Upload outcome = transcribe();
    // The same case as a 401 answer, but decided locally: the backend has seen no request.
    EXPECT_EQ(outcome.error, CloudCase::signedOut);
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(CloudVoiceServiceTest, ALostConnectionGivesTheNetworkSentence)
{
    signIn(u"token-1"_s);
    backend.on("POST", "/api/v1/ai/transcribe").handle([](const testing::FakeBackend::Request&) {
        testing::FakeBackend::Response response;
        response.drop = testing::FakeBackend::Response::Drop::beforeAnswer;
        return response;
    });
    const Upload outcome = transcribe();
    // A transport failure travels as serverMessage with a sentence of its own. The exact wording
    // is left open; it must only be present and differ from the generic server sentence.
    EXPECT_EQ(outcome.error, CloudCase::serverMessage);
    EXPECT_FALSE(outcome.sentence.isEmpty());
    EXPECT_NE(outcome.sentence, u"Voice recognition failed. Check your connection and try again."_s);
}

} // namespace
} // namespace wyvra
