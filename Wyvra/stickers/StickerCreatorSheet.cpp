/*
 * Shows the sticker creator and connects its widgets to a StickerCreatorModel. Data runs in a
 * circle: a widget's signal calls a setter or action of the model, the model emits changed(), and
 * refresh() sets the widgets from the model's state. restyle() applies fonts and colours on a
 * change of appearance and ends in refresh(). StickerPreview reads the same model while painting
 * and runs a timer for its spinner. The sheet closes when the model emits saved() or on Cancel.
 */
#include "Wyvra/stickers/StickerCreatorSheet.h"

#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/stickers/StickerWidgets.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/folders/DialogFolders.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Fixes the translation context, so that the free functions and StickerPreview find their texts in
// the same place as the sheet.
QString creatorText(const char* source)
{
    return QCoreApplication::translate("StickerCreatorSheet", source);
}

// With the 340 wide preview, the page needs at least 340 + 2 × 16 = 372.
constexpr int sideMargin = 16;

// A cancelled dialog and a file that cannot be opened give the same empty result, and
// choosePhoto() does nothing for either.
std::optional<QByteArray> pickPhotoFile(QWidget* parent)
{
    const QString path = QFileDialog::getOpenFileName(
        parent, creatorText("Choose a Picture"), platform::DialogFolders::start(platform::DialogFolders::Kind::pictures),
        creatorText("Images (*.png *.jpg *.jpeg *.webp *.bmp *.gif *.heic)"));
    if (path.isEmpty())
        return std::nullopt;
    // Remembered once a file is chosen, even if opening it then fails.
    platform::DialogFolders::remember(platform::DialogFolders::Kind::pictures, path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// A field's ground: a step lighter than a card in the dark, the page's grey in the light, so that
// fields stand out on cards and on the page alike.
QColor tertiaryGroupedBackground()
{
    return ui::ColorScheme::shared().isDark() ? QColor(0x2C, 0x2C, 0x2E) : ui::SystemColors::current().groupedBackground;
}

// A hairline in the separator colour (a frame's line is drawn in the text colour, far too heavy).
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The colour is looked up at each paint, so a repaint is enough to follow a change of
        // appearance.
        painter.fillRect(rect(), ui::SystemColors::current().separator);
    }
};

// A rounded field that shows an outline in the accent while it has the keyboard focus.
class FieldFrame final : public QWidget {
public:
    // onCard: the field lies on a card rather than on the page, and takes a ground that differs
    // from either.
    FieldFrame(QLineEdit* edit, bool onCard, QWidget* parent)
        : QWidget(parent)
        , m_edit(edit)
        , m_onCard(onCard)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 12, 14, 12);
        // Adding the edit to this layout makes the frame its parent, whatever parent it was
        // created with.
        row->addWidget(edit);
        // The edit's own frame goes, since this widget draws the ground and the outline.
        edit->setFrame(false);
        ui::enableClearButton(edit);
        edit->setFont(ui::font(ui::TextStyle::body));
        // The focus belongs to the edit and not to this frame, so the frame has to watch the
        // edit's events to know when to repaint.
        edit->installEventFilter(this);
        edit->setAttribute(Qt::WA_MacShowFocusRect, false);
        QPalette colours = edit->palette();
        // Without a transparent base the edit would paint a rectangle over the rounded ground.
        colours.setColor(QPalette::Base, Qt::transparent);
        edit->setPalette(colours);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only a repaint is scheduled and the event goes on to the edit. The painting happens
        // later, when hasFocus() tells the new state.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            update();
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_onCard ? tertiaryGroupedBackground() : ui::SystemColors::current().secondaryGroupedBackground);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
        if (m_edit->hasFocus()) {
            QColor outline = BrandTheme::accent();
            outline.setAlphaF(0.7f);
            painter.setPen(QPen(outline, 1.5));
            painter.setBrush(Qt::NoBrush);
            // The inset of 0.75 is half the pen's width, so the whole stroke lies inside the
            // widget and is not clipped.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
        }
    }

private:
    QLineEdit* m_edit;
    bool m_onCard;
};

