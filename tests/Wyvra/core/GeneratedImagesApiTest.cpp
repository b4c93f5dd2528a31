/*
 * Checks the calls that list, upload, rename, delete and download generated images against a fake
 * backend. Each test sets routes, usually signs in, runs a call to its end through a small fixture
 * wrapper, and then looks at both the result and the requests the backend recorded. Writes need a
 * token and send nothing without one, while the two reads go out without authorization. A
 * parameterised suite at the end checks how ids are placed in the path.
 */
#include "Wyvra/core/GeneratedImagesApi.h"

#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/Await.h"

#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using BackendClient::GeneratedImageDTO;
using testing::await;

// The first image fills every optional field and adds an unknown "likes", which must be ignored.
// The second leaves optional fields out or null and has dates that are not dates, so the
// timestamps have to be kept as plain text. The failing-status rows reuse this body to show that
// good content does not rescue a bad status.
constexpr auto listBody = R"({"images":[
  {"id":"img-1","clientUuid":"6F9619FF-8B86-D011-B42D-00C04FC964FF","sessionId":"S-1","sessionTitle":"Cats",
   "prompt":"a cat","enhancedPrompt":"a fluffy cat","aspectRatio":"1:1","source":"cloud","mimeType":"image/png",
   "width":1024,"height":768,"byteSize":123456,"clientCreatedAt":1735732800123,
   "createdAt":"2025-01-01T12:00:00.123Z","updatedAt":"2025-01-01T12:00:01Z","likes":3},
  {"id":"img-2","clientUuid":"C-2","sessionId":"S-1","prompt":null,"source":"on_device","mimeType":"image/jpeg",
   "createdAt":"yesterday","updatedAt":"today"}]})";

// Wraps each coroutine in await, so the tests can treat the calls as plain functions that return
// once the answer has been handled.
class GeneratedImagesApi : public testing::BackendTestFixture {
protected:
    // Leaves open only the three optional values the tests vary. The enhanced prompt is two blanks
    // on purpose, and the image bytes need an explicit length because the last one is zero.
    bool upload(std::optional<QString> sessionTitle, std::optional<QString> prompt, std::optional<int> width)
    {
        return await(BackendClient::uploadGeneratedImage(
            u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s, u"S-1"_s, std::move(sessionTitle), std::move(prompt),
            u"  "_s, u"16:9"_s, u"cloud"_s, u"image/png"_s, width, 768, 1735732800123, QByteArray("\xfb\xff\xbf\x00", 4)));
    }
    bool deleteImage(const QString& id) { return await(BackendClient::deleteGeneratedImage(id)); }
    bool deleteSession(const QString& id) { return await(BackendClient::deleteImageSession(id)); }
    bool rename(const QString& id, const QString& title) { return await(BackendClient::renameImageSession(id, title)); }
    std::optional<QByteArray> download(const QString& id) { return await(BackendClient::downloadGeneratedImage(id)); }
    std::optional<QList<GeneratedImageDTO>> list() { return await(BackendClient::listGeneratedImages()); }
};

TEST_F(GeneratedImagesApi, ListDecodesEveryImageWithItsOptionalFields)
{
    // The route has to exist before list() runs, because the wrapper returns only after the
    // request has been answered.
    backend.on("GET", "/api/v1/generated-images").reply(200, listBody);
    signIn(u"tok"_s);

    const auto images = list();

    ASSERT_TRUE(images.has_value());
    // Absent and null fields both become nullopt: img-2 has no sessionTitle and a null prompt, and
    // the two are expected to look alike.
    const QList<GeneratedImageDTO> expected{
        {u"img-1"_s, u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s, u"S-1"_s, u"Cats"_s, u"a cat"_s, u"a fluffy cat"_s,
         u"1:1"_s, u"cloud"_s, u"image/png"_s, 1024, 768, 123456, 1735732800123, u"2025-01-01T12:00:00.123Z"_s,
         u"2025-01-01T12:00:01Z"_s},
        {u"img-2"_s, u"C-2"_s, u"S-1"_s, std::nullopt, std::nullopt, std::nullopt, std::nullopt, u"on_device"_s,
         u"image/jpeg"_s, std::nullopt, std::nullopt, std::nullopt, std::nullopt, u"yesterday"_s, u"today"_s},
    };
    EXPECT_EQ(*images, expected);
    const auto seen = backend.lastRequest();
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("X-Wyvra-Messages"), "1");
}

