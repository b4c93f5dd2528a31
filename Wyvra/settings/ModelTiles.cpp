/*
 * Builds the rows for downloadable models, along with the buttons, progress bars, badges and
 * removal alert they share. Each row creates its child widgets once in its constructor, and one
 * method then derives texts, colours and visibility from the current state. The writing engine row
 * is handed its state as a value and reports presses through callbacks. The image and speech rows
 * hold a reference to their service, re-read it on its changed signal and call it directly.
 * Colours and progress are passed as functions, so they are looked up again when drawn or
 * restyled.
 */
#include "Wyvra/settings/ModelTiles.h"
#include "Wyvra/voice/SpeechModelDownload.h"

#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/CloseQuestion.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Fixed notation with one decimal, so 2.5 gives "2.5" and 3 gives "3.0". QString::number ignores
// the user's locale, so the separator is a point in every language.
QString oneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

// Rounds to the nearest whole number instead of cutting off, so 699.6 gives "700". The percentages
// in this file are truncated instead.
QString wholeNumber(double value)
{
    return QString::number(value, 'f', 0);
}

// Opens the confirmation without blocking and returns while it is still on screen; the answer
// arrives through the two callbacks. Both must be callable, since neither is tested before the
// call. The parent is also the context of the connections, so once it is destroyed no callback
// that captured it can run.
QMessageBox* removeAlert(QWidget* parent, const QString& title, const QString& message, std::function<void()> remove,
                         std::function<void()> closed)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::NoButton, parent);
    ui::fitTitle(box);
    box->setObjectName(u"removeAlert"_s);
    auto* removeButton = box->addButton(QCoreApplication::translate("ModelTiles", "Remove"), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(QCoreApplication::translate("ModelTiles", "Cancel"), QMessageBox::RejectRole);
    // Return and Escape both lead to Cancel, so a stray key press cannot delete a model.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::buttonClicked, parent, [removeButton, remove, closed](QAbstractButton* pressed) {
        // The caller's state is reset before the removal starts, so code triggered by remove()
        // already sees the alert as closed.
        closed();
        if (pressed == removeButton)
            remove();
    });
    // Covers a dismissal without a button press. Cancelling can emit this signal as well as
    // buttonClicked, so closed() may run twice and has to be harmless when repeated.
    QObject::connect(box, &QDialog::rejected, parent, closed);
    // The box deletes itself when it closes, which is why the rows keep it in a QPointer: that
    // turns null instead of dangling.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    return box;
}

// A label with a leading symbol, both in one colour.
QWidget* stateGlyph(std::function<QString()> symbol, std::function<QColor()> colour, QWidget* parent)
{
    // Both functions are called at each paint, so a change of state needs only a repaint. An empty
    // name draws nothing, and the colour is then not asked for.
    auto* glyph = new ui::Canvas([symbol, colour](QPainter& p, const QRectF& box) {
        const QString name = symbol();
        if (!name.isEmpty())
            paintSymbol(p, box, name, colour());
    }, parent);
    glyph->setFixedSize(11, 11);
    return glyph;
}

} // namespace

// --- Shared pieces

ui::ContentButton* symbolButton(const QString& symbol, qreal size, std::function<QColor()> colour, QWidget* parent)
{
    auto* button = new ui::ContentButton(parent);
    button->setSymbol(symbol);
    // The look is computed on demand, so the colour function can follow the appearance or the
    // owner's state. The size and the 2 pixel padding stay fixed.
    button->setLook([size, colour] {
        ui::ContentButton::Look look;
        look.foreground = colour();
        look.glyphSize = size;
        look.paddingH = 2;
        look.paddingV = 2;
        return look;
    });
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QWidget* progressBar(std::function<double()> value, int maxWidth, QWidget* parent)
{
    auto* bar = new ui::Canvas([value](QPainter& p, const QRectF& box) {
        // The track is 4 high and centred in a widget of height 8: with the top at 0 the centre is
        // 4 and the track runs from 2 to 6. The corner radius of 2 is half the track's height,
        // which rounds its ends completely.
        const QRectF track(box.left(), box.center().y() - 2, box.width(), 4);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(ui::SystemColors::current().secondaryLabel, 0.2));
        p.drawRoundedRect(track, 2, 2);
        // Values outside 0 to 1 are clamped so that the fill never leaves the track: 1.3 draws a
        // full bar. A value of 0.25 on a bar 180 wide fills 45.
        const double fraction = std::clamp(value(), 0.0, 1.0);
        p.setBrush(BrandTheme::accent());
        p.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * fraction, track.height())), 2, 2);
    }, parent);
    bar->setObjectName(u"progressBar"_s);
    bar->setFixedHeight(8);
    bar->setMaximumWidth(maxWidth);
    bar->setMinimumWidth(60);
    return bar;
}

