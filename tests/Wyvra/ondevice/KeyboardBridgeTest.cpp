// The keyboard's AI requests answered by the on-device service, with wyvra-test-peer playing the
// keyboard from a second process over the real suite and the session bus.
#include "WyvraTestPaths.h"
#include "tests/Wyvra/ondevice/ScriptedModel.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/KeyboardAIBridge.h"
#include "Wyvra/ondevice/CloudAnswerRoute.h"
#include "Wyvra/ondevice/ModelRuntime.h"
#include "platform/folders/Folders.h"
#include "platform/json/Json.h"
#include "platform/notify/NotifyCenter.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Requirement.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::testing {
namespace {

namespace Data = WyvraDataService;
using Data::AIRequestType;

// One run of the keyboard in the peer, read line by line while this process answers.
class KeyboardPeer final {
public:
    KeyboardPeer(const QString& dataRoot, const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(platform::Folders::dataRootVariable), dataRoot);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(WYVRA_TEST_PEER), QStringList{u"keyboard"_s} + arguments);
    }
    ~KeyboardPeer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    bool finish() { return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, 60s); }
    QStringList lines()
    {
        m_output += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_output).split(u'\n', Qt::SkipEmptyParts);
    }
    std::optional<Data::AIResponse> response()
    {
        for (const QString& line : lines()) {
            if (line.startsWith(u"response "_s))
                return json::decode<Data::AIResponse>(line.mid(9).toUtf8()).toOptional();
        }
        return std::nullopt;
    }
    bool acknowledged() { return lines().contains(u"ack"_s); }

private:
    QProcess m_process;
    QByteArray m_output;
};

class KeyboardBridge : public ScriptedModelFixture {
protected:
    KeyboardBridge()
    {
        previousRoute = CloudAnswerRoute::install(&route);
        // The real suite, which the peer opens too.
        platform::Defaults::setOpener({});
        Data::resetForTesting();
    }
    ~KeyboardBridge() override { CloudAnswerRoute::install(previousRoute); }

    void SetUp() override
    {
        WYVRA_REQUIRE(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && platform::NotifyCenter::shared().isOnBus(),
                      "no session bus (run through scripts/test): the keyboard's requests are untested across processes");
        ASSERT_TRUE(Data::sharedDefaults());
        Data::setCurrentUserId(u"42"_s);
    }

    // Asks as the keyboard does and gives the answer, none when none came in `timeoutMs`.
    std::optional<Data::AIResponse> ask(const QString& text, AIRequestType type, int timeoutMs = 30'000,
                                        bool quiet = false, qint64 ageMs = 0, bool* acknowledged = nullptr)
    {
        KeyboardPeer peer(root.path(), {u"ask"_s, text, json::rawValue(type), QString::number(timeoutMs),
                                        quiet ? u"quiet"_s : u"post"_s, QString::number(ageMs)});
        EXPECT_TRUE(peer.finish());
        if (acknowledged)
            *acknowledged = peer.acknowledged();
        return peer.response();
    }
    static QString tr(const char* text) { return QCoreApplication::translate("LLMService", text); }

    // The cloud route answers the free-form requests that reach it.
    class EchoRoute final : public CloudAnswerRoute {
    public:
        QCoro::Task<bool> streamAnswer(QString text, AIRequestType, std::function<void(const QString&)> onDelta,
                                       std::function<void()>) override
        {
            onDelta(u"Cloud: "_s + text);
            co_return true;
        }
    } route;
    CloudAnswerRoute* previousRoute = nullptr;
};

