/*
 * Drives the image studio screen and its parts with a fake generator, checking what reaches the
 * store and what the widgets show. A typical test loads the store, acts on the view, moves the
 * resulting task out of it and awaits it, then looks up widgets by object name. The fixtures build
 * on one another: the first installs the store and generator, the next adds a fake share sheet and
 * picture folder, and the last adds sticker files. What they install is global, so their
 * destructors put the former objects back. Tests that store images wait for pending writes before
 * they end.
 */
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/imagestudio/ImageStudioView.h"
#include "tests/Wyvra/imagestudio/StudioFixture.h"
#include "tests/support/EventLoopWait.h"

#include "Wyvra/imagestudio/ImageSessionHistorySheet.h"
#include "Wyvra/imagestudio/PhotoLibrary.h"
#include "Wyvra/imagestudio/StudioGallery.h"
#include "Wyvra/imagestudio/StudioStickers.h"
#include "Wyvra/appgroup/Stickers.h"
#include "platform/notify/NotificationCenter.h"
#include "Wyvra/ui/ShareSheet.h"
#include "Wyvra/ui/TextStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

// A generator whose answer the test chooses and releases.
class FakeGenerator final : public ImageGenerationService {
    Q_OBJECT
public:
    // The arguments of one generate call, kept so that a test can check what the view passed on.
    struct Call {
        QString prompt;
        bool refine;
        std::optional<QString> ratio;
        QList<QByteArray> references;
    };
    // The call is recorded before the gate, and no other code runs between the two. Once a test
    // sees the call in the list, the coroutine is therefore already waiting for release(). The
    // answer is read after the gate, so a test may still change it until then.
    QCoro::Task<GenerationResult> generate(QString prompt, bool refine, std::optional<QString> ratio, QList<QByteArray> references) override
    {
        calls.append({prompt, refine, ratio, references});
        if (gated)
            co_await qCoro(this, &FakeGenerator::release);
        co_return GenerationResult{answer, refined, false};
    }
    QString generationStatus() const override { return status; }

    QList<Call> calls;
    // Left empty, the run ends without a picture, which the view treats as a failure.
    std::optional<QImage> answer;
    std::optional<QString> refined;
    // Setting this alone tells the view nothing; a test that wants the progress line to move has
    // to emit changed() as well.
    QString status;
    // When set, generate waits for release(). A test that sets it has to emit the signal before it
    // awaits the run, or the run cannot end.
    bool gated = false;

Q_SIGNALS:
    void release();
};

// Gives each test a fresh view on the fixture's own store and the fake generator. The members
// follow the order of use: the view is built last and goes first.
class ImageStudioViewTest : public StudioFixture {
protected:
    ImageStudioViewTest()
    {
        // Both are installed before the view is made, so that the view finds the test's objects
        // from the start. install hands back the former one, which the destructor needs.
        m_previousStore = ImageStudioStore::install(&store);
        m_previousGenerator = ImageGenerationService::install(&generator);
        view = std::make_unique<ImageStudioView>();
        view->resize(900, 700);
    }
    ~ImageStudioViewTest() override
    {
        // The view goes while the store and the generator it works with are still installed and
        // alive. The members themselves are destroyed after this body, and the store, which
        // belongs to the base class, later still.
        view.reset();
        ImageGenerationService::install(m_previousGenerator);
        ImageStudioStore::install(m_previousStore);
    }

    // Starts a run and returns while it is still going; the caller moves the task out of lastRun()
    // and awaits it. The function returns void because the ASSERT macros need that. A failed one
    // leaves this helper, not the test that called it.
    void generate(const QString& prompt)
    {
        view->setPromptText(prompt);
        ASSERT_TRUE(view->canGenerate());
        view->startGeneration();
        ASSERT_NE(view->lastRun(), nullptr);
    }
    // Counts widgets by object name anywhere below the view. Hidden ones count too, so a result of
    // 0 means that no such widget exists.
    int cards(const char* name) const { return int(view->findChildren<QWidget*>(QString::fromLatin1(name)).size()); }

    FakeGenerator generator;
    std::unique_ptr<ImageStudioView> view;

private:
    ImageStudioStore* m_previousStore = nullptr;
    ImageGenerationService* m_previousGenerator = nullptr;
};

// Follows one successful run from the prompt field to the card. The prompt is trimmed before it
// reaches both the generator and the store, and the session is made by the run, since none existed
// before.
TEST_F(ImageStudioViewTest, AGenerationStartsASessionStoresTheImageAndShowsItsCard)
{
    await(store.ensureLoaded());
    view->setAspectRatio(u"4:5"_s);
    generator.answer = opaque(64, 80);
    generate(u"  a fox in the snow \n"_s);
    EXPECT_TRUE(view->promptText().isEmpty()) << "the field empties as soon as the run starts";
    EXPECT_TRUE(view->isGenerating());
    // A task can be moved but not copied, so it is taken out of the view's slot. Awaiting it runs
    // the event loop until the image is stored.
    await(std::move(*view->lastRun()));
    ASSERT_EQ(generator.calls.size(), 1);
    EXPECT_EQ(generator.calls[0].prompt, u"a fox in the snow"_s);
    EXPECT_EQ(generator.calls[0].ratio, u"4:5"_s);
    EXPECT_FALSE(view->isGenerating());
    EXPECT_FALSE(view->errorText());
    ASSERT_EQ(store.sessions().size(), 1);
    ASSERT_TRUE(view->sessionID());
    EXPECT_EQ(*view->sessionID(), store.sessions().first().id);
    ASSERT_EQ(store.images().size(), 1);
    EXPECT_EQ(store.images().first().prompt, u"a fox in the snow"_s);
    // Waited for rather than expected at once, so the list may be rebuilt in a later turn of the
    // event loop.
    ASSERT_TRUE(waitUntil([this] { return cards("resultCard") == 1; }));
    EXPECT_EQ(cards("studioIntro"), 0);

    // A second image joins the same session.
    generate(u"a fox at night"_s);
    await(std::move(*view->lastRun()));
    EXPECT_EQ(store.sessions().size(), 1);
    EXPECT_EQ(store.imagesInSession(*view->sessionID()).size(), 2);
    ASSERT_TRUE(waitUntil([this] { return cards("resultCard") == 2; }));
    // The store can still be writing after a run has ended. Waiting here keeps a write from
    // overlapping the removal of the fixture.
    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));
}

// The generator's answer is left empty, so all three runs fail. The generator's status becomes the
// error text unless it is blank or, once trimmed, "Done"; those say nothing about the failure, and
// the general sentence is shown.
TEST_F(ImageStudioViewTest, AFailedGenerationShowsWhyAndGivesThePromptBack)
{
    struct Case {
        QString status;
        QString error;
    };
    const Case cases[] = {
        {u""_s, u"That image couldn't be created. Try again in a moment."_s},
        {u" Done "_s, u"That image couldn't be created. Try again in a moment."_s},
        {u"The image service is busy."_s, u"The image service is busy."_s},
    };
    await(store.ensureLoaded());
    // The runs follow one another on the same view. One error card each time shows that a new
    // error replaces the last, and the prompt given back can be sent again.
    for (const Case& c : cases) {
        generator.status = c.status;
        generate(u"a red kite"_s);
        await(std::move(*view->lastRun()));
        ASSERT_TRUE(view->errorText());
        EXPECT_EQ(*view->errorText(), c.error);
        EXPECT_EQ(view->promptText(), u"a red kite"_s);
        EXPECT_FALSE(view->isGenerating());
        EXPECT_EQ(cards("errorCard"), 1);
        EXPECT_EQ(cards("studioIntro"), 1) << "the new session has no image";
    }
    EXPECT_EQ(store.sessions().size(), 1) << "the session made for the first run stays current and empty";
    EXPECT_TRUE(store.images().isEmpty());
}

