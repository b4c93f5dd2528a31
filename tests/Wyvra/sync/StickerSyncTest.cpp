#include "Wyvra/sync/StickerSync.h"

#include "Wyvra/sync/SyncRequests.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EndlessHttpServer.h"
#include "tests/support/ScopedSetting.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::LibrarySync {
namespace {

namespace Data = WyvraDataService;

const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + "png body";
const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + "jpeg body";

class StickerSyncTest : public testing::BackendTestFixture {
protected:
    StickerSyncTest()
    {
        Data::setCurrentUserId(u"5"_s);
        signIn(u"token-5"_s);
    }

    Data::StickerEntry localSticker(const QString& title, const QByteArray& image, bool asPng = true)
    {
        Data::StickerEntry sticker(title, QString(), u"x"_s, asPng ? Data::saveStickerPNG(image) : Data::saveStickerJPEG(image));
        Data::addSticker(sticker);
        return sticker;
    }

    static QJsonObject remote(const QUuid& id, std::optional<QByteArray> image, std::optional<QString> url = {},
                              QString createdAt = u"2024-05-01T10:20:30Z"_s)
    {
        QJsonObject sticker{{u"clientUuid"_s, uuidText(id)}, {u"prompt"_s, u"from the server"_s}, {u"createdAt"_s, createdAt}};
        if (image)
            sticker.insert(u"imageBase64"_s, QString::fromLatin1(image->toBase64()));
        if (url)
            sticker.insert(u"imageUrl"_s, *url);
        return sticker;
    }

    void serve(const QList<QJsonObject>& stickers)
    {
        QJsonArray list;
        for (const QJsonObject& sticker : stickers)
            list.append(sticker);
        backend.on("GET", "/api/v1/stickers?withImages=1")
            .reply(200, QJsonDocument(QJsonObject{{u"stickers"_s, list}}).toJson(QJsonDocument::Compact));
    }

    QList<QUuid> localIds()
    {
        QList<QUuid> ids;
        for (const auto& sticker : Data::loadStickers())
            ids.append(sticker.id);
        return ids;
    }

    QString imageUrl(const QString& path) { return backend.url(path).toString(); }
};

TEST_F(StickerSyncTest, AnUploadCarriesItsImageAndAMimeTypeByTheExactSuffix)
{
    Data::StickerEntry sticker;
    sticker.id = QUuid::createUuid();
    sticker.title = u"cat"_s;
    struct Case {
        QString name;
        QString mime;
    };
    for (const Case& c : {Case{u"a.png"_s, u"image/png"_s}, Case{u"a.PNG"_s, u"image/jpeg"_s}, Case{u"a.jpg"_s, u"image/jpeg"_s}}) {
        sticker.imagePath = c.name;
        const QJsonObject body = stickerUploadBody(sticker, "bytes");
        EXPECT_EQ(body.value(u"mimeType"_s).toString(), c.mime) << c.name.toStdString();
        EXPECT_EQ(body.keys(), (QStringList{u"clientUuid"_s, u"imageBase64"_s, u"mimeType"_s, u"prompt"_s}));
        EXPECT_EQ(body.value(u"imageBase64"_s).toString(), u"Ynl0ZXM="_s);
        EXPECT_EQ(body.value(u"clientUuid"_s).toString(), uuidText(sticker.id));
    }
}

TEST_F(StickerSyncTest, APushSaysWhetherTheBackendTookIt)
{
    const auto sticker = localSticker(u"cat"_s, png);
    backend.on("POST", "/api/v1/stickers").reply(500, "{}").times(1);
    backend.on("POST", "/api/v1/stickers").reply(201, "{}");
    EXPECT_FALSE(testing::await(pushSticker(sticker)));
    EXPECT_TRUE(testing::await(pushSticker(sticker)));
    EXPECT_EQ(backend.lastRequest().json().object().value(u"prompt"_s).toString(), u"cat"_s);
    EXPECT_EQ(QByteArray::fromBase64(backend.lastRequest().json().object().value(u"imageBase64"_s).toString().toLatin1()), png);

    Data::StickerEntry without = sticker;
    without.imagePath.reset();
    EXPECT_FALSE(testing::await(pushSticker(without)));
    EXPECT_EQ(backend.requestCount(), 2);
}

TEST_F(StickerSyncTest, TheBulkPushIsDoneOnlyWhenEveryUploadWasTaken)
{
    localSticker(u"one"_s, png);
    localSticker(u"two"_s, jpeg, false);
    Data::addSticker(Data::StickerEntry(u"no image"_s, QString(), u"x"_s, std::nullopt));
    backend.on("POST", "/api/v1/stickers").reply(500, "{}").times(1);
    backend.on("POST", "/api/v1/stickers").reply(200, "{}");
    testing::await(bulkPushStickers());
    EXPECT_EQ(backend.requestCount(), 2);
    EXPECT_FALSE(standardDefaults().boolValue(u"wyvra_stickers_bulk_pushed_v1_u5"_s));

    testing::await(bulkPushStickers()); // both again, both taken
    EXPECT_EQ(backend.requestCount(), 4);
    EXPECT_TRUE(standardDefaults().boolValue(u"wyvra_stickers_bulk_pushed_v1_u5"_s));
    testing::await(bulkPushStickers());
    EXPECT_EQ(backend.requestCount(), 4);
}

TEST_F(StickerSyncTest, ThePullAddsNewStickersNewestFirst)
{
    const auto mine = localSticker(u"mine"_s, png);
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), none = QUuid::createUuid(), missing = QUuid::createUuid();
    backend.on("GET", "/images/b.jpg").reply(200, jpeg);
    backend.on("GET", "/images/missing.png").reply(404, "");
    QJsonObject badBase64 = remote(b, std::nullopt, imageUrl(u"/images/b.jpg"_s), u"2024-05-01T10:20:30.250Z"_s);
    badBase64.insert(u"imageBase64"_s, u"not base64!"_s);
    QJsonObject alreadyHere = remote(mine.id, png);
    serve({remote(a, png, imageUrl(u"/images/never.png"_s)), badBase64, remote(none, std::nullopt),
           remote(missing, std::nullopt, imageUrl(u"/images/missing.png"_s)), alreadyHere,
           QJsonObject{{u"clientUuid"_s, u"not-a-uuid"_s}, {u"imageBase64"_s, QString::fromLatin1(png.toBase64())}, {u"createdAt"_s, u"x"_s}}});
    testing::await(pullStickers());

