#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace wyvra {

// The failure of an account request. Its description is the sentence shown to the user
// (AuthService::networkErrorText decides whether a server's own text may be shown).
class AuthError final : public std::exception {
public:
    enum class Kind { server, badURL, network };

    // The backend refused: `text` is the server's sentence or a fixed one of the request.
    static AuthError server(QString text) { return AuthError(Kind::server, std::move(text)); }
    // The request's address could not be formed.
    static AuthError badURL() { return AuthError(Kind::badURL, {}); }
    // No usable HTTP answer arrived.
    static AuthError network() { return AuthError(Kind::network, {}); }

    Kind kind() const { return m_kind; }
    const QString& text() const { return m_text; } // the server case's text
    QString description() const;
    const char* what() const noexcept override { return "account request failed"; }

private:
    AuthError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    QString m_text;
};

} // namespace wyvra