// To stop waiting is not to cancel: the view forgets the run at once, but the run goes on and its
// picture is still stored. The view shows no error for it and leaves the prompt field empty.
TEST_F(ImageStudioViewTest, AnImageThatArrivesAfterStopWaitingIsStoredSilently)
{
    await(store.ensureLoaded());
    generator.gated = true;
    generator.answer = opaque();
    generate(u"a lighthouse"_s);
    // The generator has to be at its gate before release() is emitted. A signal sent earlier would
    // be lost, and awaiting the run would hang.
    ASSERT_TRUE(waitUntil([this] { return generator.calls.size() == 1; }));
    view->stopWaiting();
    EXPECT_FALSE(view->isGenerating());
    EXPECT_FALSE(view->activeGenerationID());
    Q_EMIT generator.release();
    await(std::move(*view->lastRun()));
    EXPECT_EQ(store.images().size(), 1);
    EXPECT_FALSE(view->errorText());
    EXPECT_TRUE(view->promptText().isEmpty()) << "a given-up run does not give the prompt back";
    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));
}

TEST_F(ImageStudioViewTest, TheProgressCardFollowsTheGeneratorsStatus)
{
    await(store.ensureLoaded());
    generator.gated = true;
    generate(u"a lighthouse"_s);
    ASSERT_TRUE(waitUntil([this] { return generator.calls.size() == 1; }));
    const auto status = [this]() -> QString {
        auto* line = view->findChild<QLabel*>(u"progressStatus"_s);
        return line ? line->text() : u"<none>"_s;
    };
    // The generator's status is still empty here, so the card shows its own default line.
    EXPECT_EQ(status(), u"This usually takes a few seconds."_s);
    const QString steps[] = {u"Step 3 of 20"_s, u"Step 4 of 20"_s};
    for (const QString& step : steps) {
        generator.status = step;
        // The text is checked straight after the signal, with no turn of the event loop between,
        // so the label must be updated directly by the signal.
        Q_EMIT generator.changed();
        EXPECT_EQ(status(), step) << "the line moves with the generator, not only when the list is rebuilt";
    }
    view->stopWaiting();
    EXPECT_EQ(view->findChild<QLabel*>(u"progressStatus"_s), nullptr);
    // Lets the suspended run finish. It was given up before, so its missing picture matters to
    // nobody, but the task must still be awaited.
    Q_EMIT generator.release();
    await(std::move(*view->lastRun()));
    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));
}

TEST_F(ImageStudioViewTest, StartingAndStoppingARunScrollToTheEndOfTheList)
{
    await(store.ensureLoaded());
    const ImageSession session = await(store.createSession());
    // Five large pictures make the list taller than the window; without that there would be
    // nothing to scroll. They go straight into the store, so the generator is not called.
    for (int i = 0; i < 5; ++i)
        await(store.addImage(opaque(400, 400), u"tile %1"_s.arg(i), std::nullopt, GeneratedImage::Source::cloud, session.id, {}));
    view->switchSession(session.id);
    view->show();
    auto* list = view->findChild<QScrollArea*>(u"createList"_s);
    QScrollBar* bar = list->verticalScrollBar();
    // While the maximum is 0 the bar counts as being at its end, and the checks below would pass
    // without any scrolling.
    ASSERT_TRUE(waitUntil([bar] { return bar->maximum() > 0; }));
    const auto atTheEnd = [bar] { return bar->value() == bar->maximum(); };

    generator.gated = true;
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    // The order matters: the second step stops the run that the first one started.
    const Step steps[] = {
        {"a run starts", [this] { generate(u"one more"_s); }},
        {"the user stops waiting", [this] { view->stopWaiting(); }},
    };
    for (const Step& step : steps) {
        // Back to the top before each step, so that reaching the end is the work of that step and
        // not left over from the last.
        bar->setValue(0);
        step.act();
        EXPECT_TRUE(waitUntil(atTheEnd)) << step.what;
    }
    Q_EMIT generator.release();
    await(std::move(*view->lastRun()));
    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));
}

TEST_F(ImageStudioViewTest, ALongSessionMakesItsCardsABatchAtATimeFromTheNewest)
{
    await(store.ensureLoaded());
    const ImageSession session = await(store.createSession());
    // Two full batches and a rest of five, so the list fills in three stages: one batch, two
    // batches, then all of them. The last stage covers a batch that is not full.
    const qsizetype count = 2 * ImageStudioView::cardBatch + 5;
    // Each image is awaited before the next is added, so the numbers in the prompts follow the
    // order of storing: tile 0 is the oldest.
    for (qsizetype i = 0; i < count; ++i)
        await(store.addImage(opaque(40, 40), u"tile %1"_s.arg(i), std::nullopt, GeneratedImage::Source::cloud, session.id, {}));
    view->switchSession(session.id);
    view->show();
    const auto prompts = [this] {
        QStringList shown;
        for (QLabel* prompt : view->findChildren<QLabel*>(u"resultPrompt"_s))
            shown << prompt->text();
        return shown;
    };
    ASSERT_TRUE(waitUntil([&] { return cards("resultCard") == ImageStudioView::cardBatch; }));
    EXPECT_TRUE(prompts().contains(u"tile %1"_s.arg(count - 1))) << "the newest first";
    EXPECT_FALSE(prompts().contains(u"tile 0"_s));
    auto* list = view->findChild<QScrollArea*>(u"createList"_s);
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_TRUE(waitUntil([bar] { return bar->maximum() > 0 && bar->value() == bar->maximum(); })) << "the list opens at its end";

    // Scrolled up to the top, the earlier cards come in above, and the list stays where it was.
    for (const qsizetype expected : {2 * ImageStudioView::cardBatch, count}) {
        QWidget* first = view->findChildren<QWidget*>(u"resultCard"_s).first();
        // The text is kept, not the pointer, so the card can be found again below even if adding a
        // batch makes the widgets anew.
        const QString firstPrompt = first->findChild<QLabel*>(u"resultPrompt"_s)->text();
        bar->setValue(0);
        ASSERT_TRUE(waitUntil([&] { return cards("resultCard") == expected; })) << expected;
        // Cards added above push the old ones down. A position greater than 0 shows that the list
        // moved along with them instead of staying at its new top.
        ASSERT_TRUE(waitUntil([bar] { return bar->value() > 0; }));
        for (QWidget* card : view->findChildren<QWidget*>(u"resultCard"_s)) {
            if (card->findChild<QLabel*>(u"resultPrompt"_s)->text() != firstPrompt)
                continue;
            // The card's top edge as seen from the visible part of the list. With a card 300 high,
            // -299 still leaves one row of pixels on screen and -300 none, hence the two limits
            // below.
            const int top = card->mapTo(list->viewport(), QPoint(0, 0)).y();
            EXPECT_GT(top, -card->height()) << "the card that was first is still on screen";
            EXPECT_LT(top, list->viewport()->height()) << "the card that was first is still on screen";
        }
    }
    bar->setValue(0);
    // Proves that something does not happen, so there is no condition to wait for; the pause gives
    // an unwanted extra batch time to appear.
    QTest::qWait(50);
    EXPECT_EQ(cards("resultCard"), count) << "all are made; nothing more to add";
    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));
}

TEST_F(ImageStudioViewTest, TheGenerateButtonFollowsThePromptAndTheGenerator)
{
    auto* button = view->findChild<QToolButton*>(u"generateImage"_s);
    ASSERT_NE(button, nullptr);
    // A blank prompt is stopped twice: the button is disabled, and startGeneration called directly
    // does nothing either. The second check matters for callers that do not come through the
    // button, such as the Return key.
    for (const QString& prompt : {u""_s, u"  \n "_s}) {
        view->setPromptText(prompt);
        EXPECT_FALSE(view->canGenerate());
        EXPECT_FALSE(button->isEnabled());
        view->startGeneration();
        EXPECT_FALSE(view->isGenerating()) << "a blank prompt starts nothing";
    }
    view->setPromptText(u"a boat"_s);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->accessibleName(), u"Generate image"_s);
}

