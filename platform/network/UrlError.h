#pragma once

#include <QList>
#include <QNetworkReply>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <exception>

namespace wyvra::platform {

// A transport failure of a URL session task, identified by the platform's URL error code.
// Callers decide texts and back-off by code(), so every failure has exactly one code and a
// cancelled task is always Cancelled, never a network failure.
//
// Error handling of the network layer: a task that does not get an HTTP answer throws UrlError
// (QCoro tasks carry it to the co_await). An HTTP answer of any status is a result, not an error.
class UrlError final : public std::exception {
public:
    enum Code : int {
        Unknown = -1,
        Cancelled = -999,
        BadUrl = -1000,
        TimedOut = -1001,
        UnsupportedUrl = -1002,
        CannotFindHost = -1003,
        CannotConnectToHost = -1004,
        NetworkConnectionLost = -1005,
        DnsLookupFailed = -1006,
        HttpTooManyRedirects = -1007,
        ResourceUnavailable = -1008,
        NotConnectedToInternet = -1009,
        BadServerResponse = -1011,
        UserAuthenticationRequired = -1013,
        CannotParseResponse = -1017,
        InternationalRoamingOff = -1018,
        CallIsActive = -1019,
        DataNotAllowed = -1020,
        RequestBodyStreamExhausted = -1021,
        AppTransportSecurityRequiresSecureConnection = -1022,
        FileDoesNotExist = -1100,
        NoPermissionsToReadFile = -1102,
        DataLengthExceedsMaximum = -1103,
        SecureConnectionFailed = -1200,
        ServerCertificateHasBadDate = -1201,
        ServerCertificateUntrusted = -1202,
        ServerCertificateHasUnknownRoot = -1203,
        ServerCertificateNotYetValid = -1204,
        CannotCreateFile = -3000,
        CannotWriteToFile = -3003,
    };

    // The error domain name, for code that classifies errors by domain and code.
    static constexpr QLatin1StringView domain{"NSURLErrorDomain"};

    explicit UrlError(int code, QUrl url = {}, QString detail = {});

    int code() const { return m_code; }
    // A short English sentence for logs and developers; user texts come from the caller's table.
    QString message() const { return m_message; }
    // The URL of the failed request, without user info.
    QUrl url() const { return m_url; }
    // What the transport said, when it said more than the code (a Qt error string, a file name).
    QString detail() const { return m_detail; }

    const char* what() const noexcept override { return m_what.constData(); }

    static QString messageForCode(int code);

private:
    int m_code = Unknown;
    QString m_message;
    QUrl m_url;
    QString m_detail;
    QByteArray m_what;
};

// The URL error code of a failed QNetworkReply. `sslErrors` are those the reply reported; they
// tell an untrusted certificate from other TLS failures. NoError maps to 0.
// HTTP error statuses (Qt's content and server errors) are answers, not transport errors: the
// session returns them as responses and uses this table only when no HTTP status arrived.
int urlErrorCode(QNetworkReply::NetworkError error, const QList<QSslError>& sslErrors = {});

} // namespace wyvra::platform
