/*
 * Runs the attachment service against a local fake backend, from the upload grant through the
 * upload itself to ingest, listing and deletion. Backend steps carry the session token, and their
 * failures become an AttachmentError with one sentence for the user. The upload goes to the
 * address from the grant instead, without the token, and lets a transport error through as it is.
 * Most tests register a route, sign in, await one step, then compare the decoded result or
 * sentence and the requests the backend saw.
 */
#include "Wyvra/core/AttachmentService.h"

#include "Wyvra/core/FriendlyError.h"
#include "platform/network/UrlError.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/Await.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkProxy>

#include <functional>
#include <limits>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using AttachmentError = AttachmentService::AttachmentError;
using Meta = AttachmentService::Meta;
using UploadGrant = AttachmentService::UploadGrant;
using platform::UrlError;
using testing::await;

// Shown for a missing or empty token, and also when the request address cannot be formed.
const QString signInText = u"Sign in to Wyvra to attach files."_s;
const QString unreachableText = u"Couldn't reach Wyvra right now. Check your connection and try again."_s;
const QString genericText = u"Something went wrong. Please try again."_s;
// Shown when the upload address is refused before anything is sent, while the next sentence is for
// a storage answer outside 2xx.
const QString prepareText = u"Couldn't prepare the upload. Please try again."_s;
const QString unfinishedText = u"The upload didn't finish. Check your connection and try again."_s;

// The path as the backend sees it. Callers hand the service the part from "/ai" on, and the
// "/api/v1" in front is added on the way.
constexpr auto grantPath = "/api/v1/ai/attachments/upload-url";
constexpr auto grantAnswer =
    R"({"attachmentId":42,"kind":"document","uploadUrl":"https://storage.example/put/42?sig=abc","storagePath":"u/7/42.pdf"})";
// Holds a "pages" field that Meta has no member for, so decoding it also shows that unknown fields
// are ignored.
constexpr auto metaAnswer = R"({"id":42,"kind":"document","mime":"application/pdf","name":"CV.pdf","status":"ready",
    "preview":"p","purpose":"profile","summary":"A résumé.","sizeBytes":1048576,"pages":3})";

// What metaAnswer decodes to. The values follow the order of Meta's members, so the preview "p"
// comes before the purpose.
const Meta fullMeta{42,        u"document"_s, u"application/pdf"_s, u"CV.pdf"_s, u"ready"_s, u"p"_s,
                    u"profile"_s, u"A résumé."_s, 1048576};

// The sentence of the AttachmentError that the task threw; a test failure for anything else.
template <typename T>
QString failureOf(QCoro::Task<T>&& task)
{
    try {
        // Awaiting a task without a result gives nothing to discard, so the two kinds need
        // separate branches.
        if constexpr (std::is_void_v<T>)
            await(std::move(task));
        else
            (void)await(std::move(task));
    } catch (const AttachmentError& error) {
        return error.sentence();
    } catch (const std::exception& other) {
        // The test is marked as failed here, and the empty string returned matches none of the
        // expected sentences.
        ADD_FAILURE() << "threw something else: " << other.what();
        return {};
    }
    ADD_FAILURE() << "did not fail";
    return {};
}

class AttachmentServiceTest : public testing::BackendTestFixture {
protected:
    // The grant request as callers make it; built inside the task so that its errors arrive there too.
    QCoro::Task<UploadGrant> grant(json::Value body)
    {
        // The request is built inside the coroutine, so an error thrown by authorizedRequest is
        // kept in the task and surfaces on await, like an error from sending.
        co_return co_await service.sendDecoding<UploadGrant>(
            service.authorizedRequest(QString::fromLatin1(AttachmentService::uploadGrantPath), "POST", body));
    }

    static json::Value chatFile() { return {{"name", "CV.pdf"}, {"mime", "application/pdf"}, {"sizeBytes", 1048576}, {"sessionId", 9}}; }

    // Every step that talks to the backend, each reduced to the sentence it fails with.
    std::vector<std::pair<const char*, std::function<QString()>>> backendSteps()
    {
        // Functions rather than results, so a test can run the steps again under another token,
        // and each call sends its own request. The upload is missing because it talks to the
        // storage address and words its failures differently.
        return {
            {"grant", [this] { return failureOf(grant(chatFile())); }},
            {"ingest", [this] { return failureOf(service.ingest(42)); }},
            {"meta", [this] { return failureOf(service.meta(42)); }},
            {"profileFiles", [this] { return failureOf(service.profileFiles()); }},
            {"delete", [this] { return failureOf(service.remove(42)); }},
        };
    }

