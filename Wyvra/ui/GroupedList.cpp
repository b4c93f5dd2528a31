/*
 * Builds the pieces of grouped lists and sheets: scrolling columns, cards of rows, pressable rows,
 * and the loading, failure and empty views. A GroupedPage holds sections, a section holds a card,
 * and rows go into the card's layout, which the card reads while painting to place its separators.
 * Colours used in paint handlers are looked up at each paint, while those of a section's labels
 * and of the page's palette are stored and change only through restyle() or restyleList(). The
 * free functions build a similar page from a column layout that the caller passes from one to the
 * next.
 */
#include "Wyvra/ui/GroupedList.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/FocusRing.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/KeyboardNavigation.h"

#include <QAccessibleWidget>
#include <QChildEvent>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>

#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::ui {

namespace {

// Both kinds of page: a scroll area that moves up and down only, with a column of sections padded
// 20 at the sides.
QVBoxLayout* scrollingColumn(QScrollArea* scroll, QWidget* content)
{
    scroll->setFrameShape(QFrame::NoFrame);
    // With no horizontal bar the content has to fit the viewport's width. Resizable makes the
    // scroll area stretch or shrink it to that width, so rows and wrapped text follow.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(0);
    // QScrollArea wants the content's layout in place before this call, and it owns the content
    // afterwards.
    scroll->setWidget(content);
    return column;
}

} // namespace

// --- ToggleSwitch

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& colors = SystemColors::current();
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = isChecked() ? BrandTheme::accent() : withOpacity(colors.secondaryLabel, 0.35);
    if (!isEnabled())
        fill = withOpacity(fill, 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 4;
    // At the size hint of 42 by 24 the track is 40 by 22 and the knob 18 wide. Its left edge is at
    // 1 + 2 = 3 when off and at 41 - 2 - 18 = 21 when on, so the gap to the track's end is 2
    // either way.
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (ui::showsFocusRing(*this)) {
        p.setBrush(Qt::NoBrush);
        // The switch draws its own ring in the accent, along the widget's edge rather than the
        // track's, instead of calling paintFocusRing(), which uses the palette's highlight colour.
        p.setPen(QPen(withOpacity(BrandTheme::accent(), 0.6), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
    }
}

// --- Spinner

Spinner::Spinner(int size, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(size, size);
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The callback is asked at each paint, so a colour that depends on the appearance needs no
    // second setColour().
    const QColor colour = m_colour ? m_colour() : SystemColors::current().secondaryLabel;
    paintSpinner(p, QRectF(rect()), colour, m_phase);
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer id doubles as the running flag, with 0 for stopped, so a repeated show event
    // starts no second timer. Twelve steps of 83 ms make one turn in 996 ms, about a second.
    if (!m_timer)
        m_timer = startTimer(83);
}

void Spinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_timer) {
        killTimer(m_timer);
        // Left at the old id, this would keep the next showEvent() from starting a timer, and the
        // spinner would stand still.
        m_timer = 0;
    }
}

void Spinner::timerEvent(QTimerEvent*)
{
    // The phase runs from 0 to 11 and back to 0. Hiding does not reset it, so the spinner resumes
    // where it stopped.
    m_phase = (m_phase + 1) % 12;
    update();
}

// --- GroupedSection

class GroupedSection::Card final : public QWidget {
public:
    explicit Card(QWidget* parent)
        : QWidget(parent)
        , m_rows(new QVBoxLayout(this))
    {
        m_rows->setContentsMargins(0, 0, 0, 0);
        m_rows->setSpacing(0);
    }

