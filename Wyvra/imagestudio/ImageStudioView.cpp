/*
 * Builds the image studio screen, with a create panel of result cards over a prompt composer
 * beside a gallery of session folders. Setters change a member and emit stateChanged; refresh(),
 * which the store's changed() also drives, then redraws the controls and rebuilds the panel in
 * front from the members and the store. startGeneration() issues a token and starts
 * runGeneration(), which creates a session when none is selected, awaits the generator and hands
 * the image to the store even if the screen has gone or stopWaiting() has withdrawn the token.
 * Coroutines here reach the screen after a wait through a QPointer, because it may be destroyed
 * meanwhile.
 */
#include "Wyvra/imagestudio/ImageStudioView.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/imagestudio/ImageSessionHistorySheet.h"
#include "Wyvra/imagestudio/ImageStudioStore.h"
#include "Wyvra/imagestudio/ImageViewerScreen.h"
#include "Wyvra/imagestudio/StudioGallery.h"
#include "Wyvra/imagestudio/StudioStickers.h"
#include "Wyvra/ui/SegmentedControl.h"
#include "Wyvra/ui/KeyboardNavigation.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/ShareSheet.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/notify/NotificationCenter.h"

#include <QAbstractTextDocumentLayout>
#include <QActionGroup>
#include <QGraphicsDropShadowEffect>
#include <QTimerEvent>

#include <cmath>
#include <numbers>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {


QColor accent() { return BrandTheme::accent(); }
// Looked up at each call and not kept, so whatever is drawn after an appearance change takes the
// new colours.
const ui::SystemColors& colours() { return ui::SystemColors::current(); }

QToolButton* iconButton(const QString& symbol, const QString& label, int size, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIconSize(QSize(size, size));
    button->setIcon(symbolIcon(symbol, accent()));
    button->setAccessibleName(label);
    button->setToolTip(label);
    button->setCursor(Qt::PointingHandCursor);
    // The symbol's name travels with the button so that the appearance handler in the
    // ImageStudioView constructor can draw the icon again in the new accent; a QIcon cannot be
    // asked for its name.
    button->setProperty("symbol", symbol);
    return button;
}

// A rounded card filled with a colour read when painted.
class Card final : public QWidget {
public:
    Card(std::function<QColor()> fill, qreal radius, QWidget* parent) : QWidget(parent), m_fill(std::move(fill)), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill());
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    // A function and not a colour: after an appearance change a repaint is enough, and the card
    // need not be told.
    std::function<QColor()> m_fill;
    qreal m_radius;
};

// Where the list runs under the composer: the page's colour fading in over 16 points.
class ComposerFade final : public QWidget {
public:
    explicit ComposerFade(QWidget* parent) : QWidget(parent)
    {
        // The strip lies over the bottom 16 points of the list, so presses there have to pass
        // through to the cards beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedHeight(16);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The same colour at zero alpha, so only the opacity changes down the strip and the hue
        // stays that of the page.
        QColor clear = colours().groupedBackground;
        clear.setAlphaF(0);
        QLinearGradient fade(0, 0, 0, height());
        fade.setColorAt(0, clear);
        fade.setColorAt(1, colours().groupedBackground);
        painter.fillRect(rect(), fade);
    }
};

// The toast: a capsule of a frosted fill, lifted off whatever it floats over by a soft shadow.
class ToastCapsule final : public QLabel {
public:
    explicit ToastCapsule(QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setAttribute(Qt::WA_TranslucentBackground);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(22);
        shadow->setOffset(0, 4);
        shadow->setColor(QColor(0, 0, 0, 70));
        // The label takes ownership of the effect, which draws the shadow around whatever
        // paintEvent() produces.
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The appearance is read off the text colour: light text (lightness above 128) means a
        // dark appearance, which gets the dark fill.
        const bool dark = colours().label.lightness() > 128;
        painter.setPen(QPen(colours().separator, 0.5));
        painter.setBrush(dark ? QColor(58, 58, 60, 245) : QColor(246, 246, 248, 245));
        // Inset by half a point so that the outline, which is centred on the path, is not cut off
        // at the widget's edge.
        const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        // Ended by hand because QLabel::paintEvent() opens its own painter on this widget, and two
        // painters cannot be active on one device. The text then lands on top of the capsule.
        painter.end();
        QLabel::paintEvent(event);
    }
};

// Makes a wrapping plain-text label. The colour is fixed in the palette when the label is made, so
// rows rebuilt by refresh() pick up a changed appearance by being made again.
QLabel* label(const QString& text, ui::TextStyle style, QWidget* parent, QFont::Weight weight = QFont::Normal, bool secondary = false)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText); // prompts and titles are the user's words, never markup
    l->setFont(ui::font(style, weight));
    l->setWordWrap(true);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, secondary ? colours().secondaryLabel : colours().label);
    l->setPalette(palette);
    return l;
}

// Restores before syncing up, one after the other. The pointer is used unchecked for the first
// call, which happens before any wait, and checked through the QPointer for the second.
QCoro::Task<void> restoreThenSync(ImageStudioStore* store)
{
    // The store may be gone when the restore answers (a test's own store).
    QPointer<ImageStudioStore> alive(store);
    co_await store->restore(false);
    if (alive)
        co_await store->syncUp();
}

} // namespace

// --- StoredImageView

StoredImageView::StoredImageView(const QString& name, bool fill, QWidget* parent) : QWidget(parent), m_name(name), m_fill(fill) {}

// Points the view at another file. The picture already loaded stays on screen until the new one
// answers, and a hidden view loads nothing until it is next painted.
void StoredImageView::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    // A load of the old name still out must not land under the new one.
    ++m_loadToken;
    m_requested = false;
    if (isVisible())
        update(); // asks for the new name's picture when painted
}

// Starts a load of the current name and drops the answer if a later load or setName() has raised
// the token meanwhile. Two loads may be out at once, say tokens 4 and 5: whichever order they
// finish in, only the answer carrying 5 is kept.
void StoredImageView::load()
{
    m_requested = true;
    const qint64 token = ++m_loadToken;
    QPointer<StoredImageView> self(this);
    QCoro::connect(ImageStudioStore::loadImage(m_name), this, [self, token](std::optional<QImage> image) {
        if (!self || token != self->m_loadToken)
            return;
        // An empty answer is stored as well. m_requested stays true, so paintEvent() goes on
        // showing the spinner and does not ask for the same name again on each repaint.
        self->m_image = std::move(image);
        self->update();
    });
}

// Stops the spinner's timer while the view is off screen; the next paint without a picture starts
// it again.
void StoredImageView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_spinTimer) {
        killTimer(m_spinTimer);
        m_spinTimer = 0;
    }
}

void StoredImageView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_spinTimer)
        return QWidget::timerEvent(event);
    // Twelve steps of 80 ms make one turn, so the spinner comes round in 960 ms.
    m_phase = (m_phase + 1) % 12;
    update();
}

// Draws the picture, or a spinner while there is none, clipped to rounded corners. Painting is
// also what triggers the load, so a picture that has not yet been scrolled into view costs no file
// read.
void StoredImageView::paintEvent(QPaintEvent*)
{
    if (!m_requested && !m_name.isEmpty()) {
        // Asked for after this paint: a cached picture answers at once, and its repaint follows.
        QPointer<StoredImageView> self(this);
        // Set here and not left to load(), since another paint may come before the queued call
        // runs and would queue a second one.
        m_requested = true;
        QMetaObject::invokeMethod(this, [self] {
            if (self)
                self->load();
        }, Qt::QueuedConnection);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.setClipPath(clip);
    // A null image is treated like a missing one, which also keeps the divisions by its size
    // further down from meeting zero.
    if (!m_image || m_image->isNull()) {
        painter.fillRect(rect(), tertiaryGroupedBackground());
        // A small spinner, turning while it is on screen.
        if (!m_spinTimer)
            m_spinTimer = startTimer(80);
        const QPointF centre = QRectF(rect()).center();
        for (int spoke = 0; spoke < 12; ++spoke) {
            QColor colour = colours().secondaryLabel;
            // Opacity climbs with the spoke's distance from the phase. At phase 0, spoke 0 gets
            // 0.15 and spoke 11 gets 0.15 + 0.85 × 11 / 11 = 1.0; the + 12 keeps the remainder
            // from going negative when the phase is ahead of the spoke.
            colour.setAlphaF(0.15 + 0.85 * float(((spoke - m_phase + 12) % 12)) / 11.0f);
            painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
            const double angle = -spoke * std::numbers::pi / 6;
            const QPointF direction(std::sin(angle), -std::cos(angle));
            painter.drawLine(centre + direction * 3.5, centre + direction * 7.0);
        }
        return;
    }
    // A picture has arrived, so the timer that drove the spinner has to end; otherwise it would
    // repaint a still image every 80 ms.
    if (m_spinTimer) {
        killTimer(m_spinTimer);
        m_spinTimer = 0;
    }
    const QSizeF size = m_image->size();
    // Filling takes the larger scale and lets the excess be clipped, fitting takes the smaller and
    // leaves margins. For a 200 × 100 image in a 100 × 100 view the scales are 0.5 and 1.0:
    // filling draws 200 × 100 from x = -50, fitting draws 100 × 50 from y = 25.
    const qreal scale = m_fill ? std::max(width() / size.width(), height() / size.height())
                               : std::min(width() / size.width(), height() / size.height());
    const QSizeF drawn = size * scale;
    const QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(), drawn.height());
    painter.drawImage(target, *m_image);
}

