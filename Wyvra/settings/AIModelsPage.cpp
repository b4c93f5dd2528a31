/*
 * Builds the settings page for models that run on the computer and keeps it in step with the
 * language-model and image services. build() creates the rows once; later change signals and tile
 * actions lead to updateTiles() or imageChanged(), which recompute what is shown and push it into
 * those rows. Whether an engine is on disk comes from the cache m_downloadedStates, refilled by
 * refreshDownloadedStates() when the page is shown, after select, load or remove, and when a
 * download stops or the loaded state flips. Status rows paint from m_shownEngineStatus and
 * m_shownImageStatus, so these must be set before a repaint.
 */
#include "Wyvra/settings/AIModelsPage.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/voice/SpeechModelDownload.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The page's fixed order: the largest engine first.
constexpr std::array pageOrder{ModelChoice::phi4Mini, ModelChoice::llama32_3B, ModelChoice::qwen25, ModelChoice::gemma3_1B};

// A status row: the symbol and the text on the colour at low opacity, in a rounded rectangle.
QWidget* statusRow(std::function<std::optional<AIModelsPage::StatusLine>()> line, QLabel** text, ui::Tints& tints,
                   QWidget* parent)
{
    // Evaluated on each paint, not once here, so the row follows both a new status and a changed
    // palette. With no status at all the result is orange.
    auto colour = [line] {
        const auto& colors = ui::SystemColors::current();
        const auto shown = line();
        return shown && shown->failed ? colors.red : colors.orange;
    };
    auto* row = new ui::Canvas([colour](QPainter& p, const QRectF& box) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(colour(), 0.08));
        p.drawPath(ui::roundedRect(box, 10));
    }, parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(6);
    auto* glyph = new ui::Canvas([line, colour](QPainter& p, const QRectF& box) {
        const auto shown = line();
        paintSymbol(p, box, shown && shown->failed ? u"exclamationmark.triangle.fill" : u"info.circle.fill", colour());
    }, row);
    glyph->setFixedSize(12, 12);
    // Top alignment keeps the symbol at the start of the text when the label is taller than 12
    // pixels.
    layout->addWidget(glyph, 0, Qt::AlignTop);
    *text = tints.label({}, ui::font(ui::TextStyle::caption), ui::Tints::secondary(), row);
    (*text)->setObjectName(u"statusText"_s);
    layout->addWidget(*text, 1);
    return row;
}

} // namespace

AIModelsPage::AIModelsPage(QWidget* parent)
    : AIModelsPage(LLMService::shared(), ImageGenerationService::shared(), parent)
{
}

// Both services are held by reference and must outlive the page. m_wasDownloading and m_wasLoaded
// start from the live state, so a download already running when the page is made is still noticed
// when it stops.
AIModelsPage::AIModelsPage(LLMService& llm, ImageGenerationService& images, QWidget* parent)
    : ui::GroupedPage(parent)
    , m_llm(llm)
    , m_images(images)
    , m_preferLocal(WyvraDataService::preferLocalModel())
    , m_wasDownloading(llm.isDownloading())
    , m_wasLoaded(llm.isModelLoaded())
{
    setObjectName(u"aiModelsPage"_s);
    build();
    connect(&m_llm, &LLMService::changed, this, &AIModelsPage::engineChanged);
    connect(&m_images, &ImageGenerationService::changed, this, &AIModelsPage::imageChanged);
    // Registered after build() because restyle() dereferences m_preferSwitch, which build()
    // creates.
    ui::followAppearance(this, [this] { restyle(); });
}

QString AIModelsPage::title()
{
    return tr("AI Models");
}

// Filters pageOrder without reordering it. The limit is inclusive: a computer with exactly the
// minimum for an engine gets it, and one below every minimum gets an empty list.
QList<ModelChoice> AIModelsPage::enginesFor(double physicalGiB)
{
    QList<ModelChoice> engines;
    for (const ModelChoice choice : pageOrder) {
        if (physicalGiB >= ModelCatalogue::minimumMemoryGB(choice))
            engines.append(choice);
    }
    return engines;
}

