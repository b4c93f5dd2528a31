/*
 * Shows the stored stickers as a grid of cards and lets the user create, share, report, delete and
 * export them. loadStickers() reads the whole list and rebuild() makes new cards from it, so after
 * a change the list is read again rather than patched. A card knows only its own entry and asks
 * for its deletion through a callback holding the sticker's id; the view deletes, reloads and so
 * replaces that very card. The export runs as a coroutine on a copy of the list and may outlast
 * the view, so it reaches the view through a guarded pointer.
 */
#include "Wyvra/stickers/StickersView.h"

#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/stickers/StickerCreatorModel.h"
#include "Wyvra/stickers/StickerCreatorSheet.h"
#include "Wyvra/stickers/StickerImageProcessor.h"
#include "Wyvra/stickers/StickerWidgets.h"
#include "Wyvra/stickers/WhatsAppStickerService.h"
#include "Wyvra/sync/StickerSync.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/ShareSheet.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/CloseQuestion.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The cards and the screen look up their texts in the one translation context "StickersView"; a
// text moved to another context would lose its translations.
QString libraryText(const char* source)
{
    return QCoreApplication::translate("StickersView", source);
}

constexpr int minimumCell = 140;
constexpr int maximumCell = 180;
constexpr int gap = 12;
constexpr int margin = 16;

} // namespace

// Cards in as many columns of 140 to 180 points as fit, centred, 12 points apart.
class StickerGrid final : public QWidget {
public:
    explicit StickerGrid(QWidget* parent)
        : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Without this flag the page's layout would not ask heightForWidth(), and the grid's
        // height would not follow the number of rows.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The cards are child widgets of the grid, which is what owns them; this list only gives their
    // order. Whoever deletes a card has to take it out here too, since place() uses each pointer.
    QList<StickerCard*> cards;

    bool hasHeightForWidth() const override { return true; }
    // Uses the same columnsFor() as place(), so the reserved height matches the layout. Five cards
    // at a width of 360 take two columns of 158 and, rounded up, three rows: 3 * 158 + 2 * 12 + 16
    // = 514. Without cards the rows come to 0 and so does the height.
    int heightForWidth(int width) const override
    {
        const auto [columns, cell] = columnsFor(width);
        const int rows = (int(cards.size()) + columns - 1) / columns;
        return rows == 0 ? 0 : rows * cell + (rows - 1) * gap + margin;
    }
    QSize sizeHint() const override { return {minimumCell + 2 * margin, heightForWidth(minimumCell + 2 * margin)}; }
    QSize minimumSizeHint() const override { return {minimumCell + 2 * margin, 0}; }
    void place()
    {
        const auto [columns, cell] = columnsFor(width());
        const int used = columns * cell + (columns - 1) * gap;
        // Centres the columns, which matters once the cells have reached their maximum: at a width
        // of 600, three cells of 180 and two gaps use 564, so the first column starts at 18.
        const int left = (width() - used) / 2;
        for (int i = 0; i < cards.size(); ++i)
            cards[i]->setGeometry(left + (i % columns) * (cell + gap), (i / columns) * (cell + gap), cell, cell);
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    // Gives the number of columns and the side of a square cell. n columns need only n - 1 gaps,
    // hence the extra gap added before dividing: a width of 360 leaves 328, and 340 / 152 gives 2
    // columns of (328 - 12) / 2 = 158. At least one column of 140 comes out, so callers can divide
    // by the result, but a grid narrower than that is overrun.
    static std::pair<int, int> columnsFor(int width)
    {
        const int available = std::max(minimumCell, width - 2 * margin);
        const int columns = std::max(1, (available + gap) / (minimumCell + gap));
        const int cell = std::min(maximumCell, (available - (columns - 1) * gap) / columns);
        return {columns, cell};
    }
};

// --- The card

StickerCard::StickerCard(WyvraDataService::StickerEntry sticker, std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent)
    , m_sticker(std::move(sticker))
    , m_onDelete(std::move(onDelete))
{
    setObjectName(u"StickerCard"_s);
    setAccessibleName(m_sticker.title);
    setFocusPolicy(Qt::StrongFocus);
    // Loaded here as well as on show, so that hasImage() gives an answer before the card has been
    // shown.
    loadImage();
}

void StickerCard::loadImage()
{
    // Cleared first, so that an entry without a path or with an unreadable file ends with a null
    // image, which paintEvent takes as the sign to draw the emoji and title instead.
    m_image = QImage();
    if (!m_sticker.imagePath)
        return;
    if (const auto bytes = WyvraDataService::loadStickerImage(*m_sticker.imagePath))
        m_image = StickerImageProcessor::normalizedOrientation(*bytes);
}

void StickerCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadImage(); // the file may have changed while the card was hidden
}

