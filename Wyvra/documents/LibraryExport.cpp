/*
 * Turns a stored library entry into PDF or PNG bytes, saves them under the exports folder and
 * hands the path, or the reason there is none, to the presenter. A menu click reaches
 * runMenuAction, which loads the whole entry and lets exportEntry choose the sketch, notebook or
 * document branch. Each branch renders in memory first, then passes through write, which builds
 * the file name, and writeExport, which prunes old exports before saving. Failures travel back as
 * values in an Outcome and become text only through message.
 */
#include "Wyvra/documents/LibraryExport.h"

#include "Wyvra/documents/DocumentDatabase.h"

#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "Wyvra/ink/Drawing.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "platform/folders/Folders.h"
#include "platform/text/Characters.h"
#include "platform/time/Clock.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSaveFile>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace wyvra::LibraryExport {

namespace {

constexpr qint64 exportLifetimeSeconds = 3600;

// Free functions have no QObject::tr, so this fixes the translation context by hand. Translations
// are looked up under "LibraryExport"; another context name here would leave them unfound.
QString tr(const char* text)
{
    return QCoreApplication::translate("LibraryExport", text);
}

// Takes a whole code point, so callers must split text as UTF-32 rather than test UTF-16 units.
bool isForbidden(char32_t c)
{
    switch (c) {
    case u'/': case u'\\': case u':': case u'*': case u'?': case u'"': case u'<': case u'>': case u'|':
    case 0x200E: case 0x200F: case 0x2028: case 0x2029: case 0x0085:
        return true;
    default:
        break;
    }
    // Control characters, then the bidirectional embeddings, overrides and isolates, which could
    // make a name display in a different order from the one stored.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// When a folder was made: its birth time where the file system keeps one, else its last change.
QDateTime madeAt(const QFileInfo& info)
{
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

// Looks at the folder's direct children only. A folder that does not exist yet lists nothing, so
// the first export passes straight through, and an entry that cannot be removed is simply tried
// again at the next export.
void pruneExports(const QString& folder)
{
    const QDateTime cutoff = platform::Clock::now().addSecs(-exportLifetimeSeconds);
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // With a prune at 13:00:00 the cutoff is 12:00:00: an export made exactly then stays, one
        // made a second earlier goes. An entry without a valid time counts as expired.
        const QDateTime made = madeAt(entry);
        if (made.isValid() && made >= cutoff)
            continue;
        // isDir() follows links, so a link to a folder must take the other branch: QFile::remove
        // deletes the link itself, while a recursive removal would empty the folder it points to.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

std::optional<QString> write(const QByteArray& data, const QString& title, const QString& extension)
{
    return writeExport(data, fileName(title, extension));
}

Outcome written(const std::optional<QString>& file)
{
    if (!file)
        return {QString(), Failure::writeFailed};
    return {*file, std::nullopt};
}

// Prefers the stored rich text; when there is none, or it does not decode, the plain content is
// exported in the label colour instead of failing.
AttributedText storedBody(const DocumentEntry& entry)
{
    if (entry.contentRTF)
        if (auto rich = RtfCodec::fromBase64(*entry.contentRTF))
            return *rich;
    TextAttributes plain;
    plain.foreground = RichColor::label();
    return AttributedText(entry.content, plain);
}

Outcome exportSketch(const DocumentEntry& entry, bool image)
{
    const std::optional<Drawing> drawing = Drawing::fromBase64(entry.sketchInk);
    if (!drawing || drawing->strokeCount() == 0)
        return {QString(), Failure::nothingToExport};
    if (image) {
        const QImage picture = renderDrawing(*drawing);
        QByteArray png;
        // Encoding into memory finds an image that cannot be drawn or saved before any folder or
        // file is made.
        QBuffer buffer(&png);
        if (picture.isNull() || !buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
            return {QString(), Failure::nothingToExport};
        return written(write(png, entry.title, u"png"_s));
    }
    const auto pdf = drawingPDF(*drawing, entry.title);
    if (!pdf)
        return {QString(), Failure::nothingToExport};
    return written(write(*pdf, entry.title, u"pdf"_s));
}

Outcome exportNotebook(const DocumentEntry& entry, bool image)
{
    const NotePage::Decoded decoded = NotePage::decodePages(entry.pages);
    // Stops here so that pages which cannot be decoded are reported, not exported as if the
    // notebook held only its plain fields.
    if (std::holds_alternative<NotePage::Unreadable>(decoded))
        return {QString(), Failure::unreadable};
    QList<NotePage> pages;
    if (const auto* list = std::get_if<QList<NotePage>>(&decoded)) {
        pages = *list;
    } else {
        // A notebook of the single-page form keeps its page in the entry's own fields.
        NotePage single;
        // A missing paper style and an unknown raw value both end as clean paper.
        single.paperStyle = entry.paperStyle ? paperStyleFromRawValue(*entry.paperStyle).value_or(PaperStyle::clean)
                                             : PaperStyle::clean;
        single.textRTF = entry.contentRTF;
        single.text = entry.content;
        pages.append(single);
    }
    return image ? exportNotebookPNG(entry.title, pages) : exportNotebookPDF(entry.title, pages);
}

} // namespace

QString message(Failure failure)
{
    // Without a default label, compilers can warn when a new Failure has no text; the return below
    // the switch covers values outside the enum.
    switch (failure) {
    case Failure::nothingToExport:
        return tr("There's nothing to export yet.");
    case Failure::unreadable:
        return tr("This notebook's pages couldn't be opened, so it can't be exported.");
    case Failure::writeFailed:
        return tr("Couldn't create the file. Please try again.");
    }
    return {};
}

// The title "..a/b: c" with "pdf" becomes "..a b  c", then "..a b c" once white space is
// collapsed, then "a b c", and the result is "a b c.pdf".
QString fileName(const QString& title, const QString& extension)
{
    QString spaced;
    spaced.reserve(title.size());
    for (const char32_t c : title.toUcs4()) {
        if (isForbidden(c))
            spaced += u' ';
        else
            spaced += QString::fromUcs4(&c, 1);
    }
    QString name = spaced.simplified();
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    name = platform::leadingCharacters(name, 80);
    // Trimming comes after the cut because the cut can leave a space or dot at the end, and
    // removing leading dots can bare a space: ". .a" is " .a" by now and ends as "a".
    qsizetype start = 0, end = name.size();
    while (start < end && (name[start].isSpace() || name[start] == u'.'))
        ++start;
    while (end > start && (name[end - 1].isSpace() || name[end - 1] == u'.'))
        --end;
    name = name.mid(start, end - start);
    // A title such as "..." has nothing left here. The extension is added afterwards, so it does
    // not count towards the 80 characters.
    if (name.isEmpty())
        name = u"Untitled"_s;
    return name + u'.' + extension;
}

QString exportsFolder()
{
    return platform::Folders::caches().value_or(QDir::tempPath()) + u"/Exports"_s;
}

std::optional<QString> writeExport(const QByteArray& data, const QString& name)
{
    const QString root = exportsFolder();
    pruneExports(root);
    // A new folder per export lets two items with the same title keep the same file name without
    // overwriting each other.
    const QString folder = root + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QDir().mkpath(folder))
        return std::nullopt;
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = folder + u'/' + name;
    // QSaveFile writes to a temporary file and renames it on commit, so a short write or failed
    // commit leaves no partial file at the path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return std::nullopt;
    return path;
}

Outcome exportDocumentPDF(const QString& title, const AttributedText& body)
{
    return written(write(documentPDF(title, body, pageSize()), title, u"pdf"_s));
}

Outcome exportNotebookPDF(const QString& title, const QList<NotePage>& pages)
{
    return written(write(notebookPDF(title, pages, pageSize()), title, u"pdf"_s));
}

Outcome exportNotebookPNG(const QString& title, const QList<NotePage>& pages)
{
    const QImage picture = notebookImage(pages, pageSize());
    QByteArray png;
    QBuffer buffer(&png);
    if (picture.isNull() || !buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        return {QString(), Failure::writeFailed};
    return written(write(png, title, u"png"_s));
}

Outcome exportEntry(const DocumentEntry& entry, bool image)
{
    if (entry.type == u"sketch"_s)
        return exportSketch(entry, image);
    if (entry.type == u"notebook"_s)
        return exportNotebook(entry, image);
    // Every other type is treated as a document, for which `image` has no effect; menuActions
    // offers those types PDF only.
    return exportDocumentPDF(entry.title, storedBody(entry));
}

QList<MenuAction> menuActions(const QString& type)
{
    if (type == u"sketch"_s || type == u"notebook"_s)
        return {MenuAction::share, MenuAction::png, MenuAction::pdf};
    return {MenuAction::pdf};
}

void addMenuItems(QMenu& menu, const DocumentEntry& entry)
{
    for (const MenuAction action : menuActions(entry.type)) {
        QString title, symbol;
        switch (action) {
        case MenuAction::share: title = tr("Share as Image"); symbol = u"square.and.arrow.up"_s; break;
        case MenuAction::png: title = tr("Export as PNG"); symbol = u"photo"_s; break;
        case MenuAction::pdf: title = tr("Export as PDF"); symbol = u"doc.richtext"_s; break;
        }
        QAction* item = menu.addAction(symbolIcon(symbol), title);
        // The entry is copied into the handler because the caller's reference may be gone by the
        // time of the click. The menu is the connection's context, so the handler goes with it.
        QObject::connect(item, &QAction::triggered, &menu, [entry, action] { runMenuAction(entry, action); });
    }
}

// Share and PNG produce the same image and differ only in how it is presented. The outcome is
// captured by value and the timer belongs to the application, so the result still appears after
// the menu is destroyed.
void runMenuAction(const DocumentEntry& entry, MenuAction action)
{
    // A list's entry lacks the RTF, pages and ink the export draws.
    const Outcome outcome = exportEntry(DocumentDatabase::shared().wholeEntry(entry), action != MenuAction::pdf);
    // The menu closes first; the result follows a moment later.
    QTimer::singleShot(menuPresentationDelayMs, qApp, [outcome, action] {
        if (outcome.failure)
            Presenter::shared().presentFailure(message(*outcome.failure));
        else
            Presenter::shared().presentFile(outcome.file, action == MenuAction::share);
    });
}

} // namespace wyvra::LibraryExport