// A box of one message: a symbol and a text on a faint tint of the box's colour.
class MessageBox final : public QWidget {
public:
    explicit MessageBox(QWidget* parent)
        : QWidget(parent)
    {
    }
    // Set from outside; whoever changes the symbol or the colour must see to a repaint, as a plain
    // field does not call update().
    QString symbol;
    QColor colour;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = colour;
        fill.setAlphaF(0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        // The symbol follows the caption font's height and stands at x = 14; the layouts put into
        // a box start their text at 14 + 18 to leave it room.
        const int size = QFontMetrics(ui::font(ui::TextStyle::caption)).height();
        paintSymbol(painter, QRectF(14, 10 + 1, size - 2, size - 2), symbol, colour);
    }
};

// The label is added to `headers`, through which restyle() later gives it its font and colour. The
// row is returned without a stretch at its end, so a caller can still add a label such as
// "optional" right after the title.
QHBoxLayout* header(QWidget* parent, const QString& symbol, const QString& title, QList<QLabel*>& headers)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // The symbol is captured by value because the canvas paints long after this function has
    // returned; the accent is asked for at each paint.
    auto* mark = new ui::Canvas([symbol](QPainter& painter, const QRectF& box) {
        paintSymbol(painter, box, symbol, BrandTheme::accent());
    }, parent);
    const int size = QFontMetrics(ui::font(ui::TextStyle::caption)).height();
    mark->setFixedSize(size, size);
    row->addWidget(mark);
    auto* label = new QLabel(title, parent);
    headers.append(label);
    row->addWidget(label);
    return row;
}

// A caption-sized symbol in the secondary colour beside a secondary label.
QHBoxLayout* symbolLabel(QWidget* parent, const QString& symbol, const QString& title, QList<QLabel*>& secondary)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* mark = new ui::Canvas([symbol](QPainter& painter, const QRectF& box) {
        paintSymbol(painter, box, symbol, ui::SystemColors::current().secondaryLabel);
    }, parent);
    const int size = QFontMetrics(ui::font(ui::TextStyle::caption)).height();
    mark->setFixedSize(size, size);
    row->addWidget(mark);
    auto* label = new QLabel(title, parent);
    secondary.append(label);
    row->addWidget(label);
    // Unlike in header(), the row is closed here, as nothing is added after the title.
    row->addStretch();
    return row;
}

} // namespace