void AIModelsPage::build()
{
    QWidget* list = content();

    m_preferSection = addSection();
    m_preferSwitch = new settings::SwitchRow(u"cpu"_s, tr("Prefer On-Device Model"), {}, m_preferSection);
    m_preferSwitch->toggle()->setObjectName(u"preferLocalSwitch"_s);
    m_preferSwitch->toggle()->setChecked(m_preferLocal);
    connect(m_preferSwitch->toggle(), &QAbstractButton::toggled, this, &AIModelsPage::setPreferLocal);
    m_preferSection->addRow(m_preferSwitch);
    m_preferSection->setFooter(tr("Uses your downloaded model. Cloud AI steps in only if it's set up and the model can't load."));

    auto* engines = addSection(tr("Writing Engine"));
    engines->setObjectName(u"writingEngineSection"_s);
    for (const ModelChoice choice : enginesFor(m_llm.physicalMemoryGB())) {
        // The choice is captured by value because the callbacks run long after this loop has
        // ended. Cancel takes no choice, as the service is asked about one download at a time.
        ModelTileRow::Actions actions{[this, choice] { select(choice); }, [this, choice] { remove(choice); },
                                      [this, choice] { load(choice); }, [this] { cancel(); }};
        auto* tile = new ModelTileRow(engineTile(choice), std::move(actions), engines);
        engines->addRow(tile);
        m_tiles.insert(choice, tile);
    }
    // The row reads the stored status rather than calling engineStatus(), so its colour and symbol
    // belong to the same status as the text set in updateTiles().
    m_engineStatusRow = statusRow([this] { return m_shownEngineStatus; }, &m_engineStatusText, m_tints, engines);
    m_engineStatusRow->setObjectName(u"engineStatusRow"_s);
    m_engineStatusRow->setVisible(false);
    engines->addRow(m_engineStatusRow);
    engines->setFooter(tr("Runs on your device, no internet needed. Bigger engines write better but load slower."));

    m_imageSection = addSection(tr("Image Creator"));
    m_imageSection->setObjectName(u"imageCreatorSection"_s);
    m_imageTile = new ImageModelTileRow(m_images, m_imageSection);
    m_imageSection->addRow(m_imageTile);
    m_imageStatusRow = statusRow([this] { return m_shownImageStatus; }, &m_imageStatusText, m_tints, m_imageSection);
    m_imageStatusRow->setObjectName(u"imageStatusRow"_s);
    m_imageStatusRow->setVisible(false);
    m_imageSection->addRow(m_imageStatusRow);
    m_imageSection->setFooter(tr("Generate images from text, entirely on your device — no cloud or internet needed."));
    auto* speech = addSection(tr("Speech Recognition"));
    speech->setObjectName(u"speechModelSection"_s);
    speech->addRow(new SpeechModelTileRow(SpeechModelDownload::shared(), speech));
    speech->setFooter(tr("Turns what you say into text on your device. Voice typing needs it."));
    Q_UNUSED(list);

    // These two calls give the sections and rows their first contents and visibility, and need
    // every widget above to exist. m_downloadedStates is still empty here, so engines count as not
    // downloaded and the preference section stays hidden until the page is first shown.
    updateTiles();
    imageChanged();
}

void AIModelsPage::showEvent(QShowEvent* event)
{
    ui::GroupedPage::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored; only a show made by the application itself re-reads the disk state.
    if (!event->spontaneous())
        refreshDownloadedStates();
}

void AIModelsPage::refreshDownloadedStates()
{
    // Asks about all of pageOrder, including engines without a tile. One of those left on disk
    // therefore still makes the preference section visible.
    for (const ModelChoice choice : pageOrder)
        m_downloadedStates.insert(choice, m_llm.isModelDownloaded(choice));
    updateTiles();
}

void AIModelsPage::setPreferLocal(bool prefer)
{
    // Stops the loop between switch and setter. When code calls this with a new value,
    // setChecked() below emits toggled and re-enters here; m_preferLocal already matches, so the
    // inner call returns and the value is stored once.
    if (prefer == m_preferLocal)
        return;
    m_preferLocal = prefer;
    m_preferSwitch->toggle()->setChecked(prefer);
    WyvraDataService::setPreferLocalModel(prefer);
}

EngineTile AIModelsPage::engineTile(ModelChoice choice) const
{
    EngineTile tile;
    tile.choice = choice;
    // The service reports progress without naming an engine, so it is credited to the selected
    // one. The other tiles keep their default progress values.
    const bool downloading = m_llm.isDownloading() && m_llm.selectedModel() == choice;
    tile.isSelected = m_llm.selectedModel() == choice;
    tile.isDownloaded = m_downloadedStates.value(choice, false);
    // The same test as in enginesFor(), so it matters mainly when a caller asks about an engine
    // that has no tile.
    tile.isSupported = m_llm.physicalMemoryGB() >= ModelCatalogue::minimumMemoryGB(choice);
    tile.isRecommended = m_llm.recommendedModel() == choice;
    tile.isFolderPresent = m_llm.isModelFolderPresent(choice);
    if (downloading) {
        tile.downloadProgress = m_llm.downloadProgress();
        tile.downloadedMB = m_llm.downloadedMB();
        tile.totalMB = m_llm.totalMB();
        tile.speedMBps = m_llm.speedMBps();
        tile.eta = m_llm.remainingTimeText();
        // An engine being fetched is not active even if the cache still says it is downloaded, as
        // when it is installed again.
        tile.isActive = false;
    } else {
        tile.isActive = tile.isSelected && tile.isDownloaded;
    }
    return tile;
}

