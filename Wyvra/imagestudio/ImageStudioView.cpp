#include "Wyvra/imagestudio/ImageStudioView.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/imagestudio/ImageStudioStore.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/ShareSheet.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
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
    std::function<QColor()> m_fill;
    qreal m_radius;
};

QLabel* label(const QString& text, ui::TextStyle style, QWidget* parent, QFont::Weight weight = QFont::Normal, bool secondary = false)
{
    auto* l = new QLabel(text, parent);
    l->setFont(ui::font(style, weight));
    l->setWordWrap(true);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, secondary ? colours().secondaryLabel : colours().label);
    l->setPalette(palette);
    return l;
}

QCoro::Task<void> restoreThenSync(ImageStudioStore* store)
{
    co_await store->restore(false);
    co_await store->syncUp();
}

} // namespace

// --- StoredImageView

StoredImageView::StoredImageView(const QString& name, bool fill, QWidget* parent) : QWidget(parent), m_fill(fill)
{
    setName(name);
}

void StoredImageView::setName(const QString& name)
{
    if (name == m_name && m_image)
        return;
    m_name = name;
    m_image.reset();
    update();
    load();
}

void StoredImageView::load()
{
    const qint64 token = ++m_loadToken;
    if (m_name.isEmpty())
        return;
    QPointer<StoredImageView> self(this);
    QCoro::connect(ImageStudioStore::loadImage(m_name), this, [self, token](std::optional<QImage> image) {
        // A name changed meanwhile keeps its own load.
        if (!self || token != self->m_loadToken)
            return;
        self->m_image = std::move(image);
        self->update();
    });
}

void StoredImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.setClipPath(clip);
    if (!m_image || m_image->isNull()) {
        painter.fillRect(rect(), colours().groupedBackground);
        paintSymbol(painter, QRectF(width() / 2.0 - 14, height() / 2.0 - 14, 28, 28), u"photo", colours().secondaryLabel);
        return;
    }
    const QSizeF size = m_image->size();
    const qreal scale = m_fill ? std::max(width() / size.width(), height() / size.height())
                               : std::min(width() / size.width(), height() / size.height());
    const QSizeF drawn = size * scale;
    const QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(), drawn.height());
    painter.drawImage(target, *m_image);
}

// --- Shapes

const QList<ImageStudioView::ShapeOption>& ImageStudioView::shapeOptions()
{
    static const QList<ShapeOption> options = {
        {u"1:1"_s, tr("Square"), u"square"_s},
        {u"4:5"_s, tr("Portrait"), u"rectangle.portrait"_s},
        {u"9:16"_s, tr("Story / Reel"), u"rectangle.portrait.fill"_s},
        {u"16:9"_s, tr("Landscape"), u"rectangle"_s},
        {u"3:2"_s, tr("Photo"), u"rectangle.fill"_s},
    };
    return options;
}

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

    // Bar: history at the leading end, the title, a new session at the trailing end. The stickers
    // button stays away until this version has a stickers screen.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 4);
    auto* history = iconButton(u"clock.arrow.circlepath"_s, tr("Image history"), 20, this);
    history->setObjectName(u"imageHistory"_s);
    connect(history, &QToolButton::clicked, this, &ImageStudioView::showHistory);
    auto* title = label(tr("Studio"), ui::TextStyle::headline, this);
    title->setAlignment(Qt::AlignCenter);
    auto* newSession = iconButton(u"square.and.pencil"_s, tr("New image session"), 18, this);
    newSession->setObjectName(u"newImageSession"_s);
    connect(newSession, &QToolButton::clicked, this, &ImageStudioView::startNewSession);
    bar->addWidget(history);
    bar->addWidget(title, 1);
    bar->addWidget(newSession);
    layout->addLayout(bar);

    // The segments.
    auto* segments = new QHBoxLayout;
    segments->setContentsMargins(16, 6, 16, 10);
    segments->setSpacing(0);
    m_createTab = new QToolButton(this);
    m_galleryTab = new QToolButton(this);
    m_createTab->setText(tr("Create"));
    m_galleryTab->setText(tr("Gallery"));
    for (QToolButton* tab : {m_createTab, m_galleryTab}) {
        tab->setCheckable(true);
        tab->setAutoExclusive(true);
        tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segments->addWidget(tab);
    }
    m_createTab->setObjectName(u"createSegment"_s);
    m_galleryTab->setObjectName(u"gallerySegment"_s);
    m_createTab->setChecked(true);
    connect(m_createTab, &QToolButton::clicked, this, [this] { setSegment(Segment::create); });
    connect(m_galleryTab, &QToolButton::clicked, this, [this] { setSegment(Segment::gallery); });
    layout->addLayout(segments);

    m_panels = new QStackedWidget(this);
    auto* create = new QWidget(m_panels);
    auto* gallery = new QWidget(m_panels);
    buildCreatePanel(create);
    buildGallery(gallery);
    m_panels->addWidget(create);
    m_panels->addWidget(gallery);
    layout->addWidget(m_panels, 1);

    m_toast = new QLabel(this);
    m_toast->setObjectName(u"studioToast"_s);
    m_toast->setFont(ui::font(ui::TextStyle::subheadline, QFont::Medium));
    m_toast->setContentsMargins(16, 10, 16, 10);
    m_toast->hide();

    connect(&m_store, &ImageStudioStore::changed, this, &ImageStudioView::refresh);
    connect(&m_imageGen, &ImageGenerationService::changed, this, &ImageStudioView::refreshComposer);
    connect(this, &ImageStudioView::stateChanged, this, &ImageStudioView::refresh);
    ui::followAppearance(this, [this, history, newSession] {
        for (QToolButton* button : {history, newSession})
            button->setIcon(symbolIcon(button->property("symbol").toString(), accent()));
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, colours().groupedBackground);
        setPalette(palette);
        m_toast->setStyleSheet(u"QLabel { background: %1; color: %2; border-radius: 18px; }"_s
                                   .arg(colours().secondaryGroupedBackground.name(), colours().label.name()));
        refresh();
    });
    refresh();
}