// Shared by paintEvent and the click test, so the button reacts just where it is drawn. In a card
// of 158 it starts at 124 both ways, 8 from the right and bottom edges.
QRectF StickerCard::shareButtonRect() const
{
    return QRectF(width() - 8 - 26, height() - 8 - 26, 26, 26);
}

void StickerCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF box(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, 14, 14);
    if (!m_image.isNull()) {
        painter.save();
        // The clip rounds the picture's corners; the restore below lifts it again before the share
        // button and the focus ring are drawn.
        painter.setClipPath(shape);
        // Scales the picture until it covers the card and lets the clip cut the rest. A 400 x 200
        // picture in a card of 160 becomes 320 x 160 and is drawn from x = -80, losing 80 on each
        // side.
        const QSizeF size = m_image.size().scaled(box.size().toSize(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), m_image);
        painter.restore();
        // The share button: a white disc with a soft dark shadow below it, the share symbol on it.
        const QRectF button = shareButtonRect();
        painter.setPen(Qt::NoPen);
        // Four discs from the largest and faintest to the smallest and darkest, with alphas 23,
        // 28, 38 and 57, overlap into a soft edge.
        for (int i = 4; i >= 1; --i) {
            painter.setBrush(QColor(0, 0, 0, 115 / (i + 1)));
            painter.drawEllipse(button.translated(0, 2).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0));
        }
        painter.setBrush(Qt::white);
        painter.drawEllipse(button);
        paintSymbol(painter, button.adjusted(6, 6, -6, -6), u"square.and.arrow.up.circle.fill", QColor(60, 60, 67));
    } else {
        QColor fill = BrandTheme::accent();
        fill.setAlphaF(0.12f);
        painter.fillPath(shape, fill);
        QFont emoji = ui::systemFont(36);
        QFont title = ui::font(ui::TextStyle::caption, QFont::Bold);
        const int emojiHeight = QFontMetrics(emoji).height();
        const int titleHeight = QFontMetrics(title).height();
        // Centres the emoji, a gap of 4 and the title as one block: heights of 54 and 16 in a card
        // of 158 give a top of 42.
        const double top = (box.height() - emojiHeight - 4 - titleHeight) / 2;
        painter.setFont(emoji);
        painter.setPen(ui::SystemColors::current().label);
        painter.drawText(QRectF(0, top, box.width(), emojiHeight), Qt::AlignCenter, m_sticker.emoji);
        painter.setFont(title);
        painter.setPen(ui::SystemColors::current().secondaryLabel);
        painter.drawText(QRectF(4, top + emojiHeight + 4, box.width() - 8, titleHeight), Qt::AlignCenter,
                         QFontMetrics(title).elidedText(m_sticker.title, Qt::ElideRight, int(box.width()) - 8));
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().highlight().color(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 14, 14);
    }
}

void StickerCard::mouseReleaseEvent(QMouseEvent* event)
{
    // The button is painted only over a picture, so without one a click in that corner must do
    // nothing.
    if (event->button() == Qt::LeftButton && !m_image.isNull() && shareButtonRect().contains(event->position()))
        share();
}

