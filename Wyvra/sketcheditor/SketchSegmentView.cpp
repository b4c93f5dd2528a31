/*
 * Shows the library's sketches as a grid of picture cards, or an empty page when there are none. A
 * new document list goes through refresh, which matches cards to documents by id, and then through
 * layOutCards, which places them in as many columns as fit. A card draws its picture when it
 * becomes visible and keeps it until the document's date, its ink or the colour scheme changes.
 * Clicks, keys and menu choices on a card go back to the grid, which passes them to its editor and
 * deletion helpers.
 */
#include "Wyvra/sketcheditor/SketchSegmentView.h"

#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/DocumentDeleteAlert.h"
#include "Wyvra/documents/LibraryExport.h"
#include "Wyvra/documents/LibraryNavigation.h"
#include "Wyvra/documents/LibraryStates.h"
#include "Wyvra/ink/Drawing.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/sketcheditor/SketchEditorView.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/RelativeDate.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/Clock.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString gridText(const char* text)
{
    return QCoreApplication::translate("SketchSegmentView", text);
}

} // namespace

// --- The card

SketchThumbnailCard::SketchThumbnailCard(DocumentEntry doc, SketchSegmentView* list, QWidget* parent)
    : QWidget(parent)
    , m_doc(std::move(doc))
    , m_list(list)
{
    setObjectName(u"SketchThumbnailCard"_s);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    // The top margin reserves the picture box that paintEvent draws, plus a gap of 8, so the
    // labels start below it.
    column->setContentsMargins(0, boxHeight + 8, 0, 0);
    column->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setObjectName(u"cardTitle"_s);
    // Keeps a title containing markup, such as "<b>", from being shown as formatted text.
    m_title->setTextFormat(Qt::PlainText);
    column->addWidget(m_title);
    m_date = new QLabel(this);
    m_date->setObjectName(u"cardDate"_s);
    column->addWidget(m_date);
    m_trash = new QToolButton(this);
    m_trash->setObjectName(u"deleteButton"_s);
    m_trash->setAccessibleName(gridText("Delete"));
    m_trash->setToolTip(gridText("Delete"));
    m_trash->setAutoRaise(true);
    m_trash->setIconSize(QSize(16, 16));
    connect(m_trash, &QToolButton::clicked, this, [this] {
        if (m_list)
            m_list->requestDelete(m_doc);
    });
    ui::followAppearance(this, [this] { restyle(); });
    // The id and date are the same as those just stored, so this fills the labels and marks the
    // ink for checking without drawing anything yet.
    setDoc(m_doc);
}

// Repeats the constructor's measures: the picture box, the gap of 8, the title, the spacing of 2
// and the date. A change to the margins or spacing there must be made here too.
QSize SketchThumbnailCard::sizeHint() const
{
    return {SketchSegmentView::minimumColumnWidth, boxHeight + 8 + m_title->sizeHint().height() + 2 + m_date->sizeHint().height()};
}

// A new id or date discards the picture at once. Otherwise the picture stays, and only the hash of
// its ink is compared at the next rendering.
void SketchThumbnailCard::setDoc(DocumentEntry doc)
{
    const bool changed = doc.updatedAt != m_doc.updatedAt || doc.id != m_doc.id;
    m_doc = std::move(doc);
    m_title->setText(displayTitle());
    // The wording is worked out now and stays as it is until the next setDoc.
    m_date->setText(ui::relativeDate(m_doc.updatedAt, platform::Clock::now(), ui::RelativeStyle::wide));
    setAccessibleName(displayTitle());
    if (changed)
        m_thumbnail = QImage();
    else
        m_inkToCheck = true; // a synced drawing can change under the same date
    // A hidden card puts off the database read and the drawing until showEvent.
    if (isVisible())
        renderThumbnail();
    update();
}

QString SketchThumbnailCard::displayTitle() const
{
    return m_doc.title.isEmpty() ? gridText("Untitled Sketch") : m_doc.title;
}