// --- Shapes

const QList<ImageStudioView::ShapeOption>& ImageStudioView::shapeOptions()
{
    // Built once at the first call, so the translated names keep the language of that moment.
    // Being static, the list also lets shapeOption() return references into it. The first entry
    // doubles as the fallback there.
    static const QList<ShapeOption> options = {
        {u"1:1"_s, tr("Square"), u"square"_s},
        {u"4:5"_s, tr("Portrait"), u"rectangle.portrait"_s},
        {u"9:16"_s, tr("Story / Reel"), u"rectangle.portrait.fill"_s},
        {u"16:9"_s, tr("Landscape"), u"rectangle"_s},
        {u"3:2"_s, tr("Photo"), u"rectangle.fill"_s},
    };
    return options;
}

// Finds the entry for a ratio text such as "4:5". A value that matches none, which a stored
// setting could hold, gives the first entry, so callers need no check for a missing one.
const ImageStudioView::ShapeOption& ImageStudioView::shapeOption(const QString& value)
{
    for (const ShapeOption& option : shapeOptions())
        if (option.value == value)
            return option;
    return shapeOptions().first();
}

// --- The screen

ImageStudioView::ImageStudioView(QWidget* parent)
    : QWidget(parent), m_store(ImageStudioStore::shared()), m_imageGen(ImageGenerationService::shared()),
      m_aspectRatio(WyvraDataService::imageAspectRatio())
{
    setObjectName(u"imageStudio"_s);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Bar: history at the leading end, the title, the stickers and a new session at the trailing
    // end. The stickers button is there only where this version has a sticker library.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 4);
    auto* history = iconButton(u"clock.arrow.circlepath"_s, tr("Image history"), 20, this);
    history->setObjectName(u"imageHistory"_s);
    connect(history, &QToolButton::clicked, this, &ImageStudioView::showHistory);
    auto* title = label(tr("Studio"), ui::TextStyle::headline, this);
    title->setAlignment(Qt::AlignCenter);
    auto* stickers = iconButton(u"star.square.on.square.fill"_s, tr("Stickers"), 18, this);
    stickers->setObjectName(u"studioStickers"_s);
    // Set once here, as is the spacing that balances the title; both come from the same question,
    // so they must be changed together.
    stickers->setVisible(offersStickers());
    connect(stickers, &QToolButton::clicked, this, &ImageStudioView::showStickers);
    auto* newSession = iconButton(u"square.and.pencil"_s, tr("New image session"), 18, this);
    newSession->setObjectName(u"newImageSession"_s);
    connect(newSession, &QToolButton::clicked, this, &ImageStudioView::startNewSession);
    bar->addWidget(history);
    // The title stays centred whatever the trailing end holds.
    bar->addSpacing(offersStickers() ? 18 + 12 : 0);
    bar->addWidget(title, 1);
    bar->addWidget(stickers);
    bar->addWidget(newSession);
    layout->addLayout(bar);

    // The segments.
    auto* segments = new QHBoxLayout;
    segments->setContentsMargins(16, 6, 16, 10);
    segments->setSpacing(0);
    // Index 0 is Create and 1 is Gallery. The handler below and refresh() both turn the segment
    // into these numbers.
    m_segments = new ui::SegmentedControl({tr("Create"), tr("Gallery")}, this);
    m_segments->segment(0)->setObjectName(u"createSegment"_s);
    m_segments->segment(1)->setObjectName(u"gallerySegment"_s);
    connect(m_segments, &ui::SegmentedControl::chosen, this,
            [this](int index) { setSegment(index == 0 ? Segment::create : Segment::gallery); });
    segments->addWidget(m_segments);
    layout->addLayout(segments);

    m_panels = new QStackedWidget(this);
    auto* create = new QWidget(m_panels);
    auto* gallery = new QWidget(m_panels);
    // Both panels are built before the first refresh(), which touches widgets from each of them
    // whichever segment is showing.
    buildCreatePanel(create);
    buildGallery(gallery);
    // The order of adding fixes the page numbers, 0 for create and 1 for gallery, that refresh()
    // passes to setCurrentIndex().
    m_panels->addWidget(create);
    m_panels->addWidget(gallery);
    layout->addWidget(m_panels, 1);

    // Not in the layout: it floats over the panels, and placeToast() positions it on each resize
    // and each new text.
    m_toast = new ToastCapsule(this);
    m_toast->setObjectName(u"studioToast"_s);
    m_toast->setFont(ui::font(ui::TextStyle::subheadline, QFont::Medium));
    m_toast->setContentsMargins(16, 10, 16, 10);
    m_toast->hide();

    connect(&m_store, &ImageStudioStore::changed, this, &ImageStudioView::refresh);
    // The generator may report often during a run, so only the composer and the status line follow
    // it; the cards are not rebuilt for a change of wording.
    connect(&m_imageGen, &ImageGenerationService::changed, this, [this] {
        refreshComposer();
        refreshProgressStatus();
    });
    // A direct connection: the emit returns after refresh() has run, so code following a
    // stateChanged, such as a setFocus(), already finds the widgets in their new state.
    connect(this, &ImageStudioView::stateChanged, this, &ImageStudioView::refresh);
    // Asked for from elsewhere (a link, a menu) while the studio is on screen.
    platform::NotificationCenter::shared().observe(QString::fromLatin1(StudioStickers::openStickersNotification), this,
                                                   [this](const auto&) {
                                                       // A hidden studio leaves the request alone, so no
                                                       // sheet opens from a screen the user is not looking
                                                       // at.
                                                       if (isVisible())
                                                           showStickers();
                                                   });
    ui::followAppearance(this, [this, history, stickers, newSession] {
        // These three buttons are made once and not rebuilt by refresh(), so their icons are
        // redrawn here from the name kept in the "symbol" property.
        for (QToolButton* button : {history, stickers, newSession})
            button->setIcon(symbolIcon(button->property("symbol").toString(), accent()));
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, colours().groupedBackground);
        setPalette(palette);
        ui::setTextColor(m_toast, colours().label);
        ui::setTextColor(m_folderTitle, colours().label);
        refresh();
    });
    // Last, because refresh() reads nearly all the widgets made above, including those from both
    // panel builders.
    refresh();
}

ImageStudioView::~ImageStudioView() = default;