// Return sends the prompt and Shift+Return starts a new line. In an empty field Return does
// neither; it must not leave a line break behind, as the field would then no longer be empty.
TEST_F(ImageStudioViewTest, ReturnGeneratesAndShiftReturnBreaksTheLine)
{
    await(store.ensureLoaded());
    generator.answer = opaque(64, 64);
    auto* field = view->findChild<QPlainTextEdit*>(u"promptField"_s);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->font().pointSizeF(), ui::font(ui::TextStyle::body).pointSizeF()) << "written at the size of other fields";
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(view->promptText().isEmpty()) << "Return in an empty field adds no line";
    EXPECT_FALSE(view->isGenerating());

    QTest::keyClicks(field, u"a boat"_s);
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field, u"at sea"_s);
    EXPECT_EQ(view->promptText(), u"a boat\nat sea"_s);
    EXPECT_FALSE(view->isGenerating());
    EXPECT_TRUE(generator.calls.isEmpty());

    // The Enter key of the number pad arrives with a modifier of its own. It has to act like plain
    // Return, so the view may not test for "no modifiers at all".
    QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(view->isGenerating());
    ASSERT_NE(view->lastRun(), nullptr);
    await(std::move(*view->lastRun()));
    ASSERT_EQ(generator.calls.size(), 1);
    EXPECT_EQ(generator.calls[0].prompt, u"a boat\nat sea"_s);
    EXPECT_FALSE(field->toPlainText().contains(QChar::LineSeparator));
    EXPECT_TRUE(view->findChild<QToolButton*>(u"generateImage"_s)->toolTip().contains(u"Return"_s));
}

// The height is the number of lines times the line spacing, plus 12. With a spacing of 17, one
// line gives 29, two give 46, and six are cut to four and give 80.
TEST_F(ImageStudioViewTest, ThePromptFieldGrowsWithItsLinesUpToFour)
{
    auto* field = view->findChild<QPlainTextEdit*>(u"promptField"_s);
    // The field is shown and events are processed before it is measured, as its height comes from
    // a layout pass.
    view->show();
    QCoreApplication::processEvents();
    const int line = field->fontMetrics().lineSpacing();
    struct Case {
        QString text;
        int lines;
    };
    const Case cases[] = {{u""_s, 1}, {u"a boat"_s, 1}, {u"a boat\nat sea"_s, 2}, {u"1\n2\n3\n4\n5\n6"_s, 4}};
    for (const Case& c : cases) {
        view->setPromptText(c.text);
        QCoreApplication::processEvents();
        EXPECT_EQ(field->height(), c.lines * line + 12) << c.text.toStdString();
    }
    // A text that wraps in a narrow window takes one line again when the window widens.
    const QString wrapping = QString(u"word "_s).repeated(30).trimmed();
    view->setPromptText(wrapping);
    view->resize(440, 700);
    // Just "more than one line" is asked for, since the number of wrapped lines depends on the
    // font. At 2600 wide the 149 characters are expected to fit on a single line again.
    ASSERT_TRUE(waitUntil([&] { return field->height() > line + 12; }));
    view->resize(2600, 700);
    ASSERT_TRUE(waitUntil([&] { return field->height() == line + 12; }));
}

TEST_F(ImageStudioViewTest, APressOnTheListPutsThePromptAway)
{
    await(store.ensureLoaded());
    const ImageSession session = await(store.createSession());
    const GeneratedImage image = *await(store.addImage(opaque(), u"a kite"_s, std::nullopt, GeneratedImage::Source::cloud, session.id, {}));
    view->switchSession(session.id);
    view->show();
    // Reusing a prompt moves the focus to the field, so the press below has something to take
    // away.
    view->reusePrompt(image);
    ASSERT_TRUE(view->promptFocused());
    QWidget* list = view->findChild<QScrollArea*>(u"createList"_s)->viewport();
    // Below the last row: a press only the list itself gets.
    QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, QPoint(list->width() / 2, list->height() - 4));
    // The view's own notion of focus and the widget's real focus are checked one after the other,
    // since they could drift apart.
    EXPECT_FALSE(view->promptFocused());
    EXPECT_FALSE(view->findChild<QPlainTextEdit*>(u"promptField"_s)->hasFocus());
    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));
}

// Walks through the life of sessions: the first load picks one, switching and deleting change it,
// and starting anew leaves none. No session is made by startNewSession itself; the next run does
// that.
TEST_F(ImageStudioViewTest, SessionsSwitchStartAndDelete)
{
    await(store.ensureLoaded());
    const ImageSession older = await(store.createSession());
    const ImageSession newer = await(store.createSession());
    await(view->initialLoad());
    ASSERT_TRUE(view->didInitialLoad());
    // Compared with the store's first session rather than with the newer one made above, so the
    // test does not depend on two creation times being different.
    EXPECT_EQ(view->sessionID(), store.sessions().first().id) << "the most recently updated session is current";

    view->setSegment(ImageStudioView::Segment::gallery);
    auto* grid = view->findChild<QListView*>(u"galleryGrid"_s);
    // Sessions without images have a folder too, so both new ones are listed.
    ASSERT_TRUE(waitUntil([grid] { return grid->model()->rowCount() == 2; }));
    // isVisibleTo asks whether the widget would show if the view did. The view is not shown in
    // this test, so isVisible would be false for everything.
    EXPECT_TRUE(grid->isVisibleTo(view.get()));
    EXPECT_FALSE(view->findChild<QWidget*>(u"galleryEmpty"_s)->isVisibleTo(view.get()));

    // Switching does two things: it changes the current session and leaves the gallery for the
    // create page.
    view->switchSession(older.id);
    EXPECT_EQ(view->sessionID(), older.id);
    EXPECT_EQ(view->segment(), ImageStudioView::Segment::create);

    await(view->deleteSession(newer.id));
    EXPECT_EQ(view->sessionID(), older.id) << "deleting another session keeps the current one";
    // With the current session gone the view holds none; it does not move on to another by itself.
    await(view->deleteSession(older.id));
    EXPECT_FALSE(view->sessionID());

    view->setPromptText(u"left over"_s);
    view->setSegment(ImageStudioView::Segment::gallery);
    view->startNewSession();
    EXPECT_FALSE(view->sessionID());
    EXPECT_TRUE(view->promptText().isEmpty());
    EXPECT_EQ(view->segment(), ImageStudioView::Segment::create);
    EXPECT_TRUE(view->promptFocused());
}

// The ratio is kept as the text it was given, while the label comes from a list of known shapes.
// For "2:1", which is not in that list, the button shows the stored ratio but its accessible name
// says Square.
TEST_F(ImageStudioViewTest, ShapesFallBackToSquareButKeepTheStoredRatio)
{
    EXPECT_EQ(view->aspectRatio(), u"1:1"_s);
    view->setAspectRatio(u"2:1"_s);
    EXPECT_EQ(WyvraDataService::imageAspectRatio(), u"2:1"_s);
    EXPECT_EQ(ImageStudioView::shapeOption(u"2:1"_s).label, u"Square"_s);
    EXPECT_EQ(ImageStudioView::shapeOption(u"9:16"_s).label, u"Story / Reel"_s);
    auto* shape = view->findChild<QToolButton*>(u"imageShape"_s);
    EXPECT_EQ(shape->text(), u"2:1"_s);
    EXPECT_EQ(shape->accessibleName(), u"Image shape: Square"_s);
    // A second view, made after the change, proves that the ratio was stored and not just kept in
    // the first one.
    ImageStudioView another;
    EXPECT_EQ(another.aspectRatio(), u"2:1"_s) << "a new screen starts from the stored shape";
}


// --- Reference images