// The square preview: the composed sticker, or the generation's progress, or "Removing
// background…".
class StickerPreview final : public QWidget {
public:
    StickerPreview(StickerCreatorModel& model, QWidget* parent)
        : QWidget(parent)
        , m_model(model)
    {
        // A square of a fixed side: the sheet is never narrower than this plus its margins.
        setFixedSize(side, side);
    }
    static constexpr int side = 340;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        // Hides the class constant of the same name: here it is the smaller of the widget's
        // present width and height.
        const double side = std::min(width(), height());
        const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
        QPainterPath shape;
        shape.addRoundedRect(box, 18, 18);
        const auto& colours = ui::SystemColors::current();
        painter.fillPath(shape, colours.secondaryGroupedBackground);
        const QColor accent = BrandTheme::accent();
        painter.setFont(ui::font(ui::TextStyle::caption));
        // A finished picture goes before any progress display, so while a second photo is
        // processed the earlier one stays visible. The caption and border are composed anew at
        // each paint, which is why a repaint is enough after a change of text, place or colour.
        if (m_model.previewImage) {
            // The clip rounds the corners of the picture as well as those of the ground.
            painter.setClipPath(shape);
            painter.drawImage(box, m_model.composedImage(*m_model.previewImage));
            return;
        }
        const ImageGenerationService& generator = m_model.imageGen();
        // The ring needs a step to show; until the service has counted its first one, the spinner
        // below is used.
        if (m_model.isGenerating && generator.isGenerating() && generator.generationStep() > 0) {
            const int step = generator.generationStep();
            const int total = generator.generationTotal();
            const QRectF ring(box.center().x() - 26, box.center().y() - 50, 52, 52);
            QColor faint = accent;
            faint.setAlphaF(0.15f);
            painter.setPen(QPen(faint, 4));
            // Drawn 2 inside the box, half the pen's width of 4, so that the stroke does not reach
            // over it.
            painter.drawEllipse(ring.adjusted(2, 2, -2, -2));
            QPen arc(accent, 4);
            arc.setCapStyle(Qt::RoundCap);
            painter.setPen(arc);
            // A total of 0 gives an empty arc instead of a division by zero.
            const double share = total > 0 ? double(step) / total : 0.0;
            // Qt counts angles in sixteenths of a degree, counterclockwise from three o'clock. The
            // arc therefore starts at 90 × 16, the top, and a negative span runs clockwise: step 5
            // of 20 gives -1440, a quarter turn.
            painter.drawArc(ring.adjusted(2, 2, -2, -2), 90 * 16, -int(std::lround(share * 360 * 16)));
            painter.setFont(ui::font(ui::TextStyle::caption, QFont::Bold));
            painter.drawText(ring, Qt::AlignCenter, QString::number(step));
            painter.drawText(QRectF(box.left(), ring.bottom() + 10, box.width(), 18), Qt::AlignCenter,
                             creatorText("Step") + u' ' + QString::number(step) + u" / "_s + QString::number(total));
            painter.setFont(ui::font(ui::TextStyle::caption2));
            painter.setPen(colours.secondaryLabel);
            painter.drawText(QRectF(box.left(), ring.bottom() + 30, box.width(), 18), Qt::AlignCenter,
                             creatorText("On-device AI generating…"));
            return;
        }
        // refresh() hides this widget unless there is a picture, a generation or a processing, so
        // when nothing is generating the last case remains.
        const QString caption = m_model.isGenerating ? creatorText("Generating sticker…") : creatorText("Removing background…");
        // The spinner: an arc that the owner turns with its timer.
        const QRectF spinner(box.center().x() - 15, box.center().y() - 30, 30, 30);
        painter.setPen(QPen(colours.secondaryLabel, 3, Qt::SolidLine, Qt::RoundCap));
        // Three quarters of a circle; the open quarter makes the turning visible.
        painter.drawArc(spinner, m_angle * 16, 270 * 16);
        painter.setPen(colours.secondaryLabel);
        painter.drawText(QRectF(box.left(), spinner.bottom() + 14, box.width(), 18), Qt::AlignCenter, caption);
    }
    void timerEvent(QTimerEvent*) override
    {
        // Adding 330 is a step of 30 degrees back without going below zero: 90 becomes 420 % 360 =
        // 60. Twelve ticks of 60 ms make a clockwise turn in about 0.7 seconds.
        m_angle = (m_angle + 330) % 360;
        update();
    }

public:
    // May be called with the same value again and again, as refresh() does: a running timer is
    // neither doubled nor restarted.
    void setSpinning(bool spinning)
    {
        if (spinning && !m_timer)
            m_timer = startTimer(60);
        if (!spinning && m_timer) {
            killTimer(m_timer);
            m_timer = 0;
        }
    }

private:
    StickerCreatorModel& m_model;
    // The arc's start in degrees, kept between 0 and 359 by timerEvent().
    int m_angle = 90;
    // The running timer's id; 0 means that none runs.
    int m_timer = 0;
};

