/*
 * Checks how a text request is sorted into math, question, writing or correction, and which engine
 * then answers it: the operating system's model, the cloud route or the downloaded model. Scripted
 * versions of the first two note each call, and they are installed in process-wide slots that the
 * service reads, so they have to be taken out again when their test or table row ends. The table
 * test sends one request through working and failing engines and compares who was asked, how often
 * the weights were loaded and what came back. Further tests look closer at a single engine:
 * trimming, status texts, history and the daily run count.
 */
#include "tests/Wyvra/ondevice/ScriptedModel.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/SharedFilesHistory.h"
#include "Wyvra/ondevice/CloudAnswerRoute.h"
#include "Wyvra/ondevice/ModelRuntime.h"
#include "Wyvra/ondevice/SystemLanguageModel.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

using Intent = LLMService::PromptIntent;
using Answer = LLMService::TextAnswer;
using WyvraDataService::AIRequestType;

// Near misses sit beside the rules: "please make a list" is writing but "remake this" is not, so
// "make" counts only as a word of its own, and a closing "?" makes "the weather tomorrow?" a
// question yet leaves "3.5 / 0.5?" math. Dates look like operands joined by operators and still
// have to come out as corrections. The two long sums differ by one " + 1", so the length limit for
// math lies between them. Correction is what is left when nothing else fits, empty text included.
TEST(IntentClassification, SortsARequestByItsWording)
{
    struct Row {
        const char* text;
        Intent intent;
    };
    const Row rows[] = {
        {"12 × 15 + 8", Intent::math},
        {"(3 + 4) * 2 =", Intent::math},
        {"2^10", Intent::math},
        {"sqrt 144", Intent::math},
        {"3.5 / 0.5?", Intent::math},
        {"-7 - -2", Intent::math},
        // "=" is an operator too: an equation of operands is math, not a text to correct.
        {"12+8=20", Intent::math},
        {"1=1", Intent::math},
        {"12 + 8 = 20", Intent::math},
        {"x = 20", Intent::correction},
        {"12 + 8 = twenty", Intent::correction},
        {"12 == 8", Intent::correction},
        // Not an expression: a number needs an operator, and words are not operands.
        {"42", Intent::correction},
        {"-5", Intent::correction},
        {"2 + two", Intent::correction},
        {"call me at 555-1234", Intent::correction},
        {"2024-05-01", Intent::correction},
        {"05/01/2024", Intent::correction},
        {"what is 12 + 8?", Intent::question},
        {"1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1", Intent::math},           // 57 characters
        {"1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1", Intent::correction}, // 61 characters
        {"can you help", Intent::question},
        {"what's up", Intent::question},
        {"Is it raining", Intent::question},
        {"the weather tomorrow?", Intent::question},
        {"please make a list", Intent::writing},
        {"Write a poem", Intent::writing},
        {"tell me about rome", Intent::writing},
        {"remake this", Intent::correction},
        {"hello there", Intent::correction},
        {"", Intent::correction},
        {" \n\t", Intent::correction},
    };
    // fromUtf8 is needed because "×" takes more than one byte in the literal. Printing the text
    // names the failing row, as the loop goes on after a mismatch.
    for (const Row& row : rows)
        EXPECT_EQ(LLMService::classifyIntent(QString::fromUtf8(row.text)), row.intent) << row.text;

    EXPECT_EQ(LLMService::intentPrompt(Intent::math, u"1+1"_s),
              u"Solve the following. Output ONLY the numeric or algebraic answer, nothing else.\n\nProblem: 1+1"_s);
}

// The backend's AI proxy as the on-device service sees it.
class ScriptedRoute final : public CloudAnswerRoute {
public:
    // How a scripted call ends: answers and echoes return true, cutOff returns false after part of
    // a text, fails throws before any text, and resets withdraws its first piece before sending
    // another.
    enum class Mode { answers, fails, cutOff, echoes, resets };
    QCoro::Task<bool> streamAnswer(QString text, AIRequestType type, std::function<void(const QString&)> onDelta,
                                   std::function<void()> onReset) override
    {
        // Noted before the mode is looked at, so a call that throws still counts as the cloud
        // having been asked.
        calls << u"cloud"_s;
        types << type;
        switch (mode) {
        case Mode::answers:
            onDelta(u"Cloud "_s);
            onDelta(u"answer "_s);
            co_return true;
        case Mode::fails:
            throw std::runtime_error("offline");
        case Mode::cutOff:
            onDelta(u"Half an"_s);
            co_return false;
        case Mode::echoes:
            onDelta(text);
            co_return true;
        case Mode::resets:
            onDelta(u"first try"_s);
            onReset();
            // Read between the reset and the next piece, the only moment at which the emptied
            // output can be seen.
            seenAfterReset = outputOf ? outputOf() : QString();
            onDelta(u"second"_s);
            co_return true;
        }
        co_return false;
    }
    Mode mode = Mode::answers;
    QStringList calls;
    QList<AIRequestType> types;
    std::function<QString()> outputOf;
    // Starts as a word rather than empty, so that a reset that never ran can't pass for an output
    // that was cleared.
    QString seenAfterReset = u"unset"_s;
};