QByteArray encoded(const QImage& picture, const char* format = "PNG")
{
    QByteArray bytes;
    // The buffer writes straight into the byte array, which holds the finished file once save
    // returns.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

// Colour noise: JPEG makes it large.
QImage noise(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    // The fixed seed gives the same noise on each run, so the size of the encoded result does not
    // change between runs. The top byte set below is the opaque alpha that the RGB32 format
    // expects.
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, random.generate() | 0xff000000u);
    return picture;
}

// A single flat colour compresses to very little, so the byte limit should not affect the result
// and the expected sizes can be exact.
QImage filledPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(200, 80, 40));
    return picture;
}

// A reference is redrawn to fit 1024 on its longer side and encoded as JPEG under a byte limit.
// For 4000 by 2000 the factor is 0.256, which gives 1024 by 512; 300 by 200 already fits and stays
// as it is.
TEST(ReferenceEncoding, SizesAndQualitiesKeepUnderTheLimit)
{
    struct Case {
        const char* what;
        QImage picture;
        QSize size; // of the redrawn picture; empty: at most 1024 on its longer side
    };
    const Case cases[] = {
        {"small, never enlarged", filledPicture(300, 200), QSize(300, 200)},
        {"large, to 1024 on its longer side", filledPicture(4000, 2000), QSize(1024, 512)},
        {"portrait", filledPicture(1500, 3000), QSize(512, 1024)},
        {"noise", noise(1500, 1100), QSize()},
    };
    for (const Case& c : cases) {
        const std::optional<ImageStudioView::EncodedReference> result = ImageStudioView::encodeReference(c.picture);
        ASSERT_TRUE(result) << c.what;
        // An invalid size marks the noise picture. Its final size is left open, and just the upper
        // bound and the byte limit are checked.
        if (c.size.isValid())
            EXPECT_EQ(result->picture.size(), c.size) << c.what;
        else
            EXPECT_LE(std::max(result->picture.width(), result->picture.height()), 1024) << c.what;
        EXPECT_LE(result->data.size(), ImageStudioView::referenceByteLimit) << c.what;
        // JPEG data begins with the bytes FF D8.
        EXPECT_TRUE(result->data.startsWith("\xff\xd8")) << c.what << ": a JPEG";
    }
    // A null picture gives no result, so callers have to check the optional before they use it.
    EXPECT_FALSE(ImageStudioView::encodeReference(QImage()));
}

// Three is the limit. Unreadable or empty bytes do not take a place, a fourth picture is dropped
// without an error, and removing one opens the attach menu again.
TEST_F(ImageStudioViewTest, AtMostThreeReferencesAndNothingFromBytesThatAreNoPicture)
{
    const QByteArray photo = encoded(opaque(120, 90));
    await(view->addReference("not a picture"));
    await(view->addReference({}));
    EXPECT_TRUE(view->references().isEmpty());
    for (int i = 0; i < 4; ++i)
        await(view->addReference(photo));
    EXPECT_EQ(view->references().size(), 3);
    auto* attach = view->findChild<QToolButton*>(u"attachMenu"_s);
    EXPECT_FALSE(attach->isEnabled()) << "the attach menu closes at three";
    const QList<QToolButton*> removers = view->findChildren<QToolButton*>(u"removeReference"_s);
    // Counts the remove buttons that would show, not those that exist, so spare hidden ones do not
    // disturb the number.
    EXPECT_EQ(std::count_if(removers.cbegin(), removers.cend(), [this](QToolButton* b) { return b->isVisibleTo(view.get()); }), 3);
    view->removeReference(view->references()[1].id);
    EXPECT_EQ(view->references().size(), 2);
    EXPECT_TRUE(attach->isEnabled());
    // Two intakes started at two: the one that finishes second finds the list full.
    auto first = view->addReference(photo);
    // Both are started before either is awaited, so both begin with a free place. The limit
    // therefore has to be checked again when an intake finishes, not just when it starts.
    auto second = view->addReference(photo);
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(view->references().size(), 3);
}

TEST_F(ImageStudioViewTest, AnIntakeThatFinishesAfterTheListWasClearedIsDropped)
{
    // Started but not awaited, so the list can be cleared while the picture is still being read.
    auto late = view->addReference(encoded(opaque(200, 200)));
    view->startNewSession();
    await(std::move(late));
    EXPECT_TRUE(view->references().isEmpty());
    // Clearing the list raised the epoch from 0 to 1. An intake that began under the old number
    // finds that its list is gone and drops its picture.
    EXPECT_EQ(view->referencesEpoch(), 1);

    // A removal does not raise the epoch: an intake in flight still lands.
    await(view->addReference(encoded(opaque())));
    auto pending = view->addReference(encoded(opaque()));
    view->removeReference(view->references().first().id);
    await(std::move(pending));
    // One picture was in, a second was on its way, and the first was removed. What is left is the
    // late one, so the count is 1 and not 0.
    EXPECT_EQ(view->references().size(), 1);
}

// Covers the two other ways in, a file and a camera picture. An empty file and a missing one are
// passed over, and both ways end in the same size limit.
TEST_F(ImageStudioViewTest, AFileAddsItsPictureAndAnEmptyFileNothing)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath(u"photo.jpg"_s);
    const QString empty = dir.filePath(u"empty.png"_s);
    write(photo, encoded(opaque(640, 480), "JPEG"));
    write(empty, {});
    await(view->addReferenceFile(empty));
    await(view->addReferenceFile(dir.filePath(u"missing.png"_s)));
    EXPECT_TRUE(view->references().isEmpty());
    await(view->addReferenceFile(photo));
    ASSERT_EQ(view->references().size(), 1);
    // Already within 1024, so it keeps its size. The camera picture of 2048 by 1536 is halved to
    // 1024 by 768.
    EXPECT_EQ(view->references().first().thumbnail.size(), QSize(640, 480));
    await(view->addCameraPicture(opaque(2048, 1536)));
    ASSERT_EQ(view->references().size(), 2);
    EXPECT_EQ(view->references().last().thumbnail.size(), QSize(1024, 768));
}

// A successful run changes whose references these are. Before it they belong to the user;
// afterwards they stay for the next image but count as placed by the studio, and a switch to
// another session clears them.
TEST_F(ImageStudioViewTest, ReferencesGoWithTheRunAreStoredAndThenCountAsPlacedByTheStudio)
{
    await(store.ensureLoaded());
    await(view->addReference(encoded(opaque(100, 100))));
    await(view->addReference(encoded(opaque(50, 80))));
    EXPECT_FALSE(view->referencesArePlacedByApp());
    generator.answer = opaque();
    generate(u"a logo on a mug"_s);
    await(std::move(*view->lastRun()));
    ASSERT_EQ(generator.calls.size(), 1);
    ASSERT_EQ(generator.calls[0].references.size(), 2);
    // The generator gets the very bytes that the view holds, in the same order, and not a second
    // encoding of them.
    EXPECT_EQ(generator.calls[0].references[0], view->references()[0].data);
    EXPECT_EQ(view->references().size(), 2) << "kept for the next image";
    EXPECT_TRUE(view->referencesArePlacedByApp());
    ASSERT_EQ(store.images().size(), 1);
    // The references are saved with the image, one path each; the later reuse of a prompt loads
    // them from there.
    ASSERT_TRUE(store.images().first().referencePaths);
    EXPECT_EQ(store.images().first().referencePaths->size(), 2);
    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));

    // The same session keeps them; another session lets studio-placed ones go.
    view->switchSession(*view->sessionID());
    EXPECT_EQ(view->references().size(), 2);
    const ImageSession other = await(store.createSession());
    view->switchSession(other.id);
    EXPECT_TRUE(view->references().isEmpty());
}