ImageStudioView::~ImageStudioView() = default;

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
    m_createScroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_createScroll, 1);

    // Composer.
    auto* composer = new QWidget(page);
    auto* column = new QVBoxLayout(composer);
    column->setContentsMargins(16, 8, 16, 10);
    column->setSpacing(6);
    auto* input = new QHBoxLayout;
    input->setSpacing(10);
    m_prompt = new QPlainTextEdit(composer);
    m_prompt->setObjectName(u"promptField"_s);
    m_prompt->setPlaceholderText(tr("Describe the image you want…"));
    m_prompt->setTabChangesFocus(true);
    const int line = m_prompt->fontMetrics().lineSpacing();
    m_prompt->setFixedHeight(line + 20);
    m_clear = iconButton(u"xmark.circle.fill"_s, tr("Clear prompt"), 16, composer);
    m_clear->setObjectName(u"clearPrompt"_s);
    m_generate = iconButton(u"arrow.up.circle.fill"_s, tr("Generate image"), 34, composer);
    m_generate->setObjectName(u"generateImage"_s);
    input->addWidget(m_prompt, 1);
    input->addWidget(m_clear);
    input->addWidget(m_generate);
    column->addLayout(input);
    auto* options = new QHBoxLayout;
    m_shape = new QToolButton(composer);
    m_shape->setObjectName(u"imageShape"_s);
    m_shape->setPopupMode(QToolButton::InstantPopup);
    m_shape->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* menu = new QMenu(m_shape);
    auto* group = new QActionGroup(menu);
    for (const ShapeOption& option : shapeOptions()) {
        QAction* action = menu->addAction(symbolIcon(option.icon), option.label);
        action->setCheckable(true);
        action->setData(option.value);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, value = option.value] { setAspectRatio(value); });
    }
    m_shape->setMenu(menu);
    options->addWidget(m_shape);
    options->addStretch(1);
    column->addLayout(options);
    layout->addWidget(composer);

    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this, line] {
        // One to four lines, scrolling inside beyond that.
        const int lines = std::clamp(int(m_prompt->document()->size().height()), 1, 4);
        m_prompt->setFixedHeight(lines * line + 20);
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
    connect(m_generate, &QToolButton::clicked, this, [this] {
        if (m_isGenerating)
            stopWaiting();
        else
            startGeneration();
    });
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), page);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (!m_isGenerating)
            startGeneration();
    });
}

