/*
 * Exercises the engine and image model settings page and its tiles through real widgets: children
 * are found by object name and clicked, then label texts and visibility are read back. The tile
 * tests build single rows from plain tile values, while the page tests use a fixture that supplies
 * a fake model hub, in-memory defaults and a scripted image service, plus a text model service
 * created for a chosen amount of memory. State flows from those services into the page. Model
 * files therefore go to disk before the page is shown, and fields of the image service are set
 * before it publishes a change.
 */
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/ondevice/HubClient.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/settings/AIModelsPage.h"
#include "Wyvra/settings/ModelTiles.h"
#include "platform/defaults/MemoryDefaults.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeModelHub.h"
#include "tests/support/ModelFiles.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

constexpr double GiB = 1073741824.0;

// Only the physical size varies between tests. Available memory stays at 8 GiB even for a 2 GiB
// computer, so differences in the engine list come from physical memory alone.
class FixedMemory final : public DeviceMemory {
public:
    explicit FixedMemory(double physicalGiB) : physical(qint64(physicalGiB * GiB)) {}
    qint64 physicalBytes() const override { return physical; }
    qint64 availableBytes() const override { return 8 * qint64(GiB); }
    qint64 physical;
};

// The on-device service with a status a test can set.
class ScriptedLLM final : public LLMService {
public:
    using LLMService::LLMService;
    using LLMService::setStatus;
};

// An image service as a test sets it.
class ScriptedImages final : public ImageGenerationService {
public:
    bool isAvailable() const override { return available; }
    bool isDownloading() const override { return downloading; }
    bool isLoadingModel() const override { return loading; }
    double downloadProgress() const override { return progress; }
    qint64 downloadedBytes() const override { return downloaded; }
    qint64 totalBytes() const override { return total; }
    QString status() const override { return statusText; }
    bool isPipelineLoaded() const override { return loaded; }
    QString modelFolder() const override { return folder; }
    bool isModelDownloaded() const override { return complete; }
    // The three commands only record their name and leave the fields as they are. A test that
    // clicks download must set downloading itself to see the page in that state.
    void downloadModel() override { calls << u"download"_s; }
    void cancelDownload() override { calls << u"cancel"_s; }
    void deleteModel() override { calls << u"delete"_s; }
    // Assigning the fields notifies nobody, so a test sets all the values that belong together
    // first and then calls this once.
    void publish() { Q_EMIT changed(); }

    bool available = true, downloading = false, loading = false, loaded = false, complete = false;
    double progress = 0;
    qint64 downloaded = 0, total = 0;
    QString statusText = u"Idle"_s;
    QString folder;
    QStringList calls;
};

// Clicks the button whose text equals the title exactly. A failed assertion here leaves only this
// helper and marks the test failed; the calling test carries on with its next line.
void press(QMessageBox* box, const QString& title)
{
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == title) {
            button->click();
            return;
        }
    }
    FAIL() << "no button " << title.toStdString();
}

class ModelsPage : public testing::AppGroupFixture {
protected:
    // The hub is declared before the client, so its address is ready here, and the client is
    // declared before the saved pointer, so it is fully built when it is installed. The installed
    // client is shared beyond this fixture, which is why the former one is kept.
    ModelsPage()
        : m_client(hub.url())
        , m_previousClient(HubClient::install(&m_client))
    {
    }
    // Runs before the members are destroyed, so the shared pointer no longer refers to this
    // fixture's client when that client goes away.
    ~ModelsPage() override { HubClient::install(m_previousClient); }

