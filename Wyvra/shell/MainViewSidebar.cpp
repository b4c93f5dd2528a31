/*
 * Paints and wires the sidebar column: a "New" menu, a search button, the section rows, the recent
 * chats and the account row. The column holds no tab or chat state of its own: clicks call methods
 * of the MainView it is given, and that view's selectedTabChanged and macChatsChanged signals
 * bring the result back as a repaint or a rebuilt chat list. A chat row works on its own copy of a
 * summary and asks for deletion by signal, while the account row listens to the signed-in user and
 * the profile notifications directly. Colours are read while painting, so an appearance change
 * mostly needs a repaint. The column is built inside MainView's constructor, so it may read that
 * view's chats and selected tab there, but not its content widgets.
 */
#include "Wyvra/shell/MainViewSidebar.h"

#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/appgroup/SharedFilesProfileImage.h"
#include "Wyvra/auth/AuthService.h"
#include "Wyvra/profile/ProfileSync.h"
#include "Wyvra/shell/MainView.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/FocusRing.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/notify/NotificationCenter.h"

#include <QContextMenuEvent>
#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include <functional>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The chat row's measures are shared by sizeHint() and paintEvent(); changing one here keeps the
// reserved height and the drawing in step.
constexpr qreal chatRowPaddingH = 8;
constexpr qreal chatRowPaddingV = 4;
constexpr qreal chatIconBox = 32;
constexpr qreal chatRowSpacing = 10;
constexpr qreal chatTitleSpacing = 6;
constexpr qreal sharedBadgeSymbol = 10;
constexpr qreal sharedBadgePadding = 5;
constexpr qreal avatarSize = 44;
constexpr qreal accountPaddingH = 16;
constexpr qreal accountPaddingV = 12;
constexpr qreal accountSpacing = 12;

// One source for the title font, because the row height is measured with it in sizeHint() and the
// title is elided and drawn with it in paintEvent().
QFont chatTitleFont()
{
    return ui::systemFont(17);
}

// The keyboard focus of a painted row: the accent around it (not the focus a click or a hidden
// page leaves on the row).
void paintFocusRing(QPainter& painter, const QWidget& row)
{
    if (!ui::showsFocusRing(row))
        return;
    painter.save();
    // A pressed row is painted at opacity 0.7, which would also fade the ring; the surrounding
    // save and restore keep this reset from leaking to the caller.
    painter.setOpacity(1);
    painter.setPen(QPen(BrandTheme::accent(), 2));
    painter.setBrush(Qt::NoBrush);
    // A pen 2 wide reaches 1 to either side of its path, so the path is inset by 1 to keep the
    // ring from being cut at the widget's edge.
    painter.drawPath(ui::roundedRect(QRectF(row.rect()).adjusted(1, 1, -1, -1), 8));
    painter.restore();
}

// The colour is looked up inside the paint function, not captured, so a repaint after an
// appearance change picks up the new separator colour.
QWidget* divider(QWidget* parent)
{
    auto* line = new ui::Canvas([](QPainter& painter, const QRectF& box) {
        painter.fillRect(box, ui::SystemColors::current().separator);
    }, parent);
    line->setFixedHeight(1);
    return line;
}

// The first character (as the reader sees one) upper-cased, the rest unchanged.
QString firstLetterUpperCased(const QString& text)
{
    if (text.isEmpty())
        return text;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    // Cutting at the grapheme boundary keeps a letter and its combining accent together: for "e"
    // plus an accent the end is 2, and both units go through toUpper(). The minimum of 1 covers
    // toNextBoundary() returning -1 when it finds no boundary. "maria lopez" becomes "Maria
    // lopez".
    const qsizetype end = std::max<qsizetype>(1, graphemes.toNextBoundary());
    return text.left(end).toUpper() + text.mid(end);
}