    // Fully encoded, so that an escape such as %2F in a signed query reaches the service
    // unchanged.
    QString storageUrl(QAnyStringView pathAndQuery) const { return backend.url(pathAndQuery).toString(QUrl::FullyEncoded); }

    AttachmentService service;
};

TEST_F(AttachmentServiceTest, WithoutATokenEveryBackendStepAsksToSignInAndSendsNothing)
{
    // Answers whatever arrives with success, so a request sent without a token would show both in
    // the sentence and in the count.
    backend.on("*", QRegularExpression(u".*"_s)).reply(200, metaAnswer);
    for (const std::optional<QString>& token : {std::optional<QString>(), std::optional<QString>(u""_s)}) {
        WyvraDataService::setAuthToken(token);
        for (const auto& [step, failure] : backendSteps())
            EXPECT_EQ(failure(), signInText) << step << (token ? " with an empty token" : " without a token");
    }
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(AttachmentServiceTest, APathThatFormsNoAddressAsksToSignInToo)
{
    // Signed in first, so the sentence can only come from the path. No task is involved:
    // authorizedRequest throws straight to the caller.
    signIn(u"tok"_s);
    try {
        (void)service.authorizedRequest(u"ai/attachments"_s, "GET");
        ADD_FAILURE() << "a path without its leading slash was accepted";
    } catch (const AttachmentError& error) {
        EXPECT_EQ(error.sentence(), signInText);
    }
}

TEST_F(AttachmentServiceTest, TheGrantRequestDescribesTheFileAndGivesBackTheGrant)
{
    backend.on("POST", grantPath).reply(200, grantAnswer);
    signIn(u"tok"_s);
    // One file belongs to a chat session and the other to the profile. The size of 0 in the second
    // must be sent as it is, not dropped as if it were missing.
    const std::pair<json::Value, QJsonObject> files[] = {
        {chatFile(),
         {{u"name"_s, u"CV.pdf"_s}, {u"mime"_s, u"application/pdf"_s}, {u"sizeBytes"_s, 1048576}, {u"sessionId"_s, 9}}},
        {{{"name", "photo.jpg"}, {"mime", "image/jpeg"}, {"sizeBytes", 0}, {"purpose", "profile"}},
         {{u"name"_s, u"photo.jpg"_s}, {u"mime"_s, u"image/jpeg"_s}, {u"sizeBytes"_s, 0}, {u"purpose"_s, u"profile"_s}}},
    };
    for (const auto& [body, expected] : files) {
        // Cleared in each round so that the count of 1 speaks for this file alone.
        backend.clearRequests();
        const UploadGrant received = await(grant(body));

        EXPECT_EQ(received, (UploadGrant{42, u"document"_s, u"https://storage.example/put/42?sig=abc"_s, u"u/7/42.pdf"_s}));
        ASSERT_EQ(backend.requestCount(), 1);
        const auto seen = backend.lastRequest();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
        EXPECT_EQ(seen.header("Content-Type"), "application/json");
        EXPECT_EQ(seen.header("X-Wyvra-Messages"), "1") << "sent through the backend client";
        // Compared as JSON objects, so the order of the keys does not matter, but an extra or
        // missing key does.
        EXPECT_EQ(seen.json().object(), expected);
    }
}

TEST_F(AttachmentServiceTest, EachStepSendsItsMethodAndPathWithTheTokenAndNoBody)
{
    // Each route has its own method and path, so a step that used the wrong one would find no
    // answer.
    backend.on("POST", "/api/v1/ai/attachments/42/ingest").reply(200, metaAnswer);
    backend.on("GET", "/api/v1/ai/attachments/42").reply(200, metaAnswer);
    backend.on("GET", "/api/v1/ai/attachments/profile-files").reply(200, R"({"files":[]})");
    backend.on("DELETE", "/api/v1/ai/attachments/42").reply(200, R"({"ok":true})");
    signIn(u"tok"_s);

    EXPECT_EQ(await(service.ingest(42)), fullMeta);
    EXPECT_EQ(await(service.meta(42)), fullMeta);
    // An empty list is a valid answer, unlike one without "files", which fails.
    EXPECT_EQ(await(service.profileFiles()), QList<Meta>{});
    await(service.remove(42));

    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 4);
    for (const auto& request : requests) {
        EXPECT_TRUE(request.matched) << request.method.constData() << " " << request.path.toStdString();
        EXPECT_EQ(request.header("Authorization"), "Bearer tok");
        // The content type is sent on these requests too, although they have no body.
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_TRUE(request.body.isEmpty());
    }
}

