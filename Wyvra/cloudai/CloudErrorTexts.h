#pragma once

#include <QString>

#include <optional>

// The one sentence a user reads for a failed HTTP exchange of cloud AI: the backend's own error
// bodies first, then keyword rules for what outside providers send. Pure functions, any thread.
namespace wyvra::CloudAIService {

// True when the text reads as a sentence for a person: 8 to 400 characters, beginning with an
// upper-case or caseless letter, ending in ".", "!", "?", "…" or "।", with a space and without
// "{" or "<". The caller trims first.
bool presentableServerMessage(const QString& text);

// The sentence for a body in the backend's error shape (integer "statusCode", string "path");
// nothing for any other body.
std::optional<QString> backendErrorText(int statusCode, const QString& body);

// The sentence for CloudAIError::httpError; never empty.
QString friendlyProviderError(int statusCode, const QString& body);

} // namespace wyvra::CloudAIService
