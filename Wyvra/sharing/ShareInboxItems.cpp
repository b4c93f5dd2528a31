/*
 * Reads, tidies and converts the folders that shares leave behind. A folder's name gives a time
 * and an id, the manifest inside gives the record, and an item is listed as pending only when both
 * agree on the id. Sweeping, listing and pruning walk the same directory listing and pass each
 * name through the same parser. The text half stands apart: a file becomes bounded plain text, and
 * shared text, link and attachments are joined into a note's title and content. Nothing is
 * remembered between calls; the folder on disk is the only record.
 */
#include "Wyvra/sharing/ShareInbox.h"
#include "Wyvra/sharing/ShareInboxItem.h"
#include "Wyvra/sharing/PdfText.h"

#include "platform/json/Json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::ShareInbox {

namespace {

constexpr auto manifestName = "manifest.json";
constexpr qint64 manifestByteLimit = 1024 * 1024;
constexpr qint64 textByteLimit = 262'144;
constexpr int pdfPageLimit = 30;
// A PDF is read where it lies, page by page; this only keeps a damaged giant from being scanned whole.
constexpr qint64 pdfByteLimit = 64 * 1024 * 1024;
// Counted in grapheme clusters, not UTF-16 units: an emoji built from several code points counts
// once.
constexpr int textCharacterLimit = 20'000;
constexpr int titleLimit = 60;

QString inboxText(const char* text)
{
    return QCoreApplication::translate("ShareInbox", text);
}

// Hidden and system entries are included so that dot files and broken links reach the sweep too.
// The order is arbitrary; callers that need one sort for themselves.
QStringList entries(const QString& inbox)
{
    return QDir(inbox).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

// Grapheme cluster boundaries of `text`, so that limits never split a character.
QList<qsizetype> clusterEnds(const QString& text)
{
    // Each value is the offset just past a cluster, so the list's size is the number of
    // characters: "e" with a combining accent, then "x", gives 2 and 3.
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1)
        ends.append(finder.position());
    return ends;
}

// The first `count` characters and "…" when the text has more than `limit` characters.
QString shortened(const QString& text, int limit, int count)
{
    // `count` must lie between 1 and `limit`, or the index below falls outside the list. With 60
    // and 57, a text of 60 characters stays whole and one of 61 becomes 57 plus the ellipsis.
    const QList<qsizetype> ends = clusterEnds(text);
    if (ends.size() <= limit)
        return text;
    return text.left(ends.at(count - 1)) + u"\u2026"_s;
}

QString trimmed(const std::optional<QString>& text)
{
    return text ? text->trimmed() : QString();
}

} // namespace

// A folder is removed with what is in it; a link, never followed, is removed itself.
void removeItem(const QString& path)
{
    // isDir() follows links, so without the second test a link to a folder would have its target's
    // content deleted.
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

std::optional<std::pair<qint64, QUuid>> parseEntryName(const QString& name)
{
    static const QRegularExpression form(
        u"^\\+?([0-9]+)-([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})$"_s);
    const QRegularExpressionMatch match = form.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    // Digits beyond the signed 64-bit range pass the pattern but fail here; the sweep then removes
    // the entry as unparseable.
    bool ok = false;
    const qint64 seconds = match.captured(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return std::pair{seconds, QUuid::fromString(match.captured(2))};
}

bool isSafeFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && name != u"."_s && name != u".."_s;
}

std::optional<ShareInboxItem> decodeManifest(const QByteArray& bytes)
{
    // A null id or an invalid date is refused even when the JSON decodes, since items are matched
    // by id and ordered by date.
    json::DecodeResult<ShareInboxItem> read = json::decode<ShareInboxItem>(bytes);
    if (!read || read->id.isNull() || !read->createdAt.isValid())
        return std::nullopt;
    return std::move(read).value();
}

std::optional<ShareInboxItem> readManifest(const QString& itemFolder)
{
    // Only a regular file of the folder itself: a link could make the import read anything.
    const QString path = QDir(itemFolder).filePath(QString::fromLatin1(manifestName));
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() > manifestByteLimit)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Capped again, because the file may have grown since its size was looked up.
    return decodeManifest(file.read(manifestByteLimit + 1));
}

void sweep(const QDateTime& now, const std::optional<QString>& inbox)
{
    if (!inbox || !QFileInfo(*inbox).isDir())
        return;
    struct Candidate {
        qint64 time;
        QString name;
    };
    QList<Candidate> candidates;
    const QDir folder(*inbox);
    const qint64 nowSeconds = now.toSecsSinceEpoch();
    for (const QString& name : entries(*inbox)) {
        const QString path = folder.filePath(name);
        const auto parsed = parseEntryName(name);
        if (!parsed) {
            removeItem(path);
            continue;
        }
        const qint64 age = nowSeconds - parsed->first;
        const QFileInfo manifest(QDir(path).filePath(QString::fromLatin1(manifestName)));
        // exists() follows links and is false for a dangling one; counting the link itself gives
        // such a folder the week's limit instead of the hour's.
        const bool hasManifest = manifest.exists() || manifest.isSymLink();
        if (hasManifest) {
            // A readable note skips both the age limit and the limit of ten. A note whose manifest
            // can't be read is treated like any other item.
            const std::optional<ShareInboxItem> item = readManifest(path);
            if (item && item->action == ShareInboxItem::Action::note)
                continue;
        }
        // A folder without a manifest may still be being written, hence the hour's grace: at 3,600
        // seconds it stays, at 3,601 it goes.
        if (age > 604'800 || (!hasManifest && age > 3'600)) {
            removeItem(path);
            continue;
        }
        if (hasManifest)
            candidates.append({parsed->first, name});
    }
    if (candidates.size() <= 10)
        return;
    // Oldest first by the time in the folder's name, not by the manifest's createdAt. With 13
    // candidates the loop removes indexes 0 to 2.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.time < b.time; });
    for (qsizetype i = 0; i < candidates.size() - 10; ++i)
        removeItem(folder.filePath(candidates.at(i).name));
}