    QVBoxLayout* rows() const { return m_rows; }
    // Read at each paint; setPlain() writes it and asks for the repaint.
    bool plain = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& colors = SystemColors::current();
        if (!plain)
            p.fillPath(roundedRect(QRectF(rect()), 10), colors.secondaryGroupedBackground);
        // A separator under every visible row but the last, from the text's leading edge.
        QList<QWidget*> visible;
        for (int i = 0; i < m_rows->count(); ++i) {
            // isVisibleTo() tells whether the row would show if the card did, so the answer does
            // not depend on the card being on screen. For a padded row this is the holder, which
            // is why addRow() keeps the holder's visibility equal to the row's. Items that are not
            // widgets give null and are passed over.
            if (QWidget* row = m_rows->itemAt(i)->widget(); row && row->isVisibleTo(this))
                visible.append(row);
        }
        if (plain)
            return;
        // One device pixel: at a pixel ratio of 2 the pen is 0.5 wide.
        p.setPen(QPen(colors.separator, 1.0 / std::max(1.0, devicePixelRatioF())));
        // Three visible rows get lines under the first two; with one row or none the loop does not
        // run.
        for (int i = 0; i + 1 < visible.size(); ++i) {
            // QRect's bottom() is the last pixel inside the row: a row at 0 with a height of 44
            // has its bottom at 43, so the line lies at 43.5, the middle of that pixel.
            const qreal y = visible[i]->geometry().bottom() + 0.5;
            p.drawLine(QPointF(16, y), QPointF(width(), y));
        }
    }

private:
    QVBoxLayout* m_rows;
};

GroupedSection::GroupedSection(const QString& header, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Without a header text there is no label at all: header() then returns null, and restyle()
    // has to check for it.
    if (!header.isEmpty()) {
        m_header = makeLabel(header.toUpper(), ui::font(TextStyle::footnote), {}, this);
        m_header->setObjectName(u"sectionHeader"_s);
        m_header->setContentsMargins(16, 0, 16, 0);
        column->addWidget(m_header);
    }
    m_card = new Card(this);
    column->addWidget(m_card);
    m_footer = makeLabel({}, ui::font(TextStyle::footnote), {}, this);
    m_footer->setObjectName(u"sectionFooter"_s);
    m_footer->setContentsMargins(16, 0, 16, 0);
    // The footer exists from the start but takes neither height nor spacing while hidden, so
    // setFooter() only has to fill and show it.
    m_footer->hide();
    column->addWidget(m_footer);
    // Comes last, because it colours the footer and updates the card, which must both exist by
    // then.
    restyle();
}

// Returns the row itself, not its holder: callers show, hide or delete the row, and the holder
// follows. A bare row goes straight into the card's layout and brings its own padding, as a
// RowButton does.
QWidget* GroupedSection::addRow(QWidget* row, bool bare)
{
    if (bare) {
        m_card->rows()->addWidget(row);
        return row;
    }
    auto* holder = new QWidget(m_card);
    auto* padding = new QVBoxLayout(holder);
    padding->setContentsMargins(16, 10, 16, 10);
    padding->addWidget(row);
    m_card->rows()->addWidget(holder);
    // A hidden row hides its padding with it.
    holder->setVisible(!row->isHidden());
    // Without this a deleted row would leave its empty padding, and a separator, behind. The row
    // is a child of the holder and still in its destructor here, so the holder's deletion waits
    // for the event loop.
    QObject::connect(row, &QObject::destroyed, holder, &QObject::deleteLater);
    class VisibilityFollower final : public QObject {
    public:
        using QObject::QObject;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // These two events report a change of the row's own flag even while the holder is
            // hidden. A plain Show would not arrive then, so a row hidden at first could never
            // bring its holder back. isHidden() reads the same flag, so hiding the whole page
            // leaves the holders alone.
            if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
                auto* w = static_cast<QWidget*>(watched);
                static_cast<QWidget*>(parent())->setVisible(!w->isHidden());
            }
            return false;
        }
    };
    // The filter is a child of the holder, which makes parent() the widget to show or hide and
    // ties their lifetimes together.
    row->installEventFilter(new VisibilityFollower(holder));
    return row;
}