    // Each service gets its own memory size, but those made in one test share the same defaults
    // object.
    std::unique_ptr<ScriptedLLM> makeLLM(double physicalGiB)
    {
        return std::make_unique<ScriptedLLM>(
            LLMService::Dependencies{std::make_shared<FixedMemory>(physicalGiB), defaults, {}});
    }
    // Keeps the order in which the tiles are found as children of the page. Comparing the result
    // with an ordered list therefore checks the sequence as well as the selection.
    static QList<ModelChoice> shownEngines(const AIModelsPage& page)
    {
        QList<ModelChoice> shown;
        for (const ModelTileRow* tile : page.findChildren<ModelTileRow*>())
            shown.append(tile->tile().choice);
        return shown;
    }
    // Puts the same tiny llama-type model in the folder of whichever engine is asked for, so the
    // choice decides only the location.
    static void writeModel(const LLMService& llm, ModelChoice choice)
    {
        QDir().mkpath(llm.modelFolder(choice));
        testing::writeTinyModel(llm.modelFolder(choice).toStdString(), {.modelType = "llama"});
    }
    static QString stateOf(const ModelTileRow& tile) { return tile.findChild<QLabel*>(u"engineState"_s)->text(); }
    // Tests visibility relative to the given widget, so it also works on a page that was never
    // shown on screen. A child that doesn't exist counts as not shown.
    static bool shows(const QWidget& within, const QString& name)
    {
        const auto* child = within.findChild<QWidget*>(name);
        return child && child->isVisibleTo(&within);
    }

    testing::FakeModelHub hub;
    std::shared_ptr<platform::MemoryDefaults> defaults = std::make_shared<platform::MemoryDefaults>();
    // Belongs to the fixture so that it outlives the pages, which are local to the test bodies.
    ScriptedImages images;

private:
    HubClient m_client;
    HubClient* m_previousClient;
};

// The engines are listed in the expected order from top to bottom. The recommendation is empty
// when no engine fits.
struct MemoryCase {
    double gib;
    QList<ModelChoice> engines;
    std::optional<ModelChoice> recommended;
};

TEST_F(ModelsPage, ListsTheEnginesThisComputerHasMemoryForLargestFirst)
{
    using enum ModelChoice;
    // Where engines fit, the recommended one is the first in the list: at 3 GiB llama32_3B drops
    // out, so qwen25 leads and is recommended. At 2 GiB nothing fits and the inner loop has
    // nothing to check, yet the section itself must still appear.
    const QList<MemoryCase> cases{{2, {}, std::nullopt},
                                  {3, {qwen25, gemma3_1B}, qwen25},
                                  {4, {llama32_3B, qwen25, gemma3_1B}, llama32_3B},
                                  {8, {phi4Mini, llama32_3B, qwen25, gemma3_1B}, phi4Mini}};
    for (const auto& c : cases) {
        auto llm = makeLLM(c.gib);
        AIModelsPage page(*llm, images);
        EXPECT_EQ(shownEngines(page), c.engines) << c.gib << " GiB";
        for (const ModelChoice engine : c.engines)
            EXPECT_EQ(page.tile(engine)->tile().isRecommended, engine == c.recommended) << c.gib << " GiB";
        EXPECT_TRUE(shows(page, u"writingEngineSection"_s));
    }
}

// The flags give the expected visibility of the download, remove and cancel buttons, the progress
// bar and the speed label, in that order.
struct TileCase {
    const char* name;
    EngineTile tile;
    QString state;
    bool download, remove, cancel, progress, speed;
};