// Builds the whole page once; later changes only show, hide or restyle what is created here. A
// null service means the shared one. The model's signals are connected at the end because
// refresh() and restyle() use nearly all the member widgets, which must exist by then.
StickerCreatorSheet::StickerCreatorSheet(ImageGenerationService* imageGen, QWidget* parent)
    : QWidget(parent)
    , m_model(imageGen ? *imageGen : ImageGenerationService::shared())
{
    setObjectName(u"StickerCreatorSheet"_s);
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The bar: Cancel, the title, Save.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 6);
    auto* cancelButton = new BarButton(creatorText("Cancel"), [this] { cancel(); }, this);
    cancelButton->setObjectName(u"cancelButton"_s);
    bar->addWidget(cancelButton);
    bar->addStretch();
    auto* title = new QLabel(creatorText("New Sticker"), this);
    title->setObjectName(u"sheetTitle"_s);
    // Must be the first label in the list: restyle() gives the first entry the larger headline
    // font.
    m_headers.append(title);
    bar->addWidget(title);
    bar->addStretch();
    auto* saveButton = new BarButton(creatorText("Save"), [this] { save(); }, this);
    saveButton->setObjectName(u"saveButton"_s);
    saveButton->setFont(ui::font(ui::TextStyle::headline));
    m_saveButton = saveButton;
    bar->addWidget(saveButton);
    outer->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With a resizable page and no horizontal bar, the content takes the sheet's width and scrolls
    // up and down only.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll, 1);
    auto* page = new QWidget(scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(sideMargin, 8, sideMargin, 24);
    column->setSpacing(20);
    scroll->setWidget(page);

    // 1. Mode.
    m_modePicker = new stickers::SegmentedPicker({creatorText("Upload Photo"), creatorText("Generate with AI")}, [this](int index) {
        // Index 0 is the upload mode; refresh() uses the same mapping in the other direction.
        m_model.setMode(index == 0 ? StickerCreatorModel::Mode::upload : StickerCreatorModel::Mode::generate);
    }, page);
    m_modePicker->setObjectName(u"modePicker"_s);
    column->addWidget(m_modePicker);

    // 2. Preview.
    m_preview = new StickerPreview(m_model, page);
    m_preview->setObjectName(u"stickerPreview"_s);
    column->addWidget(m_preview, 0, Qt::AlignHCenter);

    // 3. Edit card.
    m_editCard = new stickers::Card(16, page);
    m_editCard->setObjectName(u"editCard"_s);
    auto* edit = new QVBoxLayout(m_editCard);
    edit->setContentsMargins(16, 14, 16, 16);
    edit->setSpacing(10);
    edit->addLayout(header(m_editCard, u"slider.horizontal.3"_s, creatorText("Edit Sticker"), m_headers));
    // A widget of its own around position, colours and divider, so that refresh() can hide them
    // together while there is no caption.
    m_captionControls = new QWidget(m_editCard);
    auto* controls = new QVBoxLayout(m_captionControls);
    controls->setContentsMargins(0, 6, 0, 0);
    controls->setSpacing(8);
    controls->addLayout(symbolLabel(m_captionControls, u"text.aligncenter"_s, creatorText("Text Position"), m_secondaryLabels));
    m_positionPicker = new stickers::SegmentedPicker({creatorText("Top"), creatorText("Center"), creatorText("Bottom")}, [this](int index) {
        // The index is cast straight to the enum, so the segments must stay in its order: top 0,
        // center 1, bottom 2.
        m_model.setTextPosition(StickerComposer::TextPosition(index));
    }, m_captionControls);
    m_positionPicker->setObjectName(u"positionPicker"_s);
    m_positionPicker->setAccessibleName(creatorText("Position"));
    controls->addWidget(m_positionPicker);
    controls->addLayout(symbolLabel(m_captionControls, u"paintpalette"_s, creatorText("Text Color"), m_secondaryLabels));
    auto* swatches = new QHBoxLayout;
    swatches->setSpacing(10);
    // One swatch for each preset. The loop index becomes the model's colorIdx, so the swatches
    // must keep the table's order.
    for (int i = 0; i < int(StickerComposer::presetColors().size()); ++i) {
        auto* swatch = new QToolButton(m_captionControls);
        swatch->setObjectName(u"swatch%1"_s.arg(i));
        swatch->setAccessibleName(QCoreApplication::translate("StickerCreatorSheet", StickerComposer::presetColors()[std::size_t(i)].name));
        swatch->setAutoRaise(true);
        swatch->setFixedSize(32, 32);
        swatch->setIconSize(QSize(32, 32));
        connect(swatch, &QToolButton::clicked, this, [this, i] { m_model.setColorIdx(i); });
        swatches->addWidget(swatch);
        m_swatches.append(swatch);
    }
    swatches->addStretch();
    controls->addLayout(swatches);
    controls->addSpacing(4);
    controls->addWidget(new Divider(m_captionControls));
    edit->addWidget(m_captionControls);
    m_border = new QCheckBox(creatorText("White Sticker Border"), m_editCard);
    m_border->setObjectName(u"borderSwitch"_s);
    m_border->setIcon(symbolIcon(u"square.on.square"_s));
    // toggled() also fires when refresh() sets the box from the model; the comparison there keeps
    // the two from calling each other without end.
    connect(m_border, &QCheckBox::toggled, this, [this](bool on) { m_model.setStickerBorder(on); });
    edit->addWidget(m_border);
    column->addWidget(m_editCard);

    // 4. Generate section or the photo button.
    m_generateSection = new QWidget(page);
    auto* generate = new QVBoxLayout(m_generateSection);
    generate->setContentsMargins(0, 0, 0, 0);
    generate->setSpacing(10);
    auto* promptRow = new QHBoxLayout;
    promptRow->setSpacing(10);
    m_prompt = new QLineEdit(m_generateSection);
    m_prompt->setObjectName(u"promptField"_s);
    m_prompt->setPlaceholderText(creatorText("Describe the sticker…"));
    connect(m_prompt, &QLineEdit::textChanged, this, [this](const QString& value) { m_model.setPrompt(value); });
    // Return can only start a generation, while the button beside the field starts or stops one.
    // The model ignores an empty prompt or a second start.
    connect(m_prompt, &QLineEdit::returnPressed, this, [this] { m_model.startGeneration(); });
    promptRow->addWidget(new FieldFrame(m_prompt, false, m_generateSection), 1);
    m_generate = new QToolButton(m_generateSection);
    m_generate->setObjectName(u"generateButton"_s);
    m_generate->setAutoRaise(true);
    m_generate->setIconSize(QSize(38, 38));
    connect(m_generate, &QToolButton::clicked, this, [this] { m_model.toggleGeneration(); });
    promptRow->addWidget(m_generate);
    generate->addLayout(promptRow);
    auto* statusBox = new MessageBox(m_generateSection);
    // Kept under a more general type, as MessageBox is known only within this source; refresh()
    // casts it back before setting symbol and colour.
    m_statusBox = statusBox;
    auto* statusRow = new QHBoxLayout(statusBox);
    statusRow->setContentsMargins(14 + 18, 10, 14, 10);
    m_status = new QLabel(statusBox);
    m_status->setObjectName(u"statusLine"_s);
    m_status->setWordWrap(true);
    // Membership in this list is what gives the label its caption font and secondary colour in
    // restyle().
    m_secondaryLabels.append(m_status);
    statusRow->addWidget(m_status);
    generate->addWidget(statusBox);
    auto* errorBox = new MessageBox(m_generateSection);
    // The symbol is fixed here, while refresh() supplies the colour, which depends on the
    // appearance.
    errorBox->symbol = u"xmark.circle.fill"_s;
    m_errorBox = errorBox;
    auto* errorColumn = new QVBoxLayout(errorBox);
    errorColumn->setContentsMargins(14 + 18, 10, 14, 10);
    errorColumn->setSpacing(10);
    m_error = new QLabel(errorBox);
    m_error->setObjectName(u"errorMessage"_s);
    m_error->setWordWrap(true);
    m_secondaryLabels.append(m_error);
    errorColumn->addWidget(m_error);
    auto* useModel = new stickers::FilledButton(QString(), creatorText("Use on-device model instead"),
                                                [] { return ui::SystemColors::current().red; }, errorBox);
    useModel->setObjectName(u"useOnDeviceModel"_s);
    useModel->setFont(ui::font(ui::TextStyle::caption, QFont::Bold));
    useModel->setPadding(8);
    useModel->setRadius(14);
    useModel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(useModel, &QAbstractButton::clicked, this, [this] {
        // The handler is optional and may be unset; refresh() also hides the button in that case.
        if (openModelsPage)
            openModelsPage(this);
    });
    m_useModel = useModel;
    // The button sits inside the error box, so it can be seen only while there is an error
    // message.
    errorColumn->addWidget(useModel, 0, Qt::AlignLeft);
    generate->addWidget(errorBox);
    column->addWidget(m_generateSection);

    m_photoButton = new stickers::FilledButton(u"photo.on.rectangle.angled"_s, creatorText("Choose a Picture"),
                                               [] { return BrandTheme::accent(); }, page);
    m_photoButton->setObjectName(u"photoButton"_s);
    m_photoButton->setPadding(13);
    m_photoButton->setRadius(12);
    connect(m_photoButton, &QAbstractButton::clicked, this, &StickerCreatorSheet::choosePhoto);
    column->addWidget(m_photoButton);

    // 5. Details card.
    auto* details = new stickers::Card(16, page);
    details->setObjectName(u"detailsCard"_s);
    auto* detailColumn = new QVBoxLayout(details);
    detailColumn->setContentsMargins(16, 16, 16, 16);
    detailColumn->setSpacing(8);
    auto* overlayHeader = header(details, u"textformat"_s, creatorText("Text Overlay"), m_headers);
    // A local label, not a member, so the appearance callback at the end of the constructor
    // carries its pointer along.
    auto* optional = new QLabel(creatorText("optional"), details);
    optional->setObjectName(u"optionalLabel"_s);
    optional->setFont(ui::font(ui::TextStyle::caption2));
    overlayHeader->addWidget(optional);
    overlayHeader->addStretch();
    detailColumn->addLayout(overlayHeader);
    m_caption = new QLineEdit(details);
    m_caption->setObjectName(u"captionField"_s);
    m_caption->setPlaceholderText(creatorText("Text shown on the sticker…"));
    connect(m_caption, &QLineEdit::textChanged, this, [this](const QString& value) { m_model.setStickerText(value); });
    // The name field is created further down. The lambda reads the member when Return is pressed,
    // by which time it is set.
    connect(m_caption, &QLineEdit::returnPressed, this, [this] { m_name->setFocus(); });
    detailColumn->addWidget(new FieldFrame(m_caption, true, details));
    detailColumn->addSpacing(16);
    detailColumn->addWidget(new Divider(details));
    detailColumn->addSpacing(16);
    auto* nameHeader = header(details, u"tag.fill"_s, creatorText("Sticker Name"), m_headers);
    m_required = new QLabel(creatorText("required"), details);
    m_required->setObjectName(u"requiredLabel"_s);
    m_required->setFont(ui::font(ui::TextStyle::caption2));
    nameHeader->addWidget(m_required);
    nameHeader->addStretch();
    detailColumn->addLayout(nameHeader);
    m_name = new QLineEdit(details);
    m_name->setObjectName(u"nameField"_s);
    m_name->setPlaceholderText(creatorText("e.g. My Logo, Greeting…"));
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString& value) { m_model.setTitle(value); });
    // Return here ends the typing and does not save; saving takes a click on the button.
    connect(m_name, &QLineEdit::returnPressed, this, [this] { m_name->clearFocus(); });
    detailColumn->addWidget(new FieldFrame(m_name, true, details));
    column->addWidget(details);
    column->addStretch();

    connect(&m_model, &StickerCreatorModel::changed, this, &StickerCreatorSheet::refresh);
    // Closing hangs on the signal and not on the button, so a save that fails leaves the sheet
    // open with its contents.
    connect(&m_model, &StickerCreatorModel::saved, this, [this] { Sheet::dismiss(this); });
    ui::followAppearance(this, [this, optional] {
        restyle();
        ui::setTextColor(optional, ui::SystemColors::current().tertiaryLabel);
    });
    // Brings the new widgets in line with the model's starting values.
    refresh();
}