TEST_F(GeneratedImagesApi, ListGivesNothingWhenAnyPartOfTheAnswerIsWrong)
{
    signIn(u"tok"_s);
    // Each row breaks one thing: no "images", no createdAt, a width given as text, a createdAt
    // given as a number, or a status outside 2xx. A single bad item costs the whole list; there is
    // no partial result.
    const std::pair<int, QByteArray> answers[] = {
        {200, R"({})"},
        {200, R"({"images":[{"id":"1","clientUuid":"c","sessionId":"s","source":"cloud","mimeType":"image/png","updatedAt":"t"}]})"},
        {200, R"({"images":[{"id":"1","clientUuid":"c","sessionId":"s","source":"cloud","mimeType":"image/png","createdAt":"t","updatedAt":"t","width":"1024"}]})"},
        {200, R"({"images":[{"id":"1","clientUuid":"c","sessionId":"s","source":"cloud","mimeType":"image/png","createdAt":1,"updatedAt":"t"}]})"},
        {500, listBody},
        {404, listBody},
    };
    for (const auto& [status, body] : answers) {
        // Drops the previous row's route so that only this row's answer can match.
        backend.clearRoutes();
        backend.on("GET", "/api/v1/generated-images").reply(status, body);
        // Nothing is not the same as an empty list here: a well-formed answer with no images gives
        // an empty QList.
        EXPECT_EQ(list(), std::nullopt) << status << " " << body.constData();
    }
}

TEST_F(GeneratedImagesApi, UploadSendsTheImageAndOnlyTheFieldsThatHoldSomething)
{
    backend.on("POST", "/api/v1/generated-images").reply(201, "{}");
    signIn(u"tok"_s);

    // The title is empty and the prompt is absent; both must be left out of the body, as must the
    // missing width.
    EXPECT_TRUE(upload(u""_s, std::nullopt, std::nullopt));

    // Also shows that one upload is one request, before lastRequest() is read.
    ASSERT_EQ(backend.requestCount(), 1);
    const auto seen = backend.lastRequest();
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    const QJsonObject body = seen.json().object();
    QStringList keys = body.keys();
    keys.sort();
    // The full key list catches extra fields as well as missing ones. sessionTitle, prompt and
    // width are not in it.
    EXPECT_EQ(keys, (QStringList{u"aspectRatio"_s, u"clientCreatedAt"_s, u"clientUuid"_s, u"enhancedPrompt"_s,
                                 u"height"_s, u"imageBase64"_s, u"mimeType"_s, u"sessionId"_s, u"source"_s}));
    EXPECT_EQ(body[u"clientUuid"_s].toString(), u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s);
    EXPECT_EQ(body[u"sessionId"_s].toString(), u"S-1"_s);
    EXPECT_EQ(body[u"enhancedPrompt"_s].toString(), u"  "_s) << "blanks are not empty";
    EXPECT_EQ(body[u"aspectRatio"_s].toString(), u"16:9"_s);
    EXPECT_EQ(body[u"source"_s].toString(), u"cloud"_s);
    EXPECT_EQ(body[u"mimeType"_s].toString(), u"image/png"_s);
    EXPECT_EQ(body[u"height"_s].toInteger(), 768);
    // Looks at the raw bytes, because a parsed number would no longer show whether the
    // milliseconds were written out in full digits.
    EXPECT_TRUE(seen.body.contains(R"("clientCreatedAt":1735732800123)")) << seen.body.constData();
    // Bytes fb ff bf split into the six-bit values 62, 63, 62, 63, which standard base64 writes as
    // "+/+/"; the URL alphabet would give "-_-_". The lone zero byte becomes "AA==", so the
    // padding and the trailing zero are covered too.
    EXPECT_EQ(body[u"imageBase64"_s].toString(), u"+/+/AA=="_s);
}

TEST_F(GeneratedImagesApi, UploadSendsAGivenTitlePromptAndWidth)
{
    backend.on("POST", "/api/v1/generated-images").reply(200, "{}");
    signIn(u"tok"_s);
    EXPECT_TRUE(upload(u"Cats"_s, u"a cat"_s, 1024));
    const QJsonObject body = backend.lastRequest().json().object();
    EXPECT_EQ(body[u"sessionTitle"_s].toString(), u"Cats"_s);
    EXPECT_EQ(body[u"prompt"_s].toString(), u"a cat"_s);
    EXPECT_EQ(body[u"width"_s].toInteger(), 1024);
    // The list answer has id and byteSize, but an upload does not send them.
    EXPECT_FALSE(body.contains(u"id"_s));
    EXPECT_FALSE(body.contains(u"byteSize"_s));
}

