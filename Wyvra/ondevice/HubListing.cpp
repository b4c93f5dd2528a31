/*
 * Turns a repository's JSON tree listing into the list of files to download, with a size and one
 * hash to check each by. The decoded entries pass a name filter first; an entry that passes it
 * must carry usable values, or the whole listing is refused with a HubError. No state is kept
 * between calls, so the outcome rests on the arguments alone.
 */
#include "Wyvra/ondevice/HubClient.h"

#include "platform/json/Json.h"

#include <QRegularExpression>
#include <QSet>

#include <optional>

// What the hub's file listing may bring in: the names and hashes the client accepts. Apart from the
// client's transfers, so the listing can be read (and fuzzed) without a network.
namespace wyvra {

using namespace Qt::StringLiterals;

namespace {

struct HubLfsInfo {
    QString oid;
    std::optional<qint64> size;
    static constexpr auto jsonFields = std::tuple{json::field("oid", &HubLfsInfo::oid),
                                                  json::field("size", &HubLfsInfo::size)};
};

struct HubTreeEntry {
    QString type;
    QString path;
    // Optional, so that filesOfListing can tell an absent value from a given one and complain only
    // about entries it would keep.
    std::optional<QString> oid;
    std::optional<qint64> size;
    std::optional<HubLfsInfo> lfs;
    static constexpr auto jsonFields = std::tuple{
        json::field("type", &HubTreeEntry::type), json::field("path", &HubTreeEntry::path),
        json::field("oid", &HubTreeEntry::oid), json::field("size", &HubTreeEntry::size),
        json::field("lfs", &HubTreeEntry::lfs)};
};

bool isHex(const QString& text, qsizetype length)
{
    // Anchored at both ends: "$" alone would also match before a final newline.
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(u"[0-9a-fA-F]*"_s));
    return text.size() == length && hex.match(text).hasMatch();
}

} // namespace

// m_what is built from the member because the parameter has been moved from by then; this needs
// m_message to be declared before m_what.
HubError::HubError(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_what(m_message.toUtf8())
{
}

bool HubClient::isAcceptedName(const QString& name)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(u"[A-Za-z0-9_][A-Za-z0-9._-]*\\.(safetensors|json|jinja)"_s));
    // The pattern lets dots repeat: "a..json" matches it and is refused by the second test alone.
    return pattern.match(name).hasMatch() && !name.contains(u"..");
}

QList<HubFile> HubClient::filesOfListing(const QByteArray& listing, const QString& repository)
{
    auto entries = json::decode<QList<HubTreeEntry>>(listing);
    if (!entries)
        throw HubError(HubError::Kind::listing, u"unreadable file listing of %1: %2"_s.arg(repository, entries.error()));

    QList<HubFile> files;
    QSet<QString> seen;
    for (const HubTreeEntry& entry : *entries) {
        if (entry.type != u"file" || !isAcceptedName(entry.path))
            continue; // folders, files in folders and other kinds are never fetched
        HubFile file;
        file.name = entry.path;
        // A size of -1 marks any flaw found below, so one check refuses a missing size, a bad hash
        // and two sizes that disagree. Zero is a valid size.
        file.size = entry.size.value_or(-1);
        if (entry.lfs) {
            file.sha256 = entry.lfs->oid.toLatin1().toLower();
            if (!isHex(entry.lfs->oid, 64) || (entry.lfs->size && *entry.lfs->size != file.size))
                file.size = -1;
        } else {
            file.blobId = entry.oid.value_or(QString()).toLatin1().toLower();
            if (!isHex(entry.oid.value_or(QString()), 40))
                file.size = -1;
        }
        // A repeated name refuses the listing too, since both entries would claim the same local
        // file.
        if (file.size < 0 || seen.contains(file.name))
            throw HubError(HubError::Kind::listing, u"the listing of %1 gives no usable size or hash for %2"_s
                                                        .arg(repository, file.name));
        seen.insert(file.name);
        files << file;
    }
    if (files.isEmpty())
        throw HubError(HubError::Kind::listing, u"%1 lists no model files"_s.arg(repository));
    return files;
}

} // namespace wyvra
