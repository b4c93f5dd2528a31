/*
 * Offers the download of the on-device model that the tab's mode calls for, and follows its
 * progress. The mode picks between the image service and the language model service, and the
 * texts, the progress and the start of a download all go by that one choice. Changes of the tab,
 * of either service or of the appearance lead to refresh(), which reads everything again and shows
 * either the button or the progress column. The card stores no download state, so whatever a
 * hidden card missed is caught up when it is shown.
 */
#include "Wyvra/assistant/ModelDownloadCard.h"

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QAbstractButton>
#include <QFontMetrics>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// "Download model": white on an accent capsule.
class DownloadButton final : public QAbstractButton {
public:
    explicit DownloadButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setText(ModelDownloadCard::tr("Download model"));
        setCursor(Qt::PointingHandCursor);
        setFont(ui::font(ui::TextStyle::subheadline, QFont::DemiBold));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // 16 at each side and 8 above and below the text. A text 18 high gives a button 34 high,
        // which paintEvent rounds by 17 into a capsule.
        return {metrics.horizontalAdvance(text()) + 32, metrics.height() + 16};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? BrandTheme::deepAccent() : BrandTheme::accent());
        const QRectF box(rect());
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, text());
    }
};

// A service's fraction as the card shows it: 0 to 1, and 0 for one that is not a number.
double shownFraction(double fraction)
{
    // The finite check comes first because clamp would hand a NaN through to lround, whose result
    // is then unspecified. 1.2 becomes 1 and -0.5 becomes 0, but infinity becomes 0, not 1.
    return std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
}

} // namespace

// The labels are built without text or colour; refresh() fills them in once the card is visible.
ModelDownloadCard::ModelDownloadCard(AIAssistantTab& tab, std::function<void()> onShowModels, QWidget* parent)
    : QWidget(parent)
    , m_tab(tab)
    , m_onShowModels(std::move(onShowModels))
{
    setObjectName(u"modelDownloadCard"_s);
    // The card's own inset inside the outer one (16 at the sides, 6 below).
    auto* outer = new QVBoxLayout(this);
    // paintEvent draws the card with the same 16 and 6 as its outer margins, so the two have to
    // change together; 14 is left between the outline and the content.
    outer->setContentsMargins(16 + 14, 14, 16 + 14, 6 + 14);
    outer->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* icon = new ui::Canvas([](QPainter& p, const QRectF& box) {
        paintSymbol(p, box, u"arrow.down.circle.fill", BrandTheme::accent());
    }, this);
    icon->setFixedSize(22, 22);
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = ui::makeLabel({}, ui::font(ui::TextStyle::subheadline, QFont::Bold), {}, this);
    m_title->setObjectName(u"modelCardTitle"_s);
    m_text = ui::makeLabel({}, ui::font(ui::TextStyle::caption), {}, this);
    texts->addWidget(m_title);
    texts->addWidget(m_text);
    header->addLayout(texts, 1);
    outer->addLayout(header);

    // The bar and its text share this parent so that refresh() shows or hides both with one call.
    m_progress = new QWidget(this);
    auto* progressColumn = new QVBoxLayout(m_progress);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(4);
    m_bar = new QProgressBar(m_progress);
    m_bar->setObjectName(u"modelProgress"_s);
    // Tenths of a percent, finer than the text: a fraction of 0.4567 sets the bar to 457 while the
    // text says 46%.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(4);
    m_progressText = ui::makeLabel({}, ui::font(ui::TextStyle::caption2), {}, m_progress);
    m_progressText->setObjectName(u"modelProgressText"_s);
    progressColumn->addWidget(m_bar);
    progressColumn->addWidget(m_progressText);
    outer->addWidget(m_progress);

    auto* button = new DownloadButton(this);
    button->setObjectName(u"downloadModelButton"_s);
    connect(button, &QAbstractButton::clicked, this, &ModelDownloadCard::startModelDownload);
    m_button = button;
    outer->addWidget(button, 0, Qt::AlignLeft);

    connect(&tab, &AIAssistantTab::changed, this, &ModelDownloadCard::refresh);
    // The shared services are not owned by the card; with the card as receiver, Qt drops these
    // connections when it is destroyed.
    connect(&LLMService::shared(), &LLMService::changed, this, &ModelDownloadCard::refresh);
    // The image source's download ticks through its own service.
    connect(&ImageGenerationService::shared(), &ImageGenerationService::changed, this, &ModelDownloadCard::refresh);
    // refresh() sets the colours on the labels and the bar, so a change of appearance has to run
    // it again.
    ui::followAppearance(this, [this] { refresh(); });
}