// Shared by the "New" button, the search button and the section rows, so that their labels and
// glyphs line up. An unselected row leaves the fill unset; a selected one captures the tinted
// accent by value, so the fill stays valid after this function returns.
ui::ContentButton::Look sidebarRowLook(bool selected, QFont::Weight weight)
{
    ui::ContentButton::Look look;
    if (selected)
        look.fill = [fill = withOpacity(BrandTheme::accent(), 0.18)](const QRectF&) { return QBrush(fill); };
    look.radius = 8;
    look.foreground = ui::SystemColors::current().label;
    look.font = ui::systemFont(19, weight);
    look.alignment = Qt::AlignLeft;
    look.paddingH = 8;
    look.paddingV = 8;
    look.spacing = 8;
    look.glyphSize = 18;
    look.glyphFrame = 24;
    look.expanding = true;
    return look;
}

} // namespace

// --- RecentChatRow

RecentChatRow::RecentChatRow(ChatSessionSummary chat, QWidget* parent)
    : QAbstractButton(parent)
    , m_chat(std::move(chat))
{
    // Tab reaches the row but a click does not move the focus to it, so opening a chat with the
    // mouse leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Text and accessible name are set once, since the row's summary does not change here; a
    // renamed chat gets a new row from rebuildChats(). The shared state is added to the spoken
    // name because on screen it is a badge without words.
    setText(shownTitle());
    setAccessibleName(showsSharedBadge() ? shownTitle() + u", "_s + tr("Shared") : shownTitle());
}

QString RecentChatRow::shownTitle() const
{
    return m_chat.title.isEmpty() ? tr("AI Chat") : m_chat.title;
}

// The vertical policy is Fixed, so this height is the one the row gets: the taller of icon box and
// font, plus the padding twice. A font 21 high gives 32 + 8 = 40; one 33.5 high gives 41.5,
// rounded up to 42 so that nothing is cut. The width of 200 is just a hint, as the row expands.
QSize RecentChatRow::sizeHint() const
{
    const qreal height = std::max(chatIconBox, QFontMetricsF(chatTitleFont()).height()) + 2 * chatRowPaddingV;
    return QSize(200, int(std::ceil(height)));
}

void RecentChatRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = BrandTheme::accent();
    const auto& colors = ui::SystemColors::current();
    const QRectF content = QRectF(rect()).adjusted(chatRowPaddingH, chatRowPaddingV, -chatRowPaddingH, -chatRowPaddingV);
    if (isDown())
        painter.setOpacity(0.7);

    // The icon box: the mark in the accent on a tinted rounded square with a faint inner border.
    const QRectF box(content.left(), content.center().y() - chatIconBox / 2, chatIconBox, chatIconBox);
    painter.fillPath(ui::roundedRect(box, 10), withOpacity(accent, 0.14));
    painter.setPen(QPen(withOpacity(accent, 0.2), 1));
    painter.setBrush(Qt::NoBrush);
    // A pen 1 wide is centred on its path, so insetting by 0.5 puts the whole border inside the
    // box; the radius shrinks by the same 0.5 to stay parallel to the filled corner.
    painter.drawPath(ui::roundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 9.5));
    const qreal mark = 14;
    paintSymbol(painter, QRectF(box.center().x() - mark / 2, box.center().y() - mark / 2, mark, mark), u"sparkles",
                accent);

    // The title on one line, then the shared badge.
    const qreal badge = sharedBadgeSymbol + 2 * sharedBadgePadding;
    const qreal titleLeft = box.right() + chatRowSpacing;
    // The badge's room is taken off before the title is elided, so a long title is shortened and
    // the badge still fits.
    const qreal badgeRoom = showsSharedBadge() ? chatTitleSpacing + badge : 0;
    const QFont font = chatTitleFont();
    const QFontMetricsF metrics(font);
    // In a row 248 wide the content runs from 8 to 240 and the title starts at 8 + 32 + 10 = 50. A
    // plain chat has 190 for its title, a shared one 190 - 26 = 164. The lower bound of 0 covers a
    // row too narrow for any title.
    const QString title = metrics.elidedText(shownTitle(), Qt::ElideRight, std::max<qreal>(0, content.right() - titleLeft - badgeRoom));
    const qreal titleWidth = metrics.horizontalAdvance(title);
    painter.setFont(font);
    painter.setPen(colors.label);
    // The extra 1 in width leaves slack for rounding, as text drawn into a rectangle is clipped to
    // it.
    painter.drawText(QRectF(titleLeft, content.top(), titleWidth + 1, content.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     title);
    if (showsSharedBadge()) {
        // Placed from the measured width of the elided title, so the badge follows the end of a
        // short title instead of standing at the row's right edge.
        const QRectF circle(titleLeft + titleWidth + chatTitleSpacing, content.center().y() - badge / 2, badge, badge);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(accent, 0.18));
        painter.drawEllipse(circle);
        painter.setPen(QPen(withOpacity(accent, 0.35), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        paintSymbol(painter, circle.adjusted(sharedBadgePadding, sharedBadgePadding, -sharedBadgePadding, -sharedBadgePadding),
                    u"person.2.fill", accent);
    }
    // Painted last so that the ring lies over the row's content.
    paintFocusRing(painter, *this);
}

// Builds the menu without showing it; the menu belongs to the given parent, and contextMenuEvent()
// decides when it goes away.
QMenu* RecentChatRow::makeContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // A destructive item: its symbol in red.
    const QIcon trash(symbolPixmap(u"trash", 16, ui::SystemColors::current().red, devicePixelRatioF()));
    QAction* remove = menu->addAction(trash, tr("Delete"));
    // The row removes nothing itself. The signal leads through the sidebar to
    // MainView::deleteMacChat(), which drops the chat from the list and thereby has rebuildChats()
    // replace this row while the signal is still being delivered.
    connect(remove, &QAction::triggered, this, [this] { Q_EMIT deleteRequested(m_chat.id); });
    return menu;
}