// Lays out the scrolling card list with the composer below it and wires the prompt, attach, shape
// and generate controls. The content widget made here is a placeholder: rebuildCreateList() puts a
// new one in its place at each rebuild.
void ImageStudioView::buildCreatePanel(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_createScroll = new QScrollArea(page);
    m_createScroll->setObjectName(u"createList"_s);
    m_createScroll->setWidgetResizable(true);
    m_createScroll->setFrameShape(QFrame::NoFrame);
    m_createScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    m_createRows = new QVBoxLayout(content);
    m_createRows->setContentsMargins(0, 16, 0, 16);
    m_createRows->setSpacing(20);
    m_createScroll->setWidget(content);
    // Neither the viewport nor the content fills its background, so the page colour set on the
    // whole screen shows through between the cards.
    m_createScroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_createScroll, 1);
    // A child of the scroll area itself, outside any layout and outside the scrolled content, so
    // it stays put while the cards move. eventFilter() places it when the area is resized.
    m_fade = new ComposerFade(m_createScroll);
    m_createScroll->installEventFilter(this);
    // Asked after the scroll, not inside it: a rebuild of the list moves the bar too.
    connect(m_createScroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { QMetaObject::invokeMethod(this, &ImageStudioView::showEarlierCardsNearTop, Qt::QueuedConnection); });
    // A press anywhere on the list that no row takes puts the prompt away.
    m_createScroll->viewport()->installEventFilter(this);

    // Composer.
    auto* composer = new QWidget(page);
    composer->setObjectName(u"composer"_s);
    auto* column = new QVBoxLayout(composer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_referenceStrip = new QWidget(composer);
    m_referenceStrip->setObjectName(u"referenceStrip"_s);
    // rebuildReferenceStrip() empties and refills this layout and casts it to QHBoxLayout without
    // a check, so its type must stay the same.
    new QHBoxLayout(m_referenceStrip);
    m_referenceStrip->hide();
    column->addWidget(m_referenceStrip);
    auto* input = new QHBoxLayout;
    input->setContentsMargins(16, 8, 16, 0);
    input->setSpacing(10);
    m_attach = iconButton(u"paperclip"_s, tr("Attach a logo or photo"), 18, composer);
    m_attach->setObjectName(u"attachMenu"_s);
    m_attach->setFixedSize(40, 40);
    m_attach->setPopupMode(QToolButton::InstantPopup);
    auto* attachMenu = new QMenu(m_attach);
    m_takePhoto = attachMenu->addAction(symbolIcon(u"camera"_s), tr("Take Photo"), this, &ImageStudioView::takePhoto);
    attachMenu->addAction(symbolIcon(u"photo.on.rectangle"_s), tr("Choose Photo"), this, &ImageStudioView::choosePhoto);
    attachMenu->addAction(symbolIcon(u"folder"_s), tr("Upload File"), this, &ImageStudioView::chooseFile);
    // Asked each time the menu opens: a camera can come and go.
    connect(attachMenu, &QMenu::aboutToShow, this, [this] { m_takePhoto->setVisible(cameraAvailable()); });
    m_takePhoto->setVisible(cameraAvailable());
    m_attach->setMenu(attachMenu);
    auto* promptBox = new QWidget(composer);
    promptBox->setObjectName(u"promptBox"_s);
    promptBox->setAttribute(Qt::WA_StyledBackground);
    auto* promptRow = new QHBoxLayout(promptBox);
    promptRow->setContentsMargins(14, 4, 8, 4);
    promptRow->setSpacing(6);
    m_prompt = new QPlainTextEdit(promptBox);
    m_prompt->setObjectName(u"promptField"_s);
    m_prompt->setPlaceholderText(tr("Describe the image you want…"));
    // Tab moves on to the next control instead of typing a tab character, which keeps the composer
    // usable from the keyboard.
    m_prompt->setTabChangesFocus(true);
    m_prompt->setFrameShape(QFrame::NoFrame);
    m_prompt->setFont(ui::font(ui::TextStyle::body)); // a text field's own size, as in the assistant's field
    m_prompt->viewport()->setAutoFillBackground(false);
    m_prompt->setAutoFillBackground(false);
    const int line = m_prompt->fontMetrics().lineSpacing();
    // One line plus 12 points, the same sum fitPromptHeight() uses for a single line, so the field
    // does not jump at its first measurement.
    m_prompt->setFixedHeight(line + 12);
    m_clear = iconButton(u"xmark.circle.fill"_s, tr("Clear prompt"), 16, promptBox);
    m_clear->setObjectName(u"clearPrompt"_s);
    promptRow->addWidget(m_prompt, 1);
    promptRow->addWidget(m_clear, 0, Qt::AlignVCenter);
    m_generate = iconButton(u"arrow.up.circle.fill"_s, tr("Generate image"), 34, composer);
    m_generate->setObjectName(u"generateImage"_s);
    // Return generates and Shift+Return breaks the line, as in the assistant's message field.
    m_prompt->installEventFilter(this);
    input->addWidget(m_attach);
    input->addWidget(promptBox, 1);
    input->addWidget(m_generate);
    column->addLayout(input);
    auto* options = new QHBoxLayout;
    options->setContentsMargins(16, 0, 16, 10);
    m_shape = new QToolButton(composer);
    m_shape->setObjectName(u"imageShape"_s);
    m_shape->setPopupMode(QToolButton::InstantPopup);
    m_shape->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* menu = new QMenu(m_shape);
    // An action group is exclusive by default, so picking one shape unchecks the one before it.
    auto* group = new QActionGroup(menu);
    for (const ShapeOption& option : shapeOptions()) {
        QAction* action = menu->addAction(symbolIcon(option.icon), option.label);
        action->setCheckable(true);
        // refreshComposer() compares this value with the current ratio to set the check mark.
        action->setData(option.value);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, value = option.value] { setAspectRatio(value); });
    }
    m_shape->setMenu(menu);
    options->addWidget(m_shape);
    options->addStretch(1);
    column->addLayout(options);
    layout->addWidget(composer);

    // Typing writes the member directly and refreshes just the composer. Emitting stateChanged
    // here would rebuild all the cards at every keystroke.
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        // Measured ahead of the guard so that text put in by refresh(), such as a reused prompt,
        // also resizes the field.
        fitPromptHeight();
        if (m_updatingPrompt)
            return;
        m_promptText = m_prompt->toPlainText();
        refreshComposer();
    });
    connect(m_clear, &QToolButton::clicked, this, [this] {
        setPromptText({});
        m_promptFocused = false;
        m_prompt->clearFocus();
    });
    // One button with two roles, told apart by m_isGenerating at the moment of the click;
    // refreshComposer() changes its icon and name to match.
    connect(m_generate, &QToolButton::clicked, this, [this] {
        if (m_isGenerating)
            stopWaiting();
        else
            startGeneration();
    });
    // Works while the focus is on another control of the window. Return inside the prompt takes
    // its own path through eventFilter().
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), page);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (!m_isGenerating)
            startGeneration();
    });
}

