#pragma once

#include <QByteArrayView>

#include <chrono>

namespace wyvra::SharedChatEvents {

// What one line of a shared chat's event stream says. The stream is only a doorbell: its payloads
// are not parsed, a "data:" line whose payload mentions "connected" says the stream is up, and
// otherwise one that mentions "afterId" says there are new messages. Everything else (event names,
// ids, comments, blank lines, other payloads) says nothing.
enum class Signal { none, connected, newMessages };
Signal classify(QByteArrayView line);

// The reconnect back-off: the first wait is 2 s; each failed connection doubles it up to 60 s,
// and a connection that was up starts it over.
inline constexpr std::chrono::seconds firstBackoff{2};
inline constexpr std::chrono::seconds longestBackoff{60};

struct Reconnect {
    std::chrono::nanoseconds delay;   // before the random factor
    std::chrono::nanoseconds backoff; // for the connection after that
};
Reconnect afterConnection(std::chrono::nanoseconds backoff, bool connected);

} // namespace wyvra::SharedChatEvents
