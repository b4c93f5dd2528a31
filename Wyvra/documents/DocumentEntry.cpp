/*
 * Maps an entry's type string to the name, icon and placeholder title shown for it, and counts the
 * words of entries and hashes them. The three lookups share one constant table, searched by exact
 * type; a type that isn't in it falls back to its own capitalised text, a generic icon and a
 * generic title. The table holds English texts that are translated at the moment of the call, so a
 * newly installed translation shows from the next call on.
 */
#include "Wyvra/documents/DocumentEntry.h"

#include <QCoreApplication>
#include <QHash>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

struct Kind {
    const char* type;
    const char* displayName; // English text, the key of its translation
    const char* icon;
    // Also an English key for translation; it belongs to the row because a notebook or sketch has
    // its own wording.
    const char* untitled;
};

// clang-format off
constexpr Kind catalogue[] = {
    {"note",     QT_TRANSLATE_NOOP("DocumentEntry", "Note"),     "note.text",             QT_TRANSLATE_NOOP("DocumentEntry", "Untitled")},
    {"essay",    QT_TRANSLATE_NOOP("DocumentEntry", "Essay"),    "doc.text",              QT_TRANSLATE_NOOP("DocumentEntry", "Untitled")},
    {"summary",  QT_TRANSLATE_NOOP("DocumentEntry", "Summary"),  "list.bullet.rectangle", QT_TRANSLATE_NOOP("DocumentEntry", "Untitled")},
    {"code",     QT_TRANSLATE_NOOP("DocumentEntry", "Code"),     "curlybraces",           QT_TRANSLATE_NOOP("DocumentEntry", "Untitled")},
    {"custom",   QT_TRANSLATE_NOOP("DocumentEntry", "Custom"),   "square.and.pencil",     QT_TRANSLATE_NOOP("DocumentEntry", "Untitled")},
    {"notebook", QT_TRANSLATE_NOOP("DocumentEntry", "Notebook"), "book.pages",            QT_TRANSLATE_NOOP("DocumentEntry", "Untitled Note")},
    {"sketch",   QT_TRANSLATE_NOOP("DocumentEntry", "Sketch"),   "scribble.variable",     QT_TRANSLATE_NOOP("DocumentEntry", "Untitled Sketch")},
};
// clang-format on

constexpr auto otherIcon = "square.and.pencil";
constexpr auto otherUntitled = QT_TRANSLATE_NOOP("DocumentEntry", "Untitled");

// Returns a pointer into the constant table, which stays valid, or null for an unknown or empty
// type; callers must supply the fallback.
const Kind* kindOf(const QString& type)
{
    for (const Kind& kind : catalogue)
        if (type == QLatin1StringView(kind.type)) // exact: case matters
            return &kind;
    return nullptr;
}

// The context has to equal the one in the QT_TRANSLATE_NOOP marks, or the lookup misses and the
// English text comes back.
QString localised(const char* english)
{
    return QCoreApplication::translate("DocumentEntry", english);
}

// Each word's first letter upper case, the rest lower case.
QString capitalised(const QString& text)
{
    QString out = text.toLower();
    bool atWordStart = true;
    for (QChar& c : out) {
        if (c.isLetterOrNumber()) {
            if (atWordStart)
                c = c.toUpper();
            // A digit uses up the word start too: "3d plan" becomes "3d Plan", and "my-TYPE"
            // becomes "My-Type".
            atWordStart = false;
        } else {
            atWordStart = true;
        }
    }
    return out;
}

} // namespace

QString DocumentEntry::typeDisplayName(const QString& type)
{
    if (const Kind* kind = kindOf(type))
        return localised(kind->displayName);
    return capitalised(type);
}

QString DocumentEntry::typeIcon(const QString& type)
{
    if (const Kind* kind = kindOf(type))
        return QString::fromLatin1(kind->icon);
    return QString::fromLatin1(otherIcon);
}

QString DocumentEntry::untitledName(const std::optional<DocumentEntry>& entry)
{
    if (!entry)
        return {};
    const QString trimmed = entry->title.trimmed();
    // A title of nothing but white space counts as no title.
    if (!trimmed.isEmpty())
        return trimmed;
    const Kind* kind = kindOf(entry->type);
    return localised(kind ? kind->untitled : otherUntitled);
}

int DocumentEntry::wordCount() const
{
    int words = 0;
    bool inWord = false;
    for (const QChar c : content) {
        const bool space = c.isSpace();
        // Counts the step from space into a word, so leading, trailing and repeated spaces add
        // nothing: " a  b " gives 2.
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return words;
}

// Mixes in the same fields that the defaulted operator== compares, so equal entries hash alike. A
// field left out of the comparison must be left out here too.
size_t qHash(const DocumentEntry& entry, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, entry.id);
    seed = combine(seed, entry.title);
    seed = combine(seed, entry.content);
    seed = combine(seed, entry.type);
    seed = combine(seed, entry.createdAt);
    seed = combine(seed, entry.updatedAt);
    // An absent value mixes in a constant instead of being skipped, so the same text in paperStyle
    // or in pages still leads to different input for the hash.
    for (const auto* text : {&entry.contentRTF, &entry.paperStyle, &entry.pages, &entry.sketchInk})
        seed = combine(seed, text->has_value() ? ::qHash(**text) : size_t(0x9e3779b9));
    seed = combine(seed, entry.sketchCanvasHeight ? ::qHash(*entry.sketchCanvasHeight) : size_t(0x7f4a7c15));
    return seed;
}

} // namespace wyvra