void ImageStudioView::buildGallery(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    m_galleryStack = new QStackedWidget(page);
    layout->addWidget(m_galleryStack);
    m_galleryEmpty = new ui::ContentUnavailable(u"photo.on.rectangle.angled"_s, tr("No Images Yet"),
                                                tr("Every set of images you create is kept here as its own folder."), m_galleryStack);
    m_galleryEmpty->setObjectName(u"galleryEmpty"_s);
    m_galleryScroll = new QScrollArea(m_galleryStack);
    m_galleryScroll->setObjectName(u"galleryGrid"_s);
    m_galleryScroll->setWidgetResizable(true);
    m_galleryScroll->setFrameShape(QFrame::NoFrame);
    m_galleryScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_galleryScroll->viewport()->setAutoFillBackground(false);
    m_folderPage = new QWidget(m_galleryStack);
    m_galleryStack->addWidget(m_galleryEmpty);
    m_galleryStack->addWidget(m_galleryScroll);
    m_galleryStack->addWidget(m_folderPage);
    new QVBoxLayout(m_folderPage);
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

void ImageStudioView::setAspectRatio(const QString& ratio)
{
    if (ratio == m_aspectRatio)
        return;
    m_aspectRatio = ratio;
    WyvraDataService::setImageAspectRatio(ratio);
    Q_EMIT stateChanged();
}

void ImageStudioView::setViewing(std::optional<GeneratedImage> image)
{
    m_viewing = std::move(image);
    Q_EMIT stateChanged();
    if (m_viewing)
        openViewer();
    else if (m_viewer)
        m_viewer->close();
}

void ImageStudioView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QCoro::connect(initialLoad(), this, [] {});
}

void ImageStudioView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeToast();
    if (m_segment == Segment::gallery)
        rebuildGallery();
}

QCoro::Task<void> ImageStudioView::initialLoad()
{
    QPointer<ImageStudioView> self(this);
    ImageStudioStore* store = &m_store;
    co_await store->ensureLoaded();
    co_await store->reconcileFiles();
    if (!self)
        co_return;
    if (!self->m_didInitialLoad) {
        self->m_didInitialLoad = true;
        self->m_sessionID = store->sessions().isEmpty() ? std::nullopt : std::optional<QUuid>(store->sessions().first().id);
        Q_EMIT self->stateChanged();
    }
    // Runs on when the screen goes away.
    QCoro::connect(restoreThenSync(store), store, [] {});
}

void ImageStudioView::startNewSession()
{
    m_sessionID.reset();
    m_promptText.clear();
    m_referencesArePlacedByApp = false;
    m_errorText.reset();
    m_segment = Segment::create;
    m_promptFocused = true;
    Q_EMIT stateChanged();
    m_prompt->setFocus();
}

void ImageStudioView::switchSession(const QUuid& id)
{
    if (m_sessionID != id && m_referencesArePlacedByApp)
        m_referencesArePlacedByApp = false;
    m_sessionID = id;
    m_segment = Segment::create;
    Q_EMIT stateChanged();
}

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

void ImageStudioView::placeToast()
{
    if (!m_toast)
        return;
    m_toast->adjustSize();
    m_toast->move((width() - m_toast->width()) / 2, height() - 110 - m_toast->height());
}

bool ImageStudioView::canGenerate() const
{
    return !m_promptText.trimmed().isEmpty() && !m_isGenerating && !m_imageGen.isGenerating();
}

void ImageStudioView::startGeneration()
{
    const QString prompt = m_promptText.trimmed();
    if (prompt.isEmpty())
        return;
    if (m_isGenerating || m_imageGen.isGenerating())
        return;
    m_promptText.clear();
    m_errorText.reset();
    m_promptFocused = false;
    const QUuid token = QUuid::createUuid();
    m_activeGenerationID = token;
    m_isGenerating = true;
    Q_EMIT stateChanged();
    m_lastRun.emplace(runGeneration(prompt, token));
}

void ImageStudioView::stopWaiting()
{
    m_activeGenerationID.reset();
    if (m_imageGen.isGenerating())
        m_imageGen.cancelGeneration();
    m_isGenerating = false;
    Q_EMIT stateChanged();
}