TEST_F(GeneratedImagesApi, DeletesAndRenameSendTheirMethodPathAndBody)
{
    // The three statuses differ on purpose: 204 has no body, and 299 is the upper edge of the 2xx
    // range. All of them must count as success.
    backend.on("DELETE", "/api/v1/generated-images/by-uuid/C-1").reply(204);
    backend.on("DELETE", "/api/v1/generated-images/sessions/S-1").reply(200);
    backend.on("PATCH", "/api/v1/generated-images/sessions/S-1").reply(299);
    signIn(u"tok"_s);

    EXPECT_TRUE(deleteImage(u"C-1"_s));
    EXPECT_TRUE(deleteSession(u"S-1"_s));
    EXPECT_TRUE(rename(u"S-1"_s, u""_s));

    const auto requests = backend.requests();
    // Stops the test here if a request is missing, since the checks below index into the list.
    ASSERT_EQ(requests.size(), 3);
    EXPECT_TRUE(requests[0].body.isEmpty());
    EXPECT_FALSE(requests[0].hasHeader("Content-Type"));
    EXPECT_TRUE(requests[1].body.isEmpty());
    EXPECT_EQ(requests[2].json().object(), (QJsonObject{{u"title"_s, u""_s}})) << "an empty title is sent as it is";
    for (const auto& request : requests)
        EXPECT_EQ(request.header("Authorization"), "Bearer tok");
}

TEST_F(GeneratedImagesApi, AnswerOutside2xxIsFalse)
{
    // One route answers any method and path, so the same refusal reaches all four writes.
    backend.on("*", QRegularExpression(u".*"_s)).reply(409, "{}");
    signIn(u"tok"_s);
    EXPECT_FALSE(deleteImage(u"C-1"_s));
    EXPECT_FALSE(deleteSession(u"S-1"_s));
    EXPECT_FALSE(rename(u"S-1"_s, u"t"_s));
    EXPECT_FALSE(upload(std::nullopt, std::nullopt, std::nullopt));
    // Each write went out exactly once: the false results come from the 409, and a refusal is not
    // retried.
    EXPECT_EQ(backend.requestCount(), 4);
}

TEST_F(GeneratedImagesApi, WithoutATokenOnlyTheReadsAreSentAndWithoutAuthorization)
{
    backend.on("GET", "/api/v1/generated-images").reply(200, R"({"images":[]})");
    backend.on("GET", "/api/v1/generated-images/img-1/file").reply(200, "png");
    // Answers 200 to anything else, so a write that was sent by mistake would report true and be
    // counted below.
    backend.on("*", QRegularExpression(u".*"_s)).reply(200, "{}");

    EXPECT_FALSE(upload(u"Cats"_s, u"a cat"_s, 1));
    EXPECT_FALSE(deleteImage(u"C-1"_s));
    EXPECT_FALSE(deleteSession(u"S-1"_s));
    EXPECT_FALSE(rename(u"S-1"_s, u"t"_s));
    // Has to be read before the two reads, which add requests of their own.
    EXPECT_EQ(backend.requestCount(), 0);

    // An optional holding an empty list is expected, which shows that the answer was really
    // fetched and decoded.
    EXPECT_EQ(list(), QList<GeneratedImageDTO>{});
    EXPECT_EQ(download(u"img-1"_s), QByteArray("png"));
    ASSERT_EQ(backend.requestCount(), 2);
    for (const auto& request : backend.requests())
        EXPECT_FALSE(request.hasHeader("Authorization")) << request.path.toStdString();
}

TEST_F(GeneratedImagesApi, DownloadGivesTheBytesOfA2xxAnswerEvenWhenEmpty)
{
    // The explicit length of 9 keeps the zero byte at the end, which a plain C string would lose.
    // The bytes must come back unchanged.
    backend.on("GET", "/api/v1/generated-images/img-1/file").reply(200, QByteArray("\x89PNG\r\n\x1a\n\x00", 9));
    backend.on("GET", "/api/v1/generated-images/empty/file").reply(200);
    backend.on("GET", "/api/v1/generated-images/gone/file").reply(404, "{}");
    backend.on("GET", "/api/v1/generated-images/lost/file").dropConnection();
    signIn(u"tok"_s);

    EXPECT_EQ(download(u"img-1"_s), QByteArray("\x89PNG\r\n\x1a\n\x00", 9));
    // An empty 2xx answer gives an empty array, not nullopt; callers can tell it from the 404 and
    // the dropped connection below.
    EXPECT_EQ(download(u"empty"_s), QByteArray());
    EXPECT_EQ(download(u"gone"_s), std::nullopt);
    EXPECT_EQ(download(u"lost"_s), std::nullopt);
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer tok");
}