// The answer is left empty, so the run fails. Ownership passes to the studio on success alone;
// otherwise a failed try followed by a switch of session would cost the user their pictures.
TEST_F(ImageStudioViewTest, AFailedRunLeavesTheReferencesTheUsers)
{
    await(store.ensureLoaded());
    await(view->addReference(encoded(opaque())));
    generate(u"nothing comes"_s);
    await(std::move(*view->lastRun()));
    EXPECT_FALSE(view->referencesArePlacedByApp());
    const ImageSession other = await(store.createSession());
    view->switchSession(other.id);
    EXPECT_EQ(view->references().size(), 1) << "the user's own survive a switch";
}

TEST_F(ImageStudioViewTest, EditPromptBringsBackTheStoredReferences)
{
    await(store.ensureLoaded());
    const ImageSession session = await(store.createSession());
    QList<QByteArray> five;
    // The widths run from 10 to 14 and serve as labels: they survive JPEG encoding and show later
    // which references came back, and in what order.
    for (int i = 0; i < 5; ++i)
        five.append(encoded(opaque(10 + i, 10), "JPEG"));
    const GeneratedImage withFive = *await(store.addImage(opaque(), u"five"_s, std::nullopt, GeneratedImage::Source::cloud, session.id, five));
    const GeneratedImage withOne =
        *await(store.addImage(opaque(), u"one"_s, std::nullopt, GeneratedImage::Source::cloud, session.id, {encoded(opaque(33, 44), "JPEG")}));
    const GeneratedImage withNone = *await(store.addImage(opaque(), u"none"_s, std::nullopt, GeneratedImage::Source::cloud, session.id, {}));

    // Sets the prompt at once, while the references are loaded by a task that lastRestore() holds.
    // The prompt can therefore be checked before that task is awaited.
    view->reusePrompt(withFive);
    EXPECT_EQ(view->promptText(), u"five"_s);
    EXPECT_TRUE(view->promptFocused());
    await(std::move(*view->lastRestore()));
    ASSERT_EQ(view->references().size(), 3) << "only the first three";
    EXPECT_EQ(view->references()[0].thumbnail.width(), 10);
    EXPECT_EQ(view->references()[2].thumbnail.width(), 12);
    EXPECT_TRUE(view->referencesArePlacedByApp());

    // Two quick reuses: only the second one's references land.
    view->reusePrompt(withFive);
    // The slot holds the latest restore, so the first task is taken out before the second reuse
    // fills it again. Both are awaited, to show that the older one changes nothing when it ends.
    auto first = std::move(*view->lastRestore());
    view->reusePrompt(withOne);
    await(std::move(first));
    await(std::move(*view->lastRestore()));
    ASSERT_EQ(view->references().size(), 1);
    EXPECT_EQ(view->references()[0].thumbnail.size(), QSize(33, 44));

    // A reuse with references, then at once one without: the list empties and stays empty.
    view->reusePrompt(withFive);
    auto loading = std::move(*view->lastRestore());
    // Reusing an image without references clears the list and the active reuse id straight away.
    // The load still under way then finds that it is no longer current and leaves the list empty.
    view->reusePrompt(withNone);
    EXPECT_TRUE(view->references().isEmpty());
    EXPECT_FALSE(view->activeReuseID());
    await(std::move(loading));
    EXPECT_TRUE(view->references().isEmpty());

    // The user's own images stay; only the prompt changes.
    await(view->addReference(encoded(opaque())));
    // The list holds the user's own picture now, and reuse replaces just references placed by the
    // studio. In the earlier steps they were the studio's, which is why each reuse could exchange
    // them.
    view->reusePrompt(withOne);
    EXPECT_EQ(view->promptText(), u"one"_s);
    ASSERT_EQ(view->references().size(), 1);
    EXPECT_FALSE(view->referencesArePlacedByApp());

    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));
}

// --- Result card, saving and sharing

class RecordingShareSheet final : public ShareSheet {
public:
    // Opens nothing; the picture is kept, so that a test can count the offers and look at the
    // size.
    void presentImage(QWidget*, const QImage& image) override { shared.append(image); }
    QList<QImage> shared;
};

// Pictures go to a folder of the test's; `writable` false stands for a folder that cannot be made.
class TestPhotoLibrary final : public PhotoLibrary {
public:
    // Linux lets nobody create folders under /proc, not even root. A folder with its write
    // permission removed would still be writable for root, and the failure would not show.
    QString folder() const override { return writable ? dir.filePath(u"Wyvra"_s) : u"/proc/wyvra-pictures"_s; }
    QTemporaryDir dir;
    bool writable = true;
};

// Adds a fake share sheet and a picture folder of its own. The view already exists when they are
// installed, so these tests rely on it asking for them when they are used.
class StudioActionsTest : public ImageStudioViewTest {
protected:
    StudioActionsTest()
    {
        m_previousShare = ShareSheet::install(&share);
        m_previousPhotos = PhotoLibrary::install(&photos);
    }
    ~StudioActionsTest() override
    {
        // Put back while the fakes are still alive. The base class destructor runs afterwards and
        // removes the view.
        PhotoLibrary::install(m_previousPhotos);
        ShareSheet::install(m_previousShare);
    }
    // Puts an image of 32 by 24 straight into the view's current session and returns its record.
    // If the view has no session, one is made and switched to, since a card appears just for
    // images of the session on screen.
    GeneratedImage stored(const QString& prompt, std::optional<QString> refined = std::nullopt)
    {
        await(store.ensureLoaded());
        if (!view->sessionID())
            view->switchSession(await(store.createSession()).id);
        return *await(store.addImage(opaque(32, 24), prompt, refined, GeneratedImage::Source::cloud, *view->sessionID(), {}));
    }
    // Sorted by name, so that the first entry does not depend on the order of the directory. A
    // folder that does not exist gives an empty list.
    QStringList savedFiles() const { return QDir(photos.folder()).entryList(QDir::Files, QDir::Name); }

    RecordingShareSheet share;
    TestPhotoLibrary photos;

private:
    ShareSheet* m_previousShare = nullptr;
    PhotoLibrary* m_previousPhotos = nullptr;
};

// Saving twice gives two files, the picture keeps its full size, and the toast reports success or
// failure. When the stored file itself is missing, nothing is written.
TEST_F(StudioActionsTest, SaveWritesIntoThePicturesFolderUnderNamesOfItsOwn)
{
    const GeneratedImage image = stored(u"a kite"_s);
    await(view->saveToPhotos(image));
    await(view->saveToPhotos(image));
    const QStringList files = savedFiles();
    ASSERT_EQ(files.size(), 2) << "the second save does not overwrite the first";
    EXPECT_TRUE(files[0].startsWith(u"Wyvra image "_s));
    EXPECT_EQ(QImage(QDir(photos.folder()).filePath(files[0])).size(), QSize(32, 24));
    ASSERT_TRUE(view->saveToast());
    EXPECT_EQ(*view->saveToast(), u"Saved to Pictures/Wyvra"_s);

    photos.writable = false;
    await(view->saveToPhotos(image));
    EXPECT_EQ(*view->saveToast(), u"Couldn't save: the folder Pictures/Wyvra can't be written to."_s);

    // A stored image whose file is gone: nothing at all.
    photos.writable = true;
    // A copy of a valid record that points to no file, so the record is fine and just the load
    // fails.
    GeneratedImage gone = image;
    gone.imagePath = u"gone.jpg"_s;
    const std::optional<QString> before = view->saveToast();
    await(view->saveToPhotos(gone));
    EXPECT_EQ(savedFiles().size(), 2);
    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));
}