// The operating system's model, on a system that has one.
class ScriptedSystemModel final : public SystemLanguageModel {
public:
    Availability availability() const override { return state; }
    QCoro::Task<QString> reply(QString prompt, std::optional<QString>) override
    {
        // Noted before a possible throw, so a failed attempt is counted as well.
        calls << u"system"_s;
        prompts << prompt;
        if (fails)
            throw std::runtime_error("the model stopped");
        co_return text;
    }
    Availability state = Availability::available;
    bool fails = false;
    // The white space around the words lets the tests see that the reply is trimmed.
    QString text = u"  System answer\n"_s;
    // The list belongs to the fixture, so the notes outlive a model that exists for one table row
    // only.
    QStringList& calls;
    QStringList prompts;
    explicit ScriptedSystemModel(QStringList& calls) : calls(calls) {}
};

class TextAnswers : public ScriptedModelFixture {
protected:
    TextAnswers()
    {
        // Members are built before this body runs, so the address handed over is that of a
        // finished route.
        previousRoute = CloudAnswerRoute::install(&route);
        // Looks up service when called, not now: downloadedNotLoaded() replaces it later, and the
        // route has to read the output of the one in use.
        route.outputOf = [this] { return service->output(); };
    }
    ~TextAnswers() override
    {
        // Runs while route still exists, since members are destroyed after this body; the next
        // test must not find a pointer to it.
        CloudAnswerRoute::install(previousRoute);
        SystemLanguageModel::install(nullptr);
    }

    // A downloaded model that is not loaded yet; its loads are counted and may fail.
    void downloadedNotLoaded(bool loadFails = false)
    {
        // The first call goes through loadModel() to get a model in place; the service made below
        // then starts with nothing in memory. Later calls in the same test skip that step but
        // still get a new service with its own loader.
        if (!service->isModelDownloaded(service->selectedModel()))
            loadModel();
        service = makeService([this, loadFails](const QString& folder, const llm::ModelConfiguration& configuration) {
            // Counted before the throw, so a failed load shows up too.
            ++loads;
            if (loadFails)
                throw std::runtime_error("unreadable weights");
            return ModelRuntime::load(folder, configuration);
        });
    }
    Answer answer(const QString& text) { return await(service->generateWithCloudFallback(text)); }

    ScriptedRoute route;
    CloudAnswerRoute* previousRoute = nullptr;
    QStringList systemCalls;
    // Atomic, so the count holds whichever thread the loader runs on.
    std::atomic<int> loads{0};
};

