/*
 * Shows one picture of a list at a time over a window, with zoom and drag, and a panel below for
 * the prompt, save, share, sticker and delete. The page shown is whatever current() finds for
 * m_currentID, and panel, loads and actions all read it from there. A page change clears zoom and
 * held pictures, measures the panel, then starts a full load, with a screen-sized preview beside
 * it when the file is not cached. Gestures change m_zoom and the live pinch and drag values, then
 * ask for a repaint. Code after an await goes through a QPointer, because the screen may be gone
 * by then.
 */
#include "Wyvra/imagestudio/ImageViewerScreen.h"

#include "Wyvra/imagestudio/ImageStudioStore.h"
#include "Wyvra/imagestudio/PhotoLibrary.h"
#include "Wyvra/ui/ShareSheet.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/tasks/LongWorkPool.h"

#include <QAbstractButton>
#include <QCoro/QCoroFuture>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <QGestureEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPinchGesture>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

constexpr int toastMilliseconds = 2200;
constexpr int promptToggleAbove = 80; // characters

QColor white(double opacity)
{
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}

// The toast's capsule.
class Capsule final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Draws the background first and the text over it. The painter has to be ended before
    // QLabel::paintEvent, which opens its own painter on the same widget; a widget can have one
    // active painter at a time. A radius of half the height makes the ends full half circles.
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(white(0.2));
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.end();
        QLabel::paintEvent(event);
    }
};

// Plain text format matters because prompts pass through here: one containing tags is shown
// literally instead of being read as rich text. Word wrap makes the label's height depend on its
// width, which is why refreshPanel() measures with heightForWidth.
QLabel* whiteLabel(const QString& text, ui::TextStyle style, double opacity, QWidget* parent, QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(text, parent);
    label->setFont(ui::font(style, weight));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    ui::setTextColor(label, white(opacity));
    return label;
}

} // namespace

// --- Zoom

void ViewerZoom::endPinch(double magnification)
{
    // The pinch is relative to the scale already reached: at 2.0, a magnification of 1.5 asks for
    // 3.0, which is then held within the limits. Ending at or below the snap scale returns to
    // exactly 1.0 and drops the offset too, so the picture sits centred again.
    steadyScale = std::clamp(magnification * steadyScale, minimumScale, maximumScale);
    if (steadyScale <= snapAtOrBelow)
        reset();
}

// Any zoomed state goes back to 1.0, not just the one a double tap produced.
void ViewerZoom::toggleZoom()
{
    if (isZoomed())
        reset();
    else
        steadyScale = doubleTapScale;
}

void ViewerZoom::reset()
{
    steadyScale = 1.0;
    steadyOffset = {};
}

// --- Screen

