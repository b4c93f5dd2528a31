#include "Wyvra/stickers/StickerCreatorModel.h"
#include "Wyvra/stickers/StickerCreatorSheet.h"
#include "Wyvra/stickers/StickersView.h"
#include "Wyvra/stickers/WhatsAppStickerService.h"

#include "Wyvra/appgroup/ContainerFile.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/sync/StickerSync.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ProgramModulesMissing.h"
#include "Wyvra/ui/SheetFrame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QKeyEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPainter>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Data = WyvraDataService;

// The generator as the creator sees it: a scripted answer, the requests it got.
class ScriptedGenerator final : public ImageGenerationService {
public:
    // Left at nullopt the generation counts as failed, and the model then builds its message from
    // the status.
    std::optional<QImage> answer;
    QString status;
    QStringList prompts;
    QList<bool> refines;
    bool installed = false;
    QString folder = QDir::tempPath();

    // Records the prompt and the refine flag and completes without suspending, handing back
    // whatever the test put in answer. The other two arguments are ignored.
    QCoro::Task<GenerationResult> generate(QString prompt, bool refine, std::optional<QString>, QList<QByteArray>) override
    {
        prompts << prompt;
        refines << refine;
        GenerationResult result;
        result.image = answer;
        co_return result;
    }
    QString generationStatus() const override { return status; }
    bool isModelDownloaded() const override { return installed; }
    QString modelFolder() const override { return folder; }
    QCoro::Task<void> loadModelIfAvailable() override { co_return; }
};

// Keeps the events in the order they were tracked, so a test can read the latest with last(). A
// missing subtype is stored as an empty string and cannot be told apart from an empty one.
struct Tracker final : ActivityTracker {
    void track(const QString& type, const std::optional<QString>& subtype, const QVariantMap& metadata) override
    {
        events.append({type, subtype.value_or(QString()), metadata});
    }
    void flush() override {}
    struct Event {
        QString type;
        QString subtype;
        QVariantMap metadata;
    };
    QList<Event> events;
};

// Says yes to each canOpen question, so an export here never stops because WhatsApp is absent.
// Only the bytes of the last clipboard call are kept; an empty pack means that nothing was handed
// over.
class ScreensHandOff final : public WhatsAppStickerService::HandOff {
public:
    bool canOpen(const QUrl&) override { return true; }
    void open(const QUrl& url) override { opened << url; }
    void putOnClipboard(const QString&, const QByteArray& bytes, std::chrono::seconds) override { pack = bytes; }
    QList<QUrl> opened;
    QByteArray pack;
};

// A red square of 100 × 100 in the middle of a white 300 × 200 picture: a plain background with
// one clear subject, which the cut-out can separate.
QImage shapeOnWhite()
{
    QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(100, 50, 100, 100, QColor(200, 30, 30));
    return image;
}

// Encodes in memory: the buffer writes straight into the byte array, so the array holds the
// finished file once write returns.
QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

class StickerScreensTest : public testing::AppGroupFixture {
protected:
    StickerScreensTest()
    {
        // The user id is part of the library's file name: with 5 it is wyvra_stickers_u5.json, the
        // name the unreadable-list test relies on.
        Data::setCurrentUserId(u"5"_s);
        // install returns what was there before. It is kept so that the destructor can put it
        // back, as the installed objects are shared by the whole process.
        m_previousTracker = ActivityTracker::install(&tracker);
        WhatsAppStickerService::HandOff::install(&handOff);
        m_previousGenerator = ImageGenerationService::install(&generator);
    }
    ~StickerScreensTest() override
    {
        // The destructor body runs before the members are destroyed, so nothing installed still
        // points to the generator, tracker or hand-off when they go away.
        ImageGenerationService::install(m_previousGenerator);
        ActivityTracker::install(m_previousTracker);
        WhatsAppStickerService::HandOff::install(nullptr);
    }

