/*
 * Draws keyboard themes as small painted keyboards in a scrolling row and applies the one that is
 * tapped. Each ThemeCard looks up its colours by theme id and paints itself, but it does not
 * change its own selection. A click runs the callback given by the page, which leads to
 * KeyboardPage::select(). That method marks the cards, stores the id and passes the stored theme
 * on to BrandTheme.
 */
#include "Wyvra/settings/KeyboardPage.h"

#include "Wyvra/appgroup/Theme.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The colours are hex digits without a leading #, turned into colours on each lookup. The views
// point at string literals, which live as long as the program, so the table can be constexpr.
struct PaletteRow {
    QStringView id;
    QStringView background, keyFill, specialKeyFill, keyText, accent;
};

// The accent column is BrandTheme's light accent, id by id; the two tables change together.
constexpr PaletteRow paletteRows[] = {
    {u"wyvra", u"F0EDFF", u"FFFFFF", u"D0C7F5", u"29254D", u"7B6BFF"},
    {u"midnight", u"0D1421", u"1A2540", u"0B1020", u"E0F0FF", u"60A5FA"},
    {u"aurora", u"0F0A1E", u"1E0F3A", u"130820", u"EDD9FF", u"C77DFF"},
    {u"coral", u"1A0C0C", u"2A1414", u"0F0606", u"FFD4CC", u"FF6B6B"},
    {u"forest", u"061510", u"0D2419", u"04100A", u"CCF0E3", u"34D399"},
    {u"ocean", u"05131B", u"0B232F", u"030C12", u"D4F5FC", u"06B6D4"},
    {u"sunset", u"1B1005", u"2F1B0A", u"120B03", u"FFEDD4", u"FB923C"},
    {u"rose", u"1B0A13", u"2F1323", u"12060E", u"FFE8F5", u"F472B6"},
    {u"carbon", u"14171B", u"23282F", u"0E1013", u"EDF1F7", u"94A3B8"},
    {u"mocha", u"1B120D", u"2E2018", u"110B08", u"FFEDE2", u"C29176"},
    {u"pistachio", u"0F150B", u"1D2816", u"090D06", u"E6F5D8", u"A3C77D"},
    {u"gold", u"1B1405", u"30240B", u"110C03", u"FFF1CF", u"EBA823"},
    {u"cherry", u"1C070C", u"330E18", u"120407", u"FFDDE5", u"FF4D6D"},
};
// Used for an id that none of the 13 rows above contains. Its own id is never compared.
constexpr PaletteRow fallbackRow{u"", u"D1D3D8", u"FFFFFF", u"AEB5BD", u"000000", u"0A84FF"};

constexpr qreal cardWidth = 108;
constexpr qreal keyHeight = 14;
constexpr qreal rowSpacing = 4;
constexpr qreal keySpacing = 3;
constexpr qreal previewInset = 8;
// Four key rows, three gaps and an inset at top and bottom: 56 + 12 + 16 = 84. A change in the
// number of rows painted in paintEvent() has to be made here as well.
constexpr qreal previewHeight = 4 * keyHeight + 3 * rowSpacing + 2 * previewInset;
constexpr qreal nameSpacing = 10;

QPainterPath rounded(const QRectF& box, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    return path;
}

} // namespace

ThemeCard::ThemeCard(QString themeID, QString name, bool isSelected, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent)
    , m_themeID(std::move(themeID))
    , m_name(std::move(name))
    , m_isSelected(isSelected)
    , m_onTap(std::move(onTap))
{
    // The constructor's arguments have been moved from by now, so the members are read instead.
    setObjectName(u"themeCard_"_s + m_themeID);
    setAccessibleName(m_name);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] {
        // An empty std::function throws when called, so a card built without a callback must skip
        // the call.
        if (m_onTap)
            m_onTap();
    });
}

void ThemeCard::setSelected(bool selected)
{
    // Skipping equal values means that when the page updates its cards, only those whose state
    // changes are repainted.
    if (selected == m_isSelected)
        return;
    m_isSelected = selected;
    update();
}

QSize ThemeCard::sizeHint() const
{
    // The width is 108 + 12 = 120, which leaves 6 on each side of the preview. Vertically the
    // preview starts at 4, so 8 of the extra 12 remain under the name. paintEvent() relies on
    // these same offsets and on the same caption font.
    const QFontMetricsF metrics(ui::font(ui::TextStyle::caption, QFont::Bold));
    // Room for the shadow below and around the preview.
    return QSize(int(cardWidth) + 12, int(previewHeight + nameSpacing + metrics.height()) + 12);
}

