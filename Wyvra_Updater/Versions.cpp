/*
 * Orders two version strings. pieces splits each at its dots and readPiece reduces every part to a
 * Piece; compare then walks both lists from the left and returns the first difference that
 * comparePieces finds.
 */
#include "Wyvra_Updater/Versions.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <limits>

namespace wyvra::updater::Versions {

namespace {

// The defaults matter: compare uses an untouched Piece for a missing one, a plain release numbered
// 0.
struct Piece {
    quint64 number = 0;
    bool preRelease = false;
    QString label;
    quint64 labelNumber = 0;
};

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Large numbers stop growing rather than wrap.
void addDigit(quint64& value, QChar digit)
{
    // Below this bound value * 10 + 9 still fits. Above it the digit is dropped, so two different
    // huge numbers can compare equal.
    if (value <= (std::numeric_limits<quint64>::max() - 9) / 10)
        value = value * 10 + quint64(digit.unicode() - u'0');
}

Piece readPiece(QStringView text)
{
    Piece piece;
    text = text.trimmed();
    qsizetype at = 0;
    while (at < text.size() && !isDigit(text[at]))
        ++at;
    for (; at < text.size() && isDigit(text[at]); ++at)
        addDigit(piece.number, text[at]);
    piece.preRelease = at < text.size();
    // Letters and digits are gathered separately and other characters skipped: "0b1c2" gives
    // number 0, label "bc" and labelNumber 12.
    for (; at < text.size(); ++at) {
        const QChar c = text[at];
        if (isDigit(c))
            addDigit(piece.labelNumber, c);
        else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
            piece.label += c.toLower();
    }
    return piece;
}

int comparePieces(const Piece& a, const Piece& b)
{
    if (a.number != b.number)
        return a.number < b.number ? -1 : 1;
    if (a.preRelease != b.preRelease)
        return a.preRelease ? -1 : 1;
    if (const int byLabel = a.label.compare(b.label); byLabel != 0)
        return byLabel < 0 ? -1 : 1;
    if (a.labelNumber != b.labelNumber)
        return a.labelNumber < b.labelNumber ? -1 : 1;
    return 0;
}

QList<Piece> pieces(QStringView text)
{
    QList<Piece> list;
    // Empty parts vanish, so "1..2" reads as 1.2.
    for (QStringView piece : text.split(u'.', Qt::SkipEmptyParts))
        list.append(readPiece(piece));
    return list;
}

} // namespace

int compare(QStringView a, QStringView b)
{
    const QList<Piece> left = pieces(a);
    const QList<Piece> right = pieces(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // With 1.2 against 1.2.0b1, the missing third piece is a plain 0 and beats the
        // pre-release, so the result is 1.
        const Piece l = i < left.size() ? left[i] : Piece{};
        const Piece r = i < right.size() ? right[i] : Piece{};
        if (const int order = comparePieces(l, r); order != 0)
            return order;
    }
    return 0;
}

} // namespace wyvra::updater::Versions