    // Waits until neither generation nor picture work is running, for at most 30 seconds. Both
    // flags are needed because a finished generation is followed by the cut-out of its picture. A
    // timeout is recorded as a failure, but the test goes on.
    void settle(StickerCreatorModel& model)
    {
        EXPECT_TRUE(testing::waitUntil([&] { return !model.isProcessing && !model.isGenerating; }, std::chrono::seconds(30)));
    }
    // Stores the picture first and then the entry that names it. Without an image the entry has no
    // path at all, which is how a card comes to have no picture. The returned entry carries the id
    // for later comparison.
    Data::StickerEntry storedSticker(const QString& title, bool withImage = true)
    {
        Data::StickerEntry entry(title, QString(), u"🙂"_s, withImage ? Data::saveStickerPNG(pngBytes(shapeOnWhite())) : std::nullopt);
        Data::addSticker(entry);
        return entry;
    }

    ScriptedGenerator generator;
    Tracker tracker;
    ScreensHandOff handOff;

private:
    ActivityTracker* m_previousTracker = nullptr;
    ImageGenerationService* m_previousGenerator = nullptr;
};

TEST_F(StickerScreensTest, ANewCreatorStartsReadyToGenerateWithNothingToSave)
{
    StickerCreatorModel model(generator);
    EXPECT_EQ(model.mode, StickerCreatorModel::Mode::generate);
    EXPECT_EQ(model.textPosition, StickerComposer::TextPosition::bottom);
    EXPECT_EQ(model.colorIdx, 0);
    EXPECT_FALSE(model.stickerBorder);
    EXPECT_FALSE(model.canSave());
    // A prompt of blanks counts as empty. startGeneration has to refuse it by itself too, because
    // a caller may not have asked canGenerate first.
    model.setPrompt(u"   "_s);
    EXPECT_FALSE(model.canGenerate());
    model.startGeneration();
    EXPECT_FALSE(model.isGenerating);
    EXPECT_TRUE(generator.prompts.isEmpty());
}

TEST_F(StickerScreensTest, TheRequestIsTheTrimmedPromptWithTheStickerSuffix)
{
    StickerCreatorModel model(generator);
    generator.answer = shapeOnWhite();
    model.setPrompt(u"  a happy\ncat  "_s);
    model.startGeneration();
    settle(model);
    ASSERT_EQ(generator.prompts.size(), 1);
    // Only the ends are trimmed; the line break inside the prompt reaches the generator unchanged.
    EXPECT_EQ(generator.prompts.first(), u"a happy\ncat"_s + QString::fromLatin1(StickerCreatorModel::promptSuffix));
    EXPECT_EQ(generator.refines, QList<bool>{false});
    EXPECT_EQ(QString::fromLatin1(StickerCreatorModel::promptSuffix).size(), 138);
    ASSERT_TRUE(model.previewImage);
    EXPECT_EQ(model.previewImage->size(), QSize(512, 512));
    EXPECT_EQ(qAlpha(model.previewImage->pixel(5, 256)), 0) << "the white around the subject is cut away";
    EXPECT_FALSE(model.canSave()) << "a name is still needed";
    // Blanks and line breaks alone are no name, so the picture by itself is still not enough to
    // save.
    model.setTitle(u" \n "_s);
    EXPECT_FALSE(model.canSave());
    model.setTitle(u"Cat"_s);
    EXPECT_TRUE(model.canSave());
}

