#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace wyvra {

// The ruling drawn behind a notebook page.
enum class PaperStyle { clean, lined, dotted, grid };
QString rawValue(PaperStyle style);
std::optional<PaperStyle> paperStyleFromRawValue(const QString& raw); // exact match only
QString displayName(PaperStyle style);

enum class NoteBlockKind { text, ink };

// One block of a page: typed rich text or handwriting.
struct NoteBlock {
    QUuid id = QUuid::createUuid();
    NoteBlockKind kind = NoteBlockKind::text;
    std::optional<QString> textRTF; // Base64 of RTF
    QString text;
    std::optional<QString> inkData; // Base64 of drawing data
    // Not stored: the editor's measurements.
    double inkHeight = 140;
    std::optional<double> lastTextHeight;
    std::optional<double> lastTextWidth;

    friend bool operator==(const NoteBlock&, const NoteBlock&) = default;
    static NoteBlock make(NoteBlockKind kind)
    {
        NoteBlock block;
        block.kind = kind;
        return block;
    }
};

// One notebook page. Pages of the older single-block form carry textRTF, text and inkData
// themselves and no block list.
struct NotePage {
    QUuid id = QUuid::createUuid();
    qint64 order = 0;
    PaperStyle paperStyle = PaperStyle::clean;
    std::optional<QString> textRTF;
    QString text;
    std::optional<QString> inkData;
    bool hasTriggeredNextPage = false;
    std::optional<QList<NoteBlock>> blocks;

    friend bool operator==(const NotePage&, const NotePage&) = default;

    // A new page with one empty text block.
    static NotePage make(qint64 order, PaperStyle style);

    // The pages JSON of a notebook entry. Nothing: absent, blank or an empty list.
    struct Unreadable {
        QString error;
    };
    using Decoded = std::variant<std::monostate, QList<NotePage>, Unreadable>;
    static Decoded decodePages(const std::optional<QString>& text);
    // The same from the JSON's UTF-8 as stored (a notebook's pages run to megabytes: they are not
    // converted to a text and back).
    static Decoded decodePagesUtf8(const QByteArray& bytes);
    // A long notebook is read in parts: the elements of its pages array as they stand in the text
    // (nothing when it is not one array), and pages from some of them, read side by side.
    static std::optional<QList<QByteArrayView>> pageElements(QByteArrayView bytes);
    static std::variant<QList<NotePage>, Unreadable> decodeElements(const QList<QByteArrayView>& elements);
    // Compact JSON; nothing for an empty list. `stored` may give a page's JSON as it was read, to
    // be written as it stands (a page nobody changed keeps its bytes); a null view writes it anew.
    using StoredForm = std::function<QByteArrayView(qsizetype page)>;
    static std::optional<QString> encodePages(const QList<NotePage>& pages, const StoredForm& stored = {});
    // Each page's UTF-8 of the same JSON ("[" + pages joined by "," + "]" being its UTF-8), without
    // the whole text: a kept page's is its stored view, a page written anew owns its bytes in
    // `written`. Nothing for an empty list.
    struct Encoded {
        QList<QByteArrayView> pagesUtf8;
        QList<QByteArray> written;
    };
    static std::optional<Encoded> encodePagesUtf8(const QList<NotePage>& pages, const StoredForm& stored);
    // The pages text of each page's UTF-8, as reading the joined bytes would make it.
    static QString textOfPagesUtf8(const QList<QByteArrayView>& pagesUtf8);
    // How many whole pages texts this process has written out (encodePages, textOfPagesUtf8): a
    // notebook's run to megabytes, and a save after one stroke makes none.
    static qint64 wholeTextsWritten();

    // The page with a non-empty block list: its own, else blocks made from the older fields,
    // else one empty text block. Blocks made here get new ids on every call.
    static NotePage resolvedBlocks(NotePage page);
    // Sets text to the non-empty texts of the text blocks, joined by a blank line.
    static void plainText(NotePage& page);
    static bool hasInk(const NotePage& page);
};

} // namespace wyvra
