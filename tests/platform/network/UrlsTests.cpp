/*
 * Checks the URL rules that requests depend on: which hosts are loopback, which URLs the transport
 * check refuses, how text becomes one path segment and how a path joins a base URL. The first
 * three are tables, each row pairing an input with the answer the function must give. Plain tests
 * then cover appending paths, the header list and the configurable hosts. The host tests work
 * through process-wide environment variables, so their fixture clears both after each test.
 */
#include "platform/network/HttpHeaders.h"
#include "platform/network/Hosts.h"
#include "platform/network/Urls.h"

#include <gtest/gtest.h>

using namespace wyvra::platform;

namespace {

QUrl url(const char* text)
{
    // The literals are already percent-encoded, so a sequence such as %2F is read as an escape and
    // not encoded a second time.
    return QUrl::fromEncoded(QByteArray(text));
}

struct LoopbackCase {
    const char* url;
    bool loopback;
};

class UrlsLoopback : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(UrlsLoopback, RecognisesLoopbackHosts)
{
    EXPECT_EQ(isLoopback(url(GetParam().url)), GetParam().loopback) << GetParam().url;
}

// The whole 127 block counts, as do the IPv4-mapped form, other letter case and a trailing dot.
// The refused names contain "localhost" or a loopback address as a mere prefix or suffix, so
// matching part of the host would fail here. The unspecified addresses are not loopback either.
INSTANTIATE_TEST_SUITE_P(Urls, UrlsLoopback, ::testing::Values(
    LoopbackCase{"http://127.0.0.1:8080/", true},
    LoopbackCase{"http://127.255.3.4/", true},
    LoopbackCase{"http://[::1]:9000/x", true},
    LoopbackCase{"http://[::ffff:127.0.0.1]/", true},
    LoopbackCase{"http://localhost/", true},
    LoopbackCase{"http://LocalHost./", true},
    LoopbackCase{"http://128.0.0.1/", false},
    LoopbackCase{"http://0.0.0.0/", false},
    LoopbackCase{"http://[::]/", false},
    LoopbackCase{"http://localhost.example.com/", false},
    LoopbackCase{"http://127.0.0.1.example.com/", false},
    LoopbackCase{"http://mylocalhost/", false},
    LoopbackCase{"file:///tmp/x", false}));

struct TransportCase {
    const char* url;
    // Empty means the URL may be requested; a code gives the reason for refusing it.
    std::optional<UrlError::Code> refusal;
};

class UrlsTransport : public ::testing::TestWithParam<TransportCase> {};

TEST_P(UrlsTransport, AllowsHttpsAndLoopbackHttpOnly)
{
    EXPECT_EQ(transportRefusal(url(GetParam().url)), GetParam().refusal) << GetParam().url;
}

// Loopback excuses plain HTTP only: FTP to a loopback host is still unsupported, and a
// private-network address gets no exception. A file URL without a host reports its scheme, while
// an https URL without one is a bad URL.
INSTANTIATE_TEST_SUITE_P(Urls, UrlsTransport, ::testing::Values(
    TransportCase{"https://api.wyvra.app/api/v1/x", std::nullopt},
    TransportCase{"HTTPS://api.wyvra.app/", std::nullopt},
    TransportCase{"http://127.0.0.1:4000/", std::nullopt},
    TransportCase{"http://localhost/", std::nullopt},
    TransportCase{"http://[::1]/", std::nullopt},
    TransportCase{"http://api.wyvra.app/", UrlError::AppTransportSecurityRequiresSecureConnection},
    TransportCase{"http://192.168.1.10/", UrlError::AppTransportSecurityRequiresSecureConnection},
    TransportCase{"ftp://127.0.0.1/", UrlError::UnsupportedUrl},
    TransportCase{"file:///etc/passwd", UrlError::UnsupportedUrl},
    TransportCase{"wyvra://open", UrlError::UnsupportedUrl},
    TransportCase{"https:///nohost", UrlError::BadUrl},
    TransportCase{"", UrlError::BadUrl}));

struct SegmentCase {
    QString segment;
    std::optional<QString> encoded;
};

class UrlsPathSegment : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(UrlsPathSegment, EncodesIntoExactlyOneSegment)
{
    EXPECT_EQ(encodePathSegment(GetParam().segment), GetParam().encoded);
}

// Escaping is done once on the raw text, so a literal "%2e%2e" becomes "%252e%252e" and decodes
// back to itself. Other characters are escaped as UTF-8 bytes, "ü" giving %C3%BC. "." and ".." are
// refused because dots need no escaping and would still act as path navigation; "..." is an
// ordinary name.
INSTANTIATE_TEST_SUITE_P(Urls, UrlsPathSegment, ::testing::Values(
    SegmentCase{QStringLiteral("42"), QStringLiteral("42")},
    SegmentCase{QStringLiteral("a-b_c.d~e"), QStringLiteral("a-b_c.d~e")},
    SegmentCase{QStringLiteral("a/b"), QStringLiteral("a%2Fb")},
    SegmentCase{QStringLiteral("a?b#c"), QStringLiteral("a%3Fb%23c")},
    SegmentCase{QStringLiteral("100%"), QStringLiteral("100%25")},
    SegmentCase{QStringLiteral("two words"), QStringLiteral("two%20words")},
    SegmentCase{QStringLiteral("../etc"), QStringLiteral("..%2Fetc")},
    SegmentCase{QStringLiteral("..."), QStringLiteral("...")},
    SegmentCase{QStringLiteral("%2e%2e"), QStringLiteral("%252e%252e")},
    SegmentCase{QStringLiteral("grüße"), QStringLiteral("gr%C3%BC%C3%9Fe")},
    SegmentCase{QStringLiteral("."), std::nullopt},
    SegmentCase{QStringLiteral(".."), std::nullopt},
    SegmentCase{QString(), std::nullopt}));

TEST(Urls, AppendingPathKeepsEncodedSegments)
{
    // Dereferencing needs a segment that can be encoded; "." would give an empty optional. Here
    // the result is "a%2Fb%3Fc", which must survive joining without becoming %252F or starting a
    // query.
    const QString id = *encodePathSegment(QStringLiteral("a/b?c"));
    const QUrl joined = appendingPath(url("https://api.wyvra.app/"), QStringLiteral("/api/v1/items/") + id);
    EXPECT_EQ(joined.toEncoded(), QByteArray("https://api.wyvra.app/api/v1/items/a%2Fb%3Fc"));
    EXPECT_EQ(joined.host(), QStringLiteral("api.wyvra.app"));
    EXPECT_TRUE(joined.query().isEmpty());
}

TEST(Urls, AppendingPathRefusesWhatIsNotAPath)
{
    // Refusal shows as an invalid QUrl: here for a missing leading slash, then for an unescaped
    // space, then for an invalid base.
    EXPECT_FALSE(appendingPath(url("https://api.wyvra.app"), QStringLiteral("x/y")).isValid());
    EXPECT_FALSE(appendingPath(url("https://api.wyvra.app"), QStringLiteral("/a b")).isValid());
    EXPECT_FALSE(appendingPath(QUrl(), QStringLiteral("/x")).isValid());
    // An authority cannot be smuggled in through the path.
    EXPECT_EQ(appendingPath(url("https://api.wyvra.app"), QStringLiteral("//evil.example/x")).host(),
              QStringLiteral("api.wyvra.app"));
}

TEST(HttpHeaders, NamesAreCaseInsensitiveAndSetReplacesEveryCopy)
{
    HttpHeaders headers{{"Accept", "a"}, {"X-Id", "1"}, {"accept", "b"}};
    EXPECT_EQ(headers.values("ACCEPT"), (QList<QByteArray>{"a", "b"}));
    // Both earlier copies, "Accept" and "accept", collapse into one field, which stays first and
    // keeps the first copy's spelling.
    headers.set("ACCEPT", "c");
    EXPECT_EQ(headers.values("accept"), (QList<QByteArray>{"c"}));
    EXPECT_EQ(headers.fields().first().first, QByteArray("Accept"));  // keeps its place
    headers.remove("x-id");
    EXPECT_FALSE(headers.contains("X-Id"));
    EXPECT_FALSE(headers.value("missing").has_value());
}

class HostsSettings : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The environment outlives a test, so a value left here would reach later tests in the
        // same process.
        qunsetenv(Hosts::backendVariable);
        qunsetenv(Hosts::webVariable);
    }
};