ImageViewerScreen::ImageViewerScreen(QList<GeneratedImage> images, GeneratedImage entry, MakeSticker onMakeSticker,
                                     std::function<void(const GeneratedImage&)> onDelete, QWidget* parent)
    : ImageViewer(parent), m_images(std::move(images)), m_entry(std::move(entry)), m_onMakeSticker(std::move(onMakeSticker)),
      m_onDelete(std::move(onDelete)),
      m_currentID(m_entry.id)
{

    // The stretch between the close button's row and the panel takes all spare height, which keeps
    // the panel at the bottom edge. The picture is no widget in this column; its area comes from
    // pageRect().
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(16, 8, 16, 0);
    auto* close = new CloseButton(white(0.18), this);
    connect(close, &QAbstractButton::clicked, this, &ImageViewerScreen::dismiss);
    top->addWidget(close);
    top->addStretch(1);
    column->addLayout(top);
    column->addStretch(1);

    m_panel = new QWidget(this);
    m_panel->setObjectName(u"viewerPanel"_s);
    auto* panel = new QVBoxLayout(m_panel);
    panel->setContentsMargins(0, 12, 0, 24);
    panel->setSpacing(12);
    auto* promptSection = new QVBoxLayout;
    promptSection->setContentsMargins(22, 0, 22, 0);
    promptSection->setSpacing(8);
    m_prompt = whiteLabel({}, ui::TextStyle::footnote, 0.85, m_panel);
    m_prompt->setObjectName(u"viewerPrompt"_s);
    promptSection->addWidget(m_prompt);
    m_expanded = new QScrollArea(m_panel);
    m_expanded->setObjectName(u"viewerExpandedPrompt"_s);
    m_expanded->setWidgetResizable(true);
    m_expanded->setFrameShape(QFrame::NoFrame);
    m_expanded->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_expanded->setMaximumHeight(190);
    m_expanded->setStyleSheet(u"QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"_s);
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    auto* expandedContent = new QWidget;
    auto* expandedColumn = new QVBoxLayout(expandedContent);
    expandedColumn->setContentsMargins(0, 0, 0, 0);
    expandedColumn->setSpacing(8);
    m_expandedPrompt = whiteLabel({}, ui::TextStyle::footnote, 0.85, expandedContent);
    m_expandedPrompt->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    expandedColumn->addWidget(m_expandedPrompt);
    m_refinedBlock = new QWidget(expandedContent);
    auto* refinedColumn = new QVBoxLayout(m_refinedBlock);
    refinedColumn->setContentsMargins(0, 0, 0, 0);
    refinedColumn->setSpacing(8);
    auto* divider = new QFrame(m_refinedBlock);
    divider->setFixedHeight(1);
    divider->setStyleSheet(u"background: rgba(255,255,255,38);"_s);
    refinedColumn->addWidget(divider);
    auto* refinedTitle = new QHBoxLayout;
    refinedTitle->setSpacing(4);
    auto* wand = new QLabel(m_refinedBlock);
    wand->setPixmap(symbolPixmap(u"wand.and.stars", 11, white(0.55), devicePixelRatioF()));
    refinedTitle->addWidget(wand);
    refinedTitle->addWidget(whiteLabel(tr("Refined by Wyvra"), ui::TextStyle::caption2, 0.55, m_refinedBlock, QFont::DemiBold));
    refinedTitle->addStretch(1);
    refinedColumn->addLayout(refinedTitle);
    m_refined = whiteLabel({}, ui::TextStyle::caption, 0.65, m_refinedBlock);
    m_refined->setObjectName(u"viewerRefinedPrompt"_s);
    m_refined->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    refinedColumn->addWidget(m_refined);
    expandedColumn->addWidget(m_refinedBlock);
    expandedColumn->addStretch(1);
    m_expanded->setWidget(expandedContent);
    promptSection->addWidget(m_expanded);
    m_promptToggle = new QToolButton(m_panel);
    m_promptToggle->setObjectName(u"viewerPromptToggle"_s);
    m_promptToggle->setAutoRaise(true);
    m_promptToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_promptToggle->setLayoutDirection(Qt::RightToLeft); // the chevron after the words
    m_promptToggle->setIconSize(QSize(9, 9));
    m_promptToggle->setFont(ui::font(ui::TextStyle::caption2, QFont::DemiBold));
    m_promptToggle->setStyleSheet(u"QToolButton { color: rgba(255,255,255,153); border: none; padding: 0; }"_s);
    m_promptToggle->setCursor(Qt::PointingHandCursor);
    connect(m_promptToggle, &QToolButton::clicked, this, &ImageViewerScreen::togglePrompt);
    // The button is itself set to right-to-left, and that would mirror a plain AlignLeft to the
    // right side. AlignAbsolute keeps it on the left.
    promptSection->addWidget(m_promptToggle, 0, Qt::AlignLeft | Qt::AlignAbsolute);
    panel->addLayout(promptSection);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(26);
    actions->addStretch(1);
    // Captures by reference, so it may be used within this constructor but not stored. The actions
    // passed in capture just the screen, and connect() copies them; with the screen as context,
    // the connections end with it.
    auto add = [&](const QString& symbol, const QString& title, QColor colour, const char* name, auto action) {
        auto* button = new ActionButton(symbol, title, colour, 18, 44, m_panel);
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QAbstractButton::clicked, this, action);
        actions->addWidget(button);
    };
    // The click handler returns at the first suspension; QCoro::connect takes the task over, and
    // the empty continuation means nobody waits for its result.
    add(u"square.and.arrow.down"_s, tr("Save"), Qt::white, "viewerSave", [this] { QCoro::connect(saveToPhotos(), this, [] {}); });
    add(u"square.and.arrow.up"_s, tr("Share"), Qt::white, "viewerShare", [this] { share(); });
    // Without a sticker callback the button is not made at all; makeSticker() checks again for
    // callers that don't come through the button.
    if (m_onMakeSticker)
        add(u"star.square.on.square"_s, tr("Sticker"), Qt::white, "viewerSticker", [this] { QCoro::connect(makeSticker(), this, [] {}); });
    add(u"trash"_s, tr("Delete"), QColor(255, 69, 58), "viewerDelete", [this] { deleteCurrent(); });
    actions->addStretch(1);
    panel->addLayout(actions);
    column->addWidget(m_panel);

    // Not part of the column layout, so it floats over picture and panel. showToast() and
    // resizeEvent() have to place it by hand.
    m_toastLabel = new Capsule(this);
    m_toastLabel->setObjectName(u"viewerToast"_s);
    m_toastLabel->setFont(ui::font(ui::TextStyle::subheadline, QFont::Medium));
    m_toastLabel->setContentsMargins(16, 10, 16, 10);
    ui::setTextColor(m_toastLabel, Qt::white);
    m_toastLabel->hide();

    // The panel goes first because loadFull() subtracts the panel height measured here when it
    // works out the preview's size. setCurrentID() keeps the same order.
    refreshPanel();
    m_lastLoad.emplace(loadFull(current().id, current().imagePath));
}

