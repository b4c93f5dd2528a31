#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

class QTextBlockFormat;
class QTextCharFormat;
class QTextDocument;

namespace wyvra {

// A colour as it shows in the light and in the dark appearance; fixed colours have one value for
// both, the label colour follows the appearance.
struct RichColor {
    QColor light;
    QColor dark;

    static RichColor fixed(const QColor& color) { return {color, color}; }
    static RichColor label();

    friend bool operator==(const RichColor&, const RichColor&) = default;
};

// A font of the text model. Sizes are points of the text model (a logical pixel each, 17 for
// body text); weight is CSS's 100 to 900.
struct RichFont {
    QString family; // empty: the system's user-interface family
    double pointSize = 17;
    int weight = 400;
    bool bold = false;
    bool italic = false;
    bool monospace = false;

    friend bool operator==(const RichFont&, const RichFont&) = default;
};

enum class TextAlignment { natural, left, right, center, justified };

struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::natural;
    double headIndent = 0;
    double firstLineHeadIndent = 0;
    double paragraphSpacing = 0; // points after the paragraph
    double lineSpacing = 0;      // points between its lines
    bool wrapsByCharacter = false;

    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

// The attributes of one run. Absent means "the default": the body font, the label colour.
struct TextAttributes {
    std::optional<RichFont> font;
    std::optional<RichColor> foreground;
    std::optional<RichColor> background;
    int underline = 0; // 1: single
    int strike = 0;    // 1: single
    std::optional<QString> link;
    std::optional<ParagraphStyle> paragraph;

    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

// Styled text: the characters and runs of attributes over UTF-16 ranges. The runs cover the whole
// text in order, and neighbouring runs never carry equal attributes.
class AttributedText final {
public:
    struct Run {
        int start = 0;
        int length = 0;
        TextAttributes attributes;

        friend bool operator==(const Run&, const Run&) = default;
    };

    AttributedText() = default;
    explicit AttributedText(const QString& text, const TextAttributes& attributes = {});

    const QString& text() const { return m_text; }
    int length() const { return int(m_text.size()); }
    bool isEmpty() const { return m_text.isEmpty(); }
    const QList<Run>& runs() const { return m_runs; }

    // The attributes at a position (the default ones outside the text).
    const TextAttributes& attributesAt(int index) const;

    // Adds text with its attributes at the end.
    void append(const QString& text, const TextAttributes& attributes = {});
    void append(const AttributedText& other);
    void append(AttributedText&& other);
    // Room for a text about to be put together piece by piece.
    void reserve(qsizetype characters, qsizetype runs);
    // Changes the attributes over a range: change(TextAttributes&) runs once per run inside it.
    template <typename Change>
    void modify(int start, int length, Change&& change);
    void setAttributes(int start, int length, const TextAttributes& attributes);

    AttributedText mid(int start, int length) const;
    // Replaces a range of characters with another styled text.
    void replace(int start, int length, const AttributedText& with);

    // Qt's text document model, for the editors; the appearance picks the colour of each pair.
    void writeTo(QTextDocument& document, bool dark = false) const;
    static AttributedText fromDocument(const QTextDocument& document);
    // This text, read from `document` before an edit, made what the document reads as now by
    // reading again only the paragraphs of [start, end) (positions in the document now), which
    // were `oldLength` characters here. False, and nothing changed, when the lengths disagree.
    bool readChangeFrom(const QTextDocument& document, int start, int end, int oldLength);
    // The same conversions for one run or one paragraph, for editors that change a document in
    // place. A colour pair travels with the format, so reading it back gives the pair again.
    static QTextCharFormat charFormat(const TextAttributes& attributes, bool dark = false);
    static TextAttributes attributesOf(const QTextCharFormat& format);
    static QTextBlockFormat blockFormat(const std::optional<ParagraphStyle>& style);
    static std::optional<ParagraphStyle> paragraphOf(const QTextBlockFormat& format);

    friend bool operator==(const AttributedText&, const AttributedText&) = default;

private:
    // Splits the run that holds `index` so that a run starts there; gives that run's position.
    qsizetype splitAt(int index);
    void mergeAround(qsizetype from, qsizetype to);

    QString m_text;
    QList<Run> m_runs;
};

template <typename Change>
void AttributedText::modify(int start, int length, Change&& change)
{
    if (length <= 0 || start < 0 || start + length > this->length())
        return;
    const qsizetype first = splitAt(start);
    const qsizetype end = splitAt(start + length);
    for (qsizetype i = first; i < end; ++i)
        change(m_runs[i].attributes);
    mergeAround(first, end);
}

} // namespace wyvra

// A run holds only values that may be moved in memory as bytes (strings, colours, optionals of
// them), so its lists grow by reallocation instead of element by element.
Q_DECLARE_TYPEINFO(wyvra::TextAttributes, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(wyvra::AttributedText::Run, Q_RELOCATABLE_TYPE);