// Creates the label with its font only. It has no text, colours or shape until styleBadge() is
// called on it.
QLabel* capsuleBadge(QWidget* parent)
{
    auto* badge = new QLabel(parent);
    badge->setObjectName(u"badge"_s);
    badge->setFont(ui::font(ui::TextStyle::caption2, QFont::Bold));
    badge->setTextFormat(Qt::PlainText);
    return badge;
}

// Sets text, colours and shape together, and can be called repeatedly on the same label. The
// colours are written into the style sheet as fixed values, so the caller must call again when the
// accent or the appearance changes.
void styleBadge(QLabel* badge, const QString& text, const QColor& foreground, const QColor& background)
{
    badge->setText(text);
    // An empty text hides the badge, which would otherwise show as a small coloured blob made of
    // padding alone.
    badge->setVisible(!text.isEmpty());
    // Half the height of the finished badge: the 4 is the 2px padding above and below in the style
    // sheet. A font height of 14 gives (14 + 4) / 2 = 9 for a badge 18 high. Change the padding
    // and this sum together.
    const int radius = (badge->fontMetrics().height() + 4) / 2;
    // HexArgb keeps the alpha channel, which the tinted backgrounds at 0.15 opacity depend on; the
    // plain colour name would make them solid.
    badge->setStyleSheet(u"QLabel { color: %1; background: %2; border-radius: %3px; padding: 2px 6px; }"_s.arg(
        foreground.name(QColor::HexArgb), background.name(QColor::HexArgb), QString::number(radius)));
}

// --- EngineTile

QString EngineTile::name(ModelChoice choice)
{
    // EngineTile is a plain struct without tr(), so the translation context is spelled out here
    // and in the other texts. The switch has no default, which lets a compiler warn when a new
    // engine has no case.
    switch (choice) {
    case ModelChoice::gemma3_1B: return QCoreApplication::translate("ModelTiles", "Lightning");
    case ModelChoice::qwen25: return QCoreApplication::translate("ModelTiles", "Multilingual");
    case ModelChoice::llama32_3B: return QCoreApplication::translate("ModelTiles", "Pro");
    case ModelChoice::phi4Mini: return QCoreApplication::translate("ModelTiles", "Advanced");
    }
    return {};
}

QString EngineTile::badge(ModelChoice choice)
{
    switch (choice) {
    case ModelChoice::gemma3_1B: return QCoreApplication::translate("ModelTiles", "Fastest");
    case ModelChoice::qwen25: return QCoreApplication::translate("ModelTiles", "Multi-Language");
    case ModelChoice::llama32_3B: return QCoreApplication::translate("ModelTiles", "Balanced");
    case ModelChoice::phi4Mini: return QCoreApplication::translate("ModelTiles", "Best Quality");
    }
    // An empty badge text makes styleBadge() hide the label.
    return {};
}

QString EngineTile::description(ModelChoice choice)
{
    switch (choice) {
    case ModelChoice::gemma3_1B: return QCoreApplication::translate("ModelTiles", "Fastest — ideal for quick corrections");
    case ModelChoice::qwen25: return QCoreApplication::translate("ModelTiles", "Supports 29 languages");
    case ModelChoice::llama32_3B: return QCoreApplication::translate("ModelTiles", "Great all-round writing & chat");
    case ModelChoice::phi4Mini: return QCoreApplication::translate("ModelTiles", "Best writing quality");
    }
    return {};
}

QString EngineTile::sizeText(double gigabytes)
{
    return QCoreApplication::translate("ModelTiles", "%1 GB").arg(oneDecimal(gigabytes));
}

QString EngineTile::percentText() const
{
    // Truncated, so 0.999 reads "99%" and "100%" appears only when the progress really reaches 1.
    // Without any progress the text is "0%".
    return QString::number(int(std::trunc(downloadProgress.value_or(0) * 100))) + u'%';
}

QString EngineTile::progressText() const
{
    // The total must be known and above zero before amounts are shown. A missing downloaded amount
    // counts as 0, giving for instance "0 / 700 MB".
    if (totalMB && *totalMB > 0)
        return QCoreApplication::translate("ModelTiles", "%1 / %2 MB").arg(wholeNumber(downloadedMB.value_or(0)), wholeNumber(*totalMB));
    return percentText();
}

std::optional<QString> EngineTile::speedText() const
{
    // An unknown speed and a speed of zero are treated alike: no text, and rebuildState() then
    // hides the label.
    if (!speedMBps || *speedMBps <= 0)
        return std::nullopt;
    return QCoreApplication::translate("ModelTiles", "%1 MB/s").arg(oneDecimal(*speedMBps));
}