void StickerCard::keyPressEvent(QKeyEvent* event)
{
    // The keyboard's way to the menu's entries: Delete (no question, as from the menu) and Share.
    if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace) {
        // This leads through m_onDelete to StickersView::rebuild(), which hides this card and
        // schedules its deletion. The object lasts until control is back in the event loop, but
        // nothing more should be done with it here.
        remove();
        return;
    }
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        share();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Has to list the same entries, in the same order and under the same condition, as
// contextMenuEvent builds them. The test is for a path, not a loaded picture, so Share can be
// listed for a file that cannot be read; share() then returns without doing anything.
QStringList StickerCard::menuTitles() const
{
    QStringList titles;
    if (m_sticker.imagePath)
        titles << libraryText("Share") << libraryText("Report");
    titles << libraryText("Delete");
    return titles;
}

void StickerCard::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QPointer<StickerCard> self(this);
    if (m_sticker.imagePath) {
        menu.addAction(symbolIcon(u"square.and.arrow.up"_s), libraryText("Share"), this, [self] { if (self) self->share(); });
        menu.addAction(symbolIcon(u"exclamationmark.bubble"_s, ui::SystemColors::current().red), libraryText("Report"), this,
                       [self] { if (self) self->report(); });
    }
    menu.addAction(symbolIcon(u"trash"_s, ui::SystemColors::current().red), libraryText("Delete"), this, [self] {
        if (self)
            self->remove();
    });
    menu.exec(event->globalPos());
}

void StickerCard::share()
{
    // Read again so that the file's present content is shared, not the picture loaded when the
    // card was last shown.
    loadImage();
    if (m_image.isNull())
        return;
    ShareSheet::shared().presentImage(this, m_image);
}

void StickerCard::report()
{
    const QUrl url = stickerReportUrl(m_sticker.id, m_sticker.title);
    // Without a valid address nothing is opened, and no report is counted either.
    if (!url.isValid())
        return;
    QDesktopServices::openUrl(url);
    ActivityTracker::shared().track(u"sticker_reported"_s, u"user_report"_s,
                                    {{u"sticker_id"_s, m_sticker.id.toString(QUuid::WithoutBraces).toUpper()}});
}

// --- The screen