TEST_F(GeneratedImagesApi, OnlyTheListChecksForARevokedSession)
{
    // Forty characters long, so the last 24 expected in the record, from "q" to "D", are a real
    // part of the token and not all of it.
    const QString token = u"abcdefghijklmnopqrstuvwxyz0123456789ABCD"_s;
    signIn(token);
    backend.on("*", QRegularExpression(u".*"_s)).reply(401, R"({"code":"session_revoked"})");

    EXPECT_FALSE(upload(u"Cats"_s, u"a cat"_s, 1));
    EXPECT_FALSE(deleteImage(u"C-1"_s));
    EXPECT_FALSE(deleteSession(u"S-1"_s));
    EXPECT_FALSE(rename(u"S-1"_s, u"t"_s));
    EXPECT_EQ(download(u"img-1"_s), std::nullopt);
    // All five calls did reach the backend and got the revoked answer, so the missing record below
    // is not due to a call that was never sent.
    EXPECT_EQ(backend.requestCount(), 5);
    EXPECT_EQ(revocationRecord(), std::nullopt);
    // Posted notices are delivered before the counter is read; otherwise a zero could just mean
    // that one was still waiting.
    ASSERT_TRUE(deliverPosted());
    EXPECT_EQ(revocationNotices, 0);

    // The same answer to the list call does leave a record and one notice. It has to come last,
    // since it changes the state checked above.
    EXPECT_EQ(list(), std::nullopt);
    EXPECT_EQ(revocationRecord(), token.right(24));
    ASSERT_TRUE(deliverPosted());
    EXPECT_EQ(revocationNotices, 1);
}

// An id names exactly one path segment: nothing in it can reach another endpoint.
struct IdCase {
    const char* name;
    QString id;
    std::optional<QString> segment; // as sent; nothing: the call sends nothing and fails
    // GoogleTest finds this function by its name and prints the short case name instead of the raw
    // bytes of the struct.
    friend void PrintTo(const IdCase& c, std::ostream* out) { *out << c.name; }
};

// Takes the fixture's wrappers and adds a parameter, so each id runs as a test of its own with a
// fresh backend.
class GeneratedImagesIds : public GeneratedImagesApi, public ::testing::WithParamInterface<IdCase> {};

TEST_P(GeneratedImagesIds, GoIntoThePathAsOneEncodedSegment)
{
    const IdCase& c = GetParam();
    backend.on("*", QRegularExpression(u".*"_s)).reply(200, "{}");
    signIn(u"tok"_s);

    // One expectation covers all four calls: an id that cannot be sent must fail in each of them,
    // and the catch-all route would answer 200 if it were sent.
    const bool sendable = c.segment.has_value();
    EXPECT_EQ(deleteImage(c.id), sendable);
    EXPECT_EQ(deleteSession(c.id), sendable);
    EXPECT_EQ(rename(c.id, u"t"_s), sendable);
    EXPECT_EQ(download(c.id).has_value(), sendable);

    if (!sendable) {
        EXPECT_EQ(backend.requestCount(), 0);
        return;
    }
    const QString segment = *c.segment;
    QStringList paths;
    // The query is joined to the path so that an id leaking into it is seen: "x?all=1#top" must
    // stay in the path as "x%3Fall%3D1%23top".
    for (const auto& request : backend.requests())
        paths.append(QString::fromLatin1(request.method) + u' ' + request.path + (request.query.isEmpty() ? u""_s : u'?' + request.query));
    EXPECT_EQ(paths, (QStringList{u"DELETE /api/v1/generated-images/by-uuid/"_s + segment,
                                  u"DELETE /api/v1/generated-images/sessions/"_s + segment,
                                  u"PATCH /api/v1/generated-images/sessions/"_s + segment,
                                  u"GET /api/v1/generated-images/"_s + segment + u"/file"_s}));
}

// "." and ".." are refused instead of encoded, because a dot segment has a meaning of its own in a
// URL and percent-encoding does not take it away. "été 1" is encoded from its UTF-8 bytes, so each
// é becomes %C3%A9 and the blank %20. The lambda turns the case names into test names, so they
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(GeneratedImagesApi, GeneratedImagesIds, ::testing::Values(
    IdCase{"uuid", u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s, u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s},
    IdCase{"slash", u"a/b"_s, u"a%2Fb"_s},
    IdCase{"parentThenPath", u"../../usage/me"_s, u"..%2F..%2Fusage%2Fme"_s},
    IdCase{"queryAndFragment", u"x?all=1#top"_s, u"x%3Fall%3D1%23top"_s},
    IdCase{"percent", u"100%"_s, u"100%25"_s},
    IdCase{"spaceAndAccents", u"été 1"_s, u"%C3%A9t%C3%A9%201"_s},
    IdCase{"dot", u"."_s, std::nullopt},
    IdCase{"dotDot", u".."_s, std::nullopt},
    IdCase{"empty", u""_s, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace wyvra