// --- ModelTileRow

ModelTileRow::ModelTileRow(const EngineTile& tile, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_tile(tile)
    , m_actions(std::move(actions))
{
    // The engine's raw value makes each row's object name distinct, so a single row can be found
    // among its siblings.
    setObjectName(u"engineTile_"_s + ModelCatalogue::rawValue(tile.choice));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);

    m_mark = new ui::ContentButton(this);
    m_mark->setObjectName(u"selectionMark"_s);
    // Reads m_tile whenever the look is asked for, so the tint follows the selection without a new
    // look being set.
    m_mark->setLook([this] {
        ui::ContentButton::Look look;
        look.foreground = m_tile.isSelected ? BrandTheme::accent() : ui::SystemColors::current().secondaryLabel;
        look.glyphSize = 20;
        return look;
    });
    connect(m_mark, &QAbstractButton::clicked, this, [this] {
        // Actions may be left empty, and calling an empty std::function throws, so each one is
        // tested before use.
        if (m_actions.onSelect)
            m_actions.onSelect();
    });
    row->addWidget(m_mark, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    // The name, description and size are taken from the tile once and are not touched by
    // rebuildState(). A row therefore belongs to one engine for its whole life, and later tiles
    // passed to setTile() should keep the same choice.
    title->addWidget(m_tints.label(EngineTile::name(tile.choice), ui::font(ui::TextStyle::subheadline, QFont::Bold),
                                   ui::Tints::primary(), this));
    m_badge = capsuleBadge(this);
    title->addWidget(m_badge);
    title->addStretch(1);
    column->addLayout(title);
    column->addWidget(m_tints.label(EngineTile::description(tile.choice), ui::font(ui::TextStyle::caption),
                                    ui::Tints::secondary(), this));
    auto* info = new QHBoxLayout;
    info->setSpacing(8);
    auto* size = m_tints.label(EngineTile::sizeText(ModelCatalogue::downloadSizeGB(tile.choice)),
                               ui::font(ui::TextStyle::caption2), ui::Tints::tertiary(), this);
    size->setWordWrap(false);
    info->addWidget(size);
    auto* state = new QHBoxLayout;
    state->setSpacing(3);
    m_stateGlyph = stateGlyph(
        [this]() -> QString {
            // The order matters. A download shows no symbol at all, and an active engine is also a
            // downloaded one, so the bolt has to be tested before the check mark.
            if (m_tile.downloadProgress)
                return {};
            if (m_tile.isActive)
                return u"bolt.fill"_s;
            return m_tile.isDownloaded ? u"checkmark.circle"_s : QString();
        },
        [this] {
            const auto& colors = ui::SystemColors::current();
            return m_tile.isActive || m_tile.isDownloaded ? colors.green : colors.orange;
        },
        this);
    state->addWidget(m_stateGlyph, 0, Qt::AlignVCenter);
    // The colour function reads m_tile, so this label gets its new colour only when
    // m_tints.restyle() runs after m_tile has changed.
    m_stateLabel = m_tints.label({}, ui::font(ui::TextStyle::caption2), [this] {
        const auto& colors = ui::SystemColors::current();
        if (m_tile.downloadProgress)
            return colors.text(BrandTheme::accent());
        return colors.text(m_tile.isActive || m_tile.isDownloaded ? colors.green : colors.orange);
    }, this);
    m_stateLabel->setObjectName(u"engineState"_s);
    m_stateLabel->setWordWrap(false);
    state->addWidget(m_stateLabel);
    info->addLayout(state);
    m_eta = m_tints.label({}, ui::font(ui::TextStyle::caption2), ui::Tints::tertiary(), this);
    m_eta->setObjectName(u"eta"_s);
    m_eta->setWordWrap(false);
    info->addWidget(m_eta);
    info->addStretch(1);
    column->addLayout(info);
    // The bar exists even when nothing downloads, hence the fallback to 0 for a paint without
    // progress.
    m_progressBar = progressBar([this] { return m_tile.downloadProgress.value_or(0); }, 180, this);
    column->addWidget(m_progressBar);
    row->addLayout(column, 1);

    // The trailing controls.
    m_downloading = new QWidget(this);
    {
        // Spinner, figures and Cancel share one container, so a single setVisible() switches the
        // whole group.
        auto* line = new QHBoxLayout(m_downloading);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        auto* figures = new QVBoxLayout;
        figures->setSpacing(2);
        auto* spinner = new ui::Spinner(16, m_downloading);
        figures->addWidget(spinner, 0, Qt::AlignHCenter);
        m_percent = m_tints.label({}, ui::font(ui::TextStyle::caption2, QFont::Bold), ui::Tints::accent(), m_downloading);
        m_percent->setObjectName(u"percent"_s);
        m_percent->setAlignment(Qt::AlignCenter);
        m_percent->setWordWrap(false);
        figures->addWidget(m_percent);
        m_speed = m_tints.label({}, ui::systemFont(9), ui::Tints::tertiary(), m_downloading);
        m_speed->setObjectName(u"speed"_s);
        m_speed->setAlignment(Qt::AlignCenter);
        m_speed->setWordWrap(false);
        figures->addWidget(m_speed);
        line->addLayout(figures);
        m_cancel = symbolButton(u"xmark.circle.fill"_s, 22, [] { return ui::SystemColors::current().secondaryLabel; }, m_downloading);
        m_cancel->setObjectName(u"cancelButton"_s);
        m_cancel->setAccessibleName(tr("Cancel download"));
        connect(m_cancel, &QAbstractButton::clicked, this, [this] {
            if (m_actions.onCancel)
                m_actions.onCancel();
        });
        line->addWidget(m_cancel, 0, Qt::AlignVCenter);
    }
    row->addWidget(m_downloading, 0, Qt::AlignVCenter);
    m_remove = symbolButton(u"trash"_s, 17, [] { return ui::SystemColors::current().red; }, this);
    m_remove->setObjectName(u"removeButton"_s);
    m_remove->setAccessibleName(tr("Remove"));
    // The trash button only opens the confirmation; onDelete runs after Remove has been pressed
    // there.
    connect(m_remove, &QAbstractButton::clicked, this, &ModelTileRow::askToRemove);
    row->addWidget(m_remove, 0, Qt::AlignVCenter);
    row->addSpacing(0);
    m_download = symbolButton(u"arrow.down.circle.fill"_s, 20, [] { return BrandTheme::accent(); }, this);
    m_download->setObjectName(u"downloadButton"_s);
    m_download->setAccessibleName(tr("Download"));
    connect(m_download, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onLoad)
            m_actions.onLoad();
    });
    row->addWidget(m_download, 0, Qt::AlignVCenter);

    // Must come after all the child widgets have been created, because rebuildState() uses nearly
    // every one of them without a null check.
    rebuildState();
    ui::followAppearance(this, [this] { restyle(); });
}

