// The keyboard extension's side of the AI and dictation channels, played from a second process over
// the real suite and the session bus.
//   keyboard ask <text> <type> [timeout-ms] [quiet] [age-ms]
//                                            stores an AI request, posts its name and waits for the
//                                            answer to it: prints "ack" when acknowledged, then
//                                            "response <JSON>" and removes the answer (exit 0), or
//                                            "timeout" (exit 1). "quiet" stores without posting (only
//                                            a poll finds it); age-ms dates the request that far back
//   keyboard bench <count> <post|quiet> <text> <type>
//                                            asks `count` times, one after another, waiting for each
//                                            answer; prints "latency <microseconds>" for each, from
//                                            storing the request to reading its answer, then "done"
//   keyboard voice-command <action>          appends a command with a fresh nonce and posts its name;
//                                            prints "nonce <nonce>"
//   keyboard capture [language]              stores a capture request; prints "stored"
//   keyboard voice-listen <timeout-ms>       prints "ready", then on each announcement
//                                            "state active=<bool> phase=<text> live=<bool>" or
//                                            "partial <text>"; on a result "result <text>", removes it
//                                            and exits 0; "timeout" (exit 1)
// Exit 2 on bad arguments, 3 when there is no session bus.
#include "tests/peer/PeerCommands.h"

#include "Wyvra/appgroup/KeyboardAIBridge.h"
#include "Wyvra/appgroup/VoiceBridge.h"
#include "platform/json/Json.h"
#include "platform/notify/NotifyCenter.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;
using wyvra::platform::NotifyCenter;
namespace Data = wyvra::WyvraDataService;

using wyvra::peer::print;