void GroupedSection::setFooter(const QString& text)
{
    m_footer->setText(text);
    m_footer->setVisible(!text.isEmpty());
}

void GroupedSection::setPlain(bool plain)
{
    m_card->plain = plain;
    m_card->update();
}

void GroupedSection::restyle()
{
    const auto& colors = SystemColors::current();
    // Header and footer stand on the page's background, not on the card, so their contrast is
    // measured against that one, to the default minimum of 4.5.
    const QColor faint = legibleOn(colors.secondaryLabel, colors.groupedBackground);
    if (m_header)
        setTextColor(m_header, faint);
    setTextColor(m_footer, faint);
    m_card->update();
}

// --- GroupedPage

GroupedPage::GroupedPage(QWidget* parent)
    : QScrollArea(parent)
    , m_content(new QWidget)
    , m_column(scrollingColumn(this, m_content))
{
    m_content->setObjectName(u"groupedListContent"_s);
    m_column->setSpacing(22);
    // Takes the spare height of a short page, so that the sections stay together at the top. It
    // has to remain the last item, as addSection() counts on it.
    m_column->addStretch(1);
    keepWholeHeight(this);
    ringOnFocus(this); // a Tab stop of its own: the arrows scroll it
}

GroupedSection* GroupedPage::addSection(const QString& header)
{
    auto* section = new GroupedSection(header);
    addSection(section);
    return section;
}

void GroupedPage::addSection(GroupedSection* section)
{
    // From here the page's content owns the section, including one that the caller created.
    section->setParent(m_content);
    section->setMaximumWidth(maxWidth);
    // Centred before the closing stretch: the section takes the width first, up to its maximum,
    // and the two ends share what is left (aligned by the layout, wrapped lines would be cut).
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    // With 960 of room the section stops at 720 and each end gets 120; with 460 it takes nearly
    // all of it.
    row->addWidget(section, 1000);
    row->addStretch(1);
    // Inserts just before the closing stretch: with two sections the count is 3, so the third goes
    // in at index 2.
    m_column->insertLayout(m_column->count() - 1, row);
    m_sections.append(section);
}

void GroupedPage::restyleList()
{
    const auto& colors = SystemColors::current();
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Window, colors.groupedBackground);
    viewport()->setPalette(palette);
    viewport()->setAutoFillBackground(true);
    // The content lies over the viewport, and QScrollArea::setWidget() makes it fill its own
    // background, so both need the colour.
    m_content->setPalette(palette);
    // The list holds QPointers, which turn null when a section is deleted elsewhere; those entries
    // are skipped.
    for (const auto& section : m_sections) {
        if (section)
            section->restyle();
    }
}

// --- RowButton

