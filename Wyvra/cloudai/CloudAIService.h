#pragma once

#include <QString>

namespace wyvra {

// Requests to the backend AI proxy and to outside providers. For now only the test whether a
// server's message is fit to show.
class CloudAIService final {
public:
    // True when the text reads as a sentence for a person: 8 to 400 characters, beginning with an
    // upper-case or caseless letter, ending in ".", "!", "?", "…" or "।", with a space and without
    // "{" or "<". Any thread.
    static bool presentableServerMessage(const QString& text);
};

} // namespace wyvra