    EXPECT_EQ(localIds(), (QList<QUuid>{b, a, mine.id}));
    EXPECT_TRUE(backend.requests("GET", u"/images/never.png"_s).isEmpty()) << "inline bytes need no download";
    const auto stickers = Data::loadStickers();
    EXPECT_EQ(stickers[0].createdAt, QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30, 250), Qt::UTC));
    EXPECT_EQ(stickers[0].title, u"from the server"_s);
    EXPECT_EQ(stickers[0].emoji, u"\u2B50"_s);
    EXPECT_TRUE(stickers[0].imagePath->endsWith(u".jpg"_s));
    EXPECT_EQ(Data::loadStickerImage(*stickers[0].imagePath), jpeg);
    EXPECT_TRUE(stickers[1].imagePath->endsWith(u".png"_s));
}

TEST_F(StickerSyncTest, AnUnreadableDateIsThePullsTime)
{
    const QUuid a = QUuid::createUuid();
    serve({remote(a, png, std::nullopt, u"yesterday"_s)});
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    testing::await(pullStickers());
    ASSERT_EQ(Data::loadStickers().size(), 1);
    EXPECT_GE(Data::loadStickers()[0].createdAt, before);
}

TEST_F(StickerSyncTest, ADeletedStickerDoesNotComeBack)
{
    const auto sticker = localSticker(u"gone"_s, png);
    deleteSticker(sticker.id);
    EXPECT_TRUE(isDeletedSticker(sticker.id));
    serve({remote(sticker.id, png)});
    testing::await(pullStickers());
    EXPECT_TRUE(localIds().isEmpty());

    Data::setCurrentUserId(u"6"_s); // another user's deletes are theirs
    EXPECT_FALSE(isDeletedSticker(sticker.id));
}

TEST_F(StickerSyncTest, OnlyImagesFromTheBackendsOwnAddressAreFetched)
{
    testing::FakeBackend elsewhere;
    elsewhere.on("GET", "/cat.png").reply(200, png);
    backend.on("GET", "/hop.png").status(302).header("Location", elsewhere.url(u"/cat.png"_s).toEncoded());
    backend.on("GET", "/big.png").reply(200, png + QByteArray(stickerImageLimit, 'x'));
    backend.on("GET", "/text.png").reply(200, "<html>not an image</html>");
    QTemporaryDir folder;
    QFile secret(folder.filePath(u"secret.png"_s));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write(png);
    secret.close();

    const QList<QString> refused{elsewhere.url(u"/cat.png"_s).toString(), QUrl::fromLocalFile(secret.fileName()).toString(),
                                 imageUrl(u"/hop.png"_s), imageUrl(u"/big.png"_s), imageUrl(u"/text.png"_s),
                                 u"ftp://127.0.0.1/cat.png"_s};
    QList<QJsonObject> served;
    for (const QString& url : refused)
        served.append(remote(QUuid::createUuid(), std::nullopt, url));
    serve(served);
    testing::await(pullStickers());
    EXPECT_TRUE(localIds().isEmpty());
    EXPECT_EQ(elsewhere.requestCount(), 0);
}

