/*
 * Maps Qt's network and TLS errors to the URL error codes and gives a code its English sentence. A
 * reply's error goes through urlErrorCode(), which looks at the TLS error list only for a failed
 * handshake. The resulting code is what UrlError is built from, and its message and what() text
 * follow from that code alone.
 */
#include "platform/network/UrlError.h"

namespace wyvra::platform {

// The URL is stripped of user name and password before it is stored, so url() cannot leak them
// into a log. The detail is kept apart and does not appear in what().
UrlError::UrlError(int code, QUrl url, QString detail)
    : m_code(code)
    , m_message(messageForCode(code))
    , m_url(url.adjusted(QUrl::RemoveUserInfo))
    , m_detail(std::move(detail))
{
    // Built once and kept as bytes, because what() is noexcept and returns a pointer that must
    // live as long as the exception. Code -1001 gives "The request timed out. (-1001)".
    m_what = QStringLiteral("%1 (%2)").arg(m_message).arg(m_code).toUtf8();
}

// Takes a plain int, so a value outside the enum is accepted too and gets the default sentence.
QString UrlError::messageForCode(int code)
{
    switch (code) {
    case Cancelled: return QStringLiteral("The request was cancelled.");
    case BadUrl: return QStringLiteral("The URL is not valid.");
    case TimedOut: return QStringLiteral("The request timed out.");
    case UnsupportedUrl: return QStringLiteral("The URL's scheme is not supported.");
    case CannotFindHost: return QStringLiteral("A server with the specified host name could not be found.");
    case CannotConnectToHost: return QStringLiteral("Could not connect to the server.");
    case NetworkConnectionLost: return QStringLiteral("The network connection was lost.");
    case DnsLookupFailed: return QStringLiteral("The host name lookup failed.");
    case HttpTooManyRedirects: return QStringLiteral("Too many HTTP redirects.");
    case ResourceUnavailable: return QStringLiteral("The resource is unavailable.");
    case NotConnectedToInternet: return QStringLiteral("The Internet connection appears to be offline.");
    case BadServerResponse: return QStringLiteral("The server sent a bad response.");
    case UserAuthenticationRequired: return QStringLiteral("Authentication is required.");
    case CannotParseResponse: return QStringLiteral("The server's response could not be parsed.");
    case RequestBodyStreamExhausted: return QStringLiteral("The request body could not be sent again.");
    case AppTransportSecurityRequiresSecureConnection:
        return QStringLiteral("Only secure connections are allowed (plain http is refused).");
    case FileDoesNotExist: return QStringLiteral("The file does not exist.");
    case NoPermissionsToReadFile: return QStringLiteral("The file could not be read.");
    case DataLengthExceedsMaximum: return QStringLiteral("The resource exceeds the maximum size.");
    case SecureConnectionFailed: return QStringLiteral("A secure connection to the server could not be made.");
    case ServerCertificateHasBadDate: return QStringLiteral("The server's certificate has expired.");
    case ServerCertificateUntrusted: return QStringLiteral("The server's certificate is not trusted.");
    case ServerCertificateHasUnknownRoot: return QStringLiteral("The server's certificate has an unknown root.");
    case ServerCertificateNotYetValid: return QStringLiteral("The server's certificate is not yet valid.");
    case CannotCreateFile: return QStringLiteral("The download file could not be created.");
    case CannotWriteToFile: return QStringLiteral("The download file could not be written.");
    // Also reached by Unknown and by enum values without a sentence here, such as CallIsActive and
    // DataNotAllowed.
    default: return QStringLiteral("An unknown network error occurred.");
    }
}

namespace {

// The first error in the list that has a case decides, by list order and not by severity: a host
// name mismatch followed by an expired certificate gives ServerCertificateUntrusted (-1202), the
// reverse order gives ServerCertificateHasBadDate (-1201).
int certificateCode(const QList<QSslError>& sslErrors)
{
    for (const QSslError& error : sslErrors) {
        switch (error.error()) {
        case QSslError::CertificateExpired:
            return UrlError::ServerCertificateHasBadDate;
        case QSslError::CertificateNotYetValid:
            return UrlError::ServerCertificateNotYetValid;
        // A chain whose issuer cannot be found counts as an unknown root, while a self-signed
        // certificate falls in the untrusted group below.
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
            return UrlError::ServerCertificateHasUnknownRoot;
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
        case QSslError::CertificateRejected:
        case QSslError::CertificateRevoked:
        case QSslError::HostNameMismatch:
        case QSslError::InvalidCaCertificate:
        case QSslError::CertificateSignatureFailed:
        case QSslError::UnableToVerifyFirstCertificate:
            return UrlError::ServerCertificateUntrusted;
        default:
            // Leaves only the switch, so the loop goes on to the next error.
            break;
        }
    }
    // Reached with an empty list or when no error had a case: the handshake failed for a reason
    // not tied to a known certificate problem.
    return UrlError::SecureConnectionFailed;
}

} // namespace

// The switch has no default, so a compiler that warns about unhandled enum values can point out
// one that a newer Qt adds. Until it gets a case, such a value falls through to Unknown.
int urlErrorCode(QNetworkReply::NetworkError error, const QList<QSslError>& sslErrors)
{
    using E = QNetworkReply::NetworkError;
    switch (error) {
    // Every UrlError code is negative, so 0 cannot be confused with a failure.
    case E::NoError: return 0;
    case E::ConnectionRefusedError: return UrlError::CannotConnectToHost;
    case E::RemoteHostClosedError: return UrlError::NetworkConnectionLost;
    case E::HostNotFoundError: return UrlError::CannotFindHost;
    case E::TimeoutError: return UrlError::TimedOut;
    // Qt reports an aborted reply this way whatever led to the abort, so code that aborts for
    // another reason has to remember that reason itself.
    case E::OperationCanceledError: return UrlError::Cancelled;
    // With an expired certificate in the list this gives -1201, with an empty list -1200.
    case E::SslHandshakeFailedError: return certificateCode(sslErrors);
    case E::TemporaryNetworkFailureError: return UrlError::NetworkConnectionLost;
    case E::NetworkSessionFailedError: return UrlError::NotConnectedToInternet;
    case E::BackgroundRequestNotAllowedError: return UrlError::NotConnectedToInternet;
    case E::TooManyRedirectsError: return UrlError::HttpTooManyRedirects;
    // Qt raises this when a redirect would lead from https to http.
    case E::InsecureRedirectError: return UrlError::AppTransportSecurityRequiresSecureConnection;
    // Qt's catch-all for socket failures before a connection stands (no route, address in use, ...).
    case E::UnknownNetworkError: return UrlError::CannotConnectToHost;

    // Proxy failures share their codes with direct ones, so the code alone does not tell whether
    // the proxy or the server failed.
    case E::ProxyConnectionRefusedError: return UrlError::CannotConnectToHost;
    case E::ProxyConnectionClosedError: return UrlError::NetworkConnectionLost;
    case E::ProxyNotFoundError: return UrlError::CannotFindHost;
    case E::ProxyTimeoutError: return UrlError::TimedOut;
    case E::ProxyAuthenticationRequiredError: return UrlError::UserAuthenticationRequired;
    case E::UnknownProxyError: return UrlError::CannotConnectToHost;

    case E::AuthenticationRequiredError: return UrlError::UserAuthenticationRequired;
    case E::ContentReSendError: return UrlError::RequestBodyStreamExhausted;
    // Qt derives these from HTTP statuses: a 404 arrives as ContentNotFoundError and becomes
    // -1011, while a 401 has its own code above.
    case E::ContentAccessDenied:
    case E::ContentOperationNotPermittedError:
    case E::ContentNotFoundError:
    case E::ContentConflictError:
    case E::ContentGoneError:
    case E::UnknownContentError:
        return UrlError::BadServerResponse;

    case E::ProtocolUnknownError: return UrlError::UnsupportedUrl;
    case E::ProtocolInvalidOperationError: return UrlError::UnsupportedUrl;
    case E::ProtocolFailure: return UrlError::CannotParseResponse;

    case E::InternalServerError:
    case E::OperationNotImplementedError:
    case E::ServiceUnavailableError:
    case E::UnknownServerError:
        return UrlError::BadServerResponse;
    }
    return UrlError::Unknown;
}

} // namespace wyvra::platform
