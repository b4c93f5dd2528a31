// The library sync's pass against the local backend on 127.0.0.1, each figure beside the bare
// HTTP round trips of the same requests taken in the same run:
//   - a pass over 2,000 documents (200 sketches with ink) with nothing changed (goals: within
//     1.5x of its round trips, and under 1 s);
//   - a pass with 100 of them changed on the server (goal: within 2x of its round trips).
// Other library sizes are measured in the same run, each with a tenth of its documents drawings
// and a twentieth changed: `wyvra-sync-bench 500 2000 8000` (default: 500, 2000 and 4000; the
// goals are for 2,000). Each figure is the median of its rounds (`--rounds N`, 9 unless told),
// each round a pass and then its round trips, so that a busy moment of the machine weighs on both
// sides of one ratio rather than on one figure; the ratio's spread over the rounds is printed too.
// `--profile N` runs N unchanged passes of the last size after the figures, for a profiler.

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "platform/defaults/MemoryDefaults.h"
#include "platform/network/Hosts.h"
#include "tests/support/Await.h"
#include "tests/support/FakeDrawing.h"
#include "tests/support/FakeKeychain.h"
#include "tests/support/LocalBackend.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace wyvra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int goalSize = 2000;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The same requests, one after another, each waited for and its body read: what the pass cannot
// do faster than.
double roundTrips(const QList<wyvra::testing::FakeBackend::Request>& requests, const QUrl& base)
{
    QNetworkAccessManager manager;
    const auto start = Clock::now();
    for (const wyvra::testing::FakeBackend::Request& sent : requests) {
        QUrl url = base.resolved(QUrl(sent.path));
        url.setQuery(sent.query);
        QNetworkRequest request(url);
        for (const auto& [name, value] : sent.headers) {
            if (name.compare("Host", Qt::CaseInsensitive) != 0 && name.compare("Content-Length", Qt::CaseInsensitive) != 0)
                request.setRawHeader(name, value);
        }
        QNetworkReply* reply = manager.sendCustomRequest(request, sent.method, sent.body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        (void)reply->readAll();
        reply->deleteLater();
    }
    return seconds(start);
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One measurement's rounds: each pass beside the round trips taken right after it.
struct Figure {
    QList<double> passes;
    QList<double> trips;
    qsizetype requests = 0;

    QList<double> ratios() const
    {
        QList<double> out;
        for (qsizetype i = 0; i < passes.size(); ++i)
            out.append(passes[i] / trips[i]);
        return out;
    }
};

void print(const QString& name, const Figure& figure, double ratioGoal, double absoluteGoal, bool withGoal)
{
    const QList<double> ratios = figure.ratios();
    const double ratio = median(ratios);
    const double pass = median(figure.passes);
    std::printf("%-44s %4lld requests  pass %8.1f ms  round trips %8.1f ms  ratio %5.2fx (%.2f-%.2f)", qPrintable(name),
                static_cast<long long>(figure.requests), pass * 1000, median(figure.trips) * 1000, ratio,
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    if (!withGoal) {
        std::printf("\n");
        return;
    }
    const bool met = ratio <= ratioGoal && (absoluteGoal <= 0 || pass < absoluteGoal);
    std::printf(" (goal %.1fx%s) %s\n", ratioGoal, absoluteGoal > 0 ? ", and under 1 s" : "", met ? "goal met" : "GOAL MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    wyvra::testing::TestEnvironment environment; // private folders: nothing of the user's is touched
    QApplication app(argc, argv);
    auto standard = std::make_shared<platform::MemoryDefaults>();
    auto suite = std::make_shared<platform::MemoryDefaults>();
    platform::Defaults::setOpener([standard, suite](const QString& name) -> std::shared_ptr<platform::Defaults> {
        return name.isEmpty() ? std::shared_ptr<platform::Defaults>(standard) : suite;
    });
    wyvra::testing::ScopedFakeKeychain keychain;
    wyvra::testing::LocalBackend local;
    wyvra::testing::ScopedSetting backendUrl(platform::Hosts::backendVariable, local.backend().baseUrl().toEncoded());
    QList<int> sizes;
    int profilePasses = 0;
    int rounds = 9;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == u"--profile"_s && i + 1 < arguments.size())
            profilePasses = arguments[++i].toInt();
        else if (arguments[i] == u"--rounds"_s && i + 1 < arguments.size())
            rounds = std::max(1, arguments[++i].toInt());
        else if (const int size = arguments[i].toInt(); size > 0)
            sizes.append(size);
    }
    if (sizes.isEmpty())
        sizes = {500, goalSize, 4000};
    standard->setDouble(QString::fromLatin1(LibrarySyncService::sketchCanvasWidthKey), 1000);
    const QUrl base = local.backend().baseUrl();
    LibrarySyncService& sync = LibrarySyncService::shared();
    DocumentDatabase& database = DocumentDatabase::shared();

    for (qsizetype run = 0; run < sizes.size(); ++run) {
        const int documentCount = sizes[run];
        const int drawingCount = documentCount / 10;
        const int changedCount = documentCount / 20;
        // A user of its own for each size: a library of that many documents and nothing else.
        QString account;
        const QString token = local.signInForTesting(u"+1555%1"_s.arg(run + 100, 7, 10, QChar(u'0')), &account);
        WyvraDataService::setCurrentUserId(account);
        WyvraDataService::setAuthToken(token);
        database.switchToCurrentUser();
        database.inOneTransaction([&] {
            for (int i = 0; i < documentCount; ++i) {
                DocumentEntry entry;
                entry.id = QUuid::createUuid();
                entry.title = u"Document %1"_s.arg(i);
                entry.content = u"Paragraph %1 of a document that is long enough to look like one. "_s.arg(i).repeated(8);
                entry.type = i < drawingCount ? u"sketch"_s : u"note"_s;
                if (i < drawingCount) {
                    entry.content.clear();
                    entry.sketchInk = wyvra::testing::fakeDrawingData(QRectF(10 + i % 50, 10, 300, 8));
                }
                entry.createdAt = entry.updatedAt = QDateTime::currentDateTimeUtc().addDays(-1);
                database.save(entry);
            }
        });
        // The first passes take the library up, drawings with their ink, and settle.
        for (int i = 0; i < 3; ++i)
            wyvra::testing::await(sync.syncOnLaunch(), std::chrono::minutes(5));

        // A round more than asked, the first not counted: it warms the caches of what follows.
        auto measure = [&](const std::function<void()>& before) {
            Figure figure;
            for (int round = 0; round <= rounds; ++round) {
                before();
                local.backend().clearRequests();
                const auto start = Clock::now();
                wyvra::testing::await(sync.syncOnLaunch(), std::chrono::minutes(5));
                const double pass = seconds(start);
                const QList<wyvra::testing::FakeBackend::Request> made = local.backend().requests();
                const double trips = roundTrips(made, base);
                if (round == 0)
                    continue;
                figure.passes.append(pass);
                figure.trips.append(trips);
                figure.requests = made.size();
            }
            return figure;
        };

        const bool goals = documentCount == goalSize;
        std::printf("%d documents, %d drawings:\n", documentCount, drawingCount);
        print(u"  unchanged pass"_s, measure([] {}), 1.5, 1.0, goals);

        int generation = 0;
        QMap<QString, QJsonObject>& server = local.libraryDocuments(account);
        print(u"  pass with %1 changed on the server"_s.arg(changedCount), measure([&] {
                  ++generation;
                  int changed = 0;
                  const QString now = QDateTime::currentDateTimeUtc().addSecs(generation).toString(Qt::ISODateWithMs);
                  for (auto it = server.begin(); it != server.end() && changed < changedCount; ++it) {
                      if (it->value(u"type"_s).toString() != u"note"_s)
                          continue;
                      it->insert(u"body"_s, u"Changed elsewhere, round %1."_s.arg(generation));
                      it->insert(u"updatedAt"_s, now);
                      ++changed;
                  }
              }),
              2.0, 0, goals);
        std::fflush(stdout);
    }
    for (int i = 0; i < profilePasses; ++i)
        wyvra::testing::await(sync.syncOnLaunch(), std::chrono::minutes(5));
    return 0;
}