namespace {

// A row is read as a button named by the texts it shows (its title, then its detail), unless it
// was given a name of its own.
class RowButtonAccessible final : public QAccessibleWidget {
public:
    explicit RowButtonAccessible(RowButton* row) : QAccessibleWidget(row, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override
    {
        // A name set on the row wins, and other kinds of text, such as the description, keep Qt's
        // answer.
        if (kind != QAccessible::Name || !widget()->accessibleName().isEmpty())
            return QAccessibleWidget::text(kind);
        QStringList texts;
        for (const QLabel* label : widget()->findChildren<QLabel*>()) {
            const QString text = label->text().trimmed();
            // A row showing "Language" and "English" is read as "Language, English". Hidden and
            // empty labels add nothing, and labels set to rich text are left out because their
            // text() holds markup.
            if (label->isVisibleTo(widget()) && !text.isEmpty() && label->textFormat() != Qt::RichText)
                texts << text;
        }
        return texts.join(u", "_s);
    }
    QStringList actionNames() const override
    {
        return widget()->isEnabled() ? QStringList{pressAction(), setFocusAction()} : QStringList{};
    }
    void doAction(const QString& name) override
    {
        // Checked again although a disabled row lists no actions: a client may still ask for one
        // by a name it got earlier.
        if (!widget()->isEnabled())
            return;
        if (name == pressAction())
            static_cast<RowButton*>(widget())->click();
        else if (name == setFocusAction())
            widget()->setFocus(Qt::OtherFocusReason);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* rowButtonInterface(const QString&, QObject* object)
{
    // Qt asks the installed factories about objects of every class; null passes the object on to
    // the next one.
    if (auto* row = qobject_cast<RowButton*>(object))
        return new RowButtonAccessible(row);
    return nullptr;
}

} // namespace

RowButton::RowButton(QWidget* parent)
    : QAbstractButton(parent)
    , m_row(new QHBoxLayout(this))
{
    // Factories are global to the process, so the flag keeps each new row from installing another.
    static std::once_flag accessible;
    std::call_once(accessible, [] { QAccessible::installFactory(&rowButtonInterface); });
    pressFocusedButtonsWithReturn();
    m_row->setContentsMargins(16, 8, 16, 8);
    m_row->setSpacing(12);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void RowButton::addChevron()
{
    // Made without a parent: adding it to the layout makes it a child of the row, and childEvent()
    // then lets presses through it.
    auto* chevron = new Canvas([](QPainter& p, const QRectF& box) {
        const auto& colors = SystemColors::current();
        paintSymbol(p, box, u"chevron.right", legibleOn(colors.tertiaryLabel, colors.secondaryGroupedBackground));
    });
    chevron->setFixedSize(12, 12);
    m_row->addWidget(chevron, 0, Qt::AlignVCenter);
}

QSize RowButton::sizeHint() const
{
    // The layout's hint includes its margins, so a piece 24 high asks for a row of 24 + 8 + 8 =
    // 40.
    return m_row->sizeHint();
}

QSize RowButton::minimumSizeHint() const
{
    return m_row->minimumSize();
}

void RowButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // A press is drawn stronger than hovering and does not depend on it, so a press from the
    // keyboard shows as well.
    if ((m_hovered || isDown()) && isEnabled())
        p.fillRect(rect(), withOpacity(SystemColors::current().label, isDown() ? 0.10 : 0.05));
    // Inset so that the card's rounded corners do not clip it.
    paintFocusRing(p, *this, QRectF(rect()).adjusted(2, 2, -2, -2), 6);
}

void RowButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RowButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void RowButton::childEvent(QChildEvent* event)
{
    // The row's pieces are drawings and labels: presses anywhere go to the row.
    if (event->added() && event->child()->isWidgetType())
        static_cast<QWidget*>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
    QAbstractButton::childEvent(event);
}

QWidget* iconTile(const QString& symbol, int size, qreal radius, qreal symbolSize, qreal opacity, bool circle,
                  std::function<QColor()> tint, QWidget* parent)
{
    auto* tile = new Canvas(
        [symbol, radius, symbolSize, opacity, circle, tint](QPainter& p, const QRectF& box) {
            // Asked at each paint and used for both the tile and its symbol, so the two change
            // together.
            const QColor colour = tint();
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(colour, opacity));
            if (circle)
                p.drawEllipse(box);
            else
                p.drawPath(roundedRect(box, radius));
            // Centres the symbol: in a box of 30 with a symbolSize of 16 it starts at 15 - 8 = 7
            // and ends at 23.
            const QRectF glyph(box.center() - QPointF(symbolSize / 2, symbolSize / 2), QSizeF(symbolSize, symbolSize));
            paintSymbol(p, glyph, symbol, colour);
        },
        parent);
    tile->setFixedSize(size, size);
    return tile;
}

QLabel* capsuleLabel(const QString& text, const QColor& colour, qreal fillOpacity, int paddingH, QWidget* parent)
{
    auto* badge = new QLabel(text, parent);
    badge->setFont(ui::font(TextStyle::caption2, QFont::DemiBold));
    badge->setContentsMargins(paddingH, 2, paddingH, 2);
    // The colours are written into the style sheet once, so a badge keeps those it was made with.
    // HexArgb carries the alpha; the plain name() would drop it and the fill would be opaque.
    badge->setStyleSheet(u"QLabel { background: %1; color: %2; border-radius: 8px; }"_s.arg(
        withOpacity(colour, fillOpacity).name(QColor::HexArgb), colour.name(QColor::HexArgb)));
    return badge;
}

// --- The inset lists

GroupedCard::GroupedCard(QMargins margins, int spacing, QWidget* parent)
    : QWidget(parent)
{
    // Callers add their rows through layout(), so this column has to stay the card's own layout.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margins);
    column->setSpacing(spacing);
}

void GroupedCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedRect(QRectF(rect()), 16), SystemColors::current().secondaryGroupedBackground);
}