// The row "and the cloud too: one load only" prefers the local model: the load throws (loads is
// 1), the cloud throws, and the service gives up with the request itself and false instead of
// loading a second time. A local model that isn't preferred comes last, after a failed or cut-off
// cloud. "an answer equal to the request" shows that success is told by the flag, not by comparing
// texts.
TEST_F(TextAnswers, EachEngineThatFailsHandsOnToTheNext)
{
    struct Row {
        const char* name;
        bool fastPath;
        // Three states: empty installs no system model, false installs one that answers, true one
        // that throws.
        std::optional<bool> systemFails; // none: no system model (Linux)
        bool preferLocal;
        bool loadFails;
        ScriptedRoute::Mode cloud;
        Answer expected;
        QStringList engines;
        int loads;
    };
    using Mode = ScriptedRoute::Mode;
    const QString asked = u"what is the capital of France"_s;
    const Row rows[] = {
        {"the system model answers", true, false, true, false, Mode::answers, {u"System answer"_s, true}, {u"system"_s}, 0},
        {"no system model on Linux", true, std::nullopt, false, false, Mode::answers, {u"Cloud answer"_s, true}, {u"cloud"_s}, 0},
        {"the system model fails", true, true, false, false, Mode::answers, {u"Cloud answer"_s, true}, {u"system"_s, u"cloud"_s}, 0},
        {"the switch off leaves it alone", false, false, false, false, Mode::answers, {u"Cloud answer"_s, true}, {u"cloud"_s}, 0},
        {"the preferred local model", false, {}, true, false, Mode::answers, {u"Local"_s, true}, {u"device"_s}, 1},
        {"the preferred model fails to load", false, {}, true, true, Mode::answers, {u"Cloud answer"_s, true}, {u"cloud"_s}, 1},
        {"and the cloud too: one load only", false, {}, true, true, Mode::fails, {asked, false}, {u"cloud"_s}, 1},
        {"the cloud fails", false, {}, false, false, Mode::fails, {u"Local"_s, true}, {u"cloud"_s, u"device"_s}, 1},
        {"the cloud is cut off", false, {}, false, false, Mode::cutOff, {u"Local"_s, true}, {u"cloud"_s, u"device"_s}, 1},
        {"an answer equal to the request", false, {}, false, false, Mode::echoes, {asked, true}, {u"cloud"_s}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Makes a new service for each row, so weights loaded in one row don't spare the next one
        // its load.
        downloadedNotLoaded(row.loadFails);
        route.calls.clear();
        route.mode = row.cloud;
        systemCalls.clear();
        loads = 0;
        ScriptedSystemModel system(systemCalls);
        system.fails = row.systemFails.value_or(false);
        // Tests whether the optional holds a value, not the value itself: a row with false still
        // installs the model.
        SystemLanguageModel::install(row.systemFails ? &system : nullptr);
        WyvraDataService::setUseSystemModelFastPath(row.fastPath);
        WyvraDataService::setPreferLocalModel(row.preferLocal);
        model.clear();
        // The pieces join to " Local\n" while the rows expect "Local", so the local answer is
        // trimmed as well.
        model.reply({u" Local"_s, u"\n"_s});

        EXPECT_EQ(answer(asked), row.expected);
        // Joined in a fixed order, system, cloud, device, so the rows have to list their engines
        // that way. Each run of the scripted model adds one "device".
        QStringList engines = systemCalls + route.calls;
        for (int i = 0; i < model.runs(); ++i)
            engines << u"device"_s;
        EXPECT_EQ(engines, row.engines);
        EXPECT_EQ(loads.load(), row.loads);
        EXPECT_FALSE(service->isRunning());
        // system ends with this iteration, so it is taken out of the shared slot first.
        SystemLanguageModel::install(nullptr);
    }
}

TEST_F(TextAnswers, TheSystemModelsReplyIsTrimmedAndRecordedOrSkipped)
{
    // Downloaded but not loaded, so the isModelLoaded() check below shows that the system model's
    // answer left the weights alone.
    downloadedNotLoaded();
    ScriptedSystemModel system(systemCalls);
    SystemLanguageModel::install(&system);
    WyvraDataService::setUseSystemModelFastPath(true);

    EXPECT_EQ(answer(u"Write a haiku"_s), (Answer{u"System answer"_s, true}));
    EXPECT_TRUE(system.prompts.last().startsWith(u"You are an expert writer."_s));
    EXPECT_TRUE(system.prompts.last().endsWith(u"Request: Write a haiku"_s));
    EXPECT_EQ(WyvraDataService::loadHistory().first().intent, u"writing"_s);
    EXPECT_EQ(llmRunsToday(), 1);
    EXPECT_FALSE(service->isModelLoaded());
    EXPECT_TRUE(route.calls.isEmpty());

    // Only white space: no answer, nothing recorded; a failure leaves "Thinking…" for the next route.
    system.text = u" \n "_s;
    EXPECT_EQ(await(service->systemModelReply(u"hi"_s, Intent::question)), std::nullopt);
    system.fails = true;
    EXPECT_EQ(await(service->systemModelReply(u"hi"_s, Intent::question)), std::nullopt);
    EXPECT_EQ(service->status(), u"Thinking…"_s);
    EXPECT_FALSE(service->isRunning());
    EXPECT_EQ(WyvraDataService::loadHistory().size(), 1);
    EXPECT_EQ(llmRunsToday(), 1);

    // A model that is not ready is never asked, and nothing changes.
    system.state = SystemLanguageModel::Availability::modelNotReady;
    const QString before = service->status();
    EXPECT_EQ(await(service->systemModelReply(u"hi"_s, Intent::question)), std::nullopt);
    EXPECT_EQ(service->status(), before);
    // The three are the haiku, the blank reply and the failure; the call made in the state
    // modelNotReady adds none.
    EXPECT_EQ(systemCalls.size(), 3);
}

TEST_F(TextAnswers, WithoutASystemModelTheLayerSaysItIsMissing)
{
    // The fixture installs no system model, so shared() gives the layer as it is without one.
    SystemLanguageModel& layer = SystemLanguageModel::shared();
    EXPECT_EQ(layer.availability(), SystemLanguageModel::Availability::frameworkMissing);
    EXPECT_FALSE(layer.isAvailable());
    try {
        await(layer.respond(u"hi"_s, u""_s));
        // Without this line, a respond() that simply returned would let the test pass.
        ADD_FAILURE() << "answered";
    } catch (const SystemLanguageModel::Unavailable& unavailable) {
        EXPECT_EQ(unavailable.availability, SystemLanguageModel::Availability::frameworkMissing);
    }
}

TEST_F(TextAnswers, TheCloudAnswerStreamsIntoTheOutput)
{
    // A correction goes as a sentence correction, anything else as an assistant request.
    EXPECT_EQ(answer(u"i has a apple"_s), (Answer{u"Cloud answer"_s, true}));
    EXPECT_EQ(answer(u"why is the sky blue"_s), (Answer{u"Cloud answer"_s, true}));
    EXPECT_EQ(route.types, (QList<AIRequestType>{AIRequestType::sentenceCorrection, AIRequestType::assistant}));
    // The output keeps the trailing space of the last piece, while the returned answer is trimmed.
    EXPECT_EQ(service->output(), u"Cloud answer "_s);
    EXPECT_EQ(service->status(), u"Done"_s);
    // The newest entry comes first, so this is the intent of the second request.
    EXPECT_EQ(WyvraDataService::loadHistory().first().intent, u"question"_s);
    EXPECT_EQ(llmRunsToday(), 0); // the backend counts its own

    route.mode = ScriptedRoute::Mode::resets;
    EXPECT_EQ(answer(u"why"_s), (Answer{u"second"_s, true}));
    EXPECT_EQ(route.seenAfterReset, QString());

    route.mode = ScriptedRoute::Mode::cutOff;
    // No downloaded model is prepared in this test, so unlike in the table's cut-off row there is
    // no local answer: the request comes back unchanged with false. The status tells a cut-off
    // answer apart from a plain failure.
    EXPECT_EQ(answer(u"why"_s), (Answer{u"why"_s, false}));
    EXPECT_EQ(service->status(), QCoreApplication::translate("LLMService", "The answer was cut off. Please try again."));
    route.mode = ScriptedRoute::Mode::fails;
    EXPECT_EQ(answer(u"why"_s), (Answer{u"why"_s, false}));
    EXPECT_EQ(service->status(), u"Error: the model couldn't complete your request. Please try again."_s);
}

TEST_F(TextAnswers, AnOnDeviceAnswerNeedsRoomAndAWorkingRun)
{
    loadModel();
    // Blank output from the downloaded model is an empty answer that succeeded and counts as a
    // run, whereas a blank reply from the system model is no answer and counts nothing.
    model.reply({u"  "_s});
    EXPECT_EQ(await(service->generateForIntent(u"fix this"_s, Intent::correction)), (Answer{QString(), true}));
    EXPECT_EQ(llmRunsToday(), 1);
    EXPECT_TRUE(model.lastPrompt().startsWith(u"You are a grammar and spelling corrector."_s));

    // This reply is a marker that makes the run itself fail. The attempt still counts in
    // model.runs(), which the total of 2 below relies on.
    model.reply({QString::fromLatin1(ScriptedModel::failToStart)});
    EXPECT_EQ(await(service->generateForIntent(u"fix this"_s, Intent::correction)), (Answer{u"fix this"_s, false}));
    EXPECT_EQ(service->status(), u"Error: the model couldn't complete your request. Please try again."_s);

    // 300 << 20 is 300 MiB, or 314,572,800 bytes. That is too little here, so the request stops
    // before the model is run and the total stays at 2.
    memory->available = 300 << 20;
    EXPECT_EQ(await(service->generateForIntent(u"fix this"_s, Intent::correction)), (Answer{u"fix this"_s, false}));
    EXPECT_EQ(service->status(), u"Low memory"_s);
    EXPECT_EQ(model.runs(), 2);
}

} // namespace
} // namespace wyvra::testing