TEST_F(KeyboardBridge, EachRequestTypeIsAnsweredAsTheKeyboardExpects)
{
    loadModel();
    struct Row {
        AIRequestType type;
        QStringList reply; // the model's pieces
        QStringList suggestions;
        std::optional<QString> corrected;
        const char* promptStart;
    };
    const Row rows[] = {
        {AIRequestType::wordPrediction, {u"Going, coming, staying."_s}, {u"Going"_s, u"coming"_s, u"staying"_s}, {},
         "Complete this text naturally."},
        {AIRequestType::sentenceCorrection, {u" I have an apple.\n"_s}, {u"I have an apple."_s}, u"I have an apple."_s,
         "Fix all spelling and grammar errors."},
        {AIRequestType::rephrase, {u"An apple is mine."_s}, {u"An apple is mine."_s}, u"An apple is mine."_s,
         "Rewrite the following text"},
        // The free-form types go the text answers' way: here, the cloud.
        {AIRequestType::smartAssist, {}, {u"Cloud: i has a apple"_s}, u"Cloud: i has a apple"_s, nullptr},
        {AIRequestType::personalReply, {}, {u"Cloud: i has a apple"_s}, u"Cloud: i has a apple"_s, nullptr},
        {AIRequestType::assistant, {}, {u"Cloud: i has a apple"_s}, u"Cloud: i has a apple"_s, nullptr},
        {AIRequestType::translate, {}, {u"Cloud: i has a apple"_s}, u"Cloud: i has a apple"_s, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(json::rawValue(row.type).toStdString());
        model.clear();
        if (!row.reply.isEmpty())
            model.reply(row.reply);
        // No acknowledgement is asked for here: with a model loaded, the poll may find the request
        // before its notification arrives, and the poll's road posts none. The notification's road
        // is tested where no model is loaded yet, so no poll runs.
        const auto response = ask(u"i has a apple"_s, row.type);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->suggestions, row.suggestions);
        EXPECT_EQ(response->correctedSentence, row.corrected);
        EXPECT_EQ(response->context, u"i has a apple"_s);
        if (row.promptStart)
            EXPECT_TRUE(model.lastPrompt().startsWith(QString::fromUtf8(row.promptStart))) << model.lastPrompt().toStdString();
        else
            EXPECT_EQ(model.runs(), 0);
        EXPECT_FALSE(Data::aiRequest()); // taken
    }
    EXPECT_EQ(llmRunsToday(), 3);
}

TEST_F(KeyboardBridge, NextWordsAndShortRunsFallBackQuietly)
{
    loadModel();
    // Only the last 80 characters are sent; what fails gives the text back or no words.
    const QString typed = QString(120, u'a') + u" and then"_s;
    model.reply({u"a, I, to be"_s});
    auto response = ask(typed, AIRequestType::wordPrediction);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->suggestions, QStringList{u"to"_s});
    EXPECT_TRUE(model.lastPrompt().contains(u"Text: \""_s + typed.right(80) + u"\"\n"_s));

    model.reply({u" \n"_s});
    response = ask(u"keep this"_s, AIRequestType::rephrase);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->suggestions, QStringList{u"keep this"_s});
    model.reply({QString::fromLatin1(ScriptedModel::failToStart)});
    response = ask(u"keep this"_s, AIRequestType::wordPrediction);
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->suggestions.isEmpty());
    EXPECT_EQ(llmRunsToday(), 1);
}