// Builds the three pages of the gallery: the empty notice, the grid of session folders and the
// images of one open folder. rebuildGallery() and openSessionFolder() choose among them by widget,
// so the order of adding does not matter to them.
void ImageStudioView::buildGallery(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    m_galleryStack = new QStackedWidget(page);
    layout->addWidget(m_galleryStack);
    m_galleryEmpty = new ui::ContentUnavailable(u"photo.on.rectangle.angled"_s, tr("No Images Yet"),
                                                tr("Every set of images you create is kept here as its own folder."), m_galleryStack);
    m_galleryEmpty->setObjectName(u"galleryEmpty"_s);
    // One thumbnail source serves the delegates of both grids, so an image shown in each is looked
    // up in the same place.
    m_thumbnails = new StudioThumbnails(this);
    m_folderModel = new SessionFolderModel(m_store, this);
    m_galleryGrid = new AdaptiveGrid(150, 220, 12, 16, SessionFolderDelegate::cardHeight, m_galleryStack);
    m_galleryGrid->setObjectName(u"galleryGrid"_s);
    m_galleryGrid->setModel(m_folderModel);
    m_galleryGrid->setItemDelegate(new SessionFolderDelegate(*m_thumbnails, m_galleryGrid));
    m_galleryGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    m_galleryGrid->installEventFilter(this);
    connect(m_galleryGrid, &QListView::clicked, this, [this](const QModelIndex& index) {
        openSessionFolder(index.data(SessionFolderModel::idRole).toUuid());
    });
    connect(m_galleryGrid, &QListView::activated, this, [this](const QModelIndex& index) {
        openSessionFolder(index.data(SessionFolderModel::idRole).toUuid());
    });
    connect(m_galleryGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_galleryGrid->indexAt(at);
        if (!index.isValid())
            return;
        // The id is copied out before the menu opens. The menu runs its own event loop, during
        // which a change in the store can reload the model and leave the index pointing at another
        // row or none.
        const QUuid id = index.data(SessionFolderModel::idRole).toUuid();
        QMenu menu(m_galleryGrid);
        menu.addAction(tr("Open in Create"), this, [this, id] { switchSession(id); });
        menu.addAction(tr("Delete"), this, [this, id] { QCoro::connect(deleteSession(id), this, [] {}); });
        menu.exec(m_galleryGrid->viewport()->mapToGlobal(at));
    });

    // One session's images, pushed over the grid.
    m_folderPage = new QWidget(m_galleryStack);
    auto* folder = new QVBoxLayout(m_folderPage);
    folder->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 0, 12, 0);
    auto* back = new QToolButton(m_folderPage);
    back->setObjectName(u"folderBack"_s);
    back->setText(tr("Gallery"));
    back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    back->setAutoRaise(true);
    back->setIcon(symbolIcon(u"chevron.left"_s, accent()));
    connect(back, &QToolButton::clicked, this, [this] {
        // The open folder has to be forgotten first: rebuildGallery() goes straight back into a
        // folder that is still set.
        m_openFolder.reset();
        rebuildGallery();
    });
    // An inline title: one line, cut with an ellipsis.
    m_folderTitle = new ui::FittingLabel({}, 1.0, m_folderPage);
    m_folderTitle->setFont(ui::font(ui::TextStyle::headline));
    ui::setTextColor(m_folderTitle, colours().label);
    m_folderTitle->setObjectName(u"folderTitle"_s);
    m_folderTitle->setAlignment(Qt::AlignCenter);
    ui::leaveWithEscape(this, {back}); // wherever the keyboard is in the studio
    bar->addWidget(back);
    bar->addWidget(m_folderTitle, 1);
    // As wide as the back button on the other side, so the title sits in the middle of the bar.
    bar->addSpacing(back->sizeHint().width());
    folder->addLayout(bar);
    m_imagesGrid = new AdaptiveGrid(110, 180, 8, 12, 120, m_folderPage);
    m_imagesGrid->setObjectName(u"folderGrid"_s);
    m_imagesGrid->setItemDelegate(new ThumbnailDelegate(*m_thumbnails, m_imagesGrid));
    // The model exists only once a folder has been opened, and image() is tested for null before
    // use. setViewing() takes its argument by value, so the viewed image does not depend on the
    // model's row afterwards.
    connect(m_imagesGrid, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (m_imagesModel)
            if (const GeneratedImage* image = m_imagesModel->image(index.row()))
                setViewing(*image);
    });
    connect(m_imagesGrid, &QListView::activated, this, [this](const QModelIndex& index) {
        if (m_imagesModel)
            if (const GeneratedImage* image = m_imagesModel->image(index.row()))
                setViewing(*image);
    });
    folder->addWidget(m_imagesGrid, 1);
    m_galleryStack->addWidget(m_galleryEmpty);
    m_galleryStack->addWidget(m_galleryGrid);
    m_galleryStack->addWidget(m_folderPage);
    // A thumbnail that arrives repaints the cells that show it.
    connect(m_thumbnails, &StudioThumbnails::loaded, this, [this] {
        m_galleryGrid->viewport()->update();
        m_imagesGrid->viewport()->update();
    });
}

// --- State

void ImageStudioView::setSegment(Segment segment)
{
    if (m_segment == segment)
        return;
    m_segment = segment;
    Q_EMIT stateChanged();
}

void ImageStudioView::setPromptText(const QString& text)
{
    m_promptText = text;
    Q_EMIT stateChanged();
}

// Keeps the choice both on the screen and in the stored setting. runGeneration() reads the stored
// one when the screen has gone before the request is made.
void ImageStudioView::setAspectRatio(const QString& ratio)
{
    if (ratio == m_aspectRatio)
        return;
    m_aspectRatio = ratio;
    WyvraDataService::setImageAspectRatio(ratio);
    Q_EMIT stateChanged();
}

// Opens the viewer on an image, or closes it when given nothing. The member is set before the
// signal and before openViewer(), which reads the image from it.
void ImageStudioView::setViewing(std::optional<GeneratedImage> image)
{
    m_viewing = std::move(image);
    Q_EMIT stateChanged();
    if (m_viewing)
        openViewer();
    else if (m_viewer)
        m_viewer->close();
}

// Runs at each showing, not just the first, so coming back to the studio checks the folder and the
// backend again; what must happen once is guarded inside initialLoad().
void ImageStudioView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QCoro::connect(initialLoad(), this, [] {});
}

void ImageStudioView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeToast();
}

// Loads the index, reconciles the folder with it, selects a session the first time, then starts
// the cloud restore without waiting for it. Reconciling comes after loading because it compares
// the files with the index.
QCoro::Task<void> ImageStudioView::initialLoad()
{
    QPointer<ImageStudioView> self(this);
    // The store gets a guard of its own besides the screen's, since either can be destroyed during
    // the waits.
    QPointer<ImageStudioStore> store(&m_store);
    co_await store->ensureLoaded();
    if (store)
        co_await store->reconcileFiles();
    if (!self || !store)
        co_return;
    // Later showings keep the session the user has chosen since.
    if (!self->m_didInitialLoad) {
        self->m_didInitialLoad = true;
        // With no sessions the selection stays empty, and runGeneration() creates one at the first
        // request.
        self->m_sessionID = store->sessions().isEmpty() ? std::nullopt : std::optional<QUuid>(store->sessions().first().id);
        Q_EMIT self->stateChanged();
    }
    // Runs on when the screen goes away.
    QCoro::connect(restoreThenSync(store.data()), store.data(), [] {});
}

// Clears the composer and the selection but stores nothing. An empty m_sessionID stands for the
// new session until runGeneration() creates its record, so opening one and leaving it makes no
// empty entry in the history.
void ImageStudioView::startNewSession()
{
    m_sessionID.reset();
    m_promptText.clear();
    m_references.clear();
    // Raised along with each wholesale clearing of the references in this code, also in
    // switchSession() and reusePrompt(), and should stay paired with it.
    ++m_referencesEpoch;
    m_referencesArePlacedByApp = false;
    m_errorText.reset();
    m_segment = Segment::create;
    m_promptFocused = true;
    Q_EMIT stateChanged();
    // After the signal, because refresh() has by then brought the create panel to the front; the
    // field cannot take the focus while its panel is hidden.
    m_prompt->setFocus();
}

void ImageStudioView::switchSession(const QUuid& id)
{
    // References the studio put there give way to another session; the user's own stay.
    if (m_sessionID != id && m_referencesArePlacedByApp) {
        m_references.clear();
        ++m_referencesEpoch;
        m_referencesArePlacedByApp = false;
    }
    m_sessionID = id;
    m_segment = Segment::create;
    Q_EMIT stateChanged();
}

// Deletes through the store and then drops the selection if it still names that session. The test
// comes after the wait because the user may have switched elsewhere meanwhile, and that choice
// must stand. The id is taken by value so that it lives in the coroutine's own frame.
QCoro::Task<void> ImageStudioView::deleteSession(QUuid id)
{
    QPointer<ImageStudioView> self(this);
    co_await m_store.deleteSession(id);
    if (self && self->m_sessionID == id) {
        self->m_sessionID.reset();
        Q_EMIT self->stateChanged();
    }
}

QCoro::Task<void> ImageStudioView::deleteViewedImage(GeneratedImage image)
{
    ImageStudioStore* store = &m_store;
    // The viewer goes first, so it is not left showing an image whose record and files are being
    // removed. The image is a by-value parameter, and so outlives the viewer that passed it in.
    setViewing(std::nullopt);
    co_await store->deleteImage(image.id);
}

void ImageStudioView::showToast(const QString& text)
{
    m_saveToast = text;
    m_toast->setText(text);
    m_toast->adjustSize();
    placeToast();
    m_toast->show();
    m_toast->raise();
    QPointer<ImageStudioView> self(this);
    QTimer::singleShot(toastMilliseconds, this, [self, text] {
        // A newer toast keeps its own time.
        if (!self || self->m_saveToast != text)
            return;
        self->m_saveToast.reset();
        self->m_toast->hide();
    });
}

// Centres the toast with its lower edge 110 points above the bottom. In a 400 × 800 screen a toast
// of 160 × 40 goes to x = (400 - 160) / 2 = 120 and y = 800 - 110 - 40 = 650.
void ImageStudioView::placeToast()
{
    if (!m_toast)
        return;
    m_toast->adjustSize();
    m_toast->move((width() - m_toast->width()) / 2, height() - 110 - m_toast->height());
}

// The generator is shared, so it can be busy although this screen is not waiting for anything. Its
// own changed() brings refreshComposer() back to ask again once it is free.
bool ImageStudioView::canGenerate() const
{
    return !m_promptText.trimmed().isEmpty() && !m_isGenerating && !m_imageGen.isGenerating();
}