TEST_F(StickerSyncTest, AnImageAddressMustHaveTheBackendsSchemeHostAndPort)
{
    const QString port = QString::number(backend.baseUrl().port());
    const struct {
        QString url;
        bool allowed;
    } cases[] = {
        {backend.url(u"/a.png"_s).toString(), true},
        {u"HTTP://127.0.0.1:"_s + port + u"/a.png"_s, true},
        {u"http://localhost:"_s + port + u"/a.png"_s, false},   // another host, same scheme and port
        {u"http://127.0.0.2:"_s + port + u"/a.png"_s, false},
        {u"http://user:secret@127.0.0.1:"_s + port + u"/a.png"_s, false},
        {u"http://127.0.0.1:1/a.png"_s, false},
        {u"https://127.0.0.1:"_s + port + u"/a.png"_s, false},
        {u"https://127.0.0.1:1/a.png"_s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isAllowedImageUrl(QUrl(c.url)), c.allowed) << c.url.toStdString();

    // A backend named in other letters is the same host.
    testing::ScopedSetting named{platform::Hosts::backendVariable, "http://LocalHost:" + port.toLatin1()};
    EXPECT_TRUE(isAllowedImageUrl(QUrl(u"http://LOCALHOST:"_s + port + u"/a.png"_s)));
    EXPECT_FALSE(isAllowedImageUrl(QUrl(u"http://127.0.0.1:"_s + port + u"/a.png"_s)));
}

TEST_F(StickerSyncTest, AnImageWithoutALengthStopsAtTheLimitAsItArrives)
{
    // Chunked, so no announced length refuses it first: only the count while it arrives can.
    backend.on("GET", "/long.png").chunks({png, QByteArray(stickerImageLimit, 'x')});
    backend.on("GET", "/fits.png").chunks({png, QByteArray(stickerImageLimit - png.size(), 'x')});
    EXPECT_FALSE(testing::await(fetchStickerImage(backend.url(u"/long.png"_s))));
    const std::optional<QByteArray> fits = testing::await(fetchStickerImage(backend.url(u"/fits.png"_s)));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->size(), stickerImageLimit);
}

TEST_F(StickerSyncTest, AnEndlessImageIsReadNoFurtherThanTheLimit)
{
    testing::EndlessHttpServer endless(testing::EndlessHttpServer::Body::chunked, "image/png");
    endless.setPrefix(png);
    testing::ScopedSetting endlessBackend{platform::Hosts::backendVariable, endless.url().toEncoded()};
    EXPECT_FALSE(testing::await(fetchStickerImage(endless.url(u"/a.png"_s))));
    EXPECT_LT(endless.bytesSent(), stickerImageLimit + 64 * 1024 * 1024) << "read on past the image's limit";
}

TEST_F(StickerSyncTest, BytesThatAreNoPngOrJpegAreNotStored)
{
    const QUuid webp = QUuid::createUuid();
    QJsonObject sticker = remote(webp, QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16));
    sticker.insert(u"mimeType"_s, u"image/webp"_s);
    serve({sticker});
    testing::await(pullStickers());
    EXPECT_TRUE(localIds().isEmpty());
}

TEST_F(StickerSyncTest, AnotherUserDuringThePullEndsIt)
{
    backend.on("GET", "/images/a.png").reply(200, png).delay(300);
    serve({remote(QUuid::createUuid(), std::nullopt, imageUrl(u"/images/a.png"_s)), remote(QUuid::createUuid(), png)});
    auto pull = pullStickers();
    ASSERT_TRUE(backend.waitForRequests(2));
    Data::setCurrentUserId(u"6"_s);
    testing::await(std::move(pull));
    Data::setCurrentUserId(u"5"_s);
    EXPECT_TRUE(localIds().isEmpty());
}

} // namespace
} // namespace wyvra::LibrarySync