void ModelTileRow::setTile(const EngineTile& tile)
{
    // The defaulted comparison covers every field, so a new ETA or speed alone is enough for a
    // rebuild, while a repeated identical tile costs nothing.
    if (tile == m_tile)
        return;
    m_tile = tile;
    rebuildState();
}

// Brings every changing part of the row in line with m_tile. It sets each visibility in both
// directions, so it works from whatever state was shown before.
void ModelTileRow::rebuildState()
{
    const EngineTile& t = m_tile;
    m_mark->setSymbol(t.isSelected ? u"checkmark.circle.fill"_s : u"circle"_s);
    m_mark->setAccessibleName(t.isSelected ? tr("Selected") : tr("Select"));
    const QColor accent = BrandTheme::accent();
    // "Recommended" takes the place of the engine's own badge; the two are never shown together.
    if (t.isRecommended)
        styleBadge(m_badge, tr("Recommended"), Qt::white, accent);
    else
        styleBadge(m_badge, EngineTile::badge(t.choice), accent, withOpacity(accent, 0.15));

    // The presence of a value decides, not its size: a download that stands at 0.0 already counts
    // as running. It takes precedence over active and downloaded in everything below.
    const bool downloading = t.downloadProgress.has_value();
    if (downloading)
        m_stateLabel->setText(t.progressText());
    else if (t.isActive)
        m_stateLabel->setText(tr("Active"));
    else if (t.isDownloaded)
        m_stateLabel->setText(tr("Ready"));
    else
        m_stateLabel->setText(tr("Click to install"));
    m_stateLabel->setFont(ui::font(ui::TextStyle::caption2, t.isActive && !downloading ? QFont::Bold : QFont::Normal));
    // Hidden rather than left blank, because a hidden widget takes no room in the layout and the
    // state text moves up to the size.
    m_stateGlyph->setVisible(!downloading && (t.isActive || t.isDownloaded));
    m_eta->setText(t.eta.value_or(QString()));
    m_eta->setVisible(downloading && t.eta && !t.eta->isEmpty());
    m_progressBar->setVisible(downloading);
    m_downloading->setVisible(downloading);
    m_percent->setText(t.percentText());
    m_speed->setText(t.speedText().value_or(QString()));
    m_speed->setVisible(t.speedText().has_value());
    // An unfinished folder can be removed too. With a folder present but the model not downloaded,
    // both Remove and Download are shown; a finished model shows only Remove, and an engine with
    // nothing on disk only Download.
    m_remove->setVisible(!downloading && (t.isDownloaded || t.isFolderPresent));
    m_download->setVisible(!downloading && !t.isDownloaded);
    // Has to follow the assignment of m_tile, since the label colours are worked out from it.
    restyle();
}

