#pragma once

#include "platform/json/Result.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <utility>

namespace wyvra::json {

// Thrown by a service when a JSON body did not fit the record it expected; the error model's
// "decoding error", which user texts tell apart from transport and server failures.
class DecodingError final : public std::exception {
public:
    explicit DecodingError(QString message)
        : m_message(std::move(message))
        , m_what(m_message.toUtf8())
    {
    }
    explicit DecodingError(const Error& error)
        : DecodingError(error.message)
    {
    }

    // Where and why, e.g. "images[2].createdAt: expected a string, found a number".
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

} // namespace wyvra::json