ImageViewerScreen::~ImageViewerScreen() = default;

// The viewer is a child of the window that holds `from`, so that window owns it and destroys it at
// the latest with itself. The returned pointer is not an owning one.
ImageViewerScreen* ImageViewerScreen::present(QWidget* from, QList<GeneratedImage> images, GeneratedImage entry,
                                              MakeSticker onMakeSticker, std::function<void(const GeneratedImage&)> onDelete)
{
    auto* viewer = new ImageViewerScreen(std::move(images), std::move(entry), std::move(onMakeSticker), std::move(onDelete),
                                         from->window());
    cover(viewer, from);
    return viewer;
}

// Falls back to the entry image when no id is set or the id is not in the list, so callers get a
// picture to work with even for an empty list.
const GeneratedImage& ImageViewerScreen::current() const
{
    for (const GeneratedImage& image : m_images)
        if (m_currentID && image.id == *m_currentID)
            return image;
    return m_entry;
}

// A refined prompt is reason enough, however short the prompt is, since it can be read in the
// unfolded view alone. Without one, a prompt of 80 characters gets no toggle and one of 81 does.
bool ImageViewerScreen::showsPromptToggle() const
{
    const GeneratedImage& image = current();
    return (image.enhancedPrompt && !image.enhancedPrompt->isEmpty()) || image.prompt.size() > promptToggleAbove;
}

// With three images, position 2 and delta 1 give 3, which is past the end, so there is no step;
// the list does not wrap round. The check on `position` itself is needed for -1, "not in the
// list": with delta 1 it would otherwise give 0 and jump to the first image.
std::optional<qsizetype> ImageViewerScreen::stepFrom(qsizetype position, qsizetype count, int delta)
{
    const qsizetype next = position + delta;
    if (position < 0 || next < 0 || next >= count)
        return std::nullopt;
    return next;
}