void RecentChatRow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeContextMenu(this);
    // popup() returns at once, so the menu has to outlive this function; without this attribute,
    // closed menus would pile up as children of the row until the row is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// --- AccountRow

AccountRow::AccountRow(QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Copied by value into both observers below, since they outlive the constructor. The row
    // paints shownName() and not its text, so the repaint has to be asked for explicitly.
    const auto follow = [this] {
        setText(shownName());
        setAccessibleName(shownName());
        update();
    };
    connect(&AuthService::shared(), &AuthService::userChanged, this, follow);
    // A name saved on the profile page, or found on the backend after signing in again.
    platform::NotificationCenter::shared().observe(QString::fromLatin1(WyvraDataService::profileNameChangedNotification),
                                                  this, [follow](const auto&) { follow(); });
    // The observers report later changes only; this call supplies the first name.
    follow();
    // The photo, as the profile shows it: read at start, and again when it changes or the user does.
    connect(&AuthService::shared(), &AuthService::userChanged, this, &AccountRow::loadPicture);
    platform::NotificationCenter::shared().observe(QString::fromLatin1(WyvraDataService::profileImageChangedNotification),
                                                  this, [this](const auto&) { loadPicture(); });
    loadPicture();
}

// Reads, decodes and scales the photo in a job of ProfileSync's worker, then stores the result in
// a continuation and repaints. Until the first result arrives the row shows the initials; during a
// reload it keeps the previous photo.
void AccountRow::loadPicture()
{
    // The pixel ratio is read here so that the job needs nothing from the widget. At a ratio of 2
    // the side is 44 * 2 = 88 device pixels, which keeps the avatar sharp.
    const qreal side = avatarSize * std::max<qreal>(1, devicePixelRatioF());
    QPointer<AccountRow> self(this);
    QCoro::connect(ProfileSync::worker().run([side]() -> std::optional<QImage> {
                       const std::optional<QByteArray> bytes = WyvraDataService::loadProfileImage();
                       // Missing bytes and bytes that do not decode both end as a null image, so
                       // either case returns no picture and the row falls back to the initials.
                       QImage image = bytes ? QImage::fromData(*bytes) : QImage();
                       if (image.isNull())
                           return std::nullopt;
                       // Drawn at its size in the row, not scaled down again on every paint.
                       return image.scaled(QSizeF(side, side).toSize(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
                   }),
                   this, [self](std::optional<QImage> image) {
                       if (!self)
                           return;
                       // An empty result is stored as well: it clears the photo shown before, for
                       // example after the user changed.
                       self->m_picture = std::move(image);
                       self->update();
                       // Emitted for an empty result too, so it means that loading has finished,
                       // not that there is a picture.
                       Q_EMIT self->pictureLoaded();
                   });
}

QString AccountRow::shownName() const
{
    return firstLetterUpperCased(AuthService::shared().displayName());
}

QString AccountRow::initials() const
{
    return AuthService::shared().firstName(); // the initials of the display name
}

QSize AccountRow::sizeHint() const
{
    // 44 for the avatar plus 12 above and below makes a fixed height of 68; the width may grow.
    return QSize(200, int(avatarSize + 2 * accountPaddingV));
}

// The avatar is fixed to the left and the gear to the right; the name gets what remains between
// them and is elided to it.
void AccountRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = BrandTheme::accent();
    const auto& colors = ui::SystemColors::current();
    if (isDown())
        painter.setOpacity(0.7);
    const QRectF content = QRectF(rect()).adjusted(accountPaddingH, accountPaddingV, -accountPaddingH, -accountPaddingV);

    const QRectF avatar(content.left(), content.center().y() - avatarSize / 2, avatarSize, avatarSize);
    if (m_picture) {
        painter.save();
        QPainterPath circle;
        circle.addEllipse(avatar);
        // The clip makes the photo round; restoring the painter afterwards matters, or the gear
        // and the name would be clipped to the avatar circle too.
        painter.setClipPath(circle);
        // Fills the circle without distorting the photo: an image of 88 by 132 is drawn at 44 by
        // 66 around the avatar's centre, and the 11 that stick out above and below fall to the
        // clip.
        const QSizeF size = QSizeF(m_picture->size()).scaled(avatar.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(avatar.center() - QPointF(size.width() / 2, size.height() / 2), size), *m_picture);
        painter.restore();
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(accent, 0.18));
        painter.drawEllipse(avatar);
        painter.setFont(ui::font(ui::TextStyle::body, QFont::Bold));
        painter.setPen(accent);
        painter.drawText(avatar, Qt::AlignCenter, initials());
    }

    const QFont gearFont = ui::font(ui::TextStyle::title3);
    // pixelSize() is -1 for a font sized in points, so this depends on ui::font() setting a pixel
    // size.
    const qreal gear = gearFont.pixelSize();
    const QRectF gearBox(content.right() - gear, content.center().y() - gear / 2, gear, gear);
    paintSymbol(painter, gearBox, u"gearshape.fill", colors.secondaryLabel);

    const QFont nameFont = ui::font(ui::TextStyle::body, QFont::DemiBold);
    const qreal nameLeft = avatar.right() + accountSpacing;
    // In a row 248 wide the content runs from 16 to 232, so the name starts at 16 + 44 + 12 = 72;
    // with a gear of 20 its box is 212 - 12 - 72 = 128 wide. The bound of 0 keeps a very narrow
    // row from producing a negative width.
    const QRectF nameBox(nameLeft, content.top(), std::max<qreal>(0, gearBox.left() - accountSpacing - nameLeft), content.height());
    painter.setFont(nameFont);
    painter.setPen(colors.label);
    painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(nameFont).elidedText(shownName(), Qt::ElideRight, nameBox.width()));
    paintFocusRing(painter, *this);
}

