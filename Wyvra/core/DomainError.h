#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <utility>

namespace wyvra {

// A failure known only by an error domain and a code, with an optional localized description:
// errors that come from a framework-like layer without a type of their own ("ImageGen" errors of
// the image pipeline, URL errors relayed as domain and code).
class DomainError final : public std::exception {
public:
    DomainError(QString domain, int code, QString localizedDescription = {})
        : m_domain(std::move(domain))
        , m_code(code)
        , m_localizedDescription(std::move(localizedDescription))
        , m_what((m_domain + QStringLiteral(" error ") + QString::number(m_code)).toUtf8())
    {
    }

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    // Shown to the user only for the domains FriendlyError passes through.
    const QString& localizedDescription() const { return m_localizedDescription; }

    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_domain;
    int m_code = 0;
    QString m_localizedDescription;
    QByteArray m_what;
};

} // namespace wyvra