TEST_F(AttachmentServiceTest, ABodyThatIsNotAWritableObjectIsLeftOutWithoutAnError)
{
    signIn(u"tok"_s);
    // The first two are valid JSON but not objects. The other two are objects with a value that
    // JSON text cannot carry: NaN has no notation, and the bytes ff fe are not UTF-8.
    const json::Value bodies[] = {
        json::Value::array({1, 2}),
        "name",
        {{"sizeBytes", std::numeric_limits<double>::quiet_NaN()}},
        {{"name", std::string("\xff\xfe")}},
    };
    for (const json::Value& body : bodies) {
        // The request is still built, with its token and an empty body, and nothing is thrown.
        const platform::UrlRequest request = service.authorizedRequest(u"/ai/attachments/upload-url"_s, "POST", body);
        EXPECT_TRUE(request.body.isEmpty()) << request.body.constData();
        EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    }
}

TEST_F(AttachmentServiceTest, AnAnswerOutside2xxOrThatDoesNotDecodeBecomesOneSentence)
{
    signIn(u"tok"_s);
    // A 4xx message is shown if it reads as a sentence, and of a list only the first entry. An
    // "error" field, a code such as "unsupported_type" and an empty body give the general
    // sentence, as do 5xx answers even with a readable message. The 2xx cases fail in decoding: no
    // uploadUrl, an id sent as text, no JSON, and an empty body.
    const struct {
        int status;
        QByteArray body;
        QString shown;
    } cases[] = {
        {422, R"({"message":"This file type isn't supported."})", u"This file type isn't supported."_s},
        {413, R"({"message":["The file is too large to attach.","second"]})", u"The file is too large to attach."_s},
        {422, R"({"error":"unsupported"})", genericText},
        {422, R"({"message":"unsupported_type"})", genericText},
        {422, "", genericText},
        {503, R"({"message":"The service is down for maintenance."})", genericText},
        {500, "{}", genericText},
        {200, R"({"attachmentId":42,"kind":"document","storagePath":"p"})", genericText},
        {200, R"({"attachmentId":"42","kind":"document","uploadUrl":"https://s/x","storagePath":"p"})", genericText},
        {200, "not json", genericText},
        {201, "", genericText},
    };
    for (const auto& answer : cases) {
        // Removes the route of the previous case, so that only the answer under test can be given.
        backend.clearRoutes();
        backend.on("POST", grantPath).reply(answer.status, answer.body);
        EXPECT_EQ(failureOf(grant(chatFile())), answer.shown) << answer.status << " " << answer.body.constData();
    }
}

TEST_F(AttachmentServiceTest, TheErrorReachesTheUserUnchanged)
{
    backend.on("GET", "/api/v1/ai/attachments/42").reply(404, R"({"message":"That file was deleted."})");
    signIn(u"tok"_s);
    try {
        (void)await(service.meta(42));
        ADD_FAILURE() << "did not fail";
    } catch (const AttachmentError& error) {
        // The friendly kind lets the general error wording pass the backend's sentence on instead
        // of replacing it.
        EXPECT_EQ(error.kind(), AttachmentError::Case::friendly);
        EXPECT_EQ(FriendlyError::message(error), u"That file was deleted."_s);
    }
}

TEST_F(AttachmentServiceTest, ARevokedSessionIsRecordedAndTheStepFails)
{
    // The token has 40 characters, and the record keeps only the last 24,
    // "qrstuvwxyz0123456789ABCD". A shorter token could not tell the end of the token from the
    // whole.
    const QString token = u"abcdefghijklmnopqrstuvwxyz0123456789ABCD"_s;
    signIn(token);
    backend.on("GET", "/api/v1/ai/attachments/profile-files").reply(401, R"({"code":"session_revoked"})");

    // The 401 answer has a code but no message, so the user sees the general sentence while the
    // revocation is recorded on the side.
    EXPECT_EQ(failureOf(service.profileFiles()), genericText);
    EXPECT_EQ(revocationRecord(), token.right(24));
}

TEST_F(AttachmentServiceTest, ALostConnectionToTheBackendSaysWyvraCannotBeReached)
{
    backend.on("*", QRegularExpression(u".*"_s)).dropConnection();
    signIn(u"tok"_s);
    // The connection is dropped for all paths, so each step has to turn the transport error into
    // the same sentence by itself.
    for (const auto& [step, failure] : backendSteps())
        EXPECT_EQ(failure(), unreachableText) << step;
}

TEST_F(AttachmentServiceTest, MetaDecodesWithOrWithoutItsOptionalFields)
{
    signIn(u"tok"_s);
    // The four empty values are the preview, purpose, summary and size. An absent field and an
    // explicit null must both decode to them.
    const Meta minimal{7, u"image"_s, u"image/png"_s, u"a.png"_s, u"ready"_s, {}, {}, {}, {}};
    const std::pair<QByteArray, Meta> cases[] = {
        {metaAnswer, fullMeta},
        {R"({"id":7,"kind":"image","mime":"image/png","name":"a.png","status":"ready"})", minimal},
        {R"({"id":7,"kind":"image","mime":"image/png","name":"a.png","status":"ready",
             "preview":null,"purpose":null,"summary":null,"sizeBytes":null})", minimal},
    };
    for (const auto& [body, expected] : cases) {
        backend.clearRoutes();
        backend.on("GET", "/api/v1/ai/attachments/7").reply(200, body);
        EXPECT_EQ(await(service.meta(7)), expected) << body.constData();
    }
}

TEST_F(AttachmentServiceTest, MetaWithoutARequiredFieldOrOfTheWrongTypeFails)
{
    signIn(u"tok"_s);
    // The first two bodies have no status or a null one, and the next four each lack another
    // required field. Then come an id that is not a whole number, an optional size of the wrong
    // type, and a valid object wrapped in an array. Being optional allows a field to be absent or
    // null, not to have another type.
    const QByteArray bodies[] = {
        R"({"id":7,"kind":"image","mime":"image/png","name":"a.png"})",
        R"({"id":7,"kind":"image","mime":"image/png","name":"a.png","status":null})",
        R"({"kind":"image","mime":"image/png","name":"a.png","status":"ready"})",
        R"({"id":7,"mime":"image/png","name":"a.png","status":"ready"})",
        R"({"id":7,"kind":"image","name":"a.png","status":"ready"})",
        R"({"id":7,"kind":"image","mime":"image/png","status":"ready"})",
        R"({"id":7.5,"kind":"image","mime":"image/png","name":"a.png","status":"ready"})",
        R"({"id":7,"kind":"image","mime":"image/png","name":"a.png","status":"ready","sizeBytes":"12"})",
        R"([{"id":7,"kind":"image","mime":"image/png","name":"a.png","status":"ready"}])",
    };
    for (const QByteArray& body : bodies) {
        backend.clearRoutes();
        backend.on("GET", "/api/v1/ai/attachments/7").reply(200, body);
        EXPECT_EQ(failureOf(service.meta(7)), genericText) << body.constData();
    }
}

TEST_F(AttachmentServiceTest, IngestGivesTheFileInWhateverStateItIsIn)
{
    backend.on("POST", "/api/v1/ai/attachments/42/ingest")
        .reply(200, R"({"id":42,"kind":"document","mime":"application/pdf","name":"CV.pdf","status":"extracting"})");
    signIn(u"tok"_s);

    // A file that is still being processed is returned as a normal result. The caller has to look
    // at the status, as ingest neither polls nor fails on it.
    EXPECT_EQ(await(service.ingest(42)).status, u"extracting"_s);
    EXPECT_EQ(backend.requestCount(), 1) << "nothing waits for the file to be ready";
}

TEST_F(AttachmentServiceTest, ProfileFilesGivesTheListedFilesOrFailsWhole)
{
    signIn(u"tok"_s);
    // Three routes for the same path, each good for one answer, are used up in the order they are
    // added, so the three calls below meet them one by one.
    backend.on("GET", "/api/v1/ai/attachments/profile-files")
        .reply(200, QByteArray(R"({"files":[)") + metaAnswer
                        + R"(,{"id":7,"kind":"image","mime":"image/png","name":"a.png","status":"failed"}]})")
        .times(1);
    backend.on("GET", "/api/v1/ai/attachments/profile-files").reply(200, R"({"files":[{"id":8}]})").times(1);
    backend.on("GET", "/api/v1/ai/attachments/profile-files").reply(200, R"({})").times(1);

    EXPECT_EQ(await(service.profileFiles()),
              (QList<Meta>{fullMeta, {7, u"image"_s, u"image/png"_s, u"a.png"_s, u"failed"_s, {}, {}, {}, {}}}));
    // One entry with nothing but an id spoils the whole list. The files that could be read are not
    // returned in part.
    EXPECT_EQ(failureOf(service.profileFiles()), genericText) << "one file that does not decode";
    EXPECT_EQ(failureOf(service.profileFiles()), genericText) << "no files";
}

// Any 2xx means the file is gone, whatever the body says (or whether there is one).
TEST_F(AttachmentServiceTest, DeleteSucceedsOnAny2xxAnswer)
{
    signIn(u"tok"_s);
    // The bodies include "ok" set to false, an array, plain text and nothing at all, so a step
    // that decoded the answer would fail on some of them.
    const std::pair<int, QByteArray> answers[] = {
        {200, R"({"ok":false})"}, {200, R"({"ok":true})"}, {200, "{}"}, {204, ""}, {200, ""}, {200, "[]"}, {202, "gone"},
    };
    for (const auto& [status, body] : answers) {
        backend.clearRoutes();
        backend.on("DELETE", "/api/v1/ai/attachments/42").reply(status, body);
        EXPECT_NO_THROW(await(service.remove(42))) << status << " " << body.constData();
    }
}

TEST_F(AttachmentServiceTest, DeleteOutside2xxFails)
{
    signIn(u"tok"_s);
    // Good for one answer only, after which the 500 route takes over. There "ok" is true, but the
    // status alone decides.
    backend.on("DELETE", "/api/v1/ai/attachments/42").reply(404, R"({"message":"That file was already removed."})").times(1);
    backend.on("DELETE", "/api/v1/ai/attachments/42").reply(500, R"({"ok":true})");

    EXPECT_EQ(failureOf(service.remove(42)), u"That file was already removed."_s);
    EXPECT_EQ(failureOf(service.remove(42)), genericText);
}

TEST_F(AttachmentServiceTest, UploadPutsTheBytesWithTheirTypeAndWithoutTheSessionToken)
{
    backend.on("PUT", "/storage/u7/42.pdf").reply(200);
    signIn(u"tok"_s);
    // The length is given because the bytes contain a zero, at which a plain C string would end
    // after 8 of the 12 bytes.
    const QByteArray bytes("%PDF-1.7\x00\xff\r\n", 12);

    await(service.upload(bytes, storageUrl(u"/storage/u7/42.pdf?X-Sig=a%2Fb&exp=1"), u"application/pdf"_s));

    ASSERT_EQ(backend.requestCount(), 1);
    const auto seen = backend.lastRequest();
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.path, u"/storage/u7/42.pdf"_s);
    EXPECT_EQ(seen.query, u"X-Sig=a%2Fb&exp=1"_s) << "the address's own authorisation is kept as signed";
    EXPECT_EQ(seen.header("Content-Type"), "application/pdf");
    EXPECT_EQ(seen.body, bytes);
    // The storage address carries its own authorisation in the query, so the session token must
    // not leave for that host. The missing client header shows that the upload bypasses the
    // backend client.
    EXPECT_FALSE(seen.hasHeader("Authorization"));
    EXPECT_FALSE(seen.hasHeader("X-Wyvra-Messages"));
}