// Runs after a state change and when the appearance changes. The badge is styled again here
// because its style sheet holds the old accent as a fixed value, whereas the painted parts look
// their colours up and need only the repaint.
void ModelTileRow::restyle()
{
    m_tints.restyle();
    const QColor accent = BrandTheme::accent();
    if (m_tile.isRecommended)
        styleBadge(m_badge, tr("Recommended"), Qt::white, accent);
    else
        styleBadge(m_badge, EngineTile::badge(m_tile.choice), accent, withOpacity(accent, 0.15));
    update();
}

// For gemma3_1B the untranslated title is "Remove Lightning Engine?".
QString ModelTileRow::removeTitle(ModelChoice choice)
{
    return tr("Remove %1 Engine?").arg(EngineTile::name(choice));
}

void ModelTileRow::askToRemove()
{
    // Stays true until the alert's closed callback clears it, whichever way the alert is
    // dismissed. Confirming does not alter the row itself: the new state appears when setTile() is
    // next called.
    m_showDeleteAlert = true;
    m_alert = removeAlert(this, removeTitle(m_tile.choice),
                          tr("The downloaded resources will be removed from your device. You can reinstall anytime."),
                          [this] {
                              if (m_actions.onDelete)
                                  m_actions.onDelete();
                          },
                          [this] { m_showDeleteAlert = false; });
}

void ModelTileRow::mouseReleaseEvent(QMouseEvent* event)
{
    // The release must still be inside the row, so a press can be abandoned by dragging away
    // before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_tile.isSupported
        && m_actions.onSelect)
        m_actions.onSelect();
    QWidget::mouseReleaseEvent(event);
}

// Presses of other buttons are left unaccepted and pass on to the parent. Accepting the left press
// is what makes Qt deliver the matching release to this row.
void ModelTileRow::mousePressEvent(QMouseEvent* event)
{
    // The whole tile takes the press, so its release chooses the engine.
    event->setAccepted(event->button() == Qt::LeftButton);
}

// --- ImageModelTileRow

