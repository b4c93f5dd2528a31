#pragma once

#include <QMap>
#include <QMetaType>
#include <QString>

#include <optional>

namespace wyvra {

// The place in the application that a notification or a link opens. Only sharedSession carries
// the id and only sharedContent and sessionInvite carry the token (the link's word exactly as
// written: not trimmed, not lower-cased, not percent-decoded).
struct PushDestination {
    enum class Kind { sharedSession, sharedContent, sessionInvite, home, assistant, studio, settings, docs, notebook,
                      sketches, stickers, ask, newNote };

    Kind kind = Kind::home;
    qint64 sessionId = 0;
    QString token;

    static PushDestination of(Kind kind) { return {kind, 0, {}}; }
    static PushDestination sharedSession(qint64 id) { return {Kind::sharedSession, id, {}}; }
    static PushDestination sharedContent(const QString& token) { return {Kind::sharedContent, 0, token}; }
    static PushDestination sessionInvite(const QString& token) { return {Kind::sessionInvite, 0, token}; }

    // The destination a link or bare path names by its first path word: a bare path, a "wyvra:"
    // link, or a web link on the web host (platform::Hosts::web(), also with "www."). Pure.
    static std::optional<PushDestination> fromPath(const QString& link);
    // The destination of a notification's payload (only "type", "sessionId", "deepLink" and
    // "route" are read): a shared session when the type is "shared_session" with a positive id,
    // else the deep link's, else the route's. Pure.
    static std::optional<PushDestination> fromPayload(const QMap<QString, QString>& fields);

    friend bool operator==(const PushDestination&, const PushDestination&) = default;
};

} // namespace wyvra

Q_DECLARE_METATYPE(wyvra::PushDestination)