TEST_F(KeyboardBridge, AStaleRequestIsDroppedAndAFreshOneAnswered)
{
    loadModel();
    EXPECT_FALSE(ask(u"old"_s, AIRequestType::rephrase, 1500, false, 60'000));
    EXPECT_FALSE(Data::aiRequest()); // removed without an answer
    model.reply({u"new"_s});
    const auto response = ask(u"old"_s, AIRequestType::rephrase, 30'000, false, 58'000);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->suggestions, QStringList{u"new"_s});
}

TEST_F(KeyboardBridge, WithoutALoadableModelTheKeyboardIsToldWhyOrNothing)
{
    // Nothing downloaded: the notification is ignored and the request stays.
    bool acknowledged = true;
    EXPECT_FALSE(ask(u"hi"_s, AIRequestType::rephrase, 1500, false, 0, &acknowledged));
    EXPECT_FALSE(acknowledged);
    EXPECT_TRUE(Data::aiRequest());

    // Downloaded, but the load fails after the acknowledgement.
    loadModel();
    service = makeService([](const QString&, const llm::ModelConfiguration&) -> std::shared_ptr<llm::ModelContainer> {
        throw std::runtime_error("unreadable weights");
    });
    const auto response = ask(u"hi"_s, AIRequestType::rephrase, 30'000, false, 0, &acknowledged);
    ASSERT_TRUE(response);
    EXPECT_TRUE(acknowledged);
    EXPECT_EQ(response->suggestions,
              QStringList{tr("Couldn't load the on-device model. Try re-downloading it in Settings → AI Models.")});
    EXPECT_FALSE(response->correctedSentence);

    // A word prediction never gets an error text: it stays where it is.
    EXPECT_FALSE(ask(u"hi"_s, AIRequestType::wordPrediction, 2000));
    const auto waiting = Data::aiRequest();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->type, AIRequestType::wordPrediction);

    // The load refused for memory says so.
    memory->available = 100 << 20;
    service = makeService();
    service->setSelectedModel(ModelChoice::qwen25);
    await(service->downloadAndLoad());
    ASSERT_TRUE(service->status().startsWith(u"Not enough free memory"_s));
    Data::setAIRequest({.text = u"hi"_s, .type = AIRequestType::assistant});
    service->answerKeyboardLoadFailure();
    EXPECT_EQ(Data::aiResponse()->suggestions,
              QStringList{tr("On-device AI needs more memory than your phone has free right now. Close a few background "
                             "apps and try again — or use Wyvra AI for this request.")});
}

TEST_F(KeyboardBridge, ThePollFindsAQuietRequestWheneverAModelIsLoaded)
{
    EXPECT_FALSE(service->isKeyboardPollRunning());
    loadModel();
    EXPECT_TRUE(service->isKeyboardPollRunning());
    model.reply({u"by the poll"_s});
    bool acknowledged = true;
    auto response = ask(u"x"_s, AIRequestType::rephrase, 30'000, true, 0, &acknowledged);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->suggestions, QStringList{u"by the poll"_s});
    EXPECT_FALSE(acknowledged); // the poll's road posts no acknowledgement

    // Deleted and loaded again in the same run: the poll runs again.
    service->deleteModel(service->selectedModel());
    EXPECT_FALSE(service->isKeyboardPollRunning());
    loadModel();
    EXPECT_TRUE(service->isKeyboardPollRunning());
    model.reply({u"again"_s});
    response = ask(u"x"_s, AIRequestType::rephrase, 30'000, true);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->suggestions, QStringList{u"again"_s});
}

TEST_F(KeyboardBridge, TheWakeUpLinkOnlyLooksForARequestAlreadyThere)
{
    loadModel();
    service = makeService(); // started by the link: downloaded, not loaded
    await(service->loadIfDownloaded());
    EXPECT_TRUE(service->isModelLoaded());
    EXPECT_FALSE(Data::aiResponse()); // nothing was waiting, nothing was written

    model.reply({u"woken"_s});
    Data::setAIRequest({.text = u"x"_s, .type = AIRequestType::rephrase});
    await(service->loadIfDownloaded());
    ASSERT_TRUE(Data::aiResponse());
    EXPECT_EQ(Data::aiResponse()->suggestions, QStringList{u"woken"_s});
    EXPECT_EQ(service->keyboardBgTask, platform::BackgroundTasks::invalidTask);
}

TEST_F(KeyboardBridge, OnlyThisUserCanReadOrWriteTheSharedStore)
{
    loadModel();
    model.reply({u"private"_s});
    ASSERT_TRUE(ask(u"x"_s, AIRequestType::rephrase));
    const QString container = platform::Folders::appGroupContainer(QString::fromLatin1(Data::appGroupID)).value();
    constexpr int groupAndOthers = 0x0077; // read, write and search for the group and for others
    EXPECT_EQ(QFileInfo(container).permissions().toInt() & groupAndOthers, 0) << "the container is open to others";
    QDir preferences(container + u"/Library/Preferences"_s);
    const QFileInfoList files = preferences.entryInfoList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QFileInfo& file : files) {
        SCOPED_TRACE(file.fileName().toStdString());
        EXPECT_EQ(file.permissions().toInt() & groupAndOthers, 0);
    }
}

} // namespace
} // namespace wyvra::testing