TEST_F(HostsSettings, DefaultsWithoutVariables)
{
    // The variables may already be set in the environment that started the tests.
    qunsetenv(Hosts::backendVariable);
    qunsetenv(Hosts::webVariable);
    EXPECT_EQ(Hosts::backend(), url("https://api.wyvra.app"));
    EXPECT_EQ(Hosts::web(), url("https://wyvra.app"));
}

TEST_F(HostsSettings, VariablesReplaceTheDefaults)
{
    // The expected backend lacks this trailing slash, and QUrl compares paths exactly, so the
    // slash has to be dropped on reading.
    qputenv(Hosts::backendVariable, "http://127.0.0.1:8123/");
    qputenv(Hosts::webVariable, "https://staging.example");
    EXPECT_EQ(Hosts::backend(), url("http://127.0.0.1:8123"));
    EXPECT_EQ(Hosts::web(), url("https://staging.example"));
}

TEST_F(HostsSettings, UnusableValuesFallBackToTheDefault)
{
    // In turn: no scheme, a scheme that is not HTTP or HTTPS, and a scheme without a host.
    for (const char* value : {"not a url", "ftp://files.example", "https://"}) {
        qputenv(Hosts::backendVariable, value);
        EXPECT_EQ(Hosts::backend(), url("https://api.wyvra.app")) << value;
    }
}

} // namespace
