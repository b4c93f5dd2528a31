#include "platform/network/UrlError.h"

#include <gtest/gtest.h>

using wyvra::platform::UrlError;
using wyvra::platform::urlErrorCode;
using E = QNetworkReply::NetworkError;

namespace {

struct Mapping {
    E qtError;
    int code;
};

class UrlErrorMapping : public ::testing::TestWithParam<Mapping> {};

TEST_P(UrlErrorMapping, MapsQtErrorToUrlErrorCode)
{
    EXPECT_EQ(urlErrorCode(GetParam().qtError), GetParam().code) << "Qt error " << int(GetParam().qtError);
}

INSTANTIATE_TEST_SUITE_P(UrlError, UrlErrorMapping, ::testing::Values(
    Mapping{E::NoError, 0},
    Mapping{E::ConnectionRefusedError, -1004},
    Mapping{E::RemoteHostClosedError, -1005},
    Mapping{E::HostNotFoundError, -1003},
    Mapping{E::TimeoutError, -1001},
    Mapping{E::OperationCanceledError, -999},
    Mapping{E::SslHandshakeFailedError, -1200},
    Mapping{E::TemporaryNetworkFailureError, -1005},
    Mapping{E::NetworkSessionFailedError, -1009},
    Mapping{E::BackgroundRequestNotAllowedError, -1009},
    Mapping{E::TooManyRedirectsError, -1007},
    Mapping{E::InsecureRedirectError, -1022},
    Mapping{E::UnknownNetworkError, -1004},
    Mapping{E::ProxyConnectionRefusedError, -1004},
    Mapping{E::ProxyConnectionClosedError, -1005},
    Mapping{E::ProxyNotFoundError, -1003},
    Mapping{E::ProxyTimeoutError, -1001},
    Mapping{E::ProxyAuthenticationRequiredError, -1013},
    Mapping{E::UnknownProxyError, -1004},
    Mapping{E::ContentAccessDenied, -1011},
    Mapping{E::ContentOperationNotPermittedError, -1011},
    Mapping{E::ContentNotFoundError, -1011},
    Mapping{E::AuthenticationRequiredError, -1013},
    Mapping{E::ContentReSendError, -1021},
    Mapping{E::ContentConflictError, -1011},
    Mapping{E::ContentGoneError, -1011},
    Mapping{E::UnknownContentError, -1011},
    Mapping{E::ProtocolUnknownError, -1002},
    Mapping{E::ProtocolInvalidOperationError, -1002},
    Mapping{E::ProtocolFailure, -1017},
    Mapping{E::InternalServerError, -1011},
    Mapping{E::OperationNotImplementedError, -1011},
    Mapping{E::ServiceUnavailableError, -1011},
    Mapping{E::UnknownServerError, -1011}));

struct CertificateCase {
    QSslError::SslError sslError;
    int code;
};

class UrlErrorCertificates : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(UrlErrorCertificates, TellsCertificateFailuresFromOtherTlsFailures)
{
    EXPECT_EQ(urlErrorCode(E::SslHandshakeFailedError, {QSslError(GetParam().sslError)}), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(UrlError, UrlErrorCertificates, ::testing::Values(
    CertificateCase{QSslError::SelfSignedCertificate, -1202},
    CertificateCase{QSslError::SelfSignedCertificateInChain, -1202},
    CertificateCase{QSslError::HostNameMismatch, -1202},
    CertificateCase{QSslError::CertificateUntrusted, -1202},
    CertificateCase{QSslError::CertificateExpired, -1201},
    CertificateCase{QSslError::CertificateNotYetValid, -1204},
    CertificateCase{QSslError::UnableToGetLocalIssuerCertificate, -1203},
    CertificateCase{QSslError::NoError, -1200}));

TEST(UrlError, CarriesCodeUrlAndMessage)
{
    const UrlError error(UrlError::TimedOut, QUrl(QStringLiteral("https://user:secret@api.example/x")), QStringLiteral("idle"));
    EXPECT_EQ(error.code(), -1001);
    EXPECT_EQ(error.url(), QUrl(QStringLiteral("https://api.example/x")));  // no credentials kept
    EXPECT_EQ(error.detail(), QStringLiteral("idle"));
    EXPECT_FALSE(error.message().isEmpty());
    EXPECT_STREQ(UrlError::domain.data(), "NSURLErrorDomain");
    EXPECT_NE(std::string(error.what()).find("-1001"), std::string::npos);
}

} // namespace
