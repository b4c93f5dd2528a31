/*
 * Creates the cloud AI errors and their two texts. Each factory sets the kind, stores the payload
 * that kind uses, and calls describe(), which prepares the developer text once so that the
 * noexcept what() only returns a pointer to stored bytes. errorDescription() chooses the user's
 * sentence separately, when asked.
 */
#include "Wyvra/cloudai/CloudAIError.h"

#include "Wyvra/cloudai/CloudErrorTexts.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("CloudAIError", text);
}

QString quoted(const QString& text)
{
    QString escaped = text;
    // Backslashes are doubled first; the other way round, those added before quotes would be
    // doubled too. The text a"b becomes "a\"b".
    escaped.replace(u'\\', u"\\\\"_s).replace(u'"', u"\\\""_s);
    return u'"' + escaped + u'"';
}

QString underlyingDescription(const std::exception_ptr& error)
{
    // Rethrowing a null pointer is undefined, so it is answered before the try.
    if (!error)
        return u"nil"_s;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"unknown"_s;
    }
}

} // namespace

CloudAIError::CloudAIError(Kind kind)
    : m_kind(kind)
{
}

void CloudAIError::describe(const QString& values)
{
    // Indexed by the enum's value, so the names must keep the order of Kind, and a new kind needs
    // its name at the same position.
    static constexpr const char* names[] = {"noAPIKey", "httpError", "parseError", "networkError",
                                            "validationFailed", "serverMessage", "notConfigured"};
    QString text = QString::fromLatin1(names[static_cast<int>(m_kind)]);
    // Only an empty string omits the parentheses, as for notConfigured. An empty message still
    // shows, because quoted() turns it into two quote marks.
    if (!values.isEmpty())
        text += u'(' + values + u')';
    m_what = text.toUtf8();
}

CloudAIError CloudAIError::noAPIKey(WyvraDataService::CloudAIProvider provider)
{
    CloudAIError error(Kind::noAPIKey);
    error.m_provider = provider;
    error.describe(WyvraDataService::rawValue(provider));
    return error;
}

CloudAIError CloudAIError::httpError(int statusCode, QString body)
{
    CloudAIError error(Kind::httpError);
    error.m_statusCode = statusCode;
    error.m_text = std::move(body);
    // The body is filled in last, so a "%1" inside it is not taken for a placeholder by a later
    // arg(). It is read from the member because the parameter has been moved from.
    error.describe(u"status: %1, body: %2"_s.arg(statusCode).arg(quoted(error.m_text)));
    return error;
}

CloudAIError CloudAIError::parseError(QString detail)
{
    CloudAIError error(Kind::parseError);
    error.m_text = std::move(detail);
    error.describe(quoted(error.m_text));
    return error;
}

CloudAIError CloudAIError::networkError(std::exception_ptr underlying)
{
    CloudAIError error(Kind::networkError);
    error.m_underlying = std::move(underlying);
    error.describe(underlyingDescription(error.m_underlying));
    return error;
}

CloudAIError CloudAIError::validationFailed(QString message)
{
    CloudAIError error(Kind::validationFailed);
    error.m_text = std::move(message);
    error.describe(quoted(error.m_text));
    return error;
}

CloudAIError CloudAIError::serverMessage(QString text)
{
    CloudAIError error(Kind::serverMessage);
    error.m_text = std::move(text);
    error.describe(quoted(error.m_text));
    return error;
}

CloudAIError CloudAIError::notConfigured()
{
    CloudAIError error(Kind::notConfigured);
    error.describe({});
    return error;
}

std::optional<QString> CloudAIError::errorDescription() const
{
    switch (m_kind) {
    case Kind::noAPIKey:
        return tr("No API key for %1. Add it in Settings → Cloud AI.").arg(WyvraDataService::displayName(m_provider));
    case Kind::httpError:
        return CloudAIService::friendlyProviderError(m_statusCode, m_text);
    case Kind::parseError:
        // The stored detail stays out of this sentence and appears only in what(); the same goes
        // for the underlying error of networkError.
        return tr("Couldn't read the response from the AI provider.");
    case Kind::networkError:
        return tr("Network problem. Check your connection and try again.");
    case Kind::validationFailed:
        return tr("Key validation failed: %1").arg(m_text);
    case Kind::serverMessage:
        return m_text;
    case Kind::notConfigured:
        return tr("Cloud AI not configured. Add your API key in Settings → Cloud AI.");
    }
    // Reached only if m_kind holds a value outside the enum.
    return std::nullopt;
}

} // namespace wyvra