bool ImageViewerScreen::step(int delta)
{
    // Stays -1 when the current image is the entry and the list doesn't hold it; stepFrom() then
    // refuses to move.
    qsizetype position = -1;
    for (qsizetype i = 0; i < m_images.size(); ++i)
        if (m_images[i].id == current().id)
            position = i;
    const std::optional<qsizetype> next = stepFrom(position, m_images.size(), delta);
    if (!next)
        return false;
    setCurrentID(m_images[*next].id);
    return true;
}

// Setting the id already shown does nothing, which keeps zoom, unfolded prompt and loaded picture.
// For a new id, m_currentID must change before the rest, because refreshPanel() and the load both
// read current().
void ImageViewerScreen::setCurrentID(const QUuid& id)
{
    if (m_currentID == id)
        return;
    m_currentID = id;
    resetForPage();
    // The picture of the page before must not be what Save or Share act on.
    m_full.reset();
    m_preview.reset();
    refreshPanel();
    update();
    m_lastLoad.emplace(loadFull(current().id, current().imagePath));
}

// The arguments are taken by value because the coroutine outlives the caller's expressions;
// references to the current image could dangle after the first suspension.
QCoro::Task<void> ImageViewerScreen::loadPreview(QUuid id, QString path, QSize fit)
{
    // The file decoded straight to the screen's size (JPEG decodes at a half, a quarter or an
    // eighth for little cost): a large picture shows long before its full decode is in.
    QPointer<ImageViewerScreen> self(this);
    // The store's own rule for which names are files of its folder, asked here: the folder follows
    // the user's scope, which is read from the app group and not for workers.
    const std::optional<QString> found = ImageStudioStore::existingFilePath(path);
    // The worker gets copies of the path and the size and doesn't touch the widget. A name that
    // gave no file becomes a null image, which is dropped below.
    QFuture<QImage> decoding = QtConcurrent::run(&platform::longWorkPool(), [file = found, fit] {
        if (!file)
            return QImage();
        QImageReader reader(*file);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // Shrinks but doesn't enlarge: for a fit of 1000 by 800, a picture of 4000 by 2000 is read
        // at 1000 by 500, while one of 600 by 400 keeps its size.
        if (size.isValid() && (size.width() > fit.width() || size.height() > fit.height()))
            reader.setScaledSize(size.scaled(fit, Qt::KeepAspectRatio));
        return reader.read();
    });
    QImage preview = co_await decoding;
    // The preview is of use only if the screen still exists, still shows the same image, and the
    // full picture hasn't arrived first. A failed decode leaves the placeholder's state as it was.
    if (!self || self->current().id != id || self->m_full || preview.isNull())
        co_return;
    self->m_preview = std::move(preview);
    self->update();
}

QCoro::Task<void> ImageViewerScreen::loadFull(QUuid id, QString path)
{
    QPointer<ImageViewerScreen> self(this);
    // A cached picture comes quickly enough without a preview. Otherwise the preview is started
    // and not awaited, so both decodes run side by side and either may finish first.
    if (!ImageStudioStore::imageCache().contains(path)) {
        // In device pixels, so the preview is sharp on dense screens. The lower bounds matter for
        // the load started in the constructor, before the screen has its real size: at a ratio of
        // 2 the fit is at least 640 by 480.
        const QSize fit = QSize(std::max(width(), 320), std::max(height() - m_panelHeight, 240)) * devicePixelRatioF();
        QCoro::connect(loadPreview(id, path, fit), this, [] {});
    }
    std::optional<QImage> loaded = co_await ImageStudioStore::loadImage(path);
    // A load that finishes after the page changed again is dropped.
    if (!self || self->current().id != id)
        co_return;
    // A failed load leaves this empty, and picture() goes on offering the preview if there is one.
    // Save and Share then do nothing, since they work from m_full alone.
    self->m_full = std::move(loaded);
    self->update();
}

void ImageViewerScreen::resetForPage()
{
    m_zoom.reset();
    m_pinchScale = 1.0;
    m_dragOffset = {};
    m_promptExpanded = false;
}