// Returns the scroll area for the caller to place and hands the inner column's layout back through
// `page`. That layout belongs to the column widget and must not be used once the page is gone.
QWidget* scrollingPage(QWidget* parent, QVBoxLayout*& page, const QString& name)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setAccessibleName(name); // a Tab stop of its own, read by the page's title
    ringOnFocus(scroll);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    // The cards are as wide as those of the other pages: centred, at most GroupedPage::maxWidth.
    auto* outer = scrollingColumn(scroll, content);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* column = new QWidget(content);
    column->setObjectName(u"pageColumn"_s);
    column->setAutoFillBackground(false);
    column->setMaximumWidth(GroupedPage::maxWidth);
    page = new QVBoxLayout(column);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    row->addStretch(1);
    row->addWidget(column, 1000);
    row->addStretch(1);
    // The stretch gives the column the full height of the page, which the closing stretches of
    // addLoadingRow() and addLoadFailure() then fill.
    outer->addLayout(row, 1);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

GroupedCard* addSection(QVBoxLayout* page, const std::optional<QString>& footer, Tints& labels, QWidget* parent)
{
    auto* card = new GroupedCard(QMargins(16, 6, 16, 6), 0, parent);
    page->addWidget(card);
    // Only nullopt means no footer; a string that is present but empty still gets its label.
    if (footer) {
        QLabel* label = labels.label(*footer, font(TextStyle::footnote), Tints::secondary(), parent);
        label->setWordWrap(true);
        label->setContentsMargins(16, 6, 16, 0);
        page->addWidget(label);
    }
    // The gap belongs to the section above it, so it also follows the last section of a page.
    page->addSpacing(18);
    return card;
}

ContentButton* rowButton(const QString& title, const QString& symbol, bool destructive, QWidget* parent)
{
    auto* button = new ContentButton(parent);
    button->setText(title);
    button->setSymbol(symbol);
    button->setCursor(Qt::PointingHandCursor);
    // The look is a function that reads the colours when it is called. It outlives this call, so
    // it captures `destructive` by value.
    button->setLook([destructive] {
        ContentButton::Look look;
        look.foreground = destructive ? SystemColors::current().red : BrandTheme::accent();
        look.font = font(TextStyle::body);
        look.alignment = Qt::AlignLeft | Qt::AlignVCenter;
        look.paddingV = 12;
        look.spacing = 10;
        look.glyphSize = 17;
        look.glyphFrame = 24;
        look.expanding = true;
        return look;
    });
    return button;
}

void addLoadingRow(QVBoxLayout* page, QWidget* parent)
{
    auto* spinner = new ContentButton(parent);
    spinner->setObjectName(u"loadingRow"_s);
    // The button has no text here, so this name is what a screen reader can say.
    spinner->setAccessibleName(QCoreApplication::translate("GroupedList", "Loading"));
    spinner->setBusy(true);
    // A disabled button can be neither pressed nor reached by Tab, so the row only shows progress.
    spinner->setEnabled(false);
    spinner->setLook([] {
        ContentButton::Look look;
        look.foreground = SystemColors::current().secondaryLabel;
        look.paddingV = 16;
        look.glyphSize = 18;
        look.expanding = true;
        return look;
    });
    page->addWidget(spinner);
    // Keeps the row at the top. Whatever is added to the page later comes below this stretch.
    page->addStretch();
}

