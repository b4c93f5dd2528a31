#pragma once

#include <QString>

// Whether a server's message may be shown as it stands. It belongs to cloud AI's error texts and
// sits here because FriendlyError reads the backend's bodies with the same rule.
namespace wyvra::CloudAIService {

// True when the text reads as a sentence for a person: 8 to 400 characters, beginning with an
// upper-case or caseless letter, ending in ".", "!", "?", "…" or "।", with a space and without
// "{" or "<". The caller trims first. Pure, any thread.
bool presentableServerMessage(const QString& text);

} // namespace wyvra::CloudAIService