// The plain name is tried first and then numbers from (2) upwards until one is free. With the
// plain name and (2) taken, the answer is (3).
TEST(PhotoLibraryNames, TakenNamesGetANumber)
{
    QTemporaryDir dir;
    const QString stamp = u"2026-12-17 at 10.00.00"_s;
    EXPECT_EQ(PhotoLibrary::uniqueFileName(dir.path(), stamp), u"Wyvra image 2026-12-17 at 10.00.00.png"_s);
    // Opening for writing creates the empty file, and the temporary closes it at the end of the
    // statement. That the name exists is enough to make it taken.
    QFile(dir.filePath(u"Wyvra image 2026-12-17 at 10.00.00.png"_s)).open(QIODevice::WriteOnly);
    EXPECT_EQ(PhotoLibrary::uniqueFileName(dir.path(), stamp), u"Wyvra image 2026-12-17 at 10.00.00 (2).png"_s);
    QFile(dir.filePath(u"Wyvra image 2026-12-17 at 10.00.00 (2).png"_s)).open(QIODevice::WriteOnly);
    EXPECT_EQ(PhotoLibrary::uniqueFileName(dir.path(), stamp), u"Wyvra image 2026-12-17 at 10.00.00 (3).png"_s);
}

TEST_F(StudioActionsTest, ShareOffersTheFullImageEachTimeWithANewItem)
{
    const GeneratedImage image = stored(u"a kite"_s);
    await(view->shareImage(image));
    ASSERT_TRUE(view->shareItem());
    // The first id is copied here because the second share replaces the item. A new id for the
    // same picture lets two shares in a row be told apart.
    const QUuid first = view->shareItem()->id;
    await(view->shareImage(image));
    ASSERT_EQ(share.shared.size(), 2);
    EXPECT_NE(view->shareItem()->id, first);
    EXPECT_EQ(share.shared[0].size(), QSize(32, 24));
    GeneratedImage gone = image;
    gone.imagePath = u"gone.jpg"_s;
    await(view->shareImage(gone));
    EXPECT_EQ(share.shared.size(), 2) << "nothing to share, no menu";
    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));
}

TEST_F(StudioActionsTest, TheCardShowsTheRefinedPromptOnlyWhenThereIsOne)
{
    struct Case {
        std::optional<QString> refined;
        bool disclosure;
    };
    const Case cases[] = {{std::nullopt, false}, {u""_s, false}, {u"a red kite, golden hour, 35mm"_s, true}};
    for (const Case& c : cases) {
        // A new session for each case, so that one card is on screen and the lookups by name
        // cannot find an earlier one.
        view->startNewSession();
        stored(u"a kite"_s, c.refined);
        ASSERT_TRUE(waitUntil([this] { return cards("resultCard") == 1; }));
        auto* toggle = view->findChild<QToolButton*>(u"refinedPromptToggle"_s);
        // An empty refined prompt counts as none: no toggle is made for it, just as when the
        // optional has no value.
        EXPECT_EQ(toggle != nullptr, c.disclosure);
        if (!toggle)
            continue;
        auto* refined = view->findChild<QLabel*>(u"refinedPrompt"_s);
        EXPECT_FALSE(refined->isVisibleTo(view.get())) << "folded at first";
        toggle->click();
        EXPECT_TRUE(refined->isVisibleTo(view.get()));
        EXPECT_EQ(refined->text(), *c.refined);
        // Open it stays while the card is shown, across a rebuild of the list.
        view->setPromptText(u"something"_s);
        // Looked up again rather than reused, as the label from before may have been replaced with
        // the list.
        EXPECT_TRUE(view->findChild<QLabel*>(u"refinedPrompt"_s)->isVisibleTo(view.get()));
    }
    for (const char* name : {"saveImage", "shareImage", "editPrompt"})
        EXPECT_NE(view->findChild<QToolButton*>(QString::fromLatin1(name)), nullptr) << name;
    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));
}

TEST_F(StudioActionsTest, PromptsAndTitlesShowAsTheyWereTyped)
{
    // Markup in a prompt is the user's words: shown as typed, never drawn or fetched.
    const QString typed = u"<b>bold</b> <img src=\"file:///etc/hostname\"> & more"_s;
    stored(typed, typed);
    ASSERT_TRUE(waitUntil([this] { return cards("resultCard") == 1; }));
    for (const char* name : {"resultPrompt", "refinedPrompt"}) {
        auto* shown = view->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(shown, nullptr) << name;
        // By default a QLabel guesses the format and would draw this text as rich text, so plain
        // text has to be set on each label that shows the user's words.
        EXPECT_EQ(shown->textFormat(), Qt::PlainText) << name;
        EXPECT_EQ(shown->text(), typed) << name;
    }
    view->setSegment(ImageStudioView::Segment::gallery);
    auto* grid = view->findChild<QListView*>(u"galleryGrid"_s);
    // The signal is emitted by hand in place of a real click, so the grid needs no layout and no
    // position on screen.
    Q_EMIT grid->clicked(grid->model()->index(0, 0));
    auto* title = view->findChild<QLabel*>(u"folderTitle"_s);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), typed);
    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));
}

TEST_F(StudioActionsTest, TwoToastsTheSecondKeepsItsFullTime)
{
    view->showToast(u"first"_s);
    QTest::qWait(1000);
    view->showToast(u"second"_s);
    // The second toast is now 1.4 seconds old, the first would be 2.4. If the first one's timer
    // still ran, it would have removed the second by now.
    QTest::qWait(1400); // past the first one's time
    ASSERT_TRUE(view->saveToast());
    EXPECT_EQ(*view->saveToast(), u"second"_s);
    ASSERT_TRUE(waitUntil([this] { return !view->saveToast(); }, std::chrono::milliseconds(3000)));
}

// --- Stickers

TEST(StudioStickerTitle, FirstFortyCharactersOrImage)
{
    struct Case {
        QString prompt;
        QString title;
    };
    // A cut after 40 code units would leave five families. Counted in characters as the user sees
    // them, 45 families are cut to 40, which is 320 units, and none is split in the middle.
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // one character, eight units
    const Case cases[] = {{QString(), u"Image"_s},
                          {u"a red kite"_s, u"a red kite"_s},
                          {QString(100, u'k'), QString(40, u'k')},
                          {family.repeated(45), family.repeated(40)}};
    for (const Case& c : cases)
        EXPECT_EQ(ImageStudioView::stickerTitle(c.prompt), c.title) << c.prompt.size();
}

class StudioStickersTest : public StudioActionsTest {
protected:
    QString stickersFile() const { return QDir(containerPath()).filePath(u"wyvra_stickers_u42.json"_s); }
    QStringList stickerImages() const
    {
        // Before the first sticker the folder may not exist; the list is empty then, which works
        // as a starting point for a comparison.
        return QDir(QDir(containerPath()).filePath(u"wyvra_sticker_images_u42"_s)).entryList(QDir::Files, QDir::Name);
    }
    void finishWrites() { ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; })); }
};

// The sticker's picture is a PNG file of its own at full size, and the list entry holds its path.
// The title comes from the prompt.
TEST_F(StudioStickersTest, AnImageBecomesAStickerAsItIsNewestFirst)
{
    const GeneratedImage image = stored(u"a kite over the sea"_s);
    ASSERT_TRUE(await(view->makeSticker(image)));
    EXPECT_EQ(*view->saveToast(), u"Added to Stickers"_s);
    QList<WyvraDataService::StickerEntry> list = WyvraDataService::loadStickers();
    ASSERT_EQ(list.size(), 1) << "the first sticker makes a list of itself";
    const WyvraDataService::StickerEntry first = list[0];
    EXPECT_EQ(first.title, u"a kite over the sea"_s);
    EXPECT_EQ(first.content, QString());
    EXPECT_EQ(first.emoji, u"\u2B50"_s);
    ASSERT_TRUE(first.imagePath);
    EXPECT_TRUE(first.imagePath->endsWith(u".png"_s));
    const std::optional<QByteArray> bytes = WyvraDataService::loadStickerImage(*first.imagePath);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(QImage::fromData(*bytes, "png").size(), QSize(32, 24)) << "the whole picture, not cut or fitted";

    // The same image again makes a second entry with its own id and its own file, placed in front.
    // Two stickers therefore do not share a picture, and deleting one file cannot break the other.
    ASSERT_TRUE(await(view->makeSticker(image)));
    list = WyvraDataService::loadStickers();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].id, first.id) << "the newer one first";
    EXPECT_NE(list[0].id, first.id);
    EXPECT_NE(list[0].imagePath, first.imagePath);
    finishWrites();
}