// Starts a run for the prompt as typed, trimmed. The checks repeat those of canGenerate() because
// the Return key and the shortcut get here without looking at whether the button is enabled.
void ImageStudioView::startGeneration()
{
    const QString prompt = m_promptText.trimmed();
    if (prompt.isEmpty())
        return;
    if (m_isGenerating || m_imageGen.isGenerating())
        return;
    // The run gets its own copy while m_references stays as it is: the strip keeps the pictures
    // for the next image, and removing one now does not alter the run.
    const QList<ReferenceImage> references = m_references;
    m_promptText.clear();
    m_errorText.reset();
    m_promptFocused = false;
    // Names this run. runGeneration() compares it with m_activeGenerationID to learn whether the
    // screen is still waiting for it or has stopped or begun another.
    const QUuid token = QUuid::createUuid();
    m_activeGenerationID = token;
    m_isGenerating = true;
    Q_EMIT stateChanged();
    // The coroutine runs at once up to its first real wait, so the state it relies on has to be
    // set before this call.
    m_lastRun.emplace(runGeneration(prompt, references, token));
}

// Stops waiting rather than undoing the run. With the token gone, runGeneration() leaves the flags
// and the error text alone, but an image that still arrives is stored in its session.
void ImageStudioView::stopWaiting()
{
    m_activeGenerationID.reset();
    if (m_imageGen.isGenerating())
        m_imageGen.cancelGeneration();
    m_isGenerating = false;
    Q_EMIT stateChanged();
}

// Puts an image's prompt back in the field and brings its reference pictures with it. References
// the user attached take precedence over the stored ones, so then just the text changes.
void ImageStudioView::reusePrompt(const GeneratedImage& image)
{
    m_promptText = image.prompt;
    m_promptFocused = true;
    Q_EMIT stateChanged();
    // The signal above has already copied the text into the field, so the cursor can be moved to
    // its end here.
    m_prompt->setFocus();
    m_prompt->moveCursor(QTextCursor::End);
    // Images the user attached stay as they are.
    if (!m_references.isEmpty() && !m_referencesArePlacedByApp)
        return;
    // An image without reference paths counts as having an empty list, and a longer list is cut to
    // the limit the composer works with.
    const QStringList paths = image.referencePaths.value_or(QStringList()).mid(0, maximumReferences);
    if (paths.isEmpty()) {
        // A restore of an earlier reuse still loading finds its token gone.
        m_activeReuseID.reset();
        m_references.clear();
        ++m_referencesEpoch;
        m_referencesArePlacedByApp = false;
        Q_EMIT stateChanged();
        return;
    }
    const QUuid token = QUuid::createUuid();
    // A newer reuse replaces the token, which marks a restore still loading from an earlier one as
    // outdated.
    m_activeReuseID = token;
    m_lastRestore.emplace(restoreReferences(paths, token));
}

// Takes its arguments by value, as they must last across the waits. It picks the session, asks the
// generator, settles the screen's state if that still waits for this token, then stores the image.
QCoro::Task<void> ImageStudioView::runGeneration(QString prompt, QList<ReferenceImage> references, QUuid token)
{
    // The run outlives the screen: an image that arrives is stored in its session either way.
    QPointer<ImageStudioView> self(this);
    // Taken out of the members now, while the screen surely exists; after a wait these pointers
    // can be used even if it does not.
    ImageStudioStore* store = &m_store;
    ImageGenerationService* generator = &m_imageGen;
    QUuid target;
    // Read before the first wait, so the image belongs to the session selected when the run began,
    // whatever the user switches to later.
    if (!m_sessionID) {
        const ImageSession session = co_await store->createSession();
        target = session.id;
        // Selecting the new session right away makes its cards, and the progress card, appear
        // under it.
        if (self) {
            self->m_sessionID = target;
            Q_EMIT self->stateChanged();
        }
    } else {
        target = *m_sessionID;
    }
    const bool refine = WyvraDataService::refineImagePrompts();
    const QString ratio = self ? self->m_aspectRatio : WyvraDataService::imageAspectRatio();
    QList<QByteArray> referenceData;
    for (const ReferenceImage& reference : references)
        referenceData.append(reference.data);
    const ImageGenerationService::GenerationResult result = co_await generator->generate(prompt, refine, ratio, referenceData);
    // Worked out once for all the steps below. If run A was stopped and run B started, the member
    // holds B's token, so A's late answer must not end B's progress card or show an error in its
    // place.
    const bool waiting = self && self->m_activeGenerationID == token;
    if (waiting) {
        self->m_isGenerating = false;
        Q_EMIT self->stateChanged();
    }
    // No image: a run nobody waits for ends silently, otherwise the generator's last status
    // becomes the error text.
    if (!result.image) {
        if (!waiting || !self)
            co_return;
        // An empty status or "Done" says nothing about the failure, so a general message takes its
        // place.
        const QString status = generator->generationStatus().trimmed();
        self->m_errorText = status.isEmpty() || status == u"Done"_s
                                ? tr("That image couldn't be created. Try again in a moment.")
                                : ImageGenerationService::modelStateText(status);
        // Gives back the prompt that startGeneration() cleared, so the user can retry, unless the
        // field has been filled again meanwhile, for instance by reusePrompt().
        if (self->m_promptText.isEmpty())
            self->m_promptText = prompt;
        Q_EMIT self->stateChanged();
        co_return;
    }
    // Reached even when the wait was stopped or the screen has gone; just the display steps after
    // the store's answer need the screen.
    const auto source = result.onDevice ? GeneratedImage::Source::onDevice : GeneratedImage::Source::cloud;
    const std::optional<GeneratedImage> saved = co_await store->addImage(*result.image, prompt, result.enhancedPrompt, source, target, referenceData);
    if (!self)
        co_return;
    // The image was made but the store returned nothing. The message is shown only to a screen
    // still waiting for this run, as any other error would be.
    if (!saved && waiting)
        self->m_errorText = tr("The image was created but couldn't be saved to this device. Check your available storage.");
    self->m_referencesArePlacedByApp = true;
    Q_EMIT self->stateChanged();
}

// --- Drawing the state

void ImageStudioView::refresh()
{
    // Brings all the controls in line with the members. It is run for each stateChanged and each
    // change of the store, so the steps have to give the same result when repeated.
    m_segments->setIndex(m_segment == Segment::create ? 0 : 1);
    m_panels->setCurrentIndex(m_segment == Segment::create ? 0 : 1);
    // Compared first, since setPlainText() resets the cursor and the undo history even when the
    // text is the same.
    if (m_prompt->toPlainText() != m_promptText) {
        // Marks the change as the screen's own, so the textChanged handler measures the field but
        // does not write the text back or refresh the composer once more.
        m_updatingPrompt = true;
        m_prompt->setPlainText(m_promptText);
        m_prompt->moveCursor(QTextCursor::End);
        m_updatingPrompt = false;
    }
    rebuildReferenceStrip();
    refreshComposer();
    // Only the panel in front is rebuilt; setSegment() emits stateChanged, so the other one is
    // brought up to date when it is turned to.
    if (m_segment == Segment::create)
        rebuildCreateList();
    else
        rebuildGallery();
}