void ImageStudioView::reusePrompt(const GeneratedImage& image)
{
    // Reference images are not attached in this version, so only the prompt comes back.
    m_promptText = image.prompt;
    m_promptFocused = true;
    Q_EMIT stateChanged();
    m_prompt->setFocus();
    m_prompt->moveCursor(QTextCursor::End);
}

QCoro::Task<void> ImageStudioView::runGeneration(QString prompt, QUuid token)
{
    // The run outlives the screen: an image that arrives is stored in its session either way.
    QPointer<ImageStudioView> self(this);
    ImageStudioStore* store = &m_store;
    ImageGenerationService* generator = &m_imageGen;
    QUuid target;
    if (!m_sessionID) {
        const ImageSession session = co_await store->createSession();
        target = session.id;
        if (self) {
            self->m_sessionID = target;
            Q_EMIT self->stateChanged();
        }
    } else {
        target = *m_sessionID;
    }
    const bool refine = WyvraDataService::refineImagePrompts();
    const QString ratio = self ? self->m_aspectRatio : WyvraDataService::imageAspectRatio();
    const ImageGenerationService::GenerationResult result = co_await generator->generate(prompt, refine, ratio, {});
    const bool waiting = self && self->m_activeGenerationID == token;
    if (waiting) {
        self->m_isGenerating = false;
        Q_EMIT self->stateChanged();
    }
    if (!result.image) {
        if (!waiting || !self)
            co_return;
        const QString status = generator->generationStatus().trimmed();
        self->m_errorText = status.isEmpty() || status == u"Done"_s
                                ? tr("That image couldn't be created. Try again in a moment.")
                                : ImageGenerationService::modelStateText(status);
        if (self->m_promptText.isEmpty())
            self->m_promptText = prompt;
        Q_EMIT self->stateChanged();
        co_return;
    }
    const auto source = result.onDevice ? GeneratedImage::Source::onDevice : GeneratedImage::Source::cloud;
    const std::optional<GeneratedImage> saved = co_await store->addImage(*result.image, prompt, result.enhancedPrompt, source, target, {});
    if (!self)
        co_return;
    if (!saved && waiting)
        self->m_errorText = tr("The image was created but couldn't be saved to this device. Check your available storage.");
    self->m_referencesArePlacedByApp = true;
    Q_EMIT self->stateChanged();
}

// --- Drawing the state

void ImageStudioView::refresh()
{
    m_createTab->setChecked(m_segment == Segment::create);
    m_galleryTab->setChecked(m_segment == Segment::gallery);
    m_panels->setCurrentIndex(m_segment == Segment::create ? 0 : 1);
    if (m_prompt->toPlainText() != m_promptText) {
        m_updatingPrompt = true;
        m_prompt->setPlainText(m_promptText);
        m_prompt->moveCursor(QTextCursor::End);
        m_updatingPrompt = false;
    }
    refreshComposer();
    if (m_segment == Segment::create)
        rebuildCreateList();
    else
        rebuildGallery();
}

void ImageStudioView::refreshComposer()
{
    m_prompt->setEnabled(!m_isGenerating);
    m_clear->setVisible(!m_promptText.isEmpty() && !m_isGenerating);
    if (m_isGenerating) {
        m_generate->setIcon(symbolIcon(u"stop.circle.fill"_s, colours().red));
        m_generate->setAccessibleName(tr("Stop waiting"));
        m_generate->setToolTip(tr("Stop waiting"));
        m_generate->setEnabled(true);
    } else {
        const bool can = canGenerate();
        m_generate->setIcon(symbolIcon(u"arrow.up.circle.fill"_s, can ? accent() : colours().secondaryLabel));
        m_generate->setAccessibleName(tr("Generate image"));
        m_generate->setToolTip(tr("Generate image"));
        m_generate->setEnabled(can);
    }
    const ShapeOption& shape = shapeOption(m_aspectRatio);
    m_shape->setText(m_aspectRatio);
    m_shape->setIcon(symbolIcon(u"aspectratio"_s, accent()));
    m_shape->setAccessibleName(tr("Image shape: ") + shape.label);
    m_shape->setStyleSheet(u"QToolButton { color: %1; background: %2; border-radius: 11px; padding: 4px 9px; }"
                           "QToolButton::menu-indicator { image: none; }"_s
                               .arg(accent().name(), QColor(accent().red(), accent().green(), accent().blue(), 31).name(QColor::HexArgb)));
    for (QAction* action : m_shape->menu()->actions())
        action->setChecked(action->data().toString() == m_aspectRatio);
}