TEST(ModelTile, ShowsItsStateAndTheControlsThatFit)
{
    using enum ModelChoice;
    // A progress of 0.0 that is set explicitly already counts as downloading, unlike one that is
    // left out. With a total of zero the state falls back to a percentage, here 0%.
    EngineTile downloadingUnsized{.choice = llama32_3B, .isSelected = true, .downloadProgress = 0.0, .downloadedMB = 0.0,
                                  .totalMB = 0.0, .speedMBps = 0.0};
    // The values carry more digits than the tile displays: 0.171 becomes 17%, 120.4 of 700.0
    // becomes 120 / 700 MB, and 2.44 becomes 2.4 MB/s.
    EngineTile downloading{.choice = llama32_3B, .isSelected = true, .downloadProgress = 0.171, .downloadedMB = 120.4,
                           .totalMB = 700.0, .speedMBps = 2.44, .eta = u"~3m left"_s};
    // A folder without a finished download offers both download and remove, so leftovers can be
    // cleared or completed. While a download runs both give way to cancel. The active case sets no
    // folder flag, which shows that being downloaded is enough for remove to appear.
    const QList<TileCase> cases{
        {"notDownloaded", {.choice = gemma3_1B}, u"Click to install"_s, true, false, false, false, false},
        {"leftoverFolder", {.choice = gemma3_1B, .isFolderPresent = true}, u"Click to install"_s, true, true, false, false, false},
        {"downloaded", {.choice = qwen25, .isDownloaded = true, .isFolderPresent = true}, u"Ready"_s, false, true, false, false, false},
        {"active", {.choice = qwen25, .isSelected = true, .isDownloaded = true, .isActive = true}, u"Active"_s, false, true, false, false, false},
        {"downloadingUnsized", downloadingUnsized, u"0%"_s, false, false, true, true, false},
        {"downloading", downloading, u"120 / 700 MB"_s, false, false, true, true, true},
    };
    for (const auto& c : cases) {
        ModelTileRow row(c.tile, {});
        row.resize(420, 80);
        EXPECT_EQ(row.findChild<QLabel*>(u"engineState"_s)->text(), c.state) << c.name;
        auto visible = [&row](const QString& name) { return row.findChild<QWidget*>(name)->isVisibleTo(&row); };
        EXPECT_EQ(visible(u"downloadButton"_s), c.download) << c.name;
        EXPECT_EQ(visible(u"removeButton"_s), c.remove) << c.name;
        EXPECT_EQ(visible(u"cancelButton"_s), c.cancel) << c.name;
        EXPECT_EQ(visible(u"progressBar"_s), c.progress) << c.name;
        EXPECT_EQ(visible(u"speed"_s), c.speed) << c.name;
    }
    ModelTileRow row(downloading, {});
    EXPECT_EQ(row.findChild<QLabel*>(u"percent"_s)->text(), u"17%"_s);
    EXPECT_EQ(row.findChild<QLabel*>(u"speed"_s)->text(), u"2.4 MB/s"_s);
    EXPECT_EQ(row.findChild<QLabel*>(u"eta"_s)->text(), u"~3m left"_s);
    ModelTileRow unsized(downloadingUnsized, {});
    EXPECT_FALSE(unsized.findChild<QLabel*>(u"eta"_s)->isVisibleTo(&unsized));
}

TEST(ModelTile, ARecommendedEngineShowsRecommendedInPlaceOfItsBadge)
{
    ModelTileRow recommended({.choice = ModelChoice::llama32_3B, .isRecommended = true}, {});
    EXPECT_EQ(recommended.findChild<QLabel*>(u"badge"_s)->text(), u"Recommended"_s);
    ModelTileRow plain({.choice = ModelChoice::llama32_3B}, {});
    EXPECT_EQ(plain.findChild<QLabel*>(u"badge"_s)->text(), u"Balanced"_s);
    EXPECT_EQ(ModelTileRow::removeTitle(ModelChoice::llama32_3B), u"Remove Pro Engine?"_s);
}

