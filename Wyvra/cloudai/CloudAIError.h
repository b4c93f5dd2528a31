#pragma once

#include "Wyvra/appgroup/CloudAIProvider.h"
#include "Wyvra/core/UserFacingError.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace wyvra {

// The one error of every cloud AI call: the backend proxy, the user's own provider keys, web
// reading, nearby places, key tests. Its description is the sentence the user reads; what() is the
// developer's text (the case and its values), which usage records and logs carry.
// Errors of the platform (transport, cancellation) that a call does not wrap pass through as they are.
class CloudAIError final : public UserFacingError {
public:
    enum class Kind { noAPIKey, httpError, parseError, networkError, validationFailed, serverMessage, notConfigured };

    static CloudAIError noAPIKey(WyvraDataService::CloudAIProvider provider);
    static CloudAIError httpError(int statusCode, QString body);
    static CloudAIError parseError(QString detail);          // the detail is never shown
    static CloudAIError networkError(std::exception_ptr underlying);
    static CloudAIError validationFailed(QString message);
    static CloudAIError serverMessage(QString text);         // a finished sentence, shown unchanged
    static CloudAIError notConfigured();

    Kind kind() const { return m_kind; }
    // The payloads; each is meaningful for its own case only.
    WyvraDataService::CloudAIProvider provider() const { return m_provider; }
    int statusCode() const { return m_statusCode; }
    // httpError: the body; parseError: the detail; validationFailed: the message; serverMessage: the text.
    const QString& text() const { return m_text; }
    const std::exception_ptr& underlying() const { return m_underlying; }

    std::optional<QString> errorDescription() const override;
    // "httpError(status: 401, body: \"...\")": the case and its values, never translated.
    QString debugDescription() const { return QString::fromUtf8(m_what); }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    explicit CloudAIError(Kind kind);
    void describe(const QString& values);

    Kind m_kind;
    WyvraDataService::CloudAIProvider m_provider = WyvraDataService::CloudAIProvider::gemini;
    int m_statusCode = 0;
    QString m_text;
    std::exception_ptr m_underlying;
    QByteArray m_what;
};

} // namespace wyvra
