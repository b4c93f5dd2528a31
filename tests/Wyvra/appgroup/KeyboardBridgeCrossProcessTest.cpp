// The keyboard's two channels across processes: the test peer plays the keyboard extension over the
// real suite and the session bus, and this process plays the application with a responder of its own.
#include "WyvraTestPaths.h"
#include "Wyvra/appgroup/KeyboardAIBridge.h"
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/folders/Folders.h"
#include "platform/json/Json.h"
#include "platform/notify/NotifyCenter.h"
#include "platform/time/Clock.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Requirement.h"
#include "tests/support/TestEnvironment.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

namespace Data = WyvraDataService;
using platform::NotifyCenter;
using testing::waitUntil;

// Bounds the waits for a line, for the peer's exit and for arriving commands, so a stuck peer ends
// in a failed assertion instead of a hang.
constexpr auto generous = 60s;

// A run of wyvra-test-peer that shares this test's data root, read line by line as it goes.
class Peer final {
public:
    Peer(const QString& dataRoot, const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The peer inherits the whole environment, the session bus address included, and gets the
        // data root on top. With both it opens the same suite and hears the same notifications as
        // this process.
        environment.insert(QString::fromLatin1(platform::Folders::dataRootVariable), dataRoot);
        m_process.setProcessEnvironment(environment);
        // Standard output stays captured because lines() parses it. Diagnostics go straight to the
        // test's own error stream; merged into the output they would upset the exact line counts
        // the tests assert.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(WYVRA_TEST_PEER), QStringList{u"keyboard"_s} + arguments);
    }
    // A failed ASSERT leaves the test body early, perhaps with the peer still running. The peer is
    // a local of that body, so it is ended here before TearDown resets the store and the data root
    // goes away.
    ~Peer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Keeps this process's event loop running meanwhile: the responder lives on it.
    bool waitForLine(const QString& line)
    {
        // Searches the output from the start at each check, so a line printed before the call
        // counts as well. The line must match in full; a prefix is not enough.
        return waitUntil([&] { return lines().contains(line); }, generous);
    }
    bool waitForExit()
    {
        return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, generous);
    }
    // A peer that crashed or was killed gives -1, which cannot be mistaken for the 0 or 1 that the
    // tests expect.
    int exitCode() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }

    QStringList lines()
    {
        // Reading drains the process's buffer, so the bytes are gathered in m_output and split
        // afresh on each call. Keeping bytes rather than text means a multi-byte character cut
        // between two reads is still decoded whole. While the peer runs, the last entry may be a
        // line it has not finished.
        m_output += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_output).split(u'\n', Qt::SkipEmptyParts);
    }
    // The rest of the first line that starts with prefix + " ".
    QString valueOf(const QString& prefix)
    {
        // For the prefix "nonce" and the line "nonce abc" the result is what follows the sixth
        // character, "abc". The space is part of the match, so a longer word that begins with the
        // prefix does not count.
        for (const QString& line : lines()) {
            if (line.startsWith(prefix + u' '))
                return line.mid(prefix.size() + 1);
        }
        return {};
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

class KeyboardBridgeCrossProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WYVRA_REQUIRE(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && NotifyCenter::shared().isOnBus(),
                      "no session bus (run through scripts/test): the keyboard's channels are untested across processes");
        // The real SQLite suite under a data root that the peer is given too.
        platform::Defaults::setOpener({});
        Data::resetForTesting();
        ASSERT_TRUE(Data::sharedDefaults());
        // The id becomes part of the request slot's key: the timeout test below finds its request
        // under wyvra_ai_request_u42. The peer's arguments carry no user id.
        Data::setCurrentUserId(u"42"_s);
    }
    void TearDown() override
    {
        // The handlers use this fixture and the store, so observing has to end before the store is
        // reset.
        m_observers.reset();
        Data::resetForTesting();
    }

    // The application's side of the AI channel, as small as these tests need: acknowledge, take the
    // request, answer it and announce the answer.
    void answerRequests()
    {
        // The acknowledgement goes out before the request is even read, which is why the peer
        // prints "ack" ahead of the response. The notification carries no request; that is read
        // from the store, and an empty slot is acknowledged but not answered.
        NotifyCenter::shared().observe(QString::fromLatin1(Data::aiRequestNotification), m_observers.get(), [this] {
            Data::postAIAck();
            const auto request = Data::aiRequest();
            if (!request)
                return;
            // Emptied before the answer goes out, so a repeated notification finds nothing and the
            // request is counted in taken once.
            Data::clearAIRequest();
            taken.append(*request);
            // Text and timestamp are copied from the request to tie the answer to it; the test
            // compares both with what the keyboard received.
            Data::AIResponse answer{.context = request->text, .requestTimestamp = request->timestamp};
            if (request->type == Data::AIRequestType::wordPrediction) {
                // "make it better" gives "make it betters" and "make it bettering". The corrected
                // sentence stays unset in this branch, which the test sees as a key missing from
                // the JSON.
                answer.suggestions = {request->text + u"s"_s, request->text + u"ing"_s};
            } else {
                answer.suggestions = {request->text.toUpper()};
                answer.correctedSentence = request->text.toUpper();
            }
            // Stored first, announced second: the keyboard reads the answer from the suite once
            // the notification reaches it.
            Data::setAIResponse(answer);
            Data::postAIResponse();
        });
    }

    void takeCommands()
    {
        // Appends whatever the queue holds at each notification, so it does not matter whether two
        // commands arrive with one notification or with two.
        NotifyCenter::shared().observe(QString::fromLatin1(Data::voiceSessionCommandNotification), m_observers.get(),
                                       [this] { commands += Data::takeVoiceSessionCommands(); });
    }

    testing::ScopedDataRoot root;
    QList<Data::AIRequest> taken;
    QList<Data::VoiceSessionCommand> commands;