ImageModelTileRow::ImageModelTileRow(ImageGenerationService& service, QWidget* parent)
    : QWidget(parent)
    , m_service(service)
{
    setObjectName(u"imageModelTile"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    auto* symbol = new ui::Canvas([](QPainter& p, const QRectF& box) {
        // Centres a symbol of 20 by 20 in the 28 by 24 canvas: the centre (14, 12) less 10 each
        // way puts its corner at (4, 2).
        paintSymbol(p, QRectF(box.center() - QPointF(10, 10), QSizeF(20, 20)), u"photo.artframe", BrandTheme::accent());
    }, this);
    symbol->setFixedSize(28, 24);
    row->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(m_tints.label(tr("AI Image Creator"), ui::font(ui::TextStyle::subheadline, QFont::Bold),
                                   ui::Tints::primary(), this));
    auto* badge = capsuleBadge(this);
    title->addWidget(badge);
    title->addStretch(1);
    // This is the only place where the badge receives its text, so the call is needed for more
    // than the colours.
    ui::followAppearance(badge, [badge] {
        const QColor accent = BrandTheme::accent();
        styleBadge(badge, tr("On-Device"), accent, withOpacity(accent, 0.15));
    });
    column->addLayout(title);
    auto* info = new QHBoxLayout;
    info->setSpacing(8);
    // The size is a constant here, and the text of the removal alert repeats it as "~2.5 GB"; keep
    // the two in step.
    auto* size = m_tints.label(EngineTile::sizeText(2.5), ui::font(ui::TextStyle::caption), ui::Tints::secondary(), this);
    size->setWordWrap(false);
    info->addWidget(size);
    auto* state = new QHBoxLayout;
    state->setSpacing(3);
    // The symbol and colour are members that refresh() sets. The colour function is empty until
    // the first refresh, so it is tested before being called.
    m_stateGlyph = stateGlyph([this] { return m_stateSymbol; }, [this] { return m_stateColour ? m_stateColour() : QColor(); }, this);
    state->addWidget(m_stateGlyph, 0, Qt::AlignVCenter);
    m_stateLabel = m_tints.label({}, ui::font(ui::TextStyle::caption2), [this] {
        const auto& colors = ui::SystemColors::current();
        return colors.text(m_stateColour ? m_stateColour() : colors.secondaryLabel);
    }, this);
    m_stateLabel->setObjectName(u"imageModelState"_s);
    m_stateLabel->setWordWrap(false);
    state->addWidget(m_stateLabel);
    info->addLayout(state);
    info->addStretch(1);
    column->addLayout(info);
    m_progressBar = progressBar([this] { return m_service.downloadProgress(); }, 200, this);
    column->addWidget(m_progressBar);
    m_detail = m_tints.label({}, ui::font(ui::TextStyle::caption2), ui::Tints::secondary(), this);
    m_detail->setObjectName(u"imageModelDetail"_s);
    m_detail->setWordWrap(false);
    m_detail->setMaximumWidth(200);
    column->addWidget(m_detail);
    row->addLayout(column, 1);

    m_downloading = new QWidget(this);
    {
        auto* line = new QHBoxLayout(m_downloading);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        auto* figures = new QVBoxLayout;
        figures->setSpacing(2);
        figures->addWidget(new ui::Spinner(16, m_downloading), 0, Qt::AlignHCenter);
        m_bytes = m_tints.label({}, ui::font(ui::TextStyle::caption2, QFont::Bold), ui::Tints::accent(), m_downloading);
        m_bytes->setAlignment(Qt::AlignCenter);
        m_bytes->setWordWrap(false);
        figures->addWidget(m_bytes);
        line->addLayout(figures);
        m_cancel = symbolButton(u"xmark.circle.fill"_s, 22, [] { return ui::SystemColors::current().secondaryLabel; }, m_downloading);
        m_cancel->setObjectName(u"cancelButton"_s);
        m_cancel->setAccessibleName(tr("Cancel download"));
        // Unlike the writing engine row there are no callbacks: the buttons call the service
        // themselves. The service is held by reference and must outlive the row.
        connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_service.cancelDownload(); });
        line->addWidget(m_cancel, 0, Qt::AlignVCenter);
    }
    row->addWidget(m_downloading, 0, Qt::AlignVCenter);
    m_loading = new ui::Spinner(16, this);
    row->addWidget(m_loading, 0, Qt::AlignVCenter);
    m_remove = symbolButton(u"trash"_s, 17, [] { return ui::SystemColors::current().red; }, this);
    m_remove->setObjectName(u"removeButton"_s);
    m_remove->setAccessibleName(tr("Delete model"));
    connect(m_remove, &QAbstractButton::clicked, this, &ImageModelTileRow::askToRemove);
    row->addWidget(m_remove, 0, Qt::AlignVCenter);
    m_download = symbolButton(u"arrow.down.circle.fill"_s, 20, [] { return BrandTheme::accent(); }, this);
    m_download->setObjectName(u"downloadButton"_s);
    m_download->setAccessibleName(tr("Download model"));
    connect(m_download, &QAbstractButton::clicked, this, [this] { m_service.downloadModel(); });
    row->addWidget(m_download, 0, Qt::AlignVCenter);

    // The signal only reports later changes, so refresh() is also called once directly to fill the
    // row as it is built.
    connect(&m_service, &ImageGenerationService::changed, this, &ImageModelTileRow::refresh);
    refresh();
    ui::followAppearance(this, [this] { m_tints.restyle(); });
}

bool ImageModelTileRow::isDownloadedOnDisk() const
{
    const QString folder = m_service.modelFolder();
    // The empty name has to be ruled out first, because QDir takes an empty path as the current
    // directory, which would pass the exists() test.
    return !folder.isEmpty() && QDir(folder).exists() && m_service.isModelDownloaded();
}