// Opens the creator in a sheet over `anchor`, starting with a picture if one is given. A null
// image opens it empty.
StickerCreatorSheet* StickerCreatorSheet::presentWithImage(QWidget* anchor, const QImage& image, std::function<void()> onClosed)
{
    auto* creator = new StickerCreatorSheet();
    auto* sheet = Sheet::present(anchor, creator, true, creatorText("New Sticker"));
    // finished() comes however the dialog ends, so the callback cannot tell a saved sticker from a
    // cancelled one.
    if (onClosed)
        connect(sheet, &QDialog::finished, sheet, [onClosed = std::move(onClosed)] { onClosed(); });
    // Started after the sheet is presented, so the user sees the progress. The processing is not
    // waited for, and the caller gets the creator back at once.
    if (!image.isNull())
        QCoro::connect(creator->m_model.processImage(image), creator, [] {});
    return creator;
}

void StickerCreatorSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs at each show and not just the first, so a model installed while the sheet was hidden is
    // taken up.
    m_model.appeared();
}

void StickerCreatorSheet::choosePhoto()
{
    // If pickPhoto is set, it replaces the file dialog; an empty result from either means that
    // nothing changes.
    const std::optional<QByteArray> bytes = pickPhoto ? pickPhoto(this) : pickPhotoFile(this);
    if (!bytes)
        return;
    // The bytes are copied into the coroutine's parameter, so the local above may go while it
    // still waits.
    QCoro::connect(m_model.processPhoto(*bytes), this, [] {});
}