namespace {

constexpr int defaultTimeoutMs = 30'000;

QString yesNo(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

// Runs the event loop until done() is called or the time is up; true when done.
class Wait final {
public:
    explicit Wait(int timeoutMs) { QTimer::singleShot(timeoutMs, QCoreApplication::instance(), &QCoreApplication::quit); }
    bool run()
    {
        QCoreApplication::exec();
        return m_done;
    }
    void done()
    {
        m_done = true;
        QCoreApplication::quit();
    }

private:
    bool m_done = false;
};

int ask(const QString& text, const QString& typeName, int timeoutMs, bool quiet = false, qint64 ageMs = 0)
{
    const auto type = wyvra::json::fromRawValue<Data::AIRequestType>(typeName);
    if (!type) {
        std::fprintf(stderr, "unknown request type %s\n", qPrintable(typeName));
        return 2;
    }
    NotifyCenter& center = NotifyCenter::shared();
    if (!center.isOnBus())
        return 3;

    const Data::AIRequest request{.text = text, .type = *type,
                                  .timestamp = wyvra::platform::Clock::now().addMSecs(-ageMs)};
    Wait wait(timeoutMs);
    bool acknowledged = false;
    center.observe(QString::fromLatin1(Data::aiAckNotification), nullptr, [&] {
        if (!acknowledged)
            print(u"ack"_s);
        acknowledged = true;
    });
    center.observe(QString::fromLatin1(Data::aiResponseNotification), nullptr, [&] {
        const auto response = Data::aiResponse();
        // An answer to another request is not ours to take.
        if (!response || response->requestTimestamp != request.timestamp)
            return;
        print(u"response "_s + QString::fromUtf8(wyvra::json::encode(*response)));
        Data::clearAIResponse();
        wait.done();
    });
    center.flush(); // observing before the other side can answer

    Data::setAIRequest(request);
    if (!quiet)
        Data::postAIRequest();
    if (wait.run())
        return 0;
    print(u"timeout"_s);
    return 1;
}

int bench(int count, bool quiet, const QString& text, const QString& typeName)
{
    const auto type = wyvra::json::fromRawValue<Data::AIRequestType>(typeName);
    if (!type || count < 1)
        return 2;
    NotifyCenter& center = NotifyCenter::shared();
    if (!center.isOnBus())
        return 3;
    std::optional<QDateTime> waitingFor;
    std::chrono::steady_clock::time_point stored;
    bool answered = false;
    center.observe(QString::fromLatin1(Data::aiResponseNotification), nullptr, [&] {
        const auto response = Data::aiResponse();
        if (!waitingFor || !response || response->requestTimestamp != *waitingFor)
            return;
        const auto elapsed = std::chrono::steady_clock::now() - stored;
        print(u"latency %1"_s.arg(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
        Data::clearAIResponse();
        waitingFor.reset();
        answered = true;
        QCoreApplication::quit();
    });
    center.flush();
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, QCoreApplication::instance(), &QCoreApplication::quit);
    for (int i = 0; i < count; ++i) {
        const Data::AIRequest request{.text = text, .type = *type};
        answered = false;
        waitingFor = request.timestamp;
        stored = std::chrono::steady_clock::now();
        Data::setAIRequest(request);
        if (!quiet)
            Data::postAIRequest();
        giveUp.start(defaultTimeoutMs);
        QCoreApplication::exec();
        giveUp.stop();
        if (!answered) {
            print(u"timeout"_s);
            return 1;
        }
    }
    print(u"done"_s);
    return 0;
}

int voiceCommand(const QString& actionName)
{
    const auto action = wyvra::json::fromRawValue<Data::VoiceSessionAction>(actionName);
    if (!action) {
        std::fprintf(stderr, "unknown voice action %s\n", qPrintable(actionName));
        return 2;
    }
    NotifyCenter& center = NotifyCenter::shared();
    if (!center.isOnBus())
        return 3;
    const Data::VoiceSessionCommand command{.action = *action,
                                            .nonce = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()};
    Data::appendVoiceSessionCommand(command);
    Data::postVoiceSessionCommand();
    center.flush();
    print(u"nonce "_s + command.nonce);
    return 0;
}

int capture(const std::optional<QString>& language)
{
    Data::setVoiceCaptureRequest({.keyboardLanguage = language});
    print(u"stored"_s);
    return 0;
}

int voiceListen(int timeoutMs)
{
    NotifyCenter& center = NotifyCenter::shared();
    if (!center.isOnBus())
        return 3;
    Wait wait(timeoutMs);
    center.observe(QString::fromLatin1(Data::voiceSessionStateNotification), nullptr, [] {
        print(u"state active=%1 phase=%2 live=%3"_s.arg(yesNo(Data::voiceSessionActive()), Data::voiceSessionPhase(),
                                                        yesNo(Data::isVoiceSessionLive())));
    });
    center.observe(QString::fromLatin1(Data::voiceSessionPartialNotification), nullptr,
                   [] { print(u"partial "_s + Data::voiceSessionPartial()); });
    center.observe(QString::fromLatin1(Data::voiceResultNotification), nullptr, [&] {
        const auto result = Data::voiceCaptureResult();
        if (!result)
            return;
        print(u"result "_s + result->text);
        Data::clearVoiceCaptureResult();
        wait.done();
    });
    center.flush();
    print(u"ready"_s);
    if (wait.run())
        return 0;
    print(u"timeout"_s);
    return 1;
}

int runKeyboard(const QStringList& args)
{
    const QString command = args.value(0);
    if (command == "ask"_L1 && args.size() >= 3 && args.size() <= 6)
        return ask(args[1], args[2], args.size() >= 4 ? args[3].toInt() : defaultTimeoutMs,
                   args.size() >= 5 && args[4] == "quiet"_L1, args.size() == 6 ? args[5].toLongLong() : 0);
    if (command == "bench"_L1 && args.size() == 5)
        return bench(args[1].toInt(), args[2] == "quiet"_L1, args[3], args[4]);
    if (command == "voice-command"_L1 && args.size() == 2)
        return voiceCommand(args[1]);
    if (command == "capture"_L1 && args.size() <= 2)
        return capture(args.size() == 2 ? std::optional(args[1]) : std::nullopt);
    if (command == "voice-listen"_L1 && args.size() <= 2)
        return voiceListen(args.size() == 2 ? args[1].toInt() : defaultTimeoutMs);
    std::fputs("usage: keyboard ask <text> <type> [timeout-ms] [quiet|post] [age-ms]"
               " | bench <count> <post|quiet> <text> <type> | voice-command <action> | capture [language]"
               " | voice-listen [timeout-ms]\n",
               stderr);
    return 2;
}

const wyvra::peer::PeerArea keyboardArea("keyboard", &runKeyboard);

} // namespace
