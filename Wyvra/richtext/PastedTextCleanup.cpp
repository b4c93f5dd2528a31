// Text pasted from other programs brought in line with the editor: foreign fonts become the
// desktop's font at sizes relative to the editor's, near-black and near-white text takes the label
// colour, white and clear backgrounds go and so do those that would hide their text, links we
// would not open keep only their text, and pictures are taken out.
#include "Wyvra/richtext/RichTextEditor.h"

#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/SystemColors.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QMap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

constexpr double smallestRatio = 0.85;
constexpr double largestRatio = 1.6;

struct Piece {
    int start = 0;
    int end = 0;
    QTextCharFormat format;
};

// The character runs of a range, clipped to it.
QList<Piece> piecesIn(const QTextDocument& document, TextRange range)
{
    QList<Piece> pieces;
    for (QTextBlock block = document.findBlock(range.location); block.isValid() && block.position() < range.end();
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(fragment.position(), range.location);
            const int to = std::min(fragment.position() + fragment.length(), range.end());
            if (from < to)
                pieces.append({from, to, fragment.charFormat()});
        }
    }
    return pieces;
}

QString baseFamily()
{
    return QGuiApplication::font().family();
}

bool isBaseFamily(const RichFont& font)
{
    return !font.monospace && (font.family.isEmpty() || font.family == baseFamily());
}

bool isMonospaced(const RichFont& font)
{
    if (font.monospace)
        return true;
    const QString family = font.family.toLower();
    for (const char16_t* name : {u"courier", u"mono", u"consolas", u"menlo", u"monaco"}) {
        if (family.contains(QStringView(name)))
            return true;
    }
    QFont probe;
    probe.setFamilies({font.family});
    probe.setStyleHint(QFont::AnyStyle);
    return QFontInfo(probe).fixedPitch();
}

bool isClearOrWhite(const QColor& color)
{
    return color.alphaF() < 0.05 || (color.redF() > 0.92 && color.greenF() > 0.92 && color.blueF() > 0.92);
}

// A background its own text cannot be read on in the appearance shown (a page's dark panel under
// text that took the label colour): without it the text reads on the editor's own.
bool hidesItsText(const TextAttributes& attributes, bool dark)
{
    const QColor screen = ui::SystemColors::of(dark ? ui::Scheme::dark : ui::Scheme::light).background;
    const RichColor& background = *attributes.background;
    const RichColor text = attributes.foreground.value_or(RichColor::label());
    return ui::contrastRatio(dark ? text.dark : text.light, ui::blendedOver(dark ? background.dark : background.light, screen))
           < ui::readableContrast;
}

} // namespace

bool RichTextEditor::isNeutralExtreme(const QColor& color)
{
    if (!color.isValid() || color.alphaF() <= 0.1)
        return false;
    const double r = color.redF();
    const double g = color.greenF();
    const double b = color.blueF();
    if (std::max({r, g, b}) - std::min({r, g, b}) >= 0.08)
        return false; // not a grey
    const double mean = (r + g + b) / 3;
    return mean < 0.22 || mean > 0.85;
}

void RichTextEditor::normalizePastedRange(QTextDocument& document, TextRange range, bool dark)
{
    const QList<Piece> pieces = piecesIn(document, range);
    const RichFont base = RichTextController::baseFont();

    // Foreign fonts are sized against the size most of the foreign text has (the smaller on a tie).
    QMap<double, int> histogram;
    for (const Piece& piece : pieces) {
        const auto attributes = AttributedText::attributesOf(piece.format);
        if (attributes.font && !isBaseFamily(*attributes.font))
            histogram[attributes.font->pointSize] += piece.end - piece.start;
    }
    std::optional<double> dominant;
    int most = 0;
    for (auto it = histogram.cbegin(); it != histogram.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            dominant = it.key();
        }
    }

    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (const Piece& piece : pieces) {
        if (piece.format.isImageFormat())
            continue;
        TextAttributes attributes = AttributedText::attributesOf(piece.format);
        const TextAttributes before = attributes;
        if (attributes.font && !isBaseFamily(*attributes.font)) {
            const RichFont old = *attributes.font;
            double ratio = 1;
            if (dominant && *dominant > 0)
                ratio = old.pointSize / *dominant;
            RichFont font;
            font.pointSize = std::round(base.pointSize * std::clamp(ratio, smallestRatio, largestRatio));
            font.monospace = isMonospaced(old);
            font.bold = old.bold;
            font.italic = old.italic;
            attributes.font = font;
        }
        // A colour Qt could not read (a stylesheet's `inherit`) is one the page did not set, though
        // it would show as black.
        if (attributes.foreground && !(dark ? attributes.foreground->dark : attributes.foreground->light).isValid())
            attributes.foreground.reset();
        if (attributes.background && !(dark ? attributes.background->dark : attributes.background->light).isValid())
            attributes.background.reset();
        if (attributes.foreground && isNeutralExtreme(dark ? attributes.foreground->dark : attributes.foreground->light))
            attributes.foreground = RichColor::label();
        if (attributes.background && (isClearOrWhite(dark ? attributes.background->dark : attributes.background->light)
                                      || hidesItsText(attributes, dark)))
            attributes.background.reset();
        if (attributes.link && !MarkdownParsing::isAllowedLink(QUrl(*attributes.link)))
            attributes.link.reset(); // the text stays, the link goes
        if (attributes == before)
            continue;
        cursor.setPosition(piece.start);
        cursor.setPosition(piece.end, QTextCursor::KeepAnchor);
        cursor.setCharFormat(AttributedText::charFormat(attributes, dark));
    }
    cursor.endEditBlock();
}

bool RichTextEditor::hasAttachment(const QTextDocument& document, TextRange range)
{
    const QList<Piece> pieces = piecesIn(document, range);
    return std::any_of(pieces.cbegin(), pieces.cend(), [](const Piece& piece) { return piece.format.isImageFormat(); });
}

bool RichTextEditor::removeAttachments(QTextEdit& textView)
{
    QTextDocument& document = *textView.document();
    QList<TextRange> attachments;
    for (const Piece& piece : piecesIn(document, {0, document.characterCount() - 1})) {
        if (piece.format.isImageFormat())
            attachments.append({piece.start, piece.end - piece.start});
    }
    if (attachments.isEmpty())
        return false;
    const int caret = textView.textCursor().selectionStart();
    int before = 0;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (qsizetype i = attachments.size() - 1; i >= 0; --i) {
        cursor.setPosition(attachments[i].location);
        cursor.setPosition(attachments[i].end(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        if (attachments[i].location < caret)
            before += attachments[i].length;
    }
    cursor.endEditBlock();
    QTextCursor placed(&document);
    placed.setPosition(std::clamp(caret - before, 0, document.characterCount() - 1));
    textView.setTextCursor(placed);
    return true;
}

} // namespace wyvra