// --- MainViewSidebar

const QList<MainViewSidebar::Section>& MainViewSidebar::sections()
{
    // The list order is the order on screen. Titles are merely marked for translation here and
    // translated when the rows are built. The home and settings tabs have no entry, so no section
    // row is highlighted while one of them is selected; the account row leads to the settings.
    static const QList<Section> all{
        {QT_TRANSLATE_NOOP("MainViewSidebar", "Wyvra AI"), "sparkles", MainView::ai},
        {QT_TRANSLATE_NOOP("MainViewSidebar", "Docs"), "doc.text.fill", MainView::docs},
        {QT_TRANSLATE_NOOP("MainViewSidebar", "Notebook"), "note.text", MainView::notes},
        {QT_TRANSLATE_NOOP("MainViewSidebar", "Sketches"), "scribble.variable", MainView::sketch},
        {QT_TRANSLATE_NOOP("MainViewSidebar", "Studio"), "sparkles.rectangle.stack.fill", MainView::studio},
        {QT_TRANSLATE_NOOP("MainViewSidebar", "Stickers"), "star.square.on.square.fill", MainView::stickers},
    };
    return all;
}

// Keeps a reference to the main view, which therefore has to outlive the column. The blocks are
// added from top to bottom, and the first chat list is built at the end, once the layout and
// header that rebuildChats() works on exist.
MainViewSidebar::MainViewSidebar(MainView& mainView, QWidget* parent)
    : QWidget(parent)
    , m_mainView(mainView)
{
    setObjectName(u"MainViewSidebar"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The "New" menu and the section rows.
    auto* sectionsBlock = new QWidget(this);
    auto* sectionsLayout = new QVBoxLayout(sectionsBlock);
    sectionsLayout->setContentsMargins(8, 10, 8, 6);
    sectionsLayout->setSpacing(2);

    m_newButton = new ui::ContentButton(sectionsBlock);
    m_newButton->setObjectName(u"newMenuButton"_s);
    m_newButton->setText(tr("New"));
    m_newButton->setSymbol(u"square.and.pencil"_s);
    m_newButton->setLook([] { return sidebarRowLook(false, QFont::Medium); });
    m_newButton->unsetCursor();
    m_newButton->setFocusPolicy(Qt::TabFocus); // a click leaves the focus where it was
    m_newMenu = new QMenu(m_newButton);
    // Pairs each menu title and symbol with a MainView method, so a new entry needs one more line
    // here and no further wiring. The titles are marked for translation and pass through tr() in
    // the loop.
    const struct {
        const char* title;
        const char* symbol;
        void (MainView::*action)();
    } items[] = {
        {QT_TR_NOOP("New Chat"), "sparkles", &MainView::macNewChat},
        {QT_TR_NOOP("New Document"), "doc.text", &MainView::macNewDocument},
        {QT_TR_NOOP("New Notebook"), "note.text", &MainView::macNewNotebook},
        {QT_TR_NOOP("New Sketch"), "scribble.variable", &MainView::macNewSketch},
    };
    for (const auto& item : items) {
        QAction* action = m_newMenu->addAction(symbolIcon(QString::fromLatin1(item.symbol)), tr(item.title));
        // GCC 12's undefined-behaviour sanitizer miscompiles `(m_mainView.*method)()` in a lambda.
        connect(action, &QAction::triggered, this, [this, method = item.action] { std::invoke(method, m_mainView); });
    }
    connect(m_newButton, &QAbstractButton::clicked, this,
            [this] { m_newMenu->popup(m_newButton->mapToGlobal(QPoint(0, m_newButton->height()))); });
    sectionsLayout->addWidget(m_newButton);
    auto* search = new ui::ContentButton(sectionsBlock);
    search->setObjectName(u"searchButton"_s);
    search->setText(tr("Search"));
    search->setSymbol(u"magnifyingglass"_s);
    search->setLook([] { return sidebarRowLook(false, QFont::Medium); });
    search->unsetCursor();
    search->setFocusPolicy(Qt::TabFocus);
    connect(search, &QAbstractButton::clicked, this, [this] { m_mainView.openSearch(); });
    sectionsLayout->addWidget(search);
    sectionsLayout->addSpacing(4);

    for (const Section& section : sections()) {
        auto* row = new ui::ContentButton(sectionsBlock);
        row->setText(QCoreApplication::translate("MainViewSidebar", section.title));
        row->setSymbol(QString::fromLatin1(section.symbol));
        row->unsetCursor(); // plain buttons, as the rows of a list
        row->setFocusPolicy(Qt::TabFocus);
        // The look is a function that asks the main view for its selected tab, so a row keeps no
        // selected flag that could go stale. The tab is captured by value because the lambda
        // outlives the loop.
        row->setLook([this, tab = section.tab] { return sidebarRowLook(m_mainView.selectedTab() == tab, QFont::Normal); });
        // Clicks pass through selectSidebarTab() and not setSelectedTab(): it asks open editors to
        // store their content before leaving a tab, and turns the assistant's row into a new chat.
        connect(row, &QAbstractButton::clicked, this, [this, tab = section.tab] { m_mainView.selectSidebarTab(tab); });
        sectionsLayout->addWidget(row);
        m_sectionRows << row;
    }
    layout->addWidget(sectionsBlock);
    layout->addWidget(divider(this));

    // The recent chats.
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width, so long titles are elided by their rows; with the
    // horizontal bar off there is no sideways scrolling.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_chatList = new QWidget;
    m_chatLayout = new QVBoxLayout(m_chatList);
    m_chatLayout->setContentsMargins(8, 8, 8, 8);
    m_chatLayout->setSpacing(2);
    m_recentHeader = new QLabel(tr("Recent Chats"), m_chatList);
    m_recentHeader->setContentsMargins(8, 4, 8, 4);
    m_chatLayout->addWidget(m_recentHeader);
    // Header first and stretch last is the order rebuildChats() counts on: it inserts rows from
    // index 1, and the stretch behind them keeps a short list at the top.
    m_chatLayout->addStretch();
    m_scroll->setWidget(m_chatList);
    m_chatList->setAutoFillBackground(false); // setWidget turns it on: the column's own fill shows through
    // A Tab stop of its own (the arrows scroll it), so it says what it is and where the focus is.
    m_scroll->setAccessibleName(m_recentHeader->text());
    ui::ringOnFocus(m_scroll);
    // On a short window the chats give up their room before any row above is squeezed: they
    // scroll, a squeezed row cuts its label.
    m_scroll->setMinimumHeight(m_recentHeader->sizeHint().height());
    // The stretch factor gives spare window height to the chats, which keeps the account row at
    // the bottom.
    layout->addWidget(m_scroll, 1);
    layout->addWidget(divider(this));

    m_accountRow = new AccountRow(this);
    m_accountRow->setObjectName(u"accountRow"_s);
    connect(m_accountRow, &QAbstractButton::clicked, this, [this] { m_mainView.openAccountSettings(); });
    layout->addWidget(m_accountRow);

    // A repaint is enough to move the highlight, because the rows' look functions read the
    // selected tab themselves.
    connect(&m_mainView, &MainView::selectedTabChanged, this, [this] {
        for (auto* row : std::as_const(m_sectionRows))
            row->update();
    });
    connect(&m_mainView, &MainView::macChatsChanged, this, &MainViewSidebar::rebuildChats);
    ui::followAppearance(this, [this] { restyle(); });
    rebuildChats();
}

void MainViewSidebar::restyle()
{
    // The label stores its font and colour, so they have to be set again; the painted rows below
    // look theirs up while painting and just need an update.
    m_recentHeader->setFont(ui::systemFont(15, QFont::DemiBold));
    ui::setTextColor(m_recentHeader, ui::SystemColors::current().secondaryLabel);
    for (auto* row : chatRows())
        row->update();
    m_accountRow->update();
}

// The layout itself is the record of the rows, so there is no second list to keep in step. The
// cast skips the header, and also the stretch, whose widget() is null.
QList<RecentChatRow*> MainViewSidebar::chatRows() const
{
    QList<RecentChatRow*> rows;
    for (int i = 0; i < m_chatLayout->count(); ++i) {
        if (auto* row = qobject_cast<RecentChatRow*>(m_chatLayout->itemAt(i)->widget()))
            rows << row;
    }
    return rows;
}

// Replaces all rows instead of comparing old and new, so a changed title, order or shared state
// needs no special handling.
void MainViewSidebar::rebuildChats()
{
    // chatRows() returns a separate list, so the layout can be changed while looping. Removing a
    // row at once keeps the indexes below right, and hiding it avoids a leftover on screen until
    // it is deleted. The deletion has to wait because this can run inside the row's own
    // deleteRequested signal.
    for (RecentChatRow* row : chatRows()) {
        m_chatLayout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    const auto& chats = m_mainView.macChats();
    m_recentHeader->setVisible(!chats.isEmpty());
    int at = 1; // after the header
    // With two chats the layout becomes header 0, first chat 1, second chat 2, stretch 3, which
    // keeps the order of macChats(), newest first.
    for (const ChatSessionSummary& chat : chats) {
        auto* row = new RecentChatRow(chat, m_chatList);
        // The id is captured by value, since the summary in the main view's list may be replaced
        // before the click comes.
        connect(row, &QAbstractButton::clicked, this, [this, id = chat.id] { m_mainView.openMacChat(id); });
        connect(row, &RecentChatRow::deleteRequested, this, [this](qint64 id) { m_mainView.deleteMacChat(id); });
        m_chatLayout->insertWidget(at++, row);
    }
}

} // namespace wyvra