ContentButton* addLoadFailure(QVBoxLayout* page, const QString& error, Tints& labels, QWidget* parent)
{
    // No footer here: the error is a row of the card, above the button.
    GroupedCard* card = addSection(page, std::nullopt, labels, parent);
    QLabel* text = labels.label(error, font(TextStyle::body), Tints::secondary(), parent);
    text->setObjectName(u"loadError"_s);
    text->setWordWrap(true);
    text->setContentsMargins(0, 10, 0, 4);
    card->layout()->addWidget(text);
    ContentButton* retry = rowButton(QCoreApplication::translate("GroupedList", "Try again"), u"arrow.clockwise"_s, false, parent);
    retry->setObjectName(u"tryAgainButton"_s);
    card->layout()->addWidget(retry);
    page->addStretch();
    return retry;
}

ContentUnavailable::ContentUnavailable(const QString& symbol, const QString& title, const QString& description,
                                       QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addStretch(1);
    // The glyph looks its colour up when painted, so restyle() deals only with the two labels.
    auto* glyph = new Canvas([symbol](QPainter& p, const QRectF& box) {
        paintSymbol(p, box, symbol, SystemColors::current().secondaryLabel);
    }, this);
    glyph->setFixedSize(44, 44);
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    auto* heading = m_tints.label(title, ui::font(TextStyle::title2, QFont::Bold), Tints::primary(), this);
    heading->setObjectName(u"unavailableTitle"_s);
    heading->setAlignment(Qt::AlignCenter);
    addCentred(column, heading, 420);
    auto* text = m_tints.label(description, ui::font(TextStyle::subheadline), Tints::secondary(), this);
    text->setObjectName(u"unavailableDescription"_s);
    text->setAlignment(Qt::AlignCenter);
    addCentred(column, text, 420);
    // Equal to the stretch at the top, so the symbol and its texts sit in the middle of the
    // height.
    column->addStretch(1);
}

void ContentUnavailable::restyle()
{
    m_tints.restyle();
}

SheetBar::SheetBar(const QString& title, BarButton* button, QWidget* parent, Edge edge)
    : QWidget(parent)
    , m_title(new QLabel(title, this))
{
    auto* row = new QHBoxLayout(this);
    m_title->setObjectName(u"sheetTitle"_s);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(ui::font(TextStyle::headline));
    button->setParent(this);
    if (edge == Edge::leading) {
        row->setContentsMargins(6, 6, 12, 6);
        row->addWidget(button);
        row->addWidget(m_title, 1);
        // The width is read once, while the bar is built, so the button should have its final text
        // and font before it is passed in.
        row->addSpacing(button->sizeHint().width());
    } else {
        row->setContentsMargins(12, 6, 6, 6);
        row->addSpacing(button->sizeHint().width());
        row->addWidget(m_title, 1);
        row->addWidget(button);
    }
}

QStackedLayout* sheetPage(QWidget* sheet, const QString& title, BarButton* trailing)
{
    // A child widget does not paint its palette's Window colour unless told to, and the callback
    // below sets only the palette.
    sheet->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new SheetBar(title, trailing, sheet));
    // Created without a parent; addLayout() gives it to the column, and pages added to it become
    // children of the sheet.
    auto* stack = new QStackedLayout;
    column->addLayout(stack, 1);
    followAppearance(sheet, [sheet] {
        // Starting from the sheet's present palette changes the Window colour alone and keeps the
        // other roles.
        QPalette palette = sheet->palette();
        palette.setColor(QPalette::Window, SystemColors::current().groupedBackground);
        sheet->setPalette(palette);
    });
    return stack;
}

} // namespace wyvra::ui