TEST_F(AttachmentServiceTest, UploadIsFinishedOnlyOnA2xxAnswer)
{
    const std::pair<int, std::optional<QString>> answers[] = {
        {200, std::nullopt}, {201, std::nullopt}, {204, std::nullopt},
        {403, unfinishedText}, {404, unfinishedText}, {500, unfinishedText},
    };
    for (const auto& [status, failure] : answers) {
        backend.clearRoutes();
        // The answer holds a readable message in all cases, yet a failed upload shows its own
        // sentence: storage messages are not passed on to the user.
        backend.on("PUT", "/storage/42").reply(status, R"({"message":"Signature expired."})");
        // The task can be awaited only once, so it is moved into exactly one of the two branches.
        auto task = service.upload("bytes", storageUrl(u"/storage/42"), u"image/jpeg"_s);
        if (failure)
            EXPECT_EQ(failureOf(std::move(task)), *failure) << status;
        else
            EXPECT_NO_THROW(await(std::move(task))) << status;
    }
}

TEST_F(AttachmentServiceTest, UploadSendsNothingToAnAddressThatIsNotHttps)
{
    // Made from the backend's own address, so host and port are real and only the scheme is wrong.
    QString ftp = storageUrl(u"/storage/42");
    ftp.replace(u"http:"_s, u"ftp:"_s);
    const QString addresses[] = {
        u""_s,
        u"not a url"_s,
        u"/storage/42"_s,
        u"https://"_s,
        u"https://[::1/x"_s,
        u"http://storage.example/put/42?sig=abc"_s,
        ftp,
        u"file:///etc/passwd"_s,
    };
    // Every request leaves through the fake backend as a proxy, so an upload sent anywhere would
    // show there. An https address is sent (as a tunnel, which the fake refuses) and shows once.
    const QUrl proxyAddress = backend.url("/");
    // The proxy applies to the whole application, so the old one is kept and put back before the
    // checks that could end the test early.
    const QNetworkProxy previous = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, proxyAddress.host(), quint16(proxyAddress.port())));
    // Control upload to an accepted address. It cannot succeed because the tunnel is refused, and
    // how it fails does not matter here, only that the proxy counts it.
    try {
        await(service.upload("bytes", u"https://storage.example/put/42?sig=abc"_s, u"image/png"_s));
    } catch (...) {
    }
    const qsizetype sent = backend.requestCount();
    // failureOf reports an unexpected exception as a test failure and does not throw it on, so the
    // loop finishes and the proxy is restored.
    for (const QString& address : addresses)
        EXPECT_EQ(failureOf(service.upload("bytes", address, u"image/png"_s)), prepareText) << address.toStdString();
    const qsizetype sentAfter = backend.requestCount();
    QNetworkProxy::setApplicationProxy(previous);

    // This ASSERT leaves the test when it fails, which is why it stands after the proxy has been
    // restored.
    ASSERT_EQ(sent, 1) << "the proxy saw no upload: this test would see none either";
    EXPECT_EQ(sentAfter, sent);
}