QList<std::pair<ShareInboxItem, QString>> pendingItems(const std::optional<QString>& inbox)
{
    QList<std::pair<ShareInboxItem, QString>> items;
    if (!inbox || !QFileInfo(*inbox).isDir())
        return items;
    const QDir folder(*inbox);
    for (const QString& name : entries(*inbox)) {
        const auto parsed = parseEntryName(name);
        if (!parsed)
            continue;
        const QString path = folder.filePath(name);
        // readManifest only tests the manifest for being a link, so a linked folder has to be
        // refused here.
        if (QFileInfo(path).isSymLink())
            continue;
        std::optional<ShareInboxItem> item = readManifest(path);
        // pruneFiles finds folders by the id in their name, so an item listed under a different id
        // could not be pruned by its own.
        if (!item || item->id != parsed->second)
            continue;
        items.append({std::move(*item), path});
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first.createdAt < b.first.createdAt; });
    return items;
}

void pruneFiles(const QUuid& id, const std::optional<QString>& inbox)
{
    if (!inbox || !QFileInfo(*inbox).isDir())
        return;
    const QDir folder(*inbox);
    // The name alone decides, so folders with a damaged manifest go as well.
    for (const QString& name : entries(*inbox)) {
        const auto parsed = parseEntryName(name);
        if (parsed && parsed->second == id)
            removeItem(folder.filePath(name));
    }
}

std::pair<QString, QString> noteText(const std::optional<QString>& text, const std::optional<QString>& link,
                                     const QList<NoteAttachment>& attachments)
{
    const QString body = trimmed(text);
    QStringList paragraphs;
    if (!body.isEmpty())
        paragraphs.append(body);
    if (link && !link->isEmpty() && !body.contains(*link))
        paragraphs.append(*link);
    for (const NoteAttachment& attachment : attachments) {
        const QString fileText = trimmed(attachment.text);
        if (!fileText.isEmpty())
            paragraphs.append(inboxText("From ") + attachment.displayName + u":\n"_s + fileText);
        else
            paragraphs.append((attachment.isImage ? inboxText("Shared photo") : inboxText("Shared file")) + u": "_s
                              + attachment.displayName);
    }
    const QString content = paragraphs.join(u"\n\n"_s);

    static const QRegularExpression lineBreaks(u"[\\n\\r\\x{2028}\\x{2029}\\x{0B}\\x{0C}\\x{85}]"_s);
    const QStringList lines = body.split(lineBreaks, Qt::SkipEmptyParts);
    // The first source that has something wins: the text's first line, the link's host, the first
    // attachment's name, then a fixed title. A link without a host falls through to the
    // attachments.
    QString title;
    if (!lines.isEmpty()) {
        title = shortened(lines.first(), titleLimit, titleLimit - 3);
    } else if (const QUrl url(link.value_or(QString())); link && url.isValid() && !url.host().isEmpty()) {
        title = url.host();
    } else if (!attachments.isEmpty()) {
        title = attachments.first().displayName;
    } else {
        title = inboxText("Shared note");
    }
    return {title, content};
}

std::optional<QString> extractText(const QString& path, const QString& mimeType)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    static const QStringList textExtensions{u"txt"_s, u"md"_s, u"markdown"_s, u"csv"_s};
    QString text;
    if (mimeType == u"application/pdf"_s || extension == u"pdf"_s) {
        const PdfText::Result pdf = PdfText::read(path, pdfPageLimit, pdfByteLimit, [](const QString& read) {
            // A cluster takes at least one UTF-16 unit, so the cheap size test spares short texts
            // the full cluster count after each page.
            return read.size() >= textCharacterLimit && clusterEnds(read).size() >= textCharacterLimit;
        });
        if (pdf.outcome != PdfText::Outcome::read)
            return std::nullopt;
        text = pdf.text.trimmed();
    } else {
        if (!mimeType.startsWith(u"text/"_s) && !textExtensions.contains(extension))
            return std::nullopt;
        // A regular file only: a FIFO would block the import, a link could point anywhere.
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile())
            return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray bytes = file.read(textByteLimit);
        file.close();
        text = QString::fromUtf8(bytes).trimmed();
    }
    if (text.isEmpty())
        return std::nullopt;
    return shortened(text, textCharacterLimit, textCharacterLimit);
}

} // namespace wyvra::ShareInbox