void ImageStudioView::rebuildReferenceStrip()
{
    QLayout* old = m_referenceStrip->layout();
    // Later: the remove button that asked for this may still be inside its click.
    while (QLayoutItem* item = old->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the layout item over, so it is deleted here; the widget in it belongs to
        // the strip and goes separately. Spacers have no widget, and this is all there is to them.
        delete item;
    }
    m_referenceStrip->setVisible(!m_references.isEmpty());
    if (m_references.isEmpty())
        return;
    auto* row = static_cast<QHBoxLayout*>(old);
    row->setContentsMargins(16, 10, 16, 2);
    row->setSpacing(8);
    for (const ReferenceImage& reference : m_references) {
        // The thumbnail with its remove button on the top-trailing corner, 5 points out.
        auto* holder = new QWidget(m_referenceStrip);
        holder->setFixedSize(57, 57);
        auto* thumb = new QLabel(holder);
        thumb->setObjectName(u"referenceThumbnail"_s);
        thumb->setGeometry(0, 5, 52, 52);
        // The pixmap is made in device pixels and told its ratio, so drawing goes on in the
        // 52-point coordinates and comes out sharp. At a ratio of 2 it holds 104 × 104 pixels.
        const qreal ratio = devicePixelRatioF();
        QPixmap cropped(QSize(52, 52) * ratio);
        cropped.setDevicePixelRatio(ratio);
        cropped.fill(Qt::transparent);
        {
            QPainter painter(&cropped);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            QPainterPath clip;
            clip.addRoundedRect(QRectF(0, 0, 52, 52), 10, 10);
            painter.setClipPath(clip);
            const QSizeF size = reference.thumbnail.size();
            // The larger scale fills the square and the middle is kept. A 200 × 100 thumbnail
            // gives max(0.26, 0.52) = 0.52, so it is drawn 104 × 52 from x = -26 and the sides are
            // clipped.
            const qreal scale = std::max(52 / size.width(), 52 / size.height());
            const QSizeF drawn = size * scale;
            painter.drawImage(QRectF((52 - drawn.width()) / 2, (52 - drawn.height()) / 2, drawn.width(), drawn.height()),
                              reference.thumbnail);
        }
        thumb->setPixmap(cropped);
        auto* remove = new QToolButton(holder);
        remove->setObjectName(u"removeReference"_s);
        remove->setAutoRaise(true);
        remove->setIconSize(QSize(15, 15));
        remove->setIcon(symbolIcon(u"xmark.circle.fill"_s, Qt::white));
        remove->setStyleSheet(u"QToolButton { background: rgba(0,0,0,153); border-radius: 9px; padding: 1px; }"_s);
        remove->setAccessibleName(tr("Remove attachment"));
        remove->setToolTip(tr("Remove attachment"));
        remove->setGeometry(39, 0, 18, 18);
        // The id and not the reference is captured, because the list changes under the buttons and
        // the loop's reference would not outlast it.
        const QUuid id = reference.id;
        connect(remove, &QToolButton::clicked, this, [this, id] { removeReference(id); });
        row->addWidget(holder);
    }
    auto* kept = label(tr("Kept for your next image"), ui::TextStyle::caption2, m_referenceStrip, QFont::Normal, true);
    kept->setWordWrap(false);
    row->addWidget(kept);
    row->addStretch(1);
}

// Sets the enabled states, icons and colours of the composer from the members. Style sheets and
// icons have their colours written in, so they are made again here, which is also how they follow
// an appearance change.
void ImageStudioView::refreshComposer()
{
    m_prompt->setEnabled(!m_isGenerating);
    const bool full = m_references.size() >= maximumReferences;
    m_attach->setEnabled(!m_isGenerating && !full);
    m_attach->setIcon(symbolIcon(m_references.isEmpty() ? u"paperclip"_s : u"paperclip.badge.ellipsis"_s,
                                 full ? colours().secondaryLabel : accent()));
    QColor outline = colours().label;
    outline.setAlphaF(0.1);
    m_attach->setStyleSheet(u"QToolButton { background: %1; border: 1px solid %2; border-radius: 20px; }"
                            "QToolButton::menu-indicator { image: none; }"_s
                                .arg(colours().secondaryGroupedBackground.name(), outline.name(QColor::HexArgb)));
    // Found by object name among the children of the composer, the parent it shares with m_attach.
    // Renaming the box or moving either widget breaks this lookup.
    m_attach->parentWidget()->findChild<QWidget*>(u"promptBox"_s)->setStyleSheet(
        u"#promptBox { background: %1; border: 1px solid %2; border-radius: 20px; }"_s.arg(colours().secondaryGroupedBackground.name(),
                                                                                        outline.name(QColor::HexArgb)));
    m_clear->setVisible(!m_promptText.isEmpty() && !m_isGenerating);
    if (m_isGenerating) {
        m_generate->setIcon(symbolIcon(u"stop.circle.fill"_s, colours().red));
        m_generate->setAccessibleName(tr("Stop waiting"));
        m_generate->setToolTip(tr("Stop waiting"));
        // Stays enabled through the run, since the same button now stops the wait.
        m_generate->setEnabled(true);
    } else {
        const bool can = canGenerate();
        m_generate->setIcon(symbolIcon(u"arrow.up.circle.fill"_s, can ? accent() : colours().secondaryLabel));
        m_generate->setAccessibleName(tr("Generate image"));
        m_generate->setToolTip(u"%1 (%2)"_s.arg(tr("Generate image"), QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText)));
        m_generate->setEnabled(can);
    }
    // The button shows the ratio itself, while the spoken name uses the shape's label, so the
    // ratio "9:16" is read out as a story or reel.
    const ShapeOption& shape = shapeOption(m_aspectRatio);
    m_shape->setText(m_aspectRatio);
    m_shape->setIcon(symbolIcon(u"aspectratio"_s, accent()));
    m_shape->setAccessibleName(tr("Image shape: ") + shape.label);
    m_shape->setStyleSheet(u"QToolButton { color: %1; background: %2; border-radius: 11px; padding: 4px 9px; }"
                           "QToolButton::menu-indicator { image: none; }"_s
                               .arg(accent().name(), QColor(accent().red(), accent().green(), accent().blue(), 31).name(QColor::HexArgb)));
    // setChecked() does not emit triggered, so updating the marks does not come back through
    // setAspectRatio().
    for (QAction* action : m_shape->menu()->actions())
        action->setChecked(action->data().toString() == m_aspectRatio);
}

// Rebuilds the whole card list: an intro when there is nothing to show, then a card per image from
// m_cardsFrom on, the progress card and the error card.
void ImageStudioView::rebuildCreateList()
{
    // Built again from the store each time; the old rows go with their widget.
    const int scrolled = m_createScroll->verticalScrollBar()->value();
    auto* content = new QWidget;
    m_createRows = new QVBoxLayout(content);
    m_createRows->setContentsMargins(0, 16, 0, 16);
    m_createRows->setSpacing(20);
    const QList<GeneratedImage> images = m_sessionID ? m_store.imagesInSession(*m_sessionID) : QList<GeneratedImage>();
    // A first run shows its progress card in place of the intro, even though the session has no
    // images yet.
    if (images.isEmpty() && !m_isGenerating) {
        auto* intro = new QWidget(content);
        intro->setObjectName(u"studioIntro"_s);
        auto* column = new QVBoxLayout(intro);
        column->setContentsMargins(32, 40, 32, 0);
        column->setSpacing(14);
        auto* symbol = new QLabel(intro);
        QColor faint = accent();
        faint.setAlphaF(0.35);
        symbol->setPixmap(symbolPixmap(u"photo.on.rectangle.angled", 46, faint, devicePixelRatioF()));
        symbol->setAlignment(Qt::AlignCenter);
        column->addWidget(symbol);
        auto* heading = label(tr("Describe what you want to see"), ui::TextStyle::headline, intro);
        heading->setAlignment(Qt::AlignCenter);
        column->addWidget(heading);
        auto* text = label(tr("A post, a poster, a product shot, a character — write it the way you'd explain it to a designer. "
                              "Wyvra sharpens the wording before drawing, so one clear description is usually enough."),
                           ui::TextStyle::subheadline, intro, QFont::Normal, true);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        m_createRows->addWidget(intro);
    }
    // Cards are made for the newest images first, a batch at a time: earlier ones are made when
    // the list is scrolled up to them, so a long session does not build every card at once.
    if (!m_cardsKnown || m_cardsSession != m_sessionID) {
        m_cardsKnown = true;
        m_cardsSession = m_sessionID;
        // A session shown for the first time starts at its last batch. If cardBatch were 20, 50
        // images would begin at index 30, and 12 images at 0.
        m_cardsFrom = std::max<qsizetype>(0, images.size() - cardBatch);
    }
    // Moves the start down when images were deleted, so that at least a batch, or all there are,
    // stays on show. It does not move it up: new images are added below and the cards already made
    // for scrolling up remain.
    m_cardsFrom = std::min(m_cardsFrom, std::max<qsizetype>(0, images.size() - cardBatch));
    for (qsizetype i = m_cardsFrom; i < images.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(16, 0, 16, 0);
        m_createRows->addLayout(row);
        row->addWidget(buildResultCard(images[i], content));
    }
    if (m_isGenerating) {
        auto* progress = new Card([] { return colours().secondaryGroupedBackground; }, 14, content);
        progress->setObjectName(u"progressCard"_s);
        auto* row = new QHBoxLayout(progress);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(12);
        row->addWidget(new ui::Spinner(20, progress));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(label(tr("Creating your image…"), ui::TextStyle::subheadline, progress, QFont::DemiBold));
        m_progressStatus = label({}, ui::TextStyle::caption, progress, QFont::Normal, true);
        m_progressStatus->setObjectName(u"progressStatus"_s);
        texts->addWidget(m_progressStatus);
        refreshProgressStatus();
        row->addLayout(texts, 1);
        auto* outer = new QHBoxLayout;
        outer->setContentsMargins(16, 0, 16, 0);
        outer->addWidget(progress);
        m_createRows->addLayout(outer);
    }
    if (m_errorText) {
        auto* error = new Card([] { QColor c = colours().orange; c.setAlphaF(0.12); return c; }, 14, content);
        error->setObjectName(u"errorCard"_s);
        auto* row = new QHBoxLayout(error);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(10);
        auto* symbol = new QLabel(error);
        symbol->setPixmap(symbolPixmap(u"exclamationmark.triangle.fill", 18, colours().orange, devicePixelRatioF()));
        symbol->setAlignment(Qt::AlignTop);
        row->addWidget(symbol);
        auto* text = label(*m_errorText, ui::TextStyle::subheadline, error);
        text->setObjectName(u"errorText"_s);
        row->addWidget(text, 1);
        auto* outer = new QHBoxLayout;
        outer->setContentsMargins(16, 0, 16, 0);
        outer->addWidget(error);
        m_createRows->addLayout(outer);
    }
    m_createRows->addSpacing(8);
    // Takes up the spare height, so a short list keeps its cards at the top instead of spreading
    // them out.
    m_createRows->addStretch(1);
    m_createScroll->setWidget(content);
    m_createScroll->verticalScrollBar()->setValue(scrolled);
    // A new image, a run starting or ending (stopped, failed): the end of the list is where it shows.
    if (images.size() != m_shownImageCount || m_isGenerating != m_shownGenerating) {
        // A negative count means that no list has been recorded yet, and then the opening view is
        // not scrolled. Later a changed count or a run starting or ending goes to the end.
        if (m_shownImageCount >= 0)
            scrollToBottom();
        m_shownImageCount = images.size();
        m_shownGenerating = m_isGenerating;
    }
}

