#pragma once

#include "Wyvra/ink/Drawing.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QColor>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

// The ink format: drawings as one JSON text that every device reads the same way ("wyvra-ink",
// version 1, of the "notebook" or "sketch" kind). Positions, widths and heights are in ink units
// (a canvas point divided by the drawing's scale); lists of coordinates are whole tenths,
// delta-coded; times are milliseconds from a stroke's first point, delta-coded. The text is
// canonical (sorted keys, no spaces, shortest numbers), so equal documents give equal bytes and
// their SHA-256 is a fingerprint.
namespace wyvra {

struct InkStroke {
    QString tool;  // "pen", "marker" or "pencil"
    QString color; // "#RRGGBBAA"
    double width = 0;
    std::vector<qint64> x, y;
    std::optional<std::vector<qint64>> p; // pressure 0...100 per point, 50 the nominal width
    std::optional<std::vector<qint64>> t;

    friend bool operator==(const InkStroke&, const InkStroke&) = default;
};

struct InkBlock {
    QString id;
    QString type; // "text" or "ink"
    std::optional<QString> text;
    std::optional<double> h;
    std::optional<std::vector<InkStroke>> strokes;

    friend bool operator==(const InkBlock&, const InkBlock&) = default;
};

struct InkPage {
    QString id;
    std::optional<QString> paper;
    std::vector<InkBlock> blocks;

    friend bool operator==(const InkPage&, const InkPage&) = default;
};

struct InkDocument {
    static constexpr auto magic = "wyvra-ink";
    static constexpr auto notebookKind = "notebook";
    static constexpr auto sketchKind = "sketch";

    QString format = QString::fromLatin1(magic);
    qint64 v = 1;
    QString kind;
    double w = 0;
    std::optional<double> h;
    std::optional<std::vector<InkStroke>> strokes;
    std::optional<std::vector<InkPage>> pages;

    friend bool operator==(const InkDocument&, const InkDocument&) = default;

    // The sketch's strokes when it has a list (also an empty one), else those of the ink blocks of
    // every page in order.
    std::vector<const InkStroke*> allStrokes() const;
    // The texts of the text blocks, empty ones left out, joined by a blank line.
    QString notebookText() const;
};

enum class InkFormatError {
    notInkFormat,   // JSON, but no ink document of a version this program reasons about, or w <= 0
    wrongKind,      // a notebook where a sketch was expected, or the reverse
    malformedStroke // a stroke without points, or with x and y of different lengths
};

// What reading a text gave: a version 1 document, a newer version (its body unread), or why not.
struct InkDecodeResult {
    std::optional<InkDocument> document;
    qint64 newerVersion = 0;
    std::optional<InkFormatError> formatError;
    QString jsonError; // the text is not JSON, or its values are not the records' (a missing key, a wrong type)

    bool ok() const { return document.has_value() || newerVersion > 0; }
};

namespace InkCodec {

inline constexpr qsizetype sizeLimit = 4'194'304; // bytes of ink text the backend takes

// The canonical text (UTF-8); empty when a number is not finite.
QByteArray encode(const InkDocument& document);
InkDecodeResult decode(QByteArrayView utf8, bool notebookExpected);
InkDecodeResult decode(const QByteArray& utf8, bool notebookExpected);
InkDecodeResult decode(const QString& text, bool notebookExpected);

// SHA-256 as 64 lower-case hex digits.
QString sha256Hex(QByteArrayView bytes);
QString sha256Hex(const QString& text);
// The fingerprint of a document: the SHA-256 of its canonical text.
QString fingerprint(const InkDocument& document);

// The text reduced to the size limit (times left out, then strokes thinned); nothing when even
// that is too large.
std::optional<QByteArray> encodeForUpload(const InkDocument& document);
// A stroke with its points closer than half a unit to the last kept one left out.
InkStroke thinned(const InkStroke& stroke);
// Nothing: the strokes differ; false: the same drawing; true: the same strokes, other words (the
// first document's kind decides whether words count).
std::optional<bool> compare(const InkDocument& a, const InkDocument& b);
// The same number of strokes, each with the same tool and colour and end points within one unit
// of each other, b scaled to a's width.
bool sameStrokes(const InkDocument& a, const InkDocument& b);

// Delta-coded tenths of the values (a value that is not finite or too large repeats the previous
// one), and the values back.
std::vector<qint64> deltaTenths(const std::vector<double>& values);
std::vector<double> values(const std::vector<qint64>& deltaTenths);

// "#RRGGBBAA" of a colour, and a colour of such a text (opaque black for anything else).
QString hexColor(const QColor& color);
QColor color(QStringView text);

// One ink stroke of sampled points: the width their upper median size, pressures relative to it.
InkStroke makeStroke(const QString& tool, const QString& color, const std::vector<double>& x,
                     const std::vector<double>& y, const std::vector<double>& sizes, const std::vector<double>& times);
// The strokes of a drawing at `scale` canvas points per ink unit; an erased-through stroke gives
// one stroke per visible part.
std::vector<InkStroke> strokes(const Drawing& drawing, double scale);
// The drawing of ink strokes at `scale`; nothing when a stroke has no points or x and y differ in
// length (malformedStroke).
std::optional<Drawing> drawing(const std::vector<InkStroke>& strokes, double scale);
std::optional<Drawing> drawing(const std::vector<const InkStroke*>& strokes, double scale);
// The canvas width to write for the strokes and a wanted width.
double fittedWidth(const std::vector<const InkStroke*>& strokes, double wanted);
double fittedWidth(const std::vector<InkStroke>& strokes, double wanted);

// An id read back: the UUID it spells, else a fixed name-based UUID of its text.
QUuid stableUUID(const QString& id);
// The words of a text (split at Unicode white space) joined by single spaces.
QString words(const QString& text);

} // namespace InkCodec

} // namespace wyvra