void StickerCreatorSheet::cancel()
{
    Sheet::dismiss(this);
}

void StickerCreatorSheet::save()
{
    // Checked again here, so a call while a picture is being processed or the name is blank does
    // nothing. The result is not needed, because success is announced by saved().
    if (m_model.canSave())
        m_model.save();
}

// Sets what depends on the appearance alone. Labels are reached through the two lists, so a new
// label must be added to one of them to be styled here.
void StickerCreatorSheet::restyle()
{
    const auto& colours = ui::SystemColors::current();
    QPalette background = palette();
    background.setColor(QPalette::Window, colours.groupedBackground);
    setPalette(background);
    // as_const keeps the loop from detaching the Qt list, which a plain range loop over a shared
    // one would do.
    for (QLabel* label : std::as_const(m_headers)) {
        label->setFont(ui::font(ui::TextStyle::caption, QFont::Bold));
        ui::setTextColor(label, colours.label);
    }
    // Has to follow the loop, which has just given the sheet's title the small header font.
    m_headers.first()->setFont(ui::font(ui::TextStyle::headline));
    for (QLabel* label : std::as_const(m_secondaryLabels)) {
        label->setFont(ui::font(ui::TextStyle::caption));
        ui::setTextColor(label, colours.secondaryLabel);
    }
    m_border->setFont(ui::font(ui::TextStyle::subheadline));
    // Colours that depend on both appearance and state, such as those of Save and the status box,
    // are set there.
    refresh();
}