private:
    std::unique_ptr<QObject> m_observers = std::make_unique<QObject>(); // observing ends with it
};

TEST_F(KeyboardBridgeCrossProcessTest, TheKeyboardsRequestIsAcknowledgedAndAnswered)
{
    struct Case {
        const char* type;
        QStringList suggestions;
        std::optional<QString> correctedSentence;
    };
    // One case for each branch of answerRequests(): "rephrase" stands for the types answered in
    // capitals with a corrected sentence, "wordPrediction" for the one answered with suggestions
    // alone.
    const std::vector<Case> cases = {
        {"rephrase", {u"MAKE IT BETTER"_s}, u"MAKE IT BETTER"_s},
        {"wordPrediction", {u"make it betters"_s, u"make it bettering"_s}, std::nullopt},
    };
    // Registered once, before the first peer starts, and used for both cases; that is why taken is
    // cleared at the top of the loop.
    answerRequests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        taken.clear();
        Peer keyboard(root.path(), {u"ask"_s, u"make it better"_s, QString::fromLatin1(c.type)});

        // The responder runs inside this wait, so once the peer has exited the request has been
        // taken and the counts below are final.
        ASSERT_TRUE(keyboard.waitForExit());
        ASSERT_EQ(keyboard.exitCode(), 0) << qPrintable(keyboard.lines().join(u'\n'));
        ASSERT_EQ(taken.size(), 1);
        EXPECT_EQ(taken[0].text, u"make it better"_s);
        EXPECT_EQ(json::rawValue(taken[0].type), QString::fromLatin1(c.type));

        const QStringList lines = keyboard.lines();
        ASSERT_EQ(lines.size(), 2) << qPrintable(lines.join(u'\n'));
        EXPECT_EQ(lines[0], u"ack"_s);
        const QByteArray json = keyboard.valueOf(u"response"_s).toUtf8();
        // Looks for the key in the raw text, because a word prediction must leave it out
        // altogether rather than send it as null.
        EXPECT_EQ(json.contains("\"correctedSentence\""), c.correctedSentence.has_value()) << json.toStdString();
        const auto response = json::decode<Data::AIResponse>(json);
        ASSERT_TRUE(response) << qPrintable(response.error());
        EXPECT_EQ(response->suggestions, c.suggestions);
        EXPECT_EQ(response->correctedSentence, c.correctedSentence);
        EXPECT_EQ(response->context, u"make it better"_s);
        EXPECT_EQ(response->requestTimestamp, taken[0].timestamp);

        // Both slots are empty again: the application took the request, the keyboard the answer.
        EXPECT_EQ(Data::aiRequest(), std::nullopt);
        EXPECT_EQ(Data::aiResponse(), std::nullopt);
    }
}

