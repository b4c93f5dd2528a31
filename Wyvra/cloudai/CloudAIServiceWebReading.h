#pragma once

#include "Wyvra/cloudai/CloudAIRecords.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Reading a page the user linked: whether it is allowed, the first link of a message, a short site
// name for the status line, and the page text the backend prepares.
namespace wyvra::CloudAIService {

// Off while the user's switch is on or no session token is stored.
bool isWebReadingEnabled();
// The first http or https link of the text (bare "www." addresses count, as http), or nothing.
std::optional<QString> firstLinkInText(const QString& text);
// The link's host without a leading "www.", or "page".
QString siteName(const QString& link);

inline constexpr auto readUrlPath = "/api/v1/ai/read-url";

// POST of the link to the backend, which reads the page. The query (clipped to 2000 characters)
// is sent only when not empty. Throws CloudAIError (notConfigured, httpError for a status outside
// 200 to 299, parseError for an answer beyond 4 MiB), json::DecodingError for an answer without
// every field, and transport errors unchanged.
QCoro::Task<WebReadResult> readWebPage(QString link, std::optional<QString> query, bool followLinks);

} // namespace wyvra::CloudAIService