ThemePreviewPalette ThemeCard::previewPalette(const QString& themeID)
{
    // The comparison is case-sensitive, so "Midnight" gets the fallback colours while "midnight"
    // finds its row.
    const PaletteRow* row = &fallbackRow;
    for (const PaletteRow& candidate : paletteRows)
        if (themeID == candidate.id) {
            row = &candidate;
            break;
        }
    return {Color::fromHex(row->background), Color::fromHex(row->keyFill), Color::fromHex(row->specialKeyFill),
            Color::fromHex(row->keyText), Color::fromHex(row->accent)};
}

void ThemeCard::paintEvent(QPaintEvent*)
{
    const ThemePreviewPalette p = previewPalette(m_themeID);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF preview(6, 4, cardWidth, previewHeight);

    // The shadow: tinted under the selected card, faint under the others.
    QColor shadow = m_isSelected ? p.accent : QColor(Qt::black);
    shadow.setAlphaF(m_isSelected ? 0.4 : 0.1);
    const int blur = m_isSelected ? 6 : 3;
    // The soft edge comes from stacked translucent shapes, the largest first. On a selected card
    // there are 6 layers of alpha 0.4 / 6, about 0.07, reaching from 3 down to 0.5 beyond the
    // preview. The outer rim gets one layer and the inner parts get more, so the shadow fades
    // outwards. At most 3 of spread and 2 of downward shift stay within the card's margins.
    for (int i = blur; i >= 1; --i) {
        QColor layer = shadow;
        layer.setAlphaF(shadow.alphaF() / blur);
        painter.fillPath(rounded(preview.translated(0, 2).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), 10 + i / 2.0), layer);
    }
    painter.fillPath(rounded(preview, 10), p.background);

    auto key = [&](const QRectF& box, const QColor& fill) { painter.fillPath(rounded(box, 3), fill); };
    auto glyph = [&](const QRectF& box, const QString& text, qreal size, QFont::Weight weight, const QColor& colour) {
        QFont font = ui::systemFont(size, weight);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(box, Qt::AlignCenter, text);
    };
    const qreal left = preview.left() + previewInset;
    const qreal top = preview.top() + previewInset;
    // The width left for keys is 108 - 16 = 92, and each row is centred in it.
    const qreal inner = cardWidth - 2 * previewInset;
    auto rowTop = [&](int row) { return top + row * (keyHeight + rowSpacing); };
    // Rows are centred in the preview, as stacks of fixed keys are.
    auto letterRow = [&](int row, const QStringList& letters) {
        // Five letters take 5 * 16 + 4 * 3 = 92 and fill the row exactly. Four take 73 and start
        // 9.5 further in.
        const qreal width = letters.size() * 16 + (letters.size() - 1) * keySpacing;
        qreal x = left + (inner - width) / 2;
        for (const QString& letter : letters) {
            const QRectF box(x, rowTop(row), 16, keyHeight);
            key(box, p.keyFill);
            glyph(box, letter, 8, QFont::Medium, p.keyText);
            x += 16 + keySpacing;
        }
    };
    letterRow(0, {u"Q"_s, u"W"_s, u"E"_s, u"R"_s, u"T"_s});
    letterRow(1, {u"A"_s, u"S"_s, u"D"_s, u"F"_s});
    {
        // The widths must match the keys drawn below, in order: 20 + 16 + 16 + 20 and three gaps
        // make 81, so the row starts 5.5 in.
        const qreal width = 20 + 16 + 16 + 20 + 3 * keySpacing;
        qreal x = left + (inner - width) / 2;
        const QRectF shift(x, rowTop(2), 20, keyHeight);
        key(shift, p.specialKeyFill);
        paintSymbol(painter, QRectF(shift.center() - QPointF(3.5, 3.5), QSizeF(7, 7)), u"shift.fill", p.keyText);
        x += 20 + keySpacing;
        for (const QString& letter : {u"Z"_s, u"X"_s}) {
            const QRectF box(x, rowTop(2), 16, keyHeight);
            key(box, p.keyFill);
            glyph(box, letter, 8, QFont::Medium, p.keyText);
            x += 16 + keySpacing;
        }
        const QRectF erase(x, rowTop(2), 20, keyHeight);
        key(erase, p.specialKeyFill);
        paintSymbol(painter, QRectF(erase.center() - QPointF(3.5, 3.5), QSizeF(7, 7)), u"delete.backward.fill", p.keyText);
    }
    {
        // Here 20 + 14 + 28 + 20 and three gaps make 91, which leaves 0.5 on either side.
        const qreal width = 20 + 14 + 28 + 20 + 3 * keySpacing;
        qreal x = left + (inner - width) / 2;
        const QRectF numbers(x, rowTop(3), 20, keyHeight);
        key(numbers, p.specialKeyFill);
        glyph(numbers, u"123"_s, 6, QFont::DemiBold, p.keyText);
        x += 20 + keySpacing;
        const QRectF ai(x, rowTop(3), 14, keyHeight);
        key(ai, p.accent);
        glyph(ai, u"✦"_s, 6, QFont::Normal, Qt::white);
        x += 14 + keySpacing;
        key(QRectF(x, rowTop(3), 28, keyHeight), p.keyFill);
        x += 28 + keySpacing;
        const QRectF enter(x, rowTop(3), 20, keyHeight);
        key(enter, p.specialKeyFill);
        glyph(enter, u"↩"_s, 6, QFont::DemiBold, p.keyText);
    }
    // Drawn after the background, which would otherwise cover the inner half of the ring, as the
    // 2.5 wide pen is centred on the preview's edge.
    if (m_isSelected) {
        painter.setPen(QPen(p.accent, 2.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(rounded(preview, 10));
    }
    if (hasFocus()) {
        painter.setPen(QPen(ui::SystemColors::current().blue, 1, Qt::DotLine));
        // The focus outline lies 3 outside the preview, so it stays apart from the selection ring
        // when a card has both.
        painter.drawPath(rounded(preview.adjusted(-3, -3, 3, 3), 12));
    }

    // The name row, with a check mark on the selected card.
    const QFont nameFont = ui::font(ui::TextStyle::caption, QFont::Bold);
    const QFontMetricsF metrics(nameFont);
    const QColor nameColour = m_isSelected ? p.accent : ui::SystemColors::current().secondaryLabel;
    const qreal markSize = m_isSelected ? metrics.height() : 0;
    const qreal textWidth = metrics.horizontalAdvance(m_name);
    const qreal total = textWidth + (m_isSelected ? 4 + markSize : 0);
    // Text and mark are centred as one unit. With a text width of 40 and a font height of 14, a
    // selected card has a total of 58. The preview's centre is at 60, so the text starts at 31 and
    // the mark runs from 75 to 89.
    qreal x = preview.center().x() - total / 2;
    const qreal y = preview.bottom() + nameSpacing;
    painter.setFont(nameFont);
    painter.setPen(nameColour);
    painter.drawText(QRectF(x, y, textWidth + 1, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, m_name);
    if (m_isSelected)
        paintSymbol(painter, QRectF(x + textWidth + 4, y, markSize, markSize), u"checkmark.circle.fill", p.accent);
}

KeyboardPage::KeyboardPage(QWidget* parent)
    : ui::GroupedPage(parent)
    , m_selectedTheme(WyvraDataService::keyboardTheme())
{
    setObjectName(u"keyboardPage"_s);
    ui::GroupedSection* section = addSection(tr("Theme"));
    section->setFooter(tr("Sets the theme for the Wyvra keyboard on your iPhone and iPad — it syncs across your devices."));

    auto* scroller = new QScrollArea(section);
    scroller->setObjectName(u"themeCards"_s);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidgetResizable(true);
    scroller->viewport()->setAutoFillBackground(false);
    // Created without a parent because setWidget() below hands the strip to the scroll area, which
    // then owns it.
    auto* strip = new QWidget;
    strip->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(16 - 6, 12 - 4, 16 - 6, 12 - 4); // the cards carry 6 and 4 of shadow room
    // Neighbouring cards already bring 6 + 6 of side room, so 2 more puts their previews 14 apart.
    row->setSpacing(14 - 12);
    for (const auto& theme : WyvraDataService::keyboardThemes()) {
        // The callback outlives this loop, so it captures its own copy of the id. It can hold the
        // page pointer because the cards are descendants of the page.
        const QString id = theme.id;
        auto* card = new ThemeCard(id, theme.displayName, m_selectedTheme == id, [this, id] { select(id); }, strip);
        row->addWidget(card, 0, Qt::AlignVCenter);
        m_cards.append(card);
    }
    row->addStretch(1);
    scroller->setWidget(strip);
    // Measured after the cards are in the strip, since its size hint depends on them. The scroll
    // bar's height is added so that the bar does not cover the cards when it appears, as there is
    // no vertical scrolling to reach them.
    scroller->setFixedHeight(strip->sizeHint().height() + scroller->horizontalScrollBar()->sizeHint().height());
    section->addRow(scroller, true);
}

void KeyboardPage::select(const QString& themeID)
{
    // There is no early return for the current theme, so choosing it again stores and tracks it
    // again. An id that no card has leaves every card unselected.
    m_selectedTheme = themeID;
    for (ThemeCard* card : std::as_const(m_cards))
        card->setSelected(card->themeID() == themeID);
    WyvraDataService::setKeyboardTheme(themeID);
    // Reads the theme back after storing it, so BrandTheme follows what the data service reports
    // and not the argument. Swapping this with the line above would pass on the previous theme.
    BrandTheme::shared().setThemeID(WyvraDataService::keyboardTheme());
    ActivityTracker::shared().track(u"theme_changed"_s, themeID, {});
    ActivityTracker::shared().flush();
}

} // namespace wyvra