TEST(ModelTile, TapsRunTheirActionsAndOnlyTheConfirmationRemoves)
{
    QStringList calls;
    // The callbacks are positional: select, delete, load, then cancel, which stays empty for the
    // last check of this test. They write to the list by reference, so the list is declared before
    // the rows that use them.
    ModelTileRow::Actions actions{[&] { calls << u"select"_s; }, [&] { calls << u"delete"_s; }, [&] { calls << u"load"_s; }, {}};
    ModelTileRow unsupported({.choice = ModelChoice::phi4Mini, .isSupported = false, .isFolderPresent = true}, actions);
    unsupported.resize(420, 80);
    unsupported.show();
    // The row was given a size beforehand so that this point lies inside it.
    QTest::mouseClick(&unsupported, Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_TRUE(calls.isEmpty()) << "the body of an unsupported tile does nothing";
    // Being unsupported disables only the body of the tile; the selection mark and the download
    // button still run their actions.
    unsupported.findChild<QAbstractButton*>(u"selectionMark"_s)->click();
    EXPECT_EQ(calls, QStringList{u"select"_s});
    unsupported.findChild<QAbstractButton*>(u"downloadButton"_s)->click();
    EXPECT_EQ(calls.last(), u"load"_s);

    // Cleared so that the emptiness check after Cancel proves that neither opening nor dismissing
    // the alert ran an action. The alert has to open without blocking, because the following lines
    // inspect it and press its buttons.
    calls.clear();
    unsupported.findChild<QAbstractButton*>(u"removeButton"_s)->click();
    EXPECT_TRUE(unsupported.showDeleteAlert());
    EXPECT_EQ(unsupported.deleteAlert()->windowTitle(), u"Remove Advanced Engine?"_s);
    press(unsupported.deleteAlert(), u"Cancel"_s);
    EXPECT_FALSE(unsupported.showDeleteAlert());
    EXPECT_TRUE(calls.isEmpty());
    unsupported.askToRemove();
    press(unsupported.deleteAlert(), u"Remove"_s);
    EXPECT_EQ(calls, QStringList{u"delete"_s});

    ModelTileRow supported({.choice = ModelChoice::gemma3_1B}, actions);
    supported.resize(420, 80);
    supported.show();
    calls.clear();
    QTest::mouseClick(&supported, Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_EQ(calls, QStringList{u"select"_s});

    // Without onCancel the cancel button does nothing.
    ModelTileRow downloading({.choice = ModelChoice::gemma3_1B, .downloadProgress = 0.5}, actions);
    calls.clear();
    downloading.findChild<QAbstractButton*>(u"cancelButton"_s)->click();
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(ModelsPage, DownloadedStatesAreReadWhenThePageComesOnScreenAndWhenAModelLoads)
{
    auto llm = makeLLM(8);
    writeModel(*llm, ModelChoice::qwen25);
    AIModelsPage page(*llm, images);
    EXPECT_TRUE(page.downloadedStates().isEmpty()) << "nothing is known before the page is shown";
    EXPECT_FALSE(shows(page, u"preferLocalSwitch"_s));
    page.show();
    EXPECT_TRUE(page.downloadedStates().value(ModelChoice::qwen25));
    // A missing entry also reads as false here, so this doesn't tell an engine that was checked
    // from one that was not.
    EXPECT_FALSE(page.downloadedStates().value(ModelChoice::gemma3_1B));
    EXPECT_EQ(stateOf(*page.tile(ModelChoice::qwen25)), u"Ready"_s);
    EXPECT_TRUE(page.isVisible() && page.findChild<QWidget*>(u"preferLocalSwitch"_s)->isVisibleTo(&page));

    // A model put on disk meanwhile shows once a model loads, without a download.
    const ModelChoice chosen = llm->selectedModel(); // the recommended engine
    // With 8 GiB the recommended engine is phi4Mini, not the qwen25 written above, so its state is
    // still false. Writing the files does not refresh the page by itself, as the next line
    // confirms.
    writeModel(*llm, chosen);
    EXPECT_FALSE(page.downloadedStates().value(chosen));
    testing::await(llm->ensureModelLoaded());
    ASSERT_TRUE(llm->isModelLoaded()) << llm->status().toStdString();
    EXPECT_TRUE(page.downloadedStates().value(chosen));
    EXPECT_EQ(stateOf(*page.tile(chosen)), u"Active"_s);
}

TEST_F(ModelsPage, SelectingAnEngineThatIsNotDownloadedStartsNothing)
{
    auto llm = makeLLM(8);
    AIModelsPage page(*llm, images);
    page.show();
    // The initial choice at 8 GiB is phi4Mini, so this click really changes the selection. The
    // request count below shows that the hub wasn't contacted either.
    page.tile(ModelChoice::llama32_3B)->findChild<QAbstractButton*>(u"selectionMark"_s)->click();
    EXPECT_EQ(llm->selectedModel(), ModelChoice::llama32_3B);
    EXPECT_TRUE(page.tile(ModelChoice::llama32_3B)->tile().isSelected);
    EXPECT_FALSE(llm->isDownloading());
    EXPECT_EQ(stateOf(*page.tile(ModelChoice::llama32_3B)), u"Click to install"_s);
    EXPECT_EQ(hub.backend().requestCount(), 0);
}

TEST_F(ModelsPage, TheStatusRowShowsWhatTheServiceSaysExceptIdleAndReady)
{
    auto llm = makeLLM(8);
    AIModelsPage page(*llm, images);
    page.show();
    // Each entry holds the status, whether the row appears and whether it counts as a failure. A
    // cancelled download is worth showing but is not a failure.
    const QList<std::tuple<QString, bool, bool>> cases{{u"Idle"_s, false, false},
                                                       {u"Model Ready"_s, false, false},
                                                       {u"Download cancelled"_s, true, false},
                                                       {u"Failed: the network went away"_s, true, true}};
    for (const auto& [status, shown, failed] : cases) {
        llm->setStatus(status);
        EXPECT_EQ(shows(page, u"engineStatusRow"_s), shown) << status.toStdString();
        EXPECT_EQ(page.engineStatus().has_value(), shown);
        if (shown) {
            EXPECT_EQ(page.engineStatus()->failed, failed) << status.toStdString();
            // The label carries the localized form, while the service keeps the raw status that
            // the cases are written in.
            EXPECT_EQ(page.findChild<QWidget*>(u"engineStatusRow"_s)->findChild<QLabel*>(u"statusText"_s)->text(),
                      LLMService::localizedStatus(status));
        }
    }
}

TEST_F(ModelsPage, PreferOnDeviceIsStoredPerUser)
{
    auto llm = makeLLM(8);
    writeModel(*llm, ModelChoice::gemma3_1B);
    // Set before the page is built; the user id ends up in the stored key as the suffix u5.
    WyvraDataService::setCurrentUserId(u"5"_s);
    AIModelsPage page(*llm, images);
    page.show();
    page.findChild<QAbstractButton*>(u"preferLocalSwitch"_s)->click();
    EXPECT_TRUE(suite().boolValue(u"wyvra_prefer_local_model_u5"_s));
    // A second page that is never shown must already start from the stored value.
    EXPECT_TRUE(AIModelsPage(*llm, images).preferLocal());
}

TEST_F(ModelsPage, TheImageCreatorShowsOnlyWhereThisVersionMakesImages)
{
    auto llm = makeLLM(8);
    images.available = false;
    AIModelsPage hidden(*llm, images);
    hidden.show();
    EXPECT_FALSE(shows(hidden, u"imageCreatorSection"_s));

    images.available = true;
    AIModelsPage page(*llm, images);
    page.show();
    // Stops the test here if the section is missing, since the tile fetched next is used without a
    // null check.
    ASSERT_TRUE(shows(page, u"imageCreatorSection"_s));
    auto* tile = page.findChild<ImageModelTileRow*>();
    auto state = [tile] { return tile->findChild<QLabel*>(u"imageModelState"_s)->text(); };
    EXPECT_EQ(state(), u"Not downloaded"_s);
    tile->findChild<QAbstractButton*>(u"downloadButton"_s)->click();
    EXPECT_EQ(images.calls, QStringList{u"download"_s});

    // Downloading: the detail line leaves out the fetching steps.
    images.downloading = true;
    images.progress = 0.25;
    images.total = 0;
    images.statusText = u"Fetching model file list…"_s;
    images.publish();
    EXPECT_EQ(state(), u"25%"_s);
    EXPECT_FALSE(shows(*tile, u"imageModelDetail"_s));
    // A megabyte is 1048576 bytes here, so the total reads as 200 MB and the 50 units below as 50
    // MB. Once the total is known, the sizes replace the percentage.
    images.total = 2 * 1048576 * 100;
    images.downloaded = 1048576 * 50;
    images.statusText = u"Downloading unet"_s;
    images.publish();
    EXPECT_EQ(state(), u"50 / 200 MB"_s);
    EXPECT_TRUE(shows(*tile, u"imageModelDetail"_s));
    EXPECT_FALSE(shows(page, u"imageStatusRow"_s)) << "no status row while downloading";
    tile->findChild<QAbstractButton*>(u"cancelButton"_s)->click();
    EXPECT_EQ(images.calls.last(), u"cancel"_s);

    // The cancel click was only recorded, so the end of the download has to be set by hand.
    images.downloading = false;
    images.statusText = u"Download cancelled"_s;
    images.publish();
    EXPECT_TRUE(shows(page, u"imageStatusRow"_s));
    EXPECT_FALSE(page.imageStatus()->failed);

    // A folder that is there but incomplete is not downloaded; a complete one can be removed.
    QTemporaryDir folder;
    images.folder = folder.path();
    images.statusText = u"Image model ready"_s;
    images.publish();
    EXPECT_FALSE(shows(page, u"imageStatusRow"_s));
    EXPECT_EQ(state(), u"Not downloaded"_s);
    images.complete = true;
    images.publish();
    EXPECT_EQ(state(), u"Downloaded"_s);
    // The last recorded call is still the cancel from above; the delete arrives only once the
    // alert's Remove button is pressed.
    tile->findChild<QAbstractButton*>(u"removeButton"_s)->click();
    EXPECT_NE(images.calls.last(), u"delete"_s) << "the trash button only asks";
    press(tile->deleteAlert(), u"Remove"_s);
    EXPECT_EQ(images.calls.last(), u"delete"_s);
}

TEST_F(ModelsPage, AnEngineInstalledFromThePageBecomesActiveWithoutLeavingIt)
{
    QTemporaryDir served;
    testing::writeTinyModel(served.path().toStdString(), {.modelType = "llama"});
    hub.addFolder(ModelCatalogue::repository(ModelChoice::gemma3_1B), served.path());
    auto llm = makeLLM(8);
    AIModelsPage page(*llm, images);
    page.show();
    // The same tile pointer is used before and after the installation, so the page has to update
    // this row in place instead of replacing it.
    ModelTileRow* tile = page.tile(ModelChoice::gemma3_1B);
    EXPECT_EQ(stateOf(*tile), u"Click to install"_s);
    EXPECT_FALSE(shows(page, u"preferLocalSwitch"_s));
    tile->findChild<QAbstractButton*>(u"downloadButton"_s)->click();
    // The download button also selects the engine, and does so at once, before any file has
    // arrived.
    EXPECT_EQ(llm->selectedModel(), ModelChoice::gemma3_1B);
    // Waits for both conditions, so the checks below run with the model loaded and the download
    // over. The page is not shown again in between, so it has to pick up the new state from the
    // service.
    ASSERT_TRUE(testing::waitUntil([&] { return llm->isModelLoaded() && !llm->isDownloading(); }, std::chrono::seconds(60)))
        << llm->status().toStdString();
    EXPECT_TRUE(page.downloadedStates().value(ModelChoice::gemma3_1B));
    EXPECT_EQ(stateOf(*tile), u"Active"_s);
    EXPECT_TRUE(shows(page, u"preferLocalSwitch"_s));
    EXPECT_FALSE(shows(*tile, u"downloadButton"_s));
}

} // namespace
} // namespace wyvra