// Carries the model's state over to the widgets, on each keystroke too, since every setter emits
// changed(). The three text fields are left out on purpose of keeping it one-way: their text goes
// to the model and is not written back, so the cursor stays where it is. A title set on the model
// directly would therefore not appear in its field.
void StickerCreatorSheet::refresh()
{
    const auto& colours = ui::SystemColors::current();
    const QColor accent = BrandTheme::accent();
    const bool ready = m_model.previewImage.has_value();
    m_modePicker->setSelected(m_model.mode == StickerCreatorModel::Mode::upload ? 0 : 1);
    m_preview->setVisible(ready || m_model.isGenerating || m_model.isProcessing);
    // Once a picture is there the preview draws that and no spinner, so the timer would only cause
    // needless repaints.
    m_preview->setSpinning(!ready && (m_model.isGenerating || m_model.isProcessing));
    m_preview->update();
    m_editCard->setVisible(ready);
    // A caption of spaces alone counts as none, and its controls stay hidden.
    m_captionControls->setVisible(m_model.hasCaption());
    m_positionPicker->setSelected(int(m_model.textPosition));
    for (int i = 0; i < m_swatches.size(); ++i) {
        const auto& entry = StickerComposer::presetColors()[std::size_t(i)];
        QPixmap face(64, 64);
        // 64 pixels at a ratio of 2 make a face of 32 × 32, the icon size set in the constructor,
        // sharp on dense screens too.
        face.setDevicePixelRatio(2);
        face.fill(Qt::transparent);
        QPainter painter(&face);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(entry.display);
        painter.setPen(QPen(colours.separator, 1));
        // A diameter of 31 from 0.5 plus the pen's width of 1 fills the 32 wide face exactly.
        painter.drawEllipse(QRectF(0.5, 0.5, 31, 31));
        // The tick's box is centred, 9 + 14 + 9 = 32. It is black on the first preset, which is
        // white, and white on the rest.
        if (i == m_model.colorIdx)
            paintSymbol(painter, QRectF(9, 9, 14, 14), u"checkmark", i == 0 ? QColor(Qt::black) : QColor(Qt::white));
        // The painter must let go of the pixmap before an icon is made from it.
        painter.end();
        m_swatches[i]->setIcon(QIcon(face));
        m_swatches[i]->setChecked(i == m_model.colorIdx);
    }
    // Setting the box only on a difference stops the echo: its toggled() calls the model, which
    // emits changed() and leads back here.
    if (m_border->isChecked() != m_model.stickerBorder)
        m_border->setChecked(m_model.stickerBorder);

    const bool generating = m_model.mode == StickerCreatorModel::Mode::generate;
    m_generateSection->setVisible(generating);
    m_photoButton->setVisible(!generating);
    m_photoButton->setText(ready ? creatorText("Change Picture") : creatorText("Choose a Picture"));
    m_photoButton->setAccessibleName(m_photoButton->text());
    m_generate->setEnabled(m_model.canGenerate());
    // Grey without a prompt, red while generating, when the button means stop, and the accent
    // otherwise.
    const QColor generateColour = !m_model.canGenerate() ? colours.secondaryLabel : m_model.isGenerating ? colours.red : accent;
    m_generate->setIcon(symbolIcon(m_model.isGenerating ? u"stop.circle.fill"_s : u"arrow.up.circle.fill"_s, generateColour));
    m_generate->setAccessibleName(m_model.isGenerating ? creatorText("Stop") : creatorText("Generate"));

    // The status line.
    const ImageGenerationService& generator = m_model.imageGen();
    auto* statusBox = static_cast<MessageBox*>(m_statusBox);
    // With the pipeline loaded there is nothing to tell, and the box goes. Otherwise loading is
    // tested before installed, because a model being loaded can be installed already and would be
    // called ready too early.
    if (generator.isPipelineLoaded()) {
        m_statusBox->hide();
    } else {
        m_statusBox->show();
        if (generator.isLoadingModel()) {
            statusBox->symbol = u"hourglass.circle.fill"_s;
            statusBox->colour = accent;
            m_status->setText(creatorText("Loading on-device image model… Click Generate when ready."));
        } else if (m_model.modelInstalled()) {
            statusBox->symbol = u"cpu.fill"_s;
            statusBox->colour = colours.green;
            m_status->setText(creatorText("On-device model ready. Click Generate to create your image."));
        } else {
            statusBox->symbol = u"sparkles"_s;
            statusBox->colour = accent;
            m_status->setText(creatorText("Using Wyvra AI. The image will be generated on Wyvra's pool."));
        }
        // Symbol and colour are plain fields, so the box has to be told to repaint.
        statusBox->update();
    }
    m_errorBox->setVisible(m_model.errorMsg.has_value());
    static_cast<MessageBox*>(m_errorBox)->colour = colours.red;
    // Without an error the text is emptied, so that no old message stays in the hidden label.
    m_error->setText(m_model.errorMsg.value_or(QString()));
    // Offered only if the model is neither installed, loaded nor loading and there is a page to
    // open.
    m_useModel->setVisible(m_model.needsImageModel() && bool(openModelsPage));

    // Orange until something is typed into the name field, then the secondary colour at half
    // strength, so the hint steps back.
    QColor requiredColour = m_model.title.isEmpty() ? colours.orange : colours.secondaryLabel;
    if (!m_model.title.isEmpty())
        requiredColour.setAlphaF(0.5f);
    ui::setTextColor(m_required, requiredColour);
    m_saveButton->setEnabled(m_model.canSave());
    // The colour is set along with the enabled state, so both must rest on the same canSave().
    static_cast<BarButton*>(m_saveButton)->setTextColor(m_model.canSave() ? accent : colours.secondaryLabel);
    // Found by the object name given in the constructor. The two must stay the same, since the
    // result is used without a null check.
    static_cast<BarButton*>(findChild<BarButton*>(u"cancelButton"_s))->setTextColor(colours.secondaryLabel);
}

} // namespace wyvra