StickersView::StickersView(bool isEmbedded, QWidget* parent)
    : QWidget(parent)
    , m_isEmbedded(isEmbedded)
{
    setObjectName(u"StickersView"_s);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The bar: the title (unless the host shows one) and the plus button.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(margin, 12, margin, 8);
    m_title = new QLabel(libraryText("Stickers"), this);
    m_title->setObjectName(u"stickersTitle"_s);
    // The label is kept even when embedded, because restyle() sets its font and colour in both
    // cases.
    m_title->setVisible(!m_isEmbedded);
    bar->addWidget(m_title);
    bar->addStretch();
    auto* plus = new QToolButton(this);
    plus->setObjectName(u"createSticker"_s);
    plus->setAccessibleName(libraryText("Create a sticker"));
    plus->setToolTip(libraryText("Create a sticker"));
    plus->setAutoRaise(true);
    plus->setIconSize(QSize(24, 24));
    connect(plus, &QToolButton::clicked, this, &StickersView::showCreator);
    bar->addWidget(plus);
    column->addLayout(bar);

    // The order of the pages is fixed: the empty state is added first and gets index 0, the list
    // gets index 1. rebuild() and isEmptyStateShown() rely on these numbers.
    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages, 1);

    // The empty state.
    auto* empty = new QWidget(m_pages);
    empty->setObjectName(u"StickerEmptyState"_s);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(16, 16, 16, 16);
    emptyColumn->setSpacing(22);
    emptyColumn->addStretch();
    auto* symbol = new ui::Canvas([](QPainter& painter, const QRectF& box) {
        QColor colour = BrandTheme::accent();
        colour.setAlphaF(0.25f);
        paintSymbol(painter, QRectF(box.center().x() - 32, box.top(), 64, 64), u"photo.on.rectangle.angled", colour);
    }, empty);
    symbol->setFixedHeight(64);
    emptyColumn->addWidget(symbol);
    auto* heading = new QLabel(libraryText("No Stickers Yet"), empty);
    heading->setObjectName(u"emptyTitle"_s);
    heading->setAlignment(Qt::AlignCenter);
    auto* hint = new QLabel(libraryText("Upload a photo or generate one with AI.\nTap in the keyboard to send it instantly."), empty);
    hint->setObjectName(u"emptyHint"_s);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(heading);
    texts->addWidget(hint);
    emptyColumn->addLayout(texts);
    // The colour is passed as a function, not a value, so the button picks up a changed accent at
    // its next paint.
    auto* first = new stickers::FilledButton(u"plus.circle.fill"_s, libraryText("Create First Sticker"), [] { return BrandTheme::accent(); }, empty);
    first->setObjectName(u"createFirstSticker"_s);
    connect(first, &QAbstractButton::clicked, this, &StickersView::showCreator);
    auto* firstRow = new QHBoxLayout;
    firstRow->setContentsMargins(40, 0, 40, 0);
    firstRow->addWidget(first);
    emptyColumn->addLayout(firstRow);
    emptyColumn->addStretch();
    m_pages->addWidget(empty);

    // The list: the export button over the grid.
    auto* scroll = new QScrollArea(m_pages);
    scroll->setObjectName(u"stickerScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    page->setAutoFillBackground(false);
    auto* pageColumn = new QVBoxLayout(page);
    // No side margins here: the grid counts 16 on each side in its own column arithmetic and the
    // export row sets its own, so a margin on the page would indent both twice.
    pageColumn->setContentsMargins(0, margin, 0, margin);
    pageColumn->setSpacing(16);
    auto* exportButton = new stickers::FilledButton(u"plus.circle.fill"_s, libraryText("Add Stickers to WhatsApp"),
                                                    [] { return Color::fromHex(u"25D366"); }, page);
    exportButton->setObjectName(u"exportToWhatsApp"_s);
    connect(exportButton, &QAbstractButton::clicked, this, &StickersView::exportToWhatsApp);
    auto* exportRow = new QHBoxLayout;
    exportRow->setContentsMargins(margin, 0, margin, 0);
    exportRow->addStretch();
    // The high stretch gives the button the whole row until it reaches 420; beyond that the two
    // outer stretches share the rest and keep it centred.
    exportButton->setMaximumWidth(420);
    exportRow->addWidget(exportButton, 100);
    exportRow->addStretch();
    pageColumn->addLayout(exportRow);
    m_grid = new StickerGrid(page);
    pageColumn->addWidget(m_grid);
    pageColumn->addStretch();
    scroll->setWidget(page);
    m_pages->addWidget(scroll);

    // What depends on fonts and colours is set in this callback rather than during construction,
    // so one place serves every change of appearance. The plus button gets its icon nowhere else.
    ui::followAppearance(this, [this, plus, heading, hint] {
        restyle();
        plus->setIcon(symbolIcon(u"plus.circle.fill"_s, BrandTheme::accent()));
        heading->setFont(ui::font(ui::TextStyle::title2, QFont::Bold));
        ui::setTextColor(heading, ui::SystemColors::current().label);
        hint->setFont(ui::font(ui::TextStyle::body));
        ui::setTextColor(hint, ui::SystemColors::current().secondaryLabel);
    });
    // Needs m_pages and m_grid, so it comes after the layout is built. It lets stickers(), cards()
    // and isEmptyStateShown() answer before the first show.
    loadStickers();
}

void StickersView::restyle()
{
    QPalette colours = palette();
    // The view fills its own background from the Window role because autoFillBackground is on, so
    // changing the palette is enough to recolour it.
    colours.setColor(QPalette::Window, ui::SystemColors::current().groupedBackground);
    setPalette(colours);
    m_title->setFont(ui::font(ui::TextStyle::title, QFont::Bold));
    ui::setTextColor(m_title, ui::SystemColors::current().label);
    update();
}

void StickersView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadStickers();
}

void StickersView::loadStickers()
{
    m_stickers = WyvraDataService::loadStickers();
    rebuild();
}

bool StickersView::isEmptyStateShown() const
{
    return m_pages->currentIndex() == 0;
}

QList<StickerCard*> StickersView::cards() const
{
    return m_grid->cards;
}