TEST_F(AttachmentServiceTest, ADroppedUploadThrowsTheTransportErrorUnchanged)
{
    backend.on("PUT", "/storage/42").dropConnection();
    try {
        await(service.upload("bytes", storageUrl(u"/storage/42"), u"image/png"_s));
        ADD_FAILURE() << "did not fail";
    } catch (const UrlError& error) {
        EXPECT_EQ(error.code(), UrlError::NetworkConnectionLost);
    }
    EXPECT_EQ(backend.requestCount(), 1) << "an upload is not repeated";
}

TEST_F(AttachmentServiceTest, GrantUploadAndIngestPutAFileOnTheBackend)
{
    // The grant points back at the fake backend, so one request log shows all three steps in
    // order.
    const QString uploadUrl = storageUrl(u"/storage/42?sig=abc");
    backend.on("POST", grantPath)
        .reply(200, json::Value{{"attachmentId", 42}, {"kind", "document"}, {"uploadUrl", uploadUrl.toStdString()},
                                {"storagePath", "u/7/42.pdf"}}
                        .dump()
                        .c_str());
    backend.on("PUT", "/storage/42").reply(201);
    backend.on("POST", "/api/v1/ai/attachments/42/ingest").reply(200, metaAnswer);
    signIn(u"tok"_s);

    // Each step feeds the next: the upload goes to the granted address, and ingest is called with
    // the granted id only after the upload has finished.
    const UploadGrant granted = await(grant(chatFile()));
    await(service.upload("%PDF", granted.uploadUrl, u"application/pdf"_s));
    const Meta ingested = await(service.ingest(granted.attachmentId));

    EXPECT_EQ(ingested, fullMeta);
    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].path, QString::fromLatin1(grantPath));
    // The path leaves out the query, so the signature in the upload address does not show here.
    EXPECT_EQ(requests[1].path, u"/storage/42"_s);
    EXPECT_EQ(requests[2].path, u"/api/v1/ai/attachments/42/ingest"_s);
}

} // namespace
} // namespace wyvra
