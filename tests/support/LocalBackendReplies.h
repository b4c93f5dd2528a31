/*
 * Builds the replies that route handlers return and the time text they store. The JSON helpers all
 * end in localJson, so errors and plain confirmations share one compact format and content type.
 * Streams differ: they fill the response's chunks and interval and leave its body alone.
 */
#pragma once

// The answers the local backend's routes build, shared by its source files.

#include "tests/support/FakeBackend.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

namespace wyvra::testing {

inline constexpr int localStreamIntervalMs = 40; // a pace at which the pieces can be seen arriving

// An array is written as an array; any other value goes through toObject(), so a bare string or
// number comes out as an empty object.
inline FakeBackend::Response localJson(int status, const QJsonValue& body)
{
    FakeBackend::Response response;
    response.status = status;
    response.body = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                   : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    response.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    return response;
}

// The status appears both on the response and inside the body. The code is added only when given,
// for callers that tell apart errors of one status.
inline FakeBackend::Response localMessage(int status, const QString& text, const QString& code = {})
{
    QJsonObject body{{QStringLiteral("message"), text}, {QStringLiteral("statusCode"), status}};
    if (!code.isEmpty())
        body.insert(QStringLiteral("code"), code);
    return localJson(status, body);
}

inline FakeBackend::Response localUnauthorised()
{
    return localMessage(401, QStringLiteral("Unauthorized"));
}

inline FakeBackend::Response localOk()
{
    return localJson(200, QJsonObject{{QStringLiteral("ok"), true}});
}

inline FakeBackend::Response localStream(const QList<QByteArray>& events)
{
    FakeBackend::Response response;
    response.headers.append({QByteArray("Content-Type"), QByteArray("text/event-stream")});
    for (const QByteArray& event : events)
        response.chunks.append(event);
    response.interval = std::chrono::milliseconds(localStreamIntervalMs);
    return response;
}

// UTC with milliseconds in a fixed width, so two of these texts compare in order of time.
inline QString localNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// The claims of an unsigned token, without checking anything.
inline QJsonObject localClaims(const QString& token)
{
    // Header, payload and signature; any other number of parts gives no claims. A payload that is
    // not a JSON object gives an empty object too.
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3)
        return {};
    const QByteArray payload = QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
    return QJsonDocument::fromJson(payload).object();
}

} // namespace wyvra::testing