// Brings the whole panel in line with the current image, the folded state and the zoom. It has to
// be called after any change of these and after a resize, and it can be repeated freely because it
// sets everything anew.
void ImageViewerScreen::refreshPanel()
{
    const GeneratedImage& image = current();
    m_prompt->setText(image.prompt);
    // Two lines at most while folded.
    const QFontMetrics metrics(m_prompt->font());
    m_prompt->setMaximumHeight(metrics.lineSpacing() * 2 + 1);
    m_prompt->setVisible(!m_promptExpanded);
    m_expanded->setVisible(m_promptExpanded);
    m_expandedPrompt->setText(image.prompt);
    const bool refined = image.enhancedPrompt && !image.enhancedPrompt->isEmpty();
    m_refinedBlock->setVisible(refined);
    m_refined->setText(refined ? *image.enhancedPrompt : QString());
    if (m_promptExpanded) {
        // At most 190 high, and no taller than what it holds.
        QWidget* content = m_expanded->widget();
        // 44 is the prompt section's left and right margin of 22 each. The lower bound of 1 covers
        // a panel that has no real width yet.
        const int width = std::max(1, m_panel->width() - 44);
        const int wanted = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        // Content wanting 120 gets 120, content wanting 300 gets 190 and scrolls.
        m_expanded->setFixedHeight(std::clamp(wanted, 1, 190));
    }
    m_promptToggle->setVisible(showsPromptToggle());
    m_promptToggle->setText(m_promptExpanded ? tr("Show less") : tr("Show full prompt"));
    m_promptToggle->setIcon(symbolIcon(m_promptExpanded ? u"chevron.up"_s : u"chevron.down"_s, white(0.6)));
    const bool zoomed = isZoomed();
    m_panel->setVisible(!zoomed);
    if (!zoomed) {
        // Measured, not resized: the screen's layout gives the panel its width. A hidden panel
        // reports nothing; the image keeps its place above the last height.
        QLayout* layout = m_panel->layout();
        // The texts and visibilities set above have invalidated the layout; it must be brought up
        // to date before its height is asked for.
        layout->activate();
        const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(std::max(1, width())) : layout->totalSizeHint().height();
        if (height > 0 && height != m_panelHeight) {
            m_panelHeight = height;
            update(); // the picture fits above the panel's new height
        }
    }
}

// The panel is refreshed during the gesture too, as its visibility depends on isZoomed().
void ImageViewerScreen::pinchChanged(double magnification)
{
    m_pinchScale = magnification; // live, without limits
    refreshPanel();
    update();
}

void ImageViewerScreen::endPinch(double magnification)
{
    // The gesture's factor now passes into m_zoom, so the live one returns to 1.0; keeping it
    // would leave the finished pinch in both values.
    m_pinchScale = 1.0;
    m_zoom.endPinch(magnification);
    refreshPanel();
    update();
}

// A drag doesn't change the scale, so a repaint is enough and the panel needs no refresh.
void ImageViewerScreen::dragChanged(QPointF translation)
{
    m_dragOffset = translation;
    update();
}

void ImageViewerScreen::endDrag(QPointF translation)
{
    m_dragOffset = {};
    m_zoom.endDrag(translation);
    update();
}

void ImageViewerScreen::toggleZoom()
{
    m_zoom.toggleZoom();
    refreshPanel();
    update();
}

void ImageViewerScreen::togglePrompt()
{
    m_promptExpanded = !m_promptExpanded;
    refreshPanel();
}

QCoro::Task<void> ImageViewerScreen::saveToPhotos()
{
    // The picture already held; none yet, nothing to save.
    if (!m_full)
        co_return;
    // Held as a copy across the await: turning the page meanwhile clears m_full, but the picture
    // being saved stays the one chosen. QImage shares its pixels, so the copy is cheap.
    const QImage image = *m_full;
    QPointer<ImageViewerScreen> self(this);
    PhotoLibrary& library = PhotoLibrary::shared();
    const PhotoLibrary::Authorization answer = library.requestAddOnlyAuthorization();
    if (answer != PhotoLibrary::Authorization::authorized && answer != PhotoLibrary::Authorization::limited) {
        showToast(tr("Couldn't save: the folder Pictures/Wyvra can't be written to."));
        co_return;
    }
    const bool saved = co_await library.addImage(image);
    if (self)
        self->showToast(saved ? tr("Saved to Pictures/Wyvra") : tr("Couldn't save to Pictures/Wyvra."));
}