// Two failures with the same message. If the picture cannot be loaded, the list file is not even
// created. If the list cannot be read, its bytes stay as they were.
TEST_F(StudioStickersTest, NothingIsAddedWhenThePictureOrTheListFails)
{
    const GeneratedImage image = stored(u"a kite"_s);
    GeneratedImage gone = image;
    gone.imagePath = u"gone.jpg"_s;
    EXPECT_FALSE(await(view->makeSticker(gone)));
    EXPECT_EQ(*view->saveToast(), u"Couldn't create a sticker from this image."_s);
    EXPECT_FALSE(QFile::exists(stickersFile())) << "the list is not touched";

    // A list that cannot be read is never written over, and the picture no list names goes again.
    const QByteArray unreadable = "[{\"id\": broken";
    write(stickersFile(), unreadable);
    // Taken before the attempt, so the comparison below shows that a failed sticker leaves no
    // extra picture file behind.
    const QStringList imagesBefore = stickerImages();
    EXPECT_FALSE(await(view->makeSticker(image)));
    EXPECT_EQ(*view->saveToast(), u"Couldn't create a sticker from this image."_s);
    EXPECT_EQ(read(stickersFile()), unreadable);
    EXPECT_EQ(stickerImages(), imagesBefore);
    finishWrites();
}

// Unlike the unreadable list above, reading succeeds here and gives an empty list; the failure
// comes at the last step, the writing. The picture has to be removed in that case too.
TEST_F(StudioStickersTest, AListThatCannotBeWrittenSaysSoAndLeavesNoPicture)
{
    const GeneratedImage image = stored(u"a kite"_s);
    // The list's name points into a folder that does not exist: it reads as no list, and
    // writing it fails.
    ASSERT_TRUE(QFile::link(QDir(containerPath()).filePath(u"no-such-folder/list.json"_s), stickersFile()));
    const QStringList imagesBefore = stickerImages();
    EXPECT_FALSE(await(view->makeSticker(image)));
    EXPECT_EQ(*view->saveToast(), u"Couldn't create a sticker from this image."_s);
    EXPECT_EQ(stickerImages(), imagesBefore) << "the picture no list names is deleted";
    EXPECT_TRUE(WyvraDataService::loadStickers().isEmpty());
    finishWrites();
}

TEST_F(StudioStickersTest, TheCardsStickerActionAddsTheImage)
{
    stored(u"a kite"_s);
    ASSERT_TRUE(waitUntil([this] { return cards("resultCard") == 1; }));
    auto* sticker = view->findChild<QToolButton*>(u"makeSticker"_s);
    ASSERT_NE(sticker, nullptr);
    EXPECT_EQ(sticker->accessibleName(), u"Sticker"_s);
    sticker->click();
    // The click returns before the sticker is made, so the list is read again until the entry is
    // there.
    ASSERT_TRUE(waitUntil([] { return WyvraDataService::loadStickers().size() == 1; }));
    finishWrites();
}

TEST_F(StudioStickersTest, TheStickersButtonOpensTheLibraryWhereThereIsOne)
{
    // Without a library in this version: no button.
    EXPECT_FALSE(view->findChild<QToolButton*>(u"studioStickers"_s)->isVisibleTo(view.get()));

    // The function that makes the library is global, so it is kept here and put back at the end.
    // The replacement refers to a local counter and must not be called after this test.
    const auto previous = StudioStickers::stickersView;
    int made = 0;
    StudioStickers::stickersView = [&made](QWidget* parent) {
        ++made;
        auto* library = new QWidget(parent);
        library->setObjectName(u"library"_s);
        return library;
    };
    // A new view, made after the library was set, since the fixture's own view was built when
    // there was none.
    ImageStudioView studio;
    studio.resize(900, 700);
    studio.show();
    auto* button = studio.findChild<QToolButton*>(u"studioStickers"_s);
    ASSERT_TRUE(button->isVisibleTo(&studio));
    EXPECT_EQ(button->accessibleName(), u"Stickers"_s);
    button->click();
    ASSERT_TRUE(studio.showsStickers());
    EXPECT_EQ(made, 1);
    button->click();
    EXPECT_EQ(made, 1) << "one sheet at a time";
    QWidget* sheet = nullptr;
    // The sheet may be a window of its own, so it is searched for below all top-level widgets and
    // not just below the studio.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = top->findChild<QWidget*>(u"studioStickersSheet"_s))
            sheet = found;
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet->findChild<QWidget*>(u"library"_s), nullptr);
    auto* doneButton = sheet->findChild<QAbstractButton*>(u"stickersDone"_s);
    ASSERT_NE(doneButton, nullptr);
    doneButton->click();
    ASSERT_TRUE(waitUntil([&studio] { return !studio.showsStickers(); }));

    // Asked for from elsewhere while the studio is on screen.
    platform::NotificationCenter::shared().post(QString::fromLatin1(StudioStickers::openStickersNotification));
    // Checked with no wait, so the notification must open the sheet at once. The counter goes to 2
    // because a closed sheet is made anew rather than shown again.
    EXPECT_TRUE(studio.showsStickers());
    EXPECT_EQ(made, 2);
    StudioStickers::stickersView = previous;
}

// --- History sheet

TEST_F(ImageStudioViewTest, TheHistorySheetListsSessionsAndReportsChoices)
{
    QList<ImageSession> selected;
    QList<ImageSession> deleted;
    // The sheet knows nothing of the store; covers, counts and choices go through these functions.
    // The count is the length of the title, so "Foxes" has to show as "5 images".
    ImageSessionHistorySheet sheet({}, [](const ImageSession&) { return std::optional<QString>(); },
                                   [](const ImageSession& s) { return s.title.size(); },
                                   [&](const ImageSession& s) { selected.append(s); }, [&](const ImageSession& s) { deleted.append(s); });
    sheet.resize(480, 380);
    EXPECT_TRUE(sheet.findChild<QWidget*>(u"historyEmpty"_s)->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.findChild<QLabel*>(u"historyTitle"_s)->text(), u"Image Sessions"_s);

    sheet.setSessions({session(1, 10, u""_s), session(2, 20, u"   "_s), session(3, 30, u"Foxes"_s)});
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet.findChild<QWidget*>(u"historyEmpty"_s)->isVisibleTo(&sheet));
    const QList<QLabel*> titles = sheet.findChildren<QLabel*>(u"historyRowTitle"_s);
    ASSERT_EQ(titles.size(), 3);
    // Just an empty title is replaced. The rows keep the order in which the sessions were given;
    // the sheet does not sort them.
    EXPECT_EQ(titles[0]->text(), u"Untitled"_s);
    EXPECT_EQ(titles[1]->text(), u"   "_s) << "spaces are a title";
    EXPECT_EQ(sheet.findChildren<QLabel*>(u"historyRowCount"_s)[2]->text(), u"5 images"_s);
    EXPECT_TRUE(sheet.findChildren<QWidget*>(u"historyCover"_s).isEmpty()) << "no cover, no placeholder";

    auto rows = sheet.findChildren<QAbstractButton*>(u"historyRow"_s);
    rows[2]->click();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].id, id(3));
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // Sent straight to the second row, so the test does not depend on which widget has the focus.
    QCoreApplication::sendEvent(rows[1], &del);
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted[0].id, id(2));
    sheet.setSessions({});
    EXPECT_TRUE(sheet.findChild<QWidget*>(u"historyEmpty"_s)->isVisibleTo(&sheet));
}

