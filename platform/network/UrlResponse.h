#pragma once

#include "platform/network/HttpHeaders.h"

#include <QString>
#include <QUrl>

namespace wyvra::platform {

// The head of an HTTP answer. Any status is a response; callers read the status themselves.
struct UrlResponse {
    int statusCode = 0;
    HttpHeaders headers;       // case-insensitive lookup
    QUrl url;                  // after redirects
    QString mimeType;          // from Content-Type, lower case, without parameters; empty when absent
    QString textEncodingName;  // the Content-Type charset, lower case; empty when absent
    qint64 expectedContentLength = -1;  // Content-Length, or -1

    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
    std::optional<QByteArray> header(QByteArrayView name) const { return headers.value(name); }
};

} // namespace wyvra::platform