// Replaces the cards outright instead of comparing old and new, so pointers taken from cards()
// earlier must not be kept across a reload.
void StickersView::rebuild()
{
    for (StickerCard* card : std::as_const(m_grid->cards)) {
        card->hide();
        // A plain delete would destroy a card still in use: a delete by key or menu runs from the
        // card's own handler through its callback to here. Hiding it first takes it off the screen
        // at once.
        card->deleteLater();
    }
    m_grid->cards.clear();
    for (const WyvraDataService::StickerEntry& entry : std::as_const(m_stickers)) {
        const QUuid id = entry.id;
        // The callback holds the id, not a position in the list, so it still names the right
        // sticker after the list has been reloaded.
        auto* card = new StickerCard(entry, [this, id] { deleteSticker(id); }, m_grid);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        card->show();
        m_grid->cards.append(card);
    }
    m_grid->updateGeometry();
    // New cards do not by themselves change the grid's size, so resizeEvent may not come and the
    // cards are placed here. If the new height does lead to a resize, they are placed once more.
    m_grid->place();
    m_pages->setCurrentIndex(m_stickers.isEmpty() ? 0 : 1);
}

// The id may refer into the callback of the card being deleted; it stays valid because rebuild()
// only schedules that card's deletion.
void StickersView::deleteSticker(const QUuid& id)
{
    // Remembered as deleted, so that the server's copy does not bring it back.
    LibrarySync::deleteSticker(id);
    // Has to follow the deletion, since the cards are rebuilt from what is stored at this moment.
    loadStickers();
}

void StickersView::showCreator()
{
    auto* sheet = Sheet::present(this, new StickerCreatorSheet(), true, StickerCreatorSheet::tr("New Sticker"));
    QPointer<StickersView> self(this);
    // finished comes whether the sheet was accepted or dismissed, so the list is read again in
    // both cases.
    connect(sheet, &QDialog::finished, this, [self] {
        if (self)
            self->loadStickers();
    });
}

void StickersView::exportToWhatsApp()
{
    // Each press runs an export of its own.
    QCoro::connect(runExport(m_stickers), this, [] {});
}

// The list is taken by value on purpose: it then lives in the coroutine's frame, so a reload of
// m_stickers during the export changes neither what is exported nor the count that is tracked.
QCoro::Task<void> StickersView::runExport(QList<WyvraDataService::StickerEntry> stickers)
{
    // The view may be destroyed while the export is suspended. After the co_await only this
    // pointer is used to reach it, and the tracking goes ahead without it.
    QPointer<StickersView> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> exporting = WhatsAppStickerService::exportToWhatsApp(stickers);
        co_await std::move(exporting);
    } catch (...) {
        // Kept beyond the handler because it is used twice below, for the text shown to the user
        // and for the tracked reason.
        failure = std::current_exception();
    }
    if (!failure) {
        ActivityTracker::shared().track(u"sticker_exported"_s, u"whatsapp"_s, {{u"count"_s, qlonglong(stickers.size())}});
        co_return;
    }
    const QString message = FriendlyError::message(failure);
    // The user sees message, while the tracked reason is more exact where possible: the
    // description of a UserFacingError, or what() of another standard exception. An error of a
    // different type falls into the last, empty handler and keeps message as its reason.
    QString reason = message;
    try {
        std::rethrow_exception(failure);
    } catch (const UserFacingError& error) {
        reason = error.errorDescription().value_or(message);
    } catch (const std::exception& error) {
        reason = QString::fromUtf8(error.what());
    } catch (...) {
    }
    if (self)
        self->showExportError(message);
    ActivityTracker::shared().track(u"sticker_export_failed"_s, u"whatsapp"_s, {{u"reason"_s, reason}});
}

void StickersView::showExportError(const QString& message)
{
    // exportError() gives this text while the alert is open; closing the alert clears it.
    m_exportError = message;
    auto* alert = new QMessageBox(QMessageBox::NoIcon, libraryText("WhatsApp Export"), message, QMessageBox::Ok, this);
    ui::fitTitle(alert);
    alert->setObjectName(u"whatsAppExportAlert"_s);
    // open() returns at once, so the alert cannot live on the stack; it deletes itself when
    // closed.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<StickersView> self(this);
    connect(alert, &QMessageBox::finished, this, [self] {
        if (self)
            self->m_exportError.reset();
    });
    alert->open();
}

} // namespace wyvra