TEST_F(KeyboardBridgeCrossProcessTest, WithoutAnAnswerTheKeyboardGivesUpAndItsRequestWaits)
{
    // No responder is registered in this test, so nothing acknowledges the request or removes it.
    // The expected output is therefore the single line "timeout", without an "ack", and the
    // request is still in its slot afterwards.
    Peer keyboard(root.path(), {u"ask"_s, u"hello"_s, u"sentenceCorrection"_s, u"1500"_s});

    ASSERT_TRUE(keyboard.waitForExit());
    EXPECT_EQ(keyboard.exitCode(), 1);
    EXPECT_EQ(keyboard.lines(), QStringList{u"timeout"_s});
    const auto request = Data::aiRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, Data::AIRequestType::sentenceCorrection);
    EXPECT_TRUE(Data::sharedDefaults()->data(u"wyvra_ai_request_u42"_s)) << "stored for the signed-in user";
}

TEST_F(KeyboardBridgeCrossProcessTest, CommandsFromTheKeyboardAreTakenInOrderOnce)
{
    takeCommands();
    QStringList nonces;
    // The peers run one after the other, each to its exit, so "begin" is stored before
    // "stopDictation" and the order checked below is determined.
    for (const QString& action : {u"begin"_s, u"stopDictation"_s}) {
        Peer keyboard(root.path(), {u"voice-command"_s, action});
        ASSERT_TRUE(keyboard.waitForExit());
        ASSERT_EQ(keyboard.exitCode(), 0);
        nonces.append(keyboard.valueOf(u"nonce"_s));
    }

    // A peer can exit before its notification is delivered here, so the commands are waited for.
    // The exact count is asserted separately, which makes a command taken twice fail.
    ASSERT_TRUE(waitUntil([&] { return commands.size() >= 2; }, generous));
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands[0].action, Data::VoiceSessionAction::begin);
    EXPECT_EQ(commands[1].action, Data::VoiceSessionAction::stopDictation);
    EXPECT_EQ(commands[0].nonce, nonces[0]);
    EXPECT_EQ(commands[1].nonce, nonces[1]);
    // Equal timestamps are accepted, since two commands may fall on the same clock reading.
    EXPECT_LE(commands[0].timestamp, commands[1].timestamp);
    EXPECT_TRUE(Data::voiceSessionCommands().isEmpty());
}

TEST_F(KeyboardBridgeCrossProcessTest, TheKeyboardFollowsThePublishedSessionToItsResult)
{
    Peer keyboard(root.path(), {u"voice-listen"_s});
    // Notifications are not kept for late listeners, so nothing may be published until the peer
    // says it is ready.
    ASSERT_TRUE(keyboard.waitForLine(u"ready"_s));

    // Published as the voice session manager does: store, synchronize once, then announce.
    Data::setVoiceSessionActive(true);
    Data::setVoiceSessionPhase(Data::VoiceSessionPhase::listening);
    Data::setVoiceSessionExpiry(platform::Clock::now().addSecs(Data::voiceSessionLeaseSeconds));
    Data::sharedDefaults()->synchronize();
    Data::postVoiceSessionState();
    ASSERT_TRUE(keyboard.waitForLine(u"state active=true phase=listening live=true"_s));

    Data::setVoiceSessionPartial(u"hello wor"_s);
    Data::sharedDefaults()->synchronize();
    Data::postVoiceSessionPartial();
    // Waiting for the peer's line before storing the next stage keeps the partial text from being
    // overtaken by the result.
    ASSERT_TRUE(keyboard.waitForLine(u"partial hello wor"_s));

    Data::setVoiceCaptureResult({.text = u"hello world"_s});
    Data::sharedDefaults()->synchronize();
    Data::postVoiceResult();

    ASSERT_TRUE(keyboard.waitForExit());
    EXPECT_EQ(keyboard.exitCode(), 0);
    EXPECT_EQ(keyboard.lines().last(), u"result hello world"_s);
    EXPECT_EQ(Data::voiceCaptureResult(), std::nullopt) << "the keyboard removes the result it took";
}

TEST_F(KeyboardBridgeCrossProcessTest, TheKeyboardsCaptureRequestIsReadHere)
{
    const QDateTime before = platform::Clock::now();
    Peer keyboard(root.path(), {u"capture"_s, u"hi"_s});
    ASSERT_TRUE(keyboard.waitForExit());
    ASSERT_EQ(keyboard.exitCode(), 0);

    // Nothing observes a notification here: the request is read from the suite after the peer has
    // gone, so this covers the stored form alone.
    const auto request = Data::voiceCaptureRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->keyboardLanguage, u"hi"_s);
    // The stored time may lie up to a second before the reading taken ahead of the peer's start;
    // the upper bound has no such allowance.
    EXPECT_GE(request->timestamp, before.addSecs(-1));
    EXPECT_LE(request->timestamp, platform::Clock::now());
}

} // namespace
} // namespace wyvra
