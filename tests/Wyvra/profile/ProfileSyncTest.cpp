// The profile picture's download: where it may come from and how much of it is read.
#include "Wyvra/profile/ProfileSync.h"

#include "platform/network/Hosts.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EndlessHttpServer.h"
#include "tests/support/ScopedSetting.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::ProfileSync {
namespace {

QByteArray png()
{
    QImage image(QSize(20, 10), QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ProfilePictureDownload : public testing::BackendTestFixture {};

TEST_F(ProfilePictureDownload, ComesOnlyFromTheBackendsOriginOrOverHttps)
{
    // The three variants below each change one part of this allowed URL, so a refusal can be put
    // down to that part.
    const QUrl own = backend.url(u"/p.png"_s);
    QUrl otherPort = own;
    otherPort.setPort(own.port() + 1);
    QUrl otherHost = own;
    // The host is compared as it is written: another name does not count as the same origin, even
    // if it leads to the same machine.
    otherHost.setHost(u"localhost"_s);
    QUrl withUser = own;
    withUser.setUserInfo(u"someone"_s);
    const struct {
        QUrl url;
        bool allowed;
    } cases[] = {
        {own, true},
        {QUrl(u"https://cdn.example.com/p.png"_s), true},
        {QUrl(u"HTTPS://CDN.example.com/p.png"_s), true},
        {otherPort, false},
        {otherHost, false},
        {withUser, false},
        {QUrl(u"file:///tmp/p.png"_s), false},
        {QUrl(u"ftp://127.0.0.1/p.png"_s), false},
        {QUrl(u"https:///p.png"_s), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isAllowedPictureUrl(c.url), c.allowed) << c.url.toString().toStdString();
}

TEST_F(ProfilePictureDownload, AnotherOriginIsNeverContactedNotEvenThroughARedirect)
{
    testing::FakeBackend elsewhere;
    // A real picture waits at the other origin, so a missing file cannot be the reason for the
    // failures below.
    elsewhere.on("GET", "/p.png").reply(200, png());
    backend.on("GET", "/hop.png").status(302).header("Location", elsewhere.url(u"/p.png"_s).toEncoded());
    backend.on("GET", "/p.png").reply(200, png());

    EXPECT_FALSE(testing::await(downloadPicture(elsewhere.url(u"/p.png"_s).toString())));
    EXPECT_FALSE(testing::await(downloadPicture(backend.url(u"/hop.png"_s).toString())));
    // No request arrived there, so a redirect's target is checked before it is followed and not
    // after the answer.
    EXPECT_EQ(elsewhere.requestCount(), 0);
    // The same picture from the backend's own origin comes through, which shows that the refusals
    // above were about the origin.
    EXPECT_EQ(testing::await(downloadPicture(backend.url(u"/p.png"_s).toString())), png());
}

TEST_F(ProfilePictureDownload, AnEndlessPictureIsReadNoFurtherThanTheLimit)
{
    // Neither kind of body announces its length, so the limit has to be kept by counting while
    // reading.
    for (const auto body : {testing::EndlessHttpServer::Body::chunked, testing::EndlessHttpServer::Body::untilClosed}) {
        testing::EndlessHttpServer endless(body, "image/png");
        endless.setPrefix(png());
        // Makes the endless server the backend, because its plain http address would otherwise be
        // refused before any reading began.
        testing::ScopedSetting endlessBackend{platform::Hosts::backendVariable, endless.url().toEncoded()};
        EXPECT_FALSE(testing::await(downloadPicture(endless.url(u"/avatar.png"_s).toString())));
        EXPECT_EQ(endless.requests(), 1);
        // The server counts what it sent, not what was read. The 64 MiB on top leave room for data
        // held in buffers along the way.
        EXPECT_LT(endless.bytesSent(), pictureLimitBytes + 64 * 1024 * 1024) << "read on past the picture's limit";
    }
}

} // namespace
} // namespace wyvra::ProfileSync