// Fits the longer side into maximumPixels without exceeding the screen's scale, so small sketches
// are not blown up. The floor of 0.05 takes over once that side is more than 20 times
// maximumPixels, and the image then exceeds that size. The bounds must not be empty, because the
// longer side is the divisor.
double SketchThumbnailCard::thumbnailScale(const QRectF& bounds, double screenScale)
{
    const double longer = std::max(bounds.width(), bounds.height());
    double scale = maximumPixels / longer;
    if (screenScale < scale)
        scale = screenScale;
    return std::max(scale, 0.05);
}

void SketchThumbnailCard::renderThumbnail()
{
    // An existing picture is trusted unless setDoc has asked for a check, so showing the card
    // again costs nothing.
    if (!m_thumbnail.isNull() && !m_inkToCheck)
        return;
    m_inkToCheck = false;
    // The library lists rows without their ink.
    const std::optional<QString> ink = DocumentDatabase::shared().wholeEntry(m_doc).sketchInk;
    const size_t inkHash = ink ? qHash(*ink) : 0;
    // The ink is the same as when the picture was made, so it is kept without decoding.
    if (!m_thumbnail.isNull() && inkHash == m_renderedInk)
        return;
    m_thumbnail = QImage();
    m_renderedInk = inkHash;
    const std::optional<Drawing> drawing = Drawing::fromBase64(ink);
    if (!drawing || drawing->isEmpty()) {
        update();
        return;
    }
    // The padding gives strokes at the edge some room. It also gives a drawing whose bounds have
    // no extent a box of 20 by 20.
    const QRectF box = drawing->bounds().adjusted(-10, -10, 10, 10);
    if (box.width() <= 0 || box.height() <= 0)
        return;
    const double screenScale = screen() ? screen()->devicePixelRatio() : qApp->devicePixelRatio();
    const bool dark = ui::ColorScheme::shared().isDark();
    // Recorded so that restyle can tell whether the picture was made for the other scheme.
    m_thumbnailDark = dark;
    m_thumbnail = (dark ? drawing->onDarkPaper() : *drawing).image(box, thumbnailScale(box, screenScale));
    update();
}

void SketchThumbnailCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    renderThumbnail();
}

void SketchThumbnailCard::restyle()
{
    // The picture follows the scheme.
    if (!m_thumbnail.isNull() && m_thumbnailDark != ui::ColorScheme::shared().isDark()) {
        // Emptying the image is what lets renderThumbnail pass its first test. A hidden card is
        // drawn again when it is next shown.
        m_thumbnail = QImage();
        if (isVisible())
            renderThumbnail();
    }
    const auto& colors = ui::SystemColors::current();
    m_title->setFont(ui::font(ui::TextStyle::caption, QFont::Bold));
    ui::setTextColor(m_title, colors.label);
    m_date->setFont(ui::font(ui::TextStyle::caption2));
    ui::setTextColor(m_date, colors.tertiaryLabel);
    m_trash->setIcon(symbolIcon(u"trash"_s, colors.secondaryLabel));
    update();
}

void SketchThumbnailCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The button is in no layout, so it is put in the top right corner by hand: a card 200 wide
    // with a button 24 wide gives x = 172.
    m_trash->move(width() - m_trash->sizeHint().width() - 4, 4);
}

void SketchThumbnailCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto& colors = ui::SystemColors::current();
    const QRectF box(0, 0, width(), boxHeight);
    QPainterPath clip;
    clip.addRoundedRect(box, 12, 12);
    painter.fillPath(clip, colors.secondaryGroupedBackground);
    if (!m_thumbnail.isNull()) {
        const QRectF room = box.adjusted(8, 8, -8, -8);
        // Dividing by the pixel ratio turns the image size into logical units. The scaling that
        // follows fits it to the room with its proportions kept, enlarging small pictures as well
        // as reducing large ones.
        QSizeF size = QSizeF(m_thumbnail.size()) / m_thumbnail.devicePixelRatio();
        size.scale(room.size(), Qt::KeepAspectRatio);
        const QRectF target(room.center() - QPointF(size.width() / 2, size.height() / 2), size);
        painter.setClipPath(clip);
        painter.drawImage(target, m_thumbnail);
        // The clip cuts the picture to the rounded box; it is lifted here so that it does not trim
        // the focus ring below.
        painter.setClipping(false);
    } else {
        // Stands in whenever there is no picture: for an empty sketch, for ink that cannot be
        // decoded, or before the first rendering.
        const QRectF glyph(box.center() - QPointF(15, 15), QSizeF(30, 30));
        paintSymbol(painter, glyph, u"scribble.variable", withOpacity(BrandTheme::accent(), 0.3));
    }
    if (hasFocus()) {
        painter.setPen(QPen(BrandTheme::accent(), 2));
        painter.setBrush(Qt::NoBrush);
        // Moving the rectangle in by 1 keeps the pen of width 2 inside the box, and the radius
        // drops from 12 to 11 to match.
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 11, 11);
    }
}

void SketchThumbnailCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Dragging off the card before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_list)
        m_list->openSketch(m_doc);
}

void SketchThumbnailCard::keyPressEvent(QKeyEvent* event)
{
    if (!m_list)
        return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        m_list->openSketch(m_doc);
        return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        m_list->requestDelete(m_doc);
        return;
    case Qt::Key_Menu:
        // The Menu key brings no pointer position, so the menu opens at the card's centre.
        showMenu(mapToGlobal(rect().center()));
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void SketchThumbnailCard::contextMenuEvent(QContextMenuEvent* event)
{
    showMenu(event->globalPos());
}

void SketchThumbnailCard::showMenu(const QPoint& globalPosition)
{
    auto* menu = new QMenu(this);
    // popup returns at once, so the menu lives on the heap and deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    LibraryExport::addMenuItems(*menu, m_doc);
    QAction* remove = menu->addAction(symbolIcon(u"trash"_s), gridText("Delete"), this, [this] {
        if (m_list)
            m_list->requestDelete(m_doc);
    });
    remove->setObjectName(u"deleteAction"_s);
    menu->popup(globalPosition);
}

// --- The grid

SketchSegmentView::SketchSegmentView(QList<DocumentEntry> documents, std::function<void()> onUpdate, QWidget* parent)
    : LibrarySegmentList(parent)
    , m_documents(std::move(documents))
    , m_onUpdate(std::move(onUpdate))
{
    setObjectName(u"SketchSegmentView"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages);
    m_scroll = new QScrollArea(m_pages);
    m_scroll->setObjectName(u"sketchGrid"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The number of columns depends on the viewport's width, so its resizes are watched in
    // eventFilter.
    m_scroll->viewport()->installEventFilter(this);
    m_gridHost = new QWidget;
    m_gridHost->setAutoFillBackground(false);
    auto* hostColumn = new QVBoxLayout(m_gridHost);
    hostColumn->setContentsMargins(spacing, spacing, spacing, spacing);
    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(spacing);
    m_grid->setVerticalSpacing(spacing);
    hostColumn->addLayout(m_grid);
    // Takes up the spare height, so that a few rows stay at the top instead of spreading out.
    hostColumn->addStretch();
    m_scroll->setWidget(m_gridHost);
    m_pages->addWidget(m_scroll);
    m_emptyState = LibraryStates::emptyState(
        {u"sketchEmptyState"_s, u"scribble.variable"_s, gridText("No Sketches"),
         gridText("Draw, diagram, or annotate freely with a pen or the mouse —\na blank canvas that grows as you go."),
         gridText("New Sketch"), u"newSketchButton"_s},
        [this] { openNewSketch(); }, m_pages);
    m_pages->addWidget(m_emptyState);
    platform::NotificationCenter::shared().observe(QString::fromLatin1(wyvraMacNewSketch), this,
                                                   [this](const auto&) { handleMacNewSketch(); });
    refresh();
}

// A row of n columns has n - 1 gaps, so adding one gap to the room allows a plain division by
// column plus gap. If spacing were 10 and the minimum 150, a width of 500 would leave 480, and 490
// / 160 gives 3. Narrow or zero widths still give one column.
int SketchSegmentView::columnsFor(int width)
{
    const int room = width - 2 * spacing;
    return std::max(1, (room + spacing) / (minimumColumnWidth + spacing));
}

void SketchSegmentView::setDocuments(QList<DocumentEntry> documents)
{
    m_documents = std::move(documents);
    refresh();
}

// Follows the order of m_documents, which decides the order in the grid; m_cards is only looked up
// by id.
QList<SketchThumbnailCard*> SketchSegmentView::cards() const
{
    QList<SketchThumbnailCard*> out;
    for (const DocumentEntry& doc : m_documents)
        if (SketchThumbnailCard* card = m_cards.value(doc.id))
            out.append(card);
    return out;
}

// Cards are reused by id, so a document that stays in the list keeps its widget, focus and
// picture.
void SketchSegmentView::refresh()
{
    m_pages->setCurrentWidget(m_documents.isEmpty() ? m_emptyState : static_cast<QWidget*>(m_scroll));
    QSet<QUuid> ids;
    for (const DocumentEntry& doc : std::as_const(m_documents))
        ids.insert(doc.id);
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!ids.contains(it.key())) {
            if (it.value()) {
                it.value()->hide(); // gone from the picture now, deleted once the loop is back
                it.value()->deleteLater();
            }
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    for (const DocumentEntry& doc : std::as_const(m_documents)) {
        // Indexing adds an empty pointer for an unknown id, so a new document and a card that has
        // since been destroyed both lead to a fresh card.
        QPointer<SketchThumbnailCard>& card = m_cards[doc.id];
        if (!card)
            card = new SketchThumbnailCard(doc, this, m_gridHost);
        else
            card->setDoc(doc);
    }
    // columnsFor never returns 0, so this forces a new layout even when the count is unchanged but
    // the order is not.
    m_columns = 0;
    layOutCards();
}

void SketchSegmentView::layOutCards()
{
    const int columns = columnsFor(m_scroll->viewport()->width());
    // Most steps of a window resize leave the column count alone and stop here.
    if (columns == m_columns && m_grid->count() == m_cards.size())
        return;
    m_columns = columns;
    // This deletes the layout items only; the cards belong to the grid host and are placed again
    // below.
    while (m_grid->count() > 0)
        delete m_grid->takeAt(0);
    // Columns in use share the width equally, and those left over from a wider layout lose their
    // stretch.
    for (int c = 0; c < 8; ++c)
        m_grid->setColumnStretch(c, c < columns ? 1 : 0);
    const QList<SketchThumbnailCard*> all = cards();
    for (qsizetype i = 0; i < all.size(); ++i) {
        // With 3 columns, the card at index 7 goes to row 2, column 1.
        m_grid->addWidget(all[i], int(i / columns), int(i % columns));
        // A card created while its parent is already visible stays hidden until shown, and its
        // first showEvent draws the picture.
        all[i]->show();
    }
}

bool SketchSegmentView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        layOutCards();
    return LibrarySegmentList::eventFilter(watched, event);
}

void SketchSegmentView::showEvent(QShowEvent* event)
{
    LibrarySegmentList::showEvent(event);
    if (pendingNewSketch) {
        // Cleared before the editor opens, so showing the grid again does not start another
        // sketch.
        pendingNewSketch = false;
        openNewSketch();
    }
}

QWidget* SketchSegmentView::makeEditor(const std::optional<DocumentEntry>& entry, LibraryNavigation* navigation)
{
    // The lambda holds entry by reference, so it must run before this method returns.
    return leavablePage(navigation, [&entry](std::function<void()> leave) {
        return new SketchEditorView(entry, LLMService::shared(), std::move(leave));
    });
}

void SketchSegmentView::openNewSketch()
{
    m_editors.openNew();
}

void SketchSegmentView::openSketch(const DocumentEntry& doc)
{
    m_editors.open(doc);
}

void SketchSegmentView::handleMacNewSketch()
{
    // The command is being carried out now, so a waiting request is dropped; otherwise the next
    // showEvent would open a second new sketch.
    pendingNewSketch = false;
    m_editors.newCommand();
}

// The card's trash button, its Delete and Backspace keys and its menu entry all arrive here. The
// request is then settled by confirmPendingDelete or cancelPendingDelete.
void SketchSegmentView::requestDelete(const DocumentEntry& doc)
{
    m_pendingDelete.request(doc);
}

void SketchSegmentView::confirmPendingDelete()
{
    m_pendingDelete.confirm();
}

void SketchSegmentView::cancelPendingDelete()
{
    m_pendingDelete.cancel();
}

} // namespace wyvra
