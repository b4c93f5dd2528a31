// The keyboard's AI requests, from the keyboard's side: the time from a request stored in the app
// group to its answer read back, with the tiny model of the fake hub loaded, less the model's own
// generation time. wyvra-test-peer plays the keyboard from a second process over the real suite
// and the session bus. Median and 99th percentile over 200 requests, announced by the notification
// and found by the poll alone, beside a baseline of the same run: a bare responder that answers at
// once (the cost of the suite and the bus themselves).
//
//   build/tests/wyvra-keyboard-bench [requests]    (starts its own session bus when there is none)
//   build/tests/wyvra-keyboard-bench languages     (the keyboard languages' conversions alone)
//   build/tests/wyvra-keyboard-bench wordlists     (the word lists' loading and completion alone)

#include "WyvraTestPaths.h"
#include "Wyvra/appgroup/KeyboardAIBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/ondevice/HubClient.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/ondevice/ModelRuntime.h"
#include "platform/defaults/MemoryDefaults.h"
#include "platform/folders/Folders.h"
#include "platform/notify/NotifyCenter.h"
#include "tests/support/FakeModelHub.h"
#include "tests/support/ModelFiles.h"

#include "llm/runtime/ModelContainer.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;
namespace Data = wyvra::WyvraDataService;

namespace {

// Every generation's own time, in the order the requests came.
std::mutex generationMutex;
std::vector<double> generationMs;

llm::GenerationInfo timedGenerate(llm::ModelContainer& container, const std::vector<llm::ChatMessage>& messages,
                                  const llm::GenerateParameters& parameters,
                                  const std::function<bool(std::string_view)>& onText, const std::atomic<bool>* stop)
{
    const auto start = std::chrono::steady_clock::now();
    llm::GenerationInfo info = ModelRuntime::generate(container, messages, parameters, onText, stop);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard lock(generationMutex);
    generationMs.push_back(ms);
    return info;
}

// Runs the keyboard's side for `count` requests while this process answers; the latency of each, in ms.
std::vector<double> runKeyboard(const QString& dataRoot, int count, bool quiet)
{
    QProcess peer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(platform::Folders::dataRootVariable), dataRoot);
    peer.setProcessEnvironment(environment);
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral(WYVRA_TEST_PEER), {u"keyboard"_s, u"bench"_s, QString::number(count),
                                                 quiet ? u"quiet"_s : u"post"_s, u"the weather today is"_s,
                                                 u"wordPrediction"_s});
    QByteArray output;
    while (peer.state() != QProcess::NotRunning || peer.bytesAvailable() > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        peer.waitForReadyRead(1);
        output += peer.readAllStandardOutput();
    }
    output += peer.readAllStandardOutput();
    std::vector<double> latencies;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("latency "))
            latencies.push_back(line.mid(8).toDouble() / 1000.0);
        else if (line == "timeout")
            std::fprintf(stderr, "a request got no answer\n");
    }
    return latencies;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

void report(const char* name, const std::vector<double>& values, double goal)
{
    const double median = percentile(values, 0.5);
    const double p99 = percentile(values, 0.99);
    std::printf("%-44s median %8.2f ms   p99 %8.2f ms   (%zu requests)%s\n", name, median, p99, values.size(),
                goal > 0 ? (p99 < goal ? "   within the goal" : "   OVER THE GOAL") : "");
}

// The requests' own overhead: each latency less the generation that answered it.
std::vector<double> overhead(const std::vector<double>& latencies, const std::vector<double>& generations)
{
    std::vector<double> values;
    for (std::size_t i = 0; i < latencies.size() && i < generations.size(); ++i)
        values.push_back(latencies[i] - generations[i]);
    return values;
}

} // namespace

int runKeyboardLanguagesBenchmark(); // KeyboardLanguagesBenchmark.cpp
int runWordListBenchmark();          // WordListBenchmark.cpp

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "languages")
        return runKeyboardLanguagesBenchmark();
    if (argc > 1 && QByteArray(argv[1]) == "wordlists")
        return runWordListBenchmark();
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::vector<char*> again{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i)
            again.push_back(argv[i]);
        again.push_back(nullptr);
        execvp("dbus-run-session", again.data());
        std::fprintf(stderr, "no session bus, and dbus-run-session could not be started\n");
        return 1;
    }
    QTemporaryDir root;
    qputenv(platform::Folders::dataRootVariable, root.path().toUtf8());
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 200;
    if (!platform::NotifyCenter::shared().isOnBus()) {
        std::fprintf(stderr, "the session bus cannot be reached\n");
        return 1;
    }
    Data::setCurrentUserId(u"bench"_s);

    // The baseline: a responder that answers each request at once.
    {
        QObject responder;
        platform::NotifyCenter::shared().observe(QString::fromLatin1(Data::aiRequestNotification), &responder, [] {
            const auto request = Data::aiRequest();
            if (!request)
                return;
            Data::clearAIRequest();
            Data::setAIResponse({.suggestions = {u"going"_s}, .context = request->text,
                                 .requestTimestamp = request->timestamp});
            Data::postAIResponse();
        });
        const auto baseline = runKeyboard(root.path(), count, false);
        std::printf("Keyboard request to answer, %d requests each\n", count);
        report("baseline: a bare responder, notified", baseline, 0);
    }

    // The service with the tiny model, downloaded from the fake hub and loaded.
    testing::FakeModelHub hub;
    QTemporaryDir modelFolder;
    testing::writeTinyModel(modelFolder.path().toStdString(), {.modelType = "llama"});
    HubClient client(hub.url());
    HubClient::install(&client);
    // A computer that the small model fits, whatever this one is doing meanwhile.
    struct RoomyMemory final : DeviceMemory {
        qint64 physicalBytes() const override { return qint64(5) << 29; } // 2.5 GiB
        qint64 availableBytes() const override { return qint64(2) << 30; }
    };
    auto memory = std::make_shared<RoomyMemory>();
    LLMService service({memory, std::make_shared<platform::MemoryDefaults>(), {}, timedGenerate});
    hub.addFolder(ModelCatalogue::repository(service.selectedModel()), modelFolder.path());
    {
        bool loaded = false;
        auto loading = [&]() -> QCoro::Task<void> {
            co_await service.downloadAndLoad();
            loaded = true;
        }();
        while (!loaded)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (!service.isModelLoaded()) {
        std::fprintf(stderr, "the tiny model did not load: %s\n", qPrintable(service.status()));
        return 1;
    }

    for (const bool quiet : {false, true}) {
        {
            std::lock_guard lock(generationMutex);
            generationMs.clear();
        }
        const auto latencies = runKeyboard(root.path(), count, quiet);
        std::vector<double> generations;
        {
            std::lock_guard lock(generationMutex);
            generations = generationMs;
        }
        if (latencies.size() != generations.size())
            std::fprintf(stderr, "%zu answers, %zu generations\n", latencies.size(), generations.size());
        report(quiet ? "with the poll only: answer, all told" : "with the notification: answer, all told", latencies, 0);
        report("  the model's own generation", generations, 0);
        report(quiet ? "  our overhead (goal: p99 under 450 ms)" : "  our overhead (goal: p99 under 10 ms)",
               overhead(latencies, generations), quiet ? 450 : 10);
    }
    HubClient::install(nullptr);
    return 0;
}
