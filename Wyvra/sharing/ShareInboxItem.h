#pragma once

#include "platform/json/EnumNames.h"
#include "platform/json/Field.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <tuple>
#include <utility>

namespace wyvra {

// One item the share extension left in the inbox, as its folder's manifest.json describes it.
struct ShareInboxItem {
    enum class Action { ask, note };
    friend constexpr auto jsonNames(Action)
    {
        return json::enumNames<Action>({{Action::ask, "ask"}, {Action::note, "note"}});
    }

    struct File {
        enum class Kind { image, document };
        friend constexpr auto jsonNames(Kind)
        {
            return json::enumNames<Kind>({{Kind::image, "image"}, {Kind::document, "document"}});
        }
        QString fileName;
        QString displayName;
        Kind kind = Kind::document;
        QString mimeType;
        qint64 byteCount = 0;
        bool operator==(const File&) const = default;
        static constexpr auto jsonFields =
            std::tuple{json::field("fileName", &File::fileName), json::field("displayName", &File::displayName),
                       json::field("kind", &File::kind), json::field("mimeType", &File::mimeType),
                       json::field("byteCount", &File::byteCount)};
    };

    QUuid id;
    QDateTime createdAt;
    std::optional<QString> userId;
    Action action = Action::note;
    std::optional<QString> text;
    std::optional<QString> url;
    QList<File> files;
    bool operator==(const ShareInboxItem&) const = default;
    static constexpr auto jsonFields = std::tuple{
        json::field("id", &ShareInboxItem::id),
        json::field("createdAt", &ShareInboxItem::createdAt, json::secondsSince1970),
        json::field("userId", &ShareInboxItem::userId),
        json::field("action", &ShareInboxItem::action),
        json::field("text", &ShareInboxItem::text),
        json::field("url", &ShareInboxItem::url),
        json::field("files", &ShareInboxItem::files)};
};

namespace ShareInbox {

// The parts of an item folder's name "<seconds since 1970>-<UUID>"; nothing for any other name.
std::optional<std::pair<qint64, QUuid>> parseEntryName(const QString& name);
// The manifest's record; nothing when it is not a regular file of sensible size, not JSON, lacks a
// required key or names an action, kind or id outside the format.
std::optional<ShareInboxItem> readManifest(const QString& itemFolder);
std::optional<ShareInboxItem> decodeManifest(const QByteArray& bytes);
// Not empty, no "/", neither "." nor "..".
bool isSafeFileName(const QString& name);

// Removes unparseable entries, unfinished folders older than an hour, anything but readable notes
// older than a week, and all but the 10 newest other items. Errors are ignored.
void sweep(const QDateTime& now, const std::optional<QString>& inbox);
// Readable items whose manifest id matches their folder's name, oldest createdAt first.
QList<std::pair<ShareInboxItem, QString>> pendingItems(const std::optional<QString>& inbox);
// Removes every folder of the item, whatever its time.
void pruneFiles(const QUuid& id, const std::optional<QString>& inbox);

struct NoteAttachment {
    QString displayName;
    bool isImage = false;
    std::optional<QString> text;
};
// The title and plain-text content of a note made from shared text, link and files.
std::pair<QString, QString> noteText(const std::optional<QString>& text, const std::optional<QString>& link,
                                     const QList<NoteAttachment>& attachments);
// The readable text of a shared text file (at most 256 KiB read) or PDF (its first 30 pages, read
// until 20,000 characters), at most 20,000 characters kept; nothing for other files, links, FIFOs,
// damaged or locked PDFs, and PDFs where this installation has no PDF reader.
std::optional<QString> extractText(const QString& path, const QString& mimeType);

} // namespace ShareInbox

} // namespace wyvra