void ImageViewerScreen::share()
{
    if (m_full)
        ShareSheet::shared().presentImage(this, *m_full);
}

QCoro::Task<void> ImageViewerScreen::makeSticker()
{
    if (!m_onMakeSticker)
        co_return;
    QPointer<ImageViewerScreen> self(this);
    QCoro::Task<bool> making = m_onMakeSticker(current());
    const bool made = co_await std::move(making);
    if (self)
        self->showToast(made ? tr("Added to Stickers") : tr("Couldn't create a sticker from this image."));
}

// Just passes the current image to the callback; the list and the page shown stay as they are
// here.
void ImageViewerScreen::deleteCurrent()
{
    if (m_onDelete)
        m_onDelete(current());
}

void ImageViewerScreen::showToast(const QString& text)
{
    m_toast = text;
    m_toastLabel->setText(text);
    // The label must take the new text's size before it is centred, as the position is worked out
    // from its width and height.
    m_toastLabel->adjustSize();
    m_toastLabel->move((width() - m_toastLabel->width()) / 2, (height() - m_toastLabel->height()) / 2);
    m_toastLabel->show();
    m_toastLabel->raise();
    QPointer<ImageViewerScreen> self(this);
    QTimer::singleShot(toastMilliseconds, this, [self, text] {
        // A newer toast keeps its own time.
        if (!self || self->m_toast != text)
            return;
        self->m_toast.reset();
        self->m_toastLabel->hide();
    });
}

// The signal goes out before close(), so receivers run while the screen is still open.
void ImageViewerScreen::dismiss()
{
    Q_EMIT dismissed();
    close();
}

// The full picture wins over the preview; null means neither is in. The pointer leads into the
// members, so it holds only until the next load or page change and shouldn't be kept.
const QImage* ImageViewerScreen::picture() const
{
    if (m_full && !m_full->isNull())
        return &*m_full;
    return m_preview ? &*m_preview : nullptr;
}

// The area above the panel: a screen 800 high with a panel of 200 leaves 600. It goes by the last
// measured panel height, so hiding the panel while zoomed doesn't shift the picture. The height
// stays at least 1 even if the panel is taller than the screen.
QRectF ImageViewerScreen::pageRect() const
{
    return QRectF(0, 0, width(), std::max(1, height() - m_panelHeight));
}

void ImageViewerScreen::paintPlaceholder(QPainter& painter)
{
    // Until the picture is in: a white spinner's ring.
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = pageRect().center();
    painter.setPen(QPen(white(0.7), 2.5, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, with negative spans running clockwise: three
    // quarters of a circle from twelve o'clock round to nine.
    painter.drawArc(QRectF(centre - QPointF(10, 10), QSizeF(20, 20)), 90 * 16, -270 * 16);
}

void ImageViewerScreen::swipe(QPointF translation)
{
    // The movement must be over 60 sideways and more sideways than up or down. (-80, 30) goes to
    // the next image, (80, 30) to the one before; (50, 0) is too short and (80, 100) too steep.
    if (std::abs(translation.x()) > std::max(60.0, std::abs(translation.y())))
        step(translation.x() < 0 ? 1 : -1);
}

void ImageViewerScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width wraps the prompt differently, so the panel has to be measured again for the
    // picture's area to fit above it.
    refreshPanel();
    if (m_toast)
        m_toastLabel->move((width() - m_toastLabel->width()) / 2, (height() - m_toastLabel->height()) / 2);
}

} // namespace wyvra