void ImageStudioView::rebuildCreateList()
{
    // Built again from the store each time; the old rows go with their widget.
    const int scrolled = m_createScroll->verticalScrollBar()->value();
    auto* content = new QWidget;
    m_createRows = new QVBoxLayout(content);
    m_createRows->setContentsMargins(0, 16, 0, 16);
    m_createRows->setSpacing(20);
    const QList<GeneratedImage> images = m_sessionID ? m_store.imagesInSession(*m_sessionID) : QList<GeneratedImage>();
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
    for (const GeneratedImage& image : images) {
        // The result card: the picture, its prompt and what can be done with it.
        auto* card = new Card([] { return colours().secondaryGroupedBackground; }, 18, content);
        card->setObjectName(u"resultCard"_s);
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(8);
        auto* picture = new StoredImageView(image.thumbPath, false, card);
        picture->setObjectName(u"resultImage"_s);
        picture->setRadius(14);
        const qreal ratio = image.width > 0 && image.height > 0 ? qreal(image.height) / image.width : 1.0;
        picture->setMinimumHeight(std::clamp(int(360 * ratio), 160, 360));
        picture->setCursor(Qt::PointingHandCursor);
        picture->installEventFilter(this);
        picture->setProperty("imageId", image.id.toString());
        column->addWidget(picture);
        auto* prompt = label(image.prompt, ui::TextStyle::subheadline, card);
        prompt->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(prompt);
        auto* actions = new QHBoxLayout;
        auto addAction = [&](const QString& symbol, const QString& text, auto action) {
            auto* button = new QToolButton(card);
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setIcon(symbolIcon(symbol, accent()));
            button->setText(text);
            button->setAutoRaise(true);
            connect(button, &QToolButton::clicked, this, action);
            actions->addWidget(button);
        };
        addAction(u"arrow.up.left.and.arrow.down.right"_s, tr("Open"), [this, image] { setViewing(image); });
        addAction(u"square.and.arrow.up"_s, tr("Share"), [this, image] {
            QPointer<ImageStudioView> self(this);
            QCoro::connect(ImageStudioStore::loadImage(image.imagePath), this, [self](std::optional<QImage> loaded) {
                if (self && loaded)
                    ShareSheet::shared().presentImage(self, *loaded);
            });
        });
        addAction(u"pencil"_s, tr("Edit prompt"), [this, image] { reusePrompt(image); });
        actions->addStretch(1);
        column->addLayout(actions);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(16, 0, 16, 0);
        m_createRows->addLayout(row);
        row->addWidget(card);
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
        const QString status = m_imageGen.generationStatus();
        texts->addWidget(label(status.isEmpty() ? tr("Working on it…") : ImageGenerationService::modelStateText(status),
                               ui::TextStyle::caption, progress, QFont::Normal, true));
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
    m_createRows->addStretch(1);
    m_createScroll->setWidget(content);
    m_createScroll->verticalScrollBar()->setValue(scrolled);
    if (images.size() != m_shownImageCount) {
        if (m_shownImageCount >= 0)
            scrollToBottom();
        m_shownImageCount = images.size();
    }
}

void ImageStudioView::scrollToBottom()
{
    QPointer<QScrollArea> scroll(m_createScroll);
    QTimer::singleShot(50, this, [scroll] {
        if (scroll)
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    });
}

bool ImageStudioView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && watched->property("sessionId").isValid()
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        openSessionFolder(QUuid(watched->property("sessionId").toString()));
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease && watched->property("imageId").isValid()) {
        const QUuid id(watched->property("imageId").toString());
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
    if (m_openFolder) {
        openSessionFolder(*m_openFolder);
        return;
    }
    const QList<ImageSession>& sessions = m_store.sessions();
    if (sessions.isEmpty()) {
        m_galleryStack->setCurrentWidget(m_galleryEmpty);
        return;
    }
    m_galleryStack->setCurrentWidget(m_galleryScroll);
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    const int available = std::max(1, m_galleryScroll->viewport()->width() - 32);
    const int columns = std::max(1, (available + 12) / (150 + 12));
    int index = 0;
    for (const ImageSession& session : sessions) {
        auto* card = new Card([] { return colours().secondaryGroupedBackground; }, 18, grid);
        card->setObjectName(u"sessionFolder"_s);
        card->setCursor(Qt::PointingHandCursor);
        card->setMaximumWidth(220);
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(8);
        const std::optional<GeneratedImage> cover = m_store.coverImage(session.id);
        auto* coverView = new StoredImageView(cover ? cover->thumbPath : QString(), true, card);
        coverView->setRadius(14);
        coverView->setFixedHeight(130);
        coverView->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(coverView);
        auto* title = label(session.title.isEmpty() ? tr("Untitled") : session.title, ui::TextStyle::subheadline, card, QFont::DemiBold);
        title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(title);
        const qsizetype count = m_store.imageCountInSession(session.id);
        const QString date = QLocale().toString(session.updatedAt.toLocalTime().date(), u"MMM d"_s);
        auto* detail = label(tr("%1 images · %2").arg(count).arg(date), ui::TextStyle::caption2, card, QFont::Normal, true);
        detail->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(detail);
        card->setProperty("sessionId", session.id.toString());
        card->installEventFilter(this);
        card->setContextMenuPolicy(Qt::CustomContextMenu);
        const QUuid id = session.id;
        connect(card, &QWidget::customContextMenuRequested, this, [this, card, id](const QPoint& at) {
            QMenu menu(card);
            menu.addAction(tr("Open in Create"), this, [this, id] { switchSession(id); });
            menu.addAction(tr("Delete"), this, [this, id] { QCoro::connect(deleteSession(id), this, [] {}); });
            menu.exec(card->mapToGlobal(at));
        });
        layout->addWidget(card, index / columns, index % columns);
        ++index;
    }
    for (int c = 0; c < columns; ++c)
        layout->setColumnStretch(c, 1);
    layout->setRowStretch(index / columns + 1, 1);
    m_galleryScroll->setWidget(grid);
}