ModelTileRow* AIModelsPage::tile(ModelChoice choice) const
{
    // Gives nullptr for an engine left out for lack of memory, so callers must check.
    return m_tiles.value(choice, nullptr);
}

void AIModelsPage::select(ModelChoice choice)
{
    m_llm.setSelectedModel(choice);
    refreshDownloadedStates();
}

void AIModelsPage::load(ModelChoice choice)
{
    // Selection has to come first: installModel() takes no argument, and engineTile() shows the
    // progress on the selected engine.
    m_llm.setSelectedModel(choice);
    m_llm.installModel();
    refreshDownloadedStates();
}

void AIModelsPage::remove(ModelChoice choice)
{
    // The cache is refreshed after the deletion; otherwise the tile would go on showing the engine
    // as downloaded.
    m_llm.deleteModel(choice);
    refreshDownloadedStates();
}

void AIModelsPage::cancel()
{
    // Needs no refresh here: once the service signals a change and no longer reports a download,
    // engineChanged() sees the stop and re-reads the disk state.
    m_llm.cancelDownload();
}

std::optional<AIModelsPage::StatusLine> AIModelsPage::engineStatus() const
{
    // The tests run on the service's raw status and only the text to display is localized, so they
    // do not depend on the interface language. "Idle" and "Model Ready" give no row, while a
    // status starting with "Failed" gives a red one. During a download the tile shows the progress
    // instead.
    const QString status = m_llm.status();
    if (m_llm.isDownloading() || status.isEmpty() || status == u"Idle"_s || status == u"Model Ready"_s)
        return std::nullopt;
    return StatusLine{status.startsWith(u"Failed"_s), LLMService::localizedStatus(status)};
}

std::optional<AIModelsPage::StatusLine> AIModelsPage::imageStatus() const
{
    const QString status = m_images.status();
    // Hides the resting states as engineStatus() does, but this service's finished text is spelled
    // differently. Whatever remains is shown in orange with the info symbol.
    if (m_images.isDownloading() || status.isEmpty() || status == u"Idle"_s || status == u"Image model ready"_s)
        return std::nullopt;
    return StatusLine{false, ImageGenerationService::modelStateText(status)};
}

void AIModelsPage::engineChanged()
{
    // A download that stopped, or a model loaded or dropped, may change what is on disk.
    const bool downloading = m_llm.isDownloading();
    const bool loaded = m_llm.isModelLoaded();
    // Disk state is re-read only on a transition. With m_wasDownloading true and downloading now
    // false, stopped is true once; the next signal finds both false and takes the cheaper
    // updateTiles() path, as do the progress signals in between.
    const bool stopped = m_wasDownloading && !downloading;
    const bool loadChanged = loaded != m_wasLoaded;
    m_wasDownloading = downloading;
    m_wasLoaded = loaded;
    if (stopped || loadChanged)
        refreshDownloadedStates();
    else
        updateTiles();
}

void AIModelsPage::updateTiles()
{
    // Only tiles whose state changed redraw (during a download: the downloading one).
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it)
        it.value()->setTile(engineTile(it.key()));
    bool anyDownloaded = false;
    for (const bool downloaded : m_downloadedStates)
        anyDownloaded = anyDownloaded || downloaded;
    m_preferSection->setVisible(anyDownloaded);
    const auto status = engineStatus();
    // Compares both the failed flag and the text, so repeated signals with the same status leave
    // the label and the layout alone.
    if (status != m_shownEngineStatus) {
        m_shownEngineStatus = status;
        m_engineStatusText->setText(status ? status->text : QString());
        m_engineStatusRow->setVisible(status.has_value());
        // The background is painted from m_shownEngineStatus, so it needs its own repaint: a
        // change from orange to red is not something the label knows about.
        m_engineStatusRow->update();
    }
}

void AIModelsPage::imageChanged()
{
    // Availability is checked on every signal, so the whole section can appear or vanish while the
    // page is open.
    m_imageSection->setVisible(m_images.isAvailable());
    const auto status = imageStatus();
    if (status != m_shownImageStatus) {
        m_shownImageStatus = status;
        m_imageStatusText->setText(status ? status->text : QString());
        m_imageStatusRow->setVisible(status.has_value());
        m_imageStatusRow->update();
    }
}

void AIModelsPage::restyle()
{
    restyleList();
    // Covers the labels made through m_tints, including both status texts. The status backgrounds
    // and symbols look up their colours when painted and need no entry here.
    m_tints.restyle();
    m_preferSwitch->restyle();
}

} // namespace wyvra