// Reads the whole state from the service and sets every changing widget, so it can be called at
// any time and any number of times. The progress bar's value is not copied; the bar fetches it
// when painted.
void ImageModelTileRow::refresh()
{
    const auto& s = m_service;
    const bool downloading = s.isDownloading();
    const bool onDisk = isDownloadedOnDisk();
    const qint64 total = s.totalBytes();
    // 1048576 is 1024 times 1024, so 734003200 bytes give "700".
    const auto mebibytes = [](qint64 bytes) { return wholeNumber(double(bytes) / 1048576.0); };
    const QString percent = QString::number(int(std::trunc(s.downloadProgress() * 100))) + u'%';

    // Cleared first, so the branches that set no symbol, a running download and a model not
    // downloaded, leave the glyph hidden.
    m_stateSymbol.clear();
    // The first match wins: a loaded pipeline, then loading, then the state on disk, and a running
    // download last. If a download runs while the pipeline is loaded, the text stays "Active" and
    // the bar and the figures beside Cancel show the progress.
    if (s.isPipelineLoaded()) {
        m_stateSymbol = u"bolt.fill"_s;
        m_stateColour = [] { return ui::SystemColors::current().green; };
        m_stateLabel->setText(tr("Active"));
    } else if (s.isLoadingModel()) {
        m_stateSymbol = u"cpu"_s;
        m_stateColour = [] { return ui::SystemColors::current().blue; };
        m_stateLabel->setText(tr("Loading…"));
    } else if (!downloading) {
        if (onDisk) {
            m_stateSymbol = u"checkmark.circle"_s;
            m_stateColour = [] { return ui::SystemColors::current().green; };
            m_stateLabel->setText(tr("Downloaded"));
        } else {
            m_stateColour = [] { return ui::SystemColors::current().orange; };
            m_stateLabel->setText(tr("Not downloaded"));
        }
    } else {
        m_stateColour = [] { return BrandTheme::accent(); };
        // Until the total is known the amounts would mean nothing, so the truncated percentage
        // stands in.
        m_stateLabel->setText(total > 0 ? tr("%1 / %2 MB").arg(mebibytes(s.downloadedBytes()), mebibytes(total)) : percent);
    }
    m_stateLabel->setFont(ui::font(ui::TextStyle::caption2, s.isPipelineLoaded() ? QFont::Bold : QFont::Normal));
    m_stateGlyph->setVisible(!m_stateSymbol.isEmpty());

    const QString status = s.status();
    // The tests compare the service's raw status, and modelStateText() is applied only to what is
    // displayed. If the wording of these statuses changes in the service, the prefixes must change
    // too, or the detail line will show them.
    const bool detail = downloading && !status.isEmpty() && !status.startsWith(u"Fetching"_s)
        && !status.startsWith(u"Found"_s) && !status.startsWith(u"Download complete"_s);
    m_progressBar->setVisible(downloading);
    m_detail->setText(detail ? ImageGenerationService::modelStateText(status) : QString());
    m_detail->setVisible(detail);

    // From here on exactly one trailing control is shown: the download group, else the loading
    // spinner, else Remove when the model is on disk and Download when it is not.
    m_downloading->setVisible(downloading);
    m_bytes->setText(total > 0 ? tr("%1/%2M").arg(mebibytes(s.downloadedBytes()), mebibytes(total)) : percent);
    m_loading->setVisible(!downloading && s.isLoadingModel());
    m_remove->setVisible(!downloading && !s.isLoadingModel() && onDisk);
    m_download->setVisible(!downloading && !s.isLoadingModel() && !onDisk);
    // Comes after m_stateColour has been set, since the state label takes its colour from it.
    m_tints.restyle();
    // The bar reads the progress only when painted, so it needs a repaint to move.
    m_progressBar->update();
    update();
}

void ImageModelTileRow::askToRemove()
{
    // Confirming deletes the model through the service; the row itself changes only when the
    // service next emits changed().
    m_showDeleteAlert = true;
    m_alert = removeAlert(this, tr("Remove AI Image Creator?"),
                          tr("The downloaded resources (~2.5 GB) will be removed. You can reinstall anytime."),
                          [this] { m_service.deleteModel(); }, [this] { m_showDeleteAlert = false; });
}

// --- SpeechModelTileRow

SpeechModelTileRow::SpeechModelTileRow(SpeechModelDownload& download, QWidget* parent)
    : QWidget(parent)
    , m_model(download)
{
    setObjectName(u"speechModelTile"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    auto* symbol = new ui::Canvas([](QPainter& p, const QRectF& box) {
        paintSymbol(p, QRectF(box.center() - QPointF(10, 10), QSizeF(20, 20)), u"mic.fill", BrandTheme::accent());
    }, this);
    symbol->setFixedSize(28, 24);
    row->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(m_tints.label(tr("Speech Recognition"), ui::font(ui::TextStyle::subheadline, QFont::Bold),
                                    ui::Tints::primary(), this));
    auto* info = new QHBoxLayout;
    info->setSpacing(8);
    m_size = m_tints.label({}, ui::font(ui::TextStyle::caption), ui::Tints::secondary(), this);
    m_size->setObjectName(u"speechModelSize"_s);
    m_size->setWordWrap(false);
    info->addWidget(m_size);
    // As in the image row, both members are filled by refresh(), and the colour is tested because
    // it starts out empty.
    m_stateGlyph = stateGlyph([this] { return m_stateSymbol; }, [this] { return m_stateColour ? m_stateColour() : QColor(); }, this);
    info->addWidget(m_stateGlyph, 0, Qt::AlignVCenter);
    m_stateLabel = m_tints.label({}, ui::font(ui::TextStyle::caption2), [this] {
        const auto& colors = ui::SystemColors::current();
        return colors.text(m_stateColour ? m_stateColour() : colors.secondaryLabel);
    }, this);
    m_stateLabel->setObjectName(u"speechModelState"_s);
    m_stateLabel->setWordWrap(false);
    info->addWidget(m_stateLabel);
    info->addStretch(1);
    column->addLayout(info);
    m_progressBar = progressBar([this] { return m_model.progress(); }, 200, this);
    column->addWidget(m_progressBar);
    m_detail = m_tints.label({}, ui::font(ui::TextStyle::caption2), ui::Tints::secondary(), this);
    m_detail->setObjectName(u"speechModelDetail"_s);
    // The only line in this row that may wrap: it carries an explanation instead of a short
    // figure.
    m_detail->setWordWrap(true);
    column->addWidget(m_detail);
    row->addLayout(column, 1);

    m_cancel = symbolButton(u"xmark.circle.fill"_s, 22, [] { return ui::SystemColors::current().secondaryLabel; }, this);
    m_cancel->setObjectName(u"cancelButton"_s);
    m_cancel->setAccessibleName(tr("Cancel download"));
    // The three buttons act on the download object directly, so it must live longer than this row.
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_model.cancel(); });
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);
    m_remove = symbolButton(u"trash"_s, 17, [] { return ui::SystemColors::current().red; }, this);
    m_remove->setObjectName(u"removeButton"_s);
    m_remove->setAccessibleName(tr("Delete model"));
    connect(m_remove, &QAbstractButton::clicked, this, &SpeechModelTileRow::askToRemove);
    row->addWidget(m_remove, 0, Qt::AlignVCenter);
    m_download = symbolButton(u"arrow.down.circle.fill"_s, 20, [] { return BrandTheme::accent(); }, this);
    m_download->setObjectName(u"downloadButton"_s);
    m_download->setAccessibleName(tr("Download model"));
    connect(m_download, &QAbstractButton::clicked, this, [this] { m_model.download(); });
    row->addWidget(m_download, 0, Qt::AlignVCenter);

    connect(&m_model, &SpeechModelDownload::changed, this, &SpeechModelTileRow::refresh);
    refresh();
    ui::followAppearance(this, [this] { m_tints.restyle(); });
}