TEST_F(StickerScreensTest, AFailedGenerationSaysWhy)
{
    // The three ways to a message: the prefix "Error: " is taken off, an empty status gives the
    // general sentence, and another status is shown as it stands.
    const struct {
        QString status;
        QString message;
    } cases[] = {
        {u"Error: the pool is busy"_s, u"the pool is busy"_s},
        {QString(), u"Generation failed. Try a different prompt."_s},
        {u"No image returned"_s, u"No image returned"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        StickerCreatorModel model(generator);
        generator.status = c.status;
        // generator.answer is still nullopt in this test, so each generation ends without a
        // picture.
        model.setPrompt(u"cat"_s);
        model.startGeneration();
        settle(model);
        EXPECT_EQ(model.errorMsg, c.message);
        EXPECT_FALSE(model.previewImage);
        EXPECT_TRUE(model.needsImageModel());
        generator.installed = true;
        EXPECT_FALSE(model.needsImageModel()) << "with the model installed the box shows the message alone";
        generator.installed = false;
    }
}

TEST_F(StickerScreensTest, APictureWithoutASubjectIsUsedWhole)
{
    StickerCreatorModel model(generator);
    QImage plain(200, 100, QImage::Format_ARGB32_Premultiplied);
    plain.fill(QColor(40, 40, 200));
    testing::await(model.processImage(plain));
    ASSERT_TRUE(model.previewImage);
    // The 200 × 100 picture becomes 471.04 × 235.52 and begins at y = 138.24. The centre therefore
    // lies inside it and row 10 in the empty margin above.
    EXPECT_EQ(qAlpha(model.previewImage->pixel(256, 256)), 255);
    EXPECT_EQ(qAlpha(model.previewImage->pixel(256, 10)), 0);

    // A file that cannot be decoded must not take away a preview the user already has.
    testing::await(model.processPhoto("not a picture"));
    EXPECT_TRUE(model.previewImage) << "the earlier preview stays";
}

TEST_F(StickerScreensTest, WithoutTheCutOutThePictureIsUsedWholeAndTheSheetSaysSo)
{
    StickerCreatorModel model(generator);
    QImage photo(200, 100, QImage::Format_ARGB32_Premultiplied);
    photo.fill(Qt::white);
    {
        QPainter painter(&photo);
        painter.fillRect(50, 25, 100, 50, Qt::black);
    }
    testing::ProgramModulesMissing missing;
    testing::await(model.processImage(photo));
    ASSERT_TRUE(model.previewImage);
    // The picture starts at row 138.24 and is enlarged 2.3552 times, so row 150 shows source row
    // 5, above the black rectangle that begins at row 25.
    EXPECT_EQ(qAlpha(model.previewImage->pixel(256, 150)), 255) << "the white background stays";
    EXPECT_EQ(model.errorMsg, u"Removing the background isn't available in this version, so the whole picture is used."_s);
}

TEST_F(StickerScreensTest, SavingStoresTheStickerFirstAndRecordsIt)
{
    // The second case has a caption of blanks only, which must be reported as no text. The subtype
    // follows the mode at the time of saving, which is set here after the picture was processed.
    for (const auto& [mode, caption, border, subtype, hasText] :
         {std::tuple{StickerCreatorModel::Mode::generate, u"  Hi  "_s, true, u"ai"_s, true},
          std::tuple{StickerCreatorModel::Mode::upload, u"   "_s, false, u"upload"_s, false}}) {
        StickerCreatorModel model(generator);
        testing::await(model.processImage(shapeOnWhite()));
        model.setTitle(u"  Greeting \n"_s);
        model.setStickerText(caption);
        model.setStickerBorder(border);
        model.setMode(mode);
        ASSERT_TRUE(model.save());
        const Tracker::Event event = tracker.events.last();
        EXPECT_EQ(event.type, u"sticker_created"_s);
        EXPECT_EQ(event.subtype, subtype);
        EXPECT_EQ(event.metadata.value(u"has_text"_s), QVariant(hasText));
        EXPECT_EQ(event.metadata.value(u"has_border"_s), QVariant(border));
    }
    const QList<Data::StickerEntry> stored = Data::loadStickers();
    ASSERT_EQ(stored.size(), 2);
    // Two saves can fall into the same millisecond, so the newer time is compared with the older
    // one less 1 ms, which lets equal times pass.
    EXPECT_GT(stored[0].createdAt, stored[1].createdAt.addMSecs(-1)) << "newest first";
    EXPECT_EQ(stored[0].title, u"Greeting"_s);
    EXPECT_EQ(stored[0].emoji, u"⭐"_s);
    EXPECT_EQ(stored[0].content, QString());
    ASSERT_TRUE(stored[0].imagePath);
    EXPECT_TRUE(stored[0].imagePath->endsWith(u".png"_s));
    const QImage saved = QImage::fromData(*Data::loadStickerImage(*stored[0].imagePath));
    EXPECT_EQ(saved.size(), QSize(512, 512));
}

TEST_F(StickerScreensTest, SavingNeverReplacesAListItCannotRead)
{
    const QString file = u"wyvra_stickers_u5.json"_s;
    // The file is valid JSON but an object where a list is expected. Treating it as an empty
    // library and saving over it would lose the user's stickers.
    createFile(file, R"({"a newer keyboard's": "format"})");
    StickerCreatorModel model(generator);
    testing::await(model.processImage(shapeOnWhite()));
    model.setTitle(u"Cat"_s);
    EXPECT_FALSE(model.save());
    // Compares the bytes and not only the outcome of save, because the file has to stay exactly as
    // it was. The picture directory is checked next, since a picture without an entry would never
    // be shown.
    EXPECT_EQ(ContainerFile::read(file), QByteArray(R"({"a newer keyboard's": "format"})"));
    EXPECT_TRUE(QDir(*Data::stickerImagesDirectory()).entryList(QDir::Files).isEmpty()) << "no picture left behind";
    EXPECT_TRUE(tracker.events.isEmpty());
}

TEST_F(StickerScreensTest, TheLibraryShowsTheEmptyStateAndOpensTheCreator)
{
    StickersView view;
    view.resize(700, 600);
    view.show();
    EXPECT_TRUE(view.isEmptyStateShown());
    for (const char* button : {"createSticker", "createFirstSticker"}) {
        SCOPED_TRACE(button);
        auto* press = view.findChild<QAbstractButton*>(QString::fromLatin1(button));
        ASSERT_TRUE(press);
        press->click();
        StickerCreatorSheet* creator = nullptr;
        // A sheet dismissed in the previous round may still be a child of the view, so only a
        // visible one counts as the creator just opened.
        for (StickerCreatorSheet* shown : view.findChildren<StickerCreatorSheet*>())
            if (shown->isVisible())
                creator = shown;
        ASSERT_TRUE(creator) << "the creator opens as a sheet";
        // Adds a sticker behind the view's back while the sheet is open. The view can only learn
        // of it by reading the library again when the sheet is dismissed.
        storedSticker(u"Made meanwhile"_s);
        Sheet::dismiss(creator);
        EXPECT_FALSE(creator->isVisible());
        EXPECT_FALSE(view.isEmptyStateShown()) << "the list is read again when the sheet closes";
        // Empties the library and reloads the view, so the second button also starts from the
        // empty state.
        Data::saveStickers({});
        view.loadStickers();
    }
}

TEST_F(StickerScreensTest, CardsOfferWhatTheirStickerAllows)
{
    const auto pictured = storedSticker(u"Pictured"_s);
    const auto plain = storedSticker(u"Plain"_s, false);
    StickersView view;
    view.resize(700, 600);
    view.show();
    ASSERT_EQ(view.cards().size(), 2);
    // The library lists the newest first, so the sticker stored last, the plain one, has the first
    // card.
    StickerCard* plainCard = view.cards()[0];
    StickerCard* picturedCard = view.cards()[1];
    EXPECT_FALSE(plainCard->hasImage());
    EXPECT_EQ(plainCard->menuTitles(), QStringList{u"Delete"_s});
    EXPECT_TRUE(picturedCard->hasImage());
    EXPECT_EQ(picturedCard->menuTitles(), (QStringList{u"Share"_s, u"Report"_s, u"Delete"_s}));

    // Delete on the keyboard does what the menu's Delete does, without a question.
    QKeyEvent deleteKey(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the deletion can be checked at once without
    // waiting.
    QCoreApplication::sendEvent(picturedCard, &deleteKey);
    ASSERT_EQ(view.stickers().size(), 1);
    EXPECT_EQ(view.stickers().first().id, plain.id);
    EXPECT_TRUE(LibrarySync::isDeletedSticker(pictured.id)) << "a deleted sticker is not brought back by sync";
    // Only the deleted sticker had a picture, so an empty directory shows that its file went along
    // with the entry.
    EXPECT_TRUE(QDir(*Data::stickerImagesDirectory()).entryList(QDir::Files).isEmpty());
}

TEST_F(StickerScreensTest, AReportIsAPreparedMailToSupport)
{
    const QUuid id(u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);
    // The id is written in lower case but appears in upper case in the mail. The "&" in the title
    // has to be percent-encoded, otherwise the query would split there and the body would end
    // after "Cat ".
    const QUrl url = stickerReportUrl(id, u"Cat & Dog"_s);
    EXPECT_EQ(url.scheme(), u"mailto"_s);
    EXPECT_EQ(url.path(), u"support@wyvra.app"_s);
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(u"subject"_s, QUrl::FullyDecoded), u"Report sticker — 0F8FAD5B-D9CB-469F-A165-70867728950E"_s);
    EXPECT_EQ(query.queryItemValue(u"body"_s, QUrl::FullyDecoded),
              u"Sticker ID: 0F8FAD5B-D9CB-469F-A165-70867728950E\nTitle: Cat & Dog\n\nPlease describe why this content is being reported:\n"_s);
}

TEST_F(StickerScreensTest, AnExportWithTooFewStickersShowsTheAlertAndIsTracked)
{
    storedSticker(u"One"_s);
    storedSticker(u"Two"_s);
    StickersView view;
    view.resize(700, 600);
    view.show();
    EXPECT_FALSE(view.isEmptyStateShown());
    view.findChild<QAbstractButton*>(u"exportToWhatsApp"_s)->click();
    // The export reports its error later and not from within click, hence the wait. The tracked
    // reason must be the very text that the user sees.
    ASSERT_TRUE(testing::waitUntil([&] { return view.exportError().has_value(); }));
    const QString text = u"WhatsApp packs need at least 3 image stickers — you have 2. Add 1 more, then try again."_s;
    EXPECT_EQ(view.exportError(), text);
    auto* alert = view.findChild<QMessageBox*>(u"whatsAppExportAlert"_s);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), u"WhatsApp Export"_s);
    EXPECT_EQ(alert->text(), text);
    ASSERT_FALSE(tracker.events.isEmpty());
    EXPECT_EQ(tracker.events.last().type, u"sticker_export_failed"_s);
    EXPECT_EQ(tracker.events.last().subtype, u"whatsapp"_s);
    EXPECT_EQ(tracker.events.last().metadata.value(u"reason"_s), text);
    // Closing the alert is what clears the error, and that may happen only once the event loop
    // runs.
    alert->accept();
    EXPECT_TRUE(testing::waitUntil([&] { return !view.exportError(); }));
    EXPECT_TRUE(handOff.pack.isEmpty());
}

TEST_F(StickerScreensTest, AnExportCountsEveryStickerOfTheLibrary)
{
    for (const QString& title : {u"One"_s, u"Two"_s, u"Three"_s})
        storedSticker(title);
    storedSticker(u"Without a picture"_s, false);
    StickersView view;
    view.resize(700, 600);
    view.show();
    view.findChild<QAbstractButton*>(u"exportToWhatsApp"_s)->click();
    // Ends on either outcome, so a failed export shows up at once and does not use up the full
    // minute allowed for encoding.
    ASSERT_TRUE(testing::waitUntil([&] { return !handOff.opened.isEmpty() || view.exportError(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(view.exportError());
    EXPECT_EQ(handOff.opened, QList<QUrl>{QUrl(u"whatsapp://stickerPack"_s)});
    // The entry without a picture is left out of the pack, which gives 3, yet it is counted in the
    // tracked number, which gives 4.
    EXPECT_EQ(QJsonDocument::fromJson(handOff.pack)[u"stickers"_s].toArray().size(), 3);
    ASSERT_FALSE(tracker.events.isEmpty());
    EXPECT_EQ(tracker.events.last().type, u"sticker_exported"_s);
    EXPECT_EQ(tracker.events.last().subtype, u"whatsapp"_s);
    EXPECT_EQ(tracker.events.last().metadata.value(u"count"_s).toLongLong(), 4) << "every sticker of the library, not only the pack's";
}

TEST_F(StickerScreensTest, TheStudiosStickerActionOpensTheCreatorWithItsPicture)
{
    QWidget host;
    host.resize(600, 500);
    host.show();
    StickerCreatorSheet* creator = StickerCreatorSheet::presentWithImage(&host, shapeOnWhite());
    ASSERT_TRUE(creator);
    // The sheet is returned while its picture may still be in work, so the preview is read only
    // after the model has settled.
    settle(creator->model());
    EXPECT_TRUE(creator->model().previewImage);
    Sheet::dismiss(creator);
}

} // namespace
} // namespace wyvra
