/*
 * Turns raw stream lines and the outcome of a connection into small values and keeps no state of
 * its own, so the caller must hold the returned back-off and pass it in next time.
 */
#include "Wyvra/sharing/SharedChatEvents.h"

#include <QByteArray>

#include <algorithm>

namespace wyvra::SharedChatEvents {

Signal classify(QByteArrayView line)
{
    if (!line.startsWith("data:"))
        return Signal::none;
    // Spaces and tabs only: the reader has split the lines already.
    QByteArrayView payload = line.sliced(5);
    while (!payload.isEmpty() && (payload.front() == ' ' || payload.front() == '\t'))
        payload = payload.sliced(1);
    while (!payload.isEmpty() && (payload.back() == ' ' || payload.back() == '\t'))
        payload.chop(1);
    if (payload.contains(QByteArrayView("connected")))
        return Signal::connected;
    if (payload.contains(QByteArrayView("afterId")))
        return Signal::newMessages;
    return Signal::none;
}

Reconnect afterConnection(std::chrono::nanoseconds backoff, bool connected)
{
    // A back-off of 40 s doubles to 80 s and is cut to 60 s. The template argument is spelled out
    // because the two operands have different duration types.
    const std::chrono::nanoseconds doubled = std::min<std::chrono::nanoseconds>(backoff * 2, longestBackoff);
    if (connected)
        return {firstBackoff, firstBackoff};
    return {doubled, doubled};
}

} // namespace wyvra::SharedChatEvents