// Extends the list upwards by one batch when the bar is within 160 points of the top. The image
// count and the running state are unchanged by this, so rebuildCreateList() does not jump to the
// end.
void ImageStudioView::showEarlierCardsNearTop()
{
    QScrollBar* bar = m_createScroll->verticalScrollBar();
    if (m_cardsFrom <= 0 || m_addingEarlierCards || bar->value() > 160 || m_segment != Segment::create)
        return;
    // The cards above come in; what is on screen stays where it is, as far from the end as before.
    m_addingEarlierCards = true;
    // The distance from the end survives cards being added above. At 100 of 1000 it is 900; if the
    // longer list reaches 2400, the bar goes to 1500 and the same cards stay in view.
    const int fromEnd = bar->maximum() - bar->value();
    m_cardsFrom = std::max<qsizetype>(0, m_cardsFrom - cardBatch);
    rebuildCreateList();
    QPointer<ImageStudioView> self(this);
    // Put off to the event loop, because the new maximum is known only after the new content has
    // been laid out.
    QTimer::singleShot(0, this, [self, fromEnd] {
        if (!self)
            return;
        QScrollBar* bar = self->m_createScroll->verticalScrollBar();
        bar->setValue(bar->maximum() - fromEnd);
        self->m_addingEarlierCards = false;
    });
}

// Sets the field's height from its text. eventFilter() passes the width from the resize event; a
// width of zero or less means the field's present one.
void ImageStudioView::fitPromptHeight(int fieldWidth)
{
    // One to four lines as the text wraps at the field's width, scrolling inside beyond that. The
    // whole field's width, not its viewport's: up to four lines no scroll bar takes a share of it.
    const QFontMetrics metrics(m_prompt->font());
    const int margin = int(std::ceil(m_prompt->document()->documentMargin()));
    const int width = std::max(1, (fieldWidth > 0 ? fieldWidth : m_prompt->width()) - 2 * margin);
    // A space stands in for empty text so that the measurement still yields the height of a line.
    const QString text = m_prompt->toPlainText().isEmpty() ? u" "_s : m_prompt->toPlainText();
    // The rectangle is tall enough not to limit the text, so the height that comes back depends on
    // the wrapping alone.
    const int height = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text).height();
    // The wrapped block is as many font heights tall as it has lines.
    const int lines = std::clamp(qRound(double(height) / std::max(1, metrics.height())), 1, 4);
    m_prompt->setFixedHeight(lines * metrics.lineSpacing() + 12);
}

// Called for each change of the generator as well as from rebuildCreateList(), so it may come when
// there is no progress card to write into.
void ImageStudioView::refreshProgressStatus()
{
    // The generator's status as it moves (a step of an on-device run, say).
    if (!m_progressStatus)
        return;
    const QString status = m_imageGen.generationStatus();
    m_progressStatus->setText(status.isEmpty() ? tr("This usually takes a few seconds.") : ImageGenerationService::modelStateText(status));
}

// Builds the card for one image: its prompt, the picture, the row of actions and, where there is
// one, the refined prompt. Cards hold no lasting state, since the next rebuild replaces them.
QWidget* ImageStudioView::buildResultCard(const GeneratedImage& image, QWidget* parent)
{
    auto* card = new Card([] { return colours().secondaryGroupedBackground; }, 18, parent);
    card->setObjectName(u"resultCard"_s);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* prompt = label(image.prompt, ui::TextStyle::subheadline, card);
    prompt->setObjectName(u"resultPrompt"_s);
    prompt->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(prompt);
    // The whole thumbnail, at most 380 × 380, opening the viewer.
    auto* picture = new StoredImageView(image.thumbPath, false, card);
    picture->setObjectName(u"resultImage"_s);
    picture->setRadius(16);
    // Missing dimensions count as square, which also avoids dividing by zero.
    const qreal ratio = image.width > 0 && image.height > 0 ? qreal(image.height) / image.width : 1.0;
    // Height first, then the width that fits it. A 1024 × 1536 image has ratio 1.5: 570 is cut to
    // 380 and the width becomes 253. At 1536 × 1024 the height is 253 and the width 379.
    const int height = std::min(380, int(380 * ratio));
    picture->setFixedSize(std::min(380, int(height / ratio)), height);
    picture->setCursor(Qt::PointingHandCursor);
    picture->setAccessibleName(tr("Open image"));
    // The picture has no click signal, so eventFilter() watches for the mouse release and finds
    // the image through the "imageId" property set below.
    picture->installEventFilter(this);
    picture->setProperty("imageId", image.id.toString());
    column->addWidget(picture, 0, Qt::AlignLeft);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(18);
    // The helper's own captures are used while the card is being built. The actions passed to it
    // keep copies of the image, since they run long after the list it came from has gone.
    auto addAction = [&](const QString& symbol, const QString& text, const char* name, auto action) {
        auto* button = iconButton(symbol, text, 16, card);
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QToolButton::clicked, this, action);
        actions->addWidget(button);
    };
    addAction(u"square.and.arrow.down"_s, tr("Save"), "saveImage", [this, image] { QCoro::connect(saveToPhotos(image), this, [] {}); });
    addAction(u"square.and.arrow.up"_s, tr("Share"), "shareImage", [this, image] { QCoro::connect(shareImage(image), this, [] {}); });
    addAction(u"star.square.on.square"_s, tr("Sticker"), "makeSticker", [this, image] { QCoro::connect(makeSticker(image), this, [](bool) {}); });
    addAction(u"arrow.uturn.left"_s, tr("Edit prompt"), "editPrompt", [this, image] { reusePrompt(image); });
    actions->addStretch(1);
    column->addLayout(actions);
    if (image.enhancedPrompt && !image.enhancedPrompt->isEmpty()) {
        // The refined prompt, folded until asked for; open or closed as long as the card shows.
        auto* disclosure = new QToolButton(card);
        disclosure->setObjectName(u"refinedPromptToggle"_s);
        disclosure->setAutoRaise(true);
        disclosure->setCheckable(true);
        disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        disclosure->setIcon(symbolIcon(u"wand.and.stars"_s, accent()));
        disclosure->setText(tr("Prompt refined by Wyvra"));
        disclosure->setFont(ui::font(ui::TextStyle::caption));
        disclosure->setStyleSheet(u"QToolButton { color: %1; border: none; padding: 0; }"_s.arg(accent().name()));
        // Kept on the screen by image id and not in the card, so a refined prompt the user has
        // opened stays open when the list is rebuilt.
        const bool open = m_expandedRefinements.contains(image.id);
        // Set before the toggled signal is connected, so restoring the state does not run the
        // handler.
        disclosure->setChecked(open);
        auto* refined = label(*image.enhancedPrompt, ui::TextStyle::caption, card, QFont::Normal, true);
        refined->setObjectName(u"refinedPrompt"_s);
        refined->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        refined->setContentsMargins(0, 4, 0, 0);
        refined->setVisible(open);
        const QUuid id = image.id;
        connect(disclosure, &QToolButton::toggled, this, [this, refined, id](bool on) {
            if (on)
                m_expandedRefinements.insert(id);
            else
                m_expandedRefinements.remove(id);
            refined->setVisible(on);
        });
        column->addWidget(disclosure, 0, Qt::AlignLeft);
        column->addWidget(refined);
    }
    return card;
}