// Sorts the state into three cases that exclude each other: downloading, on disk, or neither.
// Cancel, Remove and Download each belong to one of them, so exactly one button is visible.
void SpeechModelTileRow::refresh()
{
    const auto& d = m_model;
    const bool downloading = d.isDownloading();
    // A running download rules this out, so a model that is being fetched again does not also
    // offer Remove.
    const bool onDisk = !downloading && d.isDownloaded();
    const auto mebibytes = [](qint64 bytes) { return wholeNumber(double(bytes) / 1048576.0); };
    m_size->setText(d.sizeText());
    m_stateSymbol.clear();
    if (downloading) {
        m_stateColour = [] { return BrandTheme::accent(); };
        // Amounts such as "120 / 700 MB" once the total is known, before that the truncated
        // percentage.
        m_stateLabel->setText(d.totalBytes() > 0 ? tr("%1 / %2 MB").arg(mebibytes(d.downloadedBytes()), mebibytes(d.totalBytes()))
                                                 : QString::number(int(std::trunc(d.progress() * 100))) + u'%');
    } else if (onDisk) {
        m_stateSymbol = u"checkmark.circle"_s;
        m_stateColour = [] { return ui::SystemColors::current().green; };
        m_stateLabel->setText(tr("Downloaded"));
    } else {
        m_stateColour = [] { return ui::SystemColors::current().orange; };
        m_stateLabel->setText(tr("Not downloaded"));
    }
    m_stateGlyph->setVisible(!m_stateSymbol.isEmpty());
    // Why the model is not there: it was refused as damaged, or the last download did not finish.
    const QString status = d.status();
    const bool damaged = !downloading && !onDisk && d.isDamaged();
    // The two excluded statuses, compared whole, are the ones that need no explanation. Any other
    // status left over when nothing is running and no model is in place is shown to the user.
    const bool ended = !downloading && !onDisk && status != u"Idle"_s && status != u"Download complete"_s;
    // Damage takes precedence over the status text when both apply.
    m_detail->setText(damaged ? SpeechModelDownload::damagedText()
                      : ended ? ImageGenerationService::modelStateText(status)
                              : QString());
    m_detail->setVisible(damaged || ended);
    m_progressBar->setVisible(downloading);
    m_cancel->setVisible(downloading);
    m_remove->setVisible(onDisk);
    m_download->setVisible(!downloading && !onDisk);
    m_tints.restyle();
    m_progressBar->update();
    update();
}

void SpeechModelTileRow::askToRemove()
{
    // This row keeps no flag for the alert, but removeAlert() calls its closed function without
    // testing it, so a function that does nothing is passed instead of an empty one.
    m_alert = removeAlert(this, tr("Remove Speech Recognition?"),
                          tr("The downloaded speech model will be removed. You can download it again anytime."),
                          [this] { m_model.remove(); }, [] {});
}

} // namespace wyvra