// --- Gallery

TEST(GalleryGrid, ColumnsFitBetweenTheirWidths)
{
    struct Case {
        int width;
        int columns;
        int cell;
    };
    // Folders: 150–220 wide, 12 apart, 16 of margin.
    for (const Case c : {Case{200, 1, 168}, Case{344, 2, 150}, Case{500, 2, 220}, Case{700, 4, 158}, Case{1200, 7, 156}}) {
        // For a width of 700 the margins leave 668. Four columns of at least 150 with gaps of 12
        // fit, a fifth does not, and (668 - 36) / 4 gives 158. At 500 two columns would each get
        // 228, which the maximum cuts to 220.
        const auto [columns, cell] = AdaptiveGrid::layoutFor(c.width, 150, 220, 12, 16);
        EXPECT_EQ(columns, c.columns) << c.width;
        EXPECT_EQ(cell, c.cell) << c.width;
    }
}

// Folders and their contents run in opposite directions: folders show the most recently updated
// first, the images inside the oldest first. The cover is the newest image, while the title comes
// from the first prompt.
TEST_F(ImageStudioViewTest, FoldersShowTheNewestCoverAndOpenOnTheOldestImageFirst)
{
    await(store.ensureLoaded());
    // Gets no image, so it stands for a folder without a cover or a title of its own.
    const ImageSession untitled = await(store.createSession());
    const ImageSession kites = await(store.createSession());
    const GeneratedImage first = *await(store.addImage(opaque(10, 10), u"kite one"_s, std::nullopt, GeneratedImage::Source::cloud, kites.id, {}));
    const GeneratedImage second = *await(store.addImage(opaque(20, 20), u"kite two"_s, std::nullopt, GeneratedImage::Source::cloud, kites.id, {}));
    view->setSegment(ImageStudioView::Segment::gallery);
    auto* grid = view->findChild<QListView*>(u"galleryGrid"_s);
    QAbstractItemModel* folders = grid->model();
    ASSERT_EQ(folders->rowCount(), 2);
    EXPECT_EQ(folders->index(0, 0).data(SessionFolderModel::idRole).toUuid(), kites.id) << "most recently updated first";
    EXPECT_EQ(folders->index(0, 0).data(SessionFolderModel::coverRole).toString(), second.thumbPath) << "the newest image";
    EXPECT_EQ(folders->index(0, 0).data(SessionFolderModel::countRole).toInt(), 2);
    EXPECT_EQ(folders->index(1, 0).data(SessionFolderModel::titleRole).toString(), u"Untitled"_s);
    EXPECT_TRUE(folders->index(1, 0).data(SessionFolderModel::coverRole).toString().isEmpty());
    // The singular is used for exactly one image, and the date shows month and day without the
    // year.
    EXPECT_EQ(SessionFolderDelegate::detailText(2, QDateTime(QDate(2026, 3, 9), QTime(12, 0))), u"2 images · Mar 9"_s);
    EXPECT_EQ(SessionFolderDelegate::detailText(1, QDateTime(QDate(2026, 3, 9), QTime(12, 0))), u"1 image · Mar 9"_s);

    Q_EMIT grid->clicked(folders->index(0, 0));
    auto* images = view->findChild<QListView*>(u"folderGrid"_s);
    ASSERT_TRUE(images->isVisibleTo(view.get()));
    ASSERT_EQ(images->model()->rowCount(), 2);
    EXPECT_EQ(images->model()->index(0, 0).data(SessionImagesModel::idRole).toUuid(), first.id) << "oldest first";
    EXPECT_EQ(view->findChild<QLabel*>(u"folderTitle"_s)->text(), u"kite one"_s);
    Q_EMIT images->clicked(images->model()->index(1, 0));
    ASSERT_TRUE(view->viewing());
    EXPECT_EQ(view->viewing()->id, second.id);
    // Closes the image view again, so that the steps below act on the folder page alone.
    view->setViewing(std::nullopt);

    // The untitled session's screen shows its stored (empty) title; a deleted one "Images".
    view->findChild<QToolButton*>(u"folderBack"_s)->click();
    Q_EMIT grid->clicked(folders->index(1, 0));
    EXPECT_TRUE(view->findChild<QLabel*>(u"folderTitle"_s)->text().isEmpty());
    // Deletes the session whose folder is open. The page stays, but its title falls back to a
    // general word and its grid empties, so it must cope with a session that is gone.
    await(view->deleteSession(untitled.id));
    EXPECT_EQ(view->findChild<QLabel*>(u"folderTitle"_s)->text(), u"Images"_s);
    EXPECT_EQ(images->model()->rowCount(), 0);

    // The Delete key on a focused folder deletes it.
    view->findChild<QToolButton*>(u"folderBack"_s)->click();
    ASSERT_EQ(folders->rowCount(), 1);
    // Delete acts on the current folder, so one has to be current before the key is sent.
    grid->setCurrentIndex(folders->index(0, 0));
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &del);
    // The key starts the deletion and returns; the store is empty a little later. With the last
    // folder gone, the gallery shows its empty state.
    ASSERT_TRUE(waitUntil([&] { return store.sessions().isEmpty(); }));
    EXPECT_TRUE(view->findChild<QWidget*>(u"galleryEmpty"_s)->isVisibleTo(view.get()));
    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));
}

// --- Stored image view

TEST_F(ImageStudioViewTest, AStoredImageViewKeepsOnlyTheLoadOfItsCurrentName)
{
    await(store.ensureLoaded());
    const ImageSession session = await(store.createSession());
    const GeneratedImage big = *await(store.addImage(opaque(1600, 1200), u"big"_s, std::nullopt, GeneratedImage::Source::cloud, session.id, {}));
    const GeneratedImage small = *await(store.addImage(opaque(40, 30), u"small"_s, std::nullopt, GeneratedImage::Source::cloud, session.id, {}));
    // With the cache empty the pictures have to be loaded again, which gives the test the time
    // between a request and its answer that it needs.
    ImageStudioStore::imageCache().clear();

    StoredImageView picture(big.imagePath, true);
    picture.resize(60, 60);
    QTest::qWait(50);
    // Loading waits until the view is on screen, so a long grid does not read pictures that nobody
    // looks at.
    EXPECT_FALSE(picture.isLoadRequested()) << "nothing is read for a view that was never on screen";
    picture.show();
    ASSERT_TRUE(waitUntil([&] { return picture.isLoadRequested(); }));
    // Renamed before the first load is in: that load must not land under the new name.
    picture.setName(u"missing.jpg"_s);
    // Long enough for the load of the large picture to end. Its answer belongs to the old name and
    // must be dropped, and the new name has no file, so no image may appear.
    QTest::qWait(300);
    EXPECT_FALSE(picture.hasImage());

    picture.setName(small.imagePath);
    ASSERT_TRUE(waitUntil([&] { return picture.hasImage(); }));
    EXPECT_EQ(picture.image()->size(), QSize(40, 30));
    // Another name: the picture on screen stays until the new one is in.
    ImageStudioStore::imageCache().clear();
    picture.setName(big.imagePath);
    // Still the small picture: a new name does not clear the view at once, which avoids a flash of
    // the placeholder between two images.
    EXPECT_TRUE(picture.hasImage());
    ASSERT_TRUE(waitUntil([&] { return picture.image() && picture.image()->width() == 1600; }));
    // A name with nothing behind it brings the placeholder back once its load has answered.
    picture.setName(u"gone.jpg"_s);
    // The old picture goes only when the load comes back empty, so this is waited for and not
    // expected directly after setName.
    ASSERT_TRUE(waitUntil([&] { return !picture.hasImage(); }));
    ASSERT_TRUE(waitUntil([this] { return store.writesInFlight() == 0; }));
}

} // namespace
} // namespace wyvra::testing

#include "ImageStudioViewTest.moc"