void ImageStudioView::openSessionFolder(const QUuid& id)
{
    m_openFolder = id;
    delete m_folderPage->layout();
    for (QWidget* child : m_folderPage->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->deleteLater();
    auto* layout = new QVBoxLayout(m_folderPage);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 0, 12, 0);
    auto* back = new QToolButton(m_folderPage);
    back->setObjectName(u"folderBack"_s);
    back->setIcon(symbolIcon(u"chevron.left"_s, accent()));
    back->setText(tr("Gallery"));
    back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, [this] {
        m_openFolder.reset();
        rebuildGallery();
    });
    bar->addWidget(back);
    const std::optional<ImageSession> session = m_store.sessionWithId(id);
    auto* title = label(session ? session->title : tr("Images"), ui::TextStyle::headline, m_folderPage);
    title->setAlignment(Qt::AlignCenter);
    bar->addWidget(title, 1);
    bar->addSpacing(back->sizeHint().width());
    layout->addLayout(bar);
    auto* scroll = new QScrollArea(m_folderPage);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* grid = new QWidget;
    auto* cells = new QGridLayout(grid);
    cells->setContentsMargins(12, 12, 12, 12);
    cells->setSpacing(8);
    const int available = std::max(1, m_galleryStack->width() - 24);
    const int columns = std::max(1, (available + 8) / (110 + 8));
    int index = 0;
    for (const GeneratedImage& image : m_store.imagesInSession(id)) {
        auto* cell = new StoredImageView(image.thumbPath, true, grid);
        cell->setObjectName(u"folderImage"_s);
        cell->setRadius(12);
        cell->setFixedHeight(120);
        cell->setMaximumWidth(180);
        cell->setCursor(Qt::PointingHandCursor);
        cell->setProperty("imageId", image.id.toString());
        cell->installEventFilter(this);
        cells->addWidget(cell, index / columns, index % columns);
        ++index;
    }
    for (int c = 0; c < columns; ++c)
        cells->setColumnStretch(c, 1);
    cells->setRowStretch(index / columns + 1, 1);
    scroll->setWidget(grid);
    layout->addWidget(scroll, 1);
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
    auto* content = new QWidget;
    content->setObjectName(u"imageViewer"_s);
    auto* layout = new QVBoxLayout(content);
    auto* picture = new StoredImageView(image.imagePath, false, content);
    picture->setMinimumSize(320, 240);
    layout->addWidget(picture, 1);
    auto* prompt = label(image.prompt, ui::TextStyle::subheadline, content);
    prompt->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(prompt);
    auto* row = new QHBoxLayout;
    auto* share = new QToolButton(content);
    share->setText(tr("Share"));
    share->setIcon(symbolIcon(u"square.and.arrow.up"_s, accent()));
    share->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* remove = new QToolButton(content);
    remove->setObjectName(u"viewerDelete"_s);
    remove->setText(tr("Delete"));
    remove->setIcon(symbolIcon(u"trash"_s, colours().red));
    remove->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    row->addWidget(share);
    row->addStretch(1);
    row->addWidget(remove);
    layout->addLayout(row);
    QPointer<ImageStudioView> self(this);
    connect(share, &QToolButton::clicked, content, [content, image] {
        QPointer<QWidget> anchor(content);
        QCoro::connect(ImageStudioStore::loadImage(image.imagePath), content, [anchor](std::optional<QImage> loaded) {
            if (anchor && loaded)
                ShareSheet::shared().presentImage(anchor, *loaded);
        });
    });
    connect(remove, &QToolButton::clicked, this, [this, image] { QCoro::connect(deleteViewedImage(image), this, [] {}); });
    Sheet* sheet = Sheet::present(this, content, true, tr("Image"));
    m_viewer = sheet;
    connect(sheet, &QObject::destroyed, this, [self] {
        if (self && self->m_viewing) {
            self->m_viewing.reset();
            Q_EMIT self->stateChanged();
        }
    });
    connect(sheet, &QDialog::finished, this, [self] {
        if (self && self->m_viewing) {
            self->m_viewing.reset();
            Q_EMIT self->stateChanged();
        }
    });
}