QString ModelDownloadCard::progressText(double fraction)
{
    // Rounded to the nearest percent, so 0.996 already reads 100% while the download is still
    // running.
    const long percent = std::lround(shownFraction(fraction) * 100);
    return tr("Downloading… %1%").arg(percent);
}

// Asked anew on each call, so a mode switched while the card is showing takes effect with the
// tab's next changed().
bool ModelDownloadCard::isImageModel() const
{
    return m_tab.configMode == AIConfigMode::imageGen;
}

bool ModelDownloadCard::isDownloading() const
{
    return isImageModel() ? ImageGenerationService::shared().isDownloading() : LLMService::shared().isDownloading();
}

double ModelDownloadCard::progress() const
{
    return isImageModel() ? ImageGenerationService::shared().downloadProgress() : LLMService::shared().downloadProgress();
}

// Starts the download of the mode's service, then runs the callback, which may be empty. The
// refresh at the end shows a state the service has already set without waiting for its changed().
void ModelDownloadCard::startModelDownload()
{
    if (isImageModel())
        ImageGenerationService::shared().downloadModel();
    else
        LLMService::shared().installModel();
    if (m_onShowModels)
        m_onShowModels();
    refresh();
}

// Qt marks the widget visible before it sends this event, so refresh() gets past its own
// visibility check here.
void ModelDownloadCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

// isVisible() is also false while a parent is hidden, so a card in a hidden page is skipped too.
void ModelDownloadCard::refresh()
{
    // Hidden it follows nothing: the tab and the service change far more often than it shows.
    if (!isVisible())
        return;
    const auto& colors = ui::SystemColors::current();
    if (isImageModel()) {
        m_title->setText(tr("Image model not downloaded"));
        m_text->setText(tr("Download the on-device image model to generate images here."));
    } else {
        m_title->setText(tr("In-app model not downloaded"));
        m_text->setText(tr("Download the on-device model to chat privately, offline."));
    }
    ui::setTextColor(m_title, colors.label);
    ui::setTextColor(m_text, colors.secondaryLabel);
    ui::setTextColor(m_progressText, colors.secondaryLabel);
    // Read once for both calls below, so that the button and the progress column can't both be
    // showing.
    const bool downloading = isDownloading();
    m_progress->setVisible(downloading);
    m_button->setVisible(!downloading);
    if (downloading) {
        m_bar->setValue(int(std::lround(shownFraction(progress()) * 1000)));
        m_progressText->setText(progressText(progress()));
        // A copy with one role changed, so the bar's other colours stay as they are.
        QPalette palette = m_bar->palette();
        palette.setColor(QPalette::Highlight, BrandTheme::accent());
        m_bar->setPalette(palette);
    }
    update();
}

void ModelDownloadCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = BrandTheme::accent();
    // The extra half pixel centres the 1 wide outline on a pixel row instead of blurring it over
    // two. In a widget 300 wide the path runs from 16.5 to 283.5 and the line's outer edges lie at
    // 16 and 284.
    const QRectF card = QRectF(rect()).adjusted(16.5, 0.5, -16.5, -6.5);
    const QPainterPath shape = ui::roundedRect(card, 14);
    p.fillPath(shape, withOpacity(accent, 0.1));
    p.setPen(QPen(withOpacity(accent, 0.22), 1));
    p.drawPath(shape);
}

} // namespace wyvra