// Waits 50 ms so that the new rows are laid out and the bar's maximum includes them; scrolling at
// once would stop at the old end.
void ImageStudioView::scrollToBottom()
{
    QPointer<QScrollArea> scroll(m_createScroll);
    QTimer::singleShot(50, this, [scroll] {
        if (scroll)
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    });
}

// Gathers the events of the watched widgets: focus, keys and size of the prompt, presses and size
// of the card list, keys of the gallery and clicks on pictures. Branches that only take note fall
// through, so the widget still receives its event.
bool ImageStudioView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_createScroll->viewport() && event->type() == QEvent::MouseButtonPress) {
        m_promptFocused = false;
        m_prompt->clearFocus();
    }
    if (watched == m_prompt && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_promptFocused = event->type() == QEvent::FocusIn;
    // Only a change of width matters, as it alters the wrapping. fitPromptHeight() itself changes
    // the height, and reacting to that would call it again for each resize it causes.
    if (watched == m_prompt && event->type() == QEvent::Resize
        && static_cast<QResizeEvent*>(event)->oldSize().width() != static_cast<QResizeEvent*>(event)->size().width())
        fitPromptHeight(static_cast<QResizeEvent*>(event)->size().width());
    if (watched == m_createScroll && event->type() == QEvent::Resize) {
        // Over the list's lower edge, just above the composer.
        const QSize area = static_cast<QResizeEvent*>(event)->size();
        m_fade->setGeometry(0, area.height() - m_fade->height(), area.width(), m_fade->height());
        m_fade->raise();
    }
    if (watched == m_prompt && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Shift is tested first, so it breaks the line whichever other modifiers are held.
            if (key->modifiers() & Qt::ShiftModifier) {
                m_prompt->insertPlainText(u"\n"_s); // a new paragraph, not Qt's line separator
                return true;
            }
            // Return with Alt or Meta is left to the field. Otherwise the key is used up even when
            // no run can start, so that it does not put a line break into the prompt.
            if (!(key->modifiers() & (Qt::AltModifier | Qt::MetaModifier))) {
                if (!m_isGenerating)
                    startGeneration();
                return true;
            }
        }
    }
    if (watched == m_galleryGrid && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const QModelIndex current = m_galleryGrid->currentIndex();
        if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && current.isValid()) {
            // Goes by the session id taken from the current row; the deletion then carries on as a
            // coroutine, and rebuildGallery() updates the grid when the store reports the change.
            QCoro::connect(deleteSession(current.data(SessionFolderModel::idRole).toUuid()), this, [] {});
            return true;
        }
    }
    // The property is set on the result pictures, so its presence singles them out without a list
    // of them.
    if (event->type() == QEvent::MouseButtonRelease && watched->property("imageId").isValid()) {
        const QUuid id(watched->property("imageId").toString());
        // The record is looked up again in the store at the click. An image deleted since the card
        // was made is not found, and the release then goes on as an ordinary event.
        for (const GeneratedImage& image : m_store.images())
            if (image.id == id) {
                setViewing(image);
                return true;
            }
    }
    return QWidget::eventFilter(watched, event);
}

void ImageStudioView::rebuildGallery()
{
    m_folderModel->reload();
    // A folder left open stays open across rebuilds and is refreshed instead of the grid; only the
    // back button clears it here.
    if (m_openFolder) {
        openSessionFolder(*m_openFolder);
        return;
    }
    m_galleryStack->setCurrentWidget(m_store.sessions().isEmpty() ? m_galleryEmpty : static_cast<QWidget*>(m_galleryGrid));
}

// Shows one session's images. Used both for opening a folder and, from rebuildGallery(), for
// refreshing the one that is open, in which case the model is kept and reloaded.
void ImageStudioView::openSessionFolder(const QUuid& id)
{
    m_openFolder = id;
    // The stored title as it is; "Images" once the session is gone.
    const std::optional<ImageSession> session = m_store.sessionWithId(id);
    m_folderTitle->setText(session ? session->title : tr("Images"));
    if (!m_imagesModel || m_imagesModelSession != id) {
        auto* model = new SessionImagesModel(m_store, id, this);
        // The grid is given the new model before the old one is deleted, so it does not hold a
        // deleted model in between. At the first opening there is no old one, and deleting null
        // does nothing.
        m_imagesGrid->setModel(model);
        delete m_imagesModel;
        m_imagesModel = model;
        m_imagesModelSession = id;
    } else {
        m_imagesModel->reload();
    }
    m_galleryStack->setCurrentWidget(m_folderPage);
}

// --- Viewer and history

void ImageStudioView::openViewer()
{
    if (!m_viewing)
        return;
    if (m_viewer)
        m_viewer->close();
    const GeneratedImage image = *m_viewing;
    QPointer<ImageStudioView> self(this);
    // The studio's own sticker action: its toast also tells, once the viewer has closed.
    ImageViewerScreen::MakeSticker makeSticker = [self](GeneratedImage shown) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        // Captures live in the lambda object and not in the coroutine's frame, so self is used
        // before the first wait; the task kept in this local is all that is needed afterwards.
        QCoro::Task<bool> making = self->makeSticker(std::move(shown));
        co_return co_await std::move(making);
    };
    auto* viewer = ImageViewerScreen::present(this, m_store.imagesInSession(image.sessionId), image, std::move(makeSticker), [self](const GeneratedImage& shown) {
        if (self)
            QCoro::connect(self->deleteViewedImage(shown), self.data(), [] {});
    });
    m_viewer = viewer;
    connect(viewer, &QObject::destroyed, this, [self] {
        // Covers a viewer closed from its own side, where setViewing() was not called. After a
        // deletion m_viewing is already empty, and no further signal is sent.
        if (self && self->m_viewing) {
            self->m_viewing.reset();
            Q_EMIT self->stateChanged();
        }
    });
}

void ImageStudioView::showHistory()
{
    QPointer<ImageStudioView> self(this);
    ImageStudioStore* store = &m_store;
    // The sheet gets a copy of the sessions and asks for covers and counts through callbacks, so
    // those come from the store as it stands when asked. The last two callbacks act on the screen
    // and check that it is still there.
    auto* sheet = new ImageSessionHistorySheet(
        m_store.sessions(),
        [store](const ImageSession& session) -> std::optional<QString> {
            const std::optional<GeneratedImage> cover = store->coverImage(session.id);
            return cover ? std::optional<QString>(cover->thumbPath) : std::nullopt;
        },
        [store](const ImageSession& session) { return store->imageCountInSession(session.id); },
        [self](const ImageSession& session) {
            if (!self)
                return;
            self->switchSession(session.id);
            // Choosing a session closes the sheet; m_history is tested because the sheet may
            // already have gone.
            if (self->m_history)
                Sheet::dismiss(self->m_history);
        },
        [self](const ImageSession& session) {
            if (self)
                QCoro::connect(self->deleteSession(session.id), self.data(), [] {});
        });
    m_history = sheet;
    // The sheet follows the store while it is up.
    connect(&m_store, &ImageStudioStore::changed, sheet, [sheet, store] { sheet->setSessions(store->sessions()); });
    Sheet::present(this, sheet, false, tr("Image Sessions"));
}

} // namespace wyvra