void ImageStudioView::showHistory()
{
    auto* content = new QWidget;
    content->setObjectName(u"imageHistorySheet"_s);
    content->setMinimumSize(420, 320);
    auto* layout = new QVBoxLayout(content);
    if (m_store.sessions().isEmpty()) {
        layout->addWidget(new ui::ContentUnavailable(u"clock.arrow.circlepath"_s, tr("No Image Sessions"),
                                                     tr("Images you create are kept here by session."), content));
    } else {
        auto* scroll = new QScrollArea(content);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        for (const ImageSession& session : m_store.sessions()) {
            auto* row = new QHBoxLayout;
            const std::optional<GeneratedImage> cover = m_store.coverImage(session.id);
            auto* thumb = new StoredImageView(cover ? cover->thumbPath : QString(), true, list);
            thumb->setFixedSize(48, 48);
            thumb->setRadius(8);
            row->addWidget(thumb);
            auto* open = new QToolButton(list);
            open->setObjectName(u"historyRow"_s);
            open->setAutoRaise(true);
            open->setText(u"%1\n%2"_s.arg(session.title.isEmpty() ? tr("Untitled") : session.title,
                                          tr("%n image(s)", nullptr, int(m_store.imageCountInSession(session.id)))));
            open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            row->addWidget(open, 1);
            auto* remove = iconButton(u"trash"_s, tr("Delete"), 16, list);
            remove->setIcon(symbolIcon(u"trash"_s, colours().red));
            row->addWidget(remove);
            rows->addLayout(row);
            const QUuid id = session.id;
            QPointer<QWidget> sheetContent(content);
            connect(open, &QToolButton::clicked, this, [this, id, sheetContent] {
                switchSession(id);
                if (sheetContent)
                    Sheet::dismiss(sheetContent);
            });
            connect(remove, &QToolButton::clicked, this, [this, id, sheetContent] {
                QCoro::connect(deleteSession(id), this, [] {});
                if (sheetContent)
                    Sheet::dismiss(sheetContent);
            });
        }
        rows->addStretch(1);
        scroll->setWidget(list);
        layout->addWidget(scroll);
    }
    Sheet::present(this, content, false, tr("Image History"));
}

} // namespace wyvra
