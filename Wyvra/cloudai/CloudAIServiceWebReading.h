#pragma once

#include <QString>

#include <optional>

// Reading a page the user linked: whether it is allowed, the first link of a message and a short
// site name for the status line.
namespace wyvra::CloudAIService {

// Off while the user's switch is on or no session token is stored.
bool isWebReadingEnabled();
// The first http or https link of the text (bare "www." addresses count, as http), or nothing.
std::optional<QString> firstLinkInText(const QString& text);
// The link's host without a leading "www.", or "page".
QString siteName(const QString& link);

} // namespace wyvra::CloudAIService
