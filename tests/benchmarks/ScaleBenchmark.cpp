// How the lists grow: the library with 1,000, 10,000 and 50,000 documents stored as the editor
// stores them (plain text and its RTF), the Chats sheet with 100, 1,000 and 10,000 chats, and a
// transcript of 1,000, 2,000 and 10,000 messages taking one more. Everything is timed as the user waits for it: the
// real views, shown, with their events processed and drawn. Each figure stands beside a baseline
// of the same run (a bare Qt list of the same texts, a bare SQLite write, a bare scan), so that the
// ratios mean something on any machine; the larger sizes show whether a curve stays linear.
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/SessionHistorySheet.h"
#include "Wyvra/assistant/TranscriptView.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibraryView.h"
#include "Wyvra/richtext/RichHTMLBuilder.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "platform/folders/Folders.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/Transaction.h"
#include "tests/support/AssistantScreens.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <malloc.h>
#include <cstdio>
#include <functional>
#include <tuple>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

const QSize windowSize(900, 700);

double ms(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

double timed(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return ms(timer.nsecsElapsed());
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

// What the event loop does next: posted events, layouts, and the frame drawn.
void settle(QWidget& shown)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    shown.repaint();
}

void row(const char* what, qlonglong size, double ours, const char* baselineName, double baseline)
{
    std::printf("%-30s %7lld  %10.2f ms   %-34s %10.2f ms   ratio %7.2f\n", what, size, ours, baselineName, baseline,
                baseline > 0 ? ours / baseline : 0.0);
}

// --- The library

const QStringList words{u"garden"_s, u"plan"_s, u"budget"_s, u"letter"_s, u"recipe"_s, u"meeting"_s, u"travel"_s,
                        u"draft"_s,  u"essay"_s, u"review"_s, u"notes"_s,  u"summary"_s, u"river"_s,  u"window"_s};

// One paragraph, as most typed documents begin: the card's preview of it is the costly one to
// measure (several lines give two preview lines at once).
QString documentText(int i)
{
    QString text = u"Notes %1 about the %2 and the %3."_s.arg(i).arg(words[i % words.size()], words[(i / 7) % words.size()]);
    for (int line = 0; line < 6; ++line)
        text += u" Sentence %1 of document %2 speaks of the %3, the %4 and what comes after them."_s.arg(line).arg(i).arg(
            words[(i + line) % words.size()], words[(i * 3 + line) % words.size()]);
    return text;
}

// The process's resident memory, in MB.
double residentMB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    return 0;
}

// What the allocator hands out now (small blocks and mapped large ones), in MB.
double heapMB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1 << 20);
}

struct Held {
    double resident = 0;
    double heap = 0;
};

// What opening a library that holds nothing keeps: the baseline of every size's memory.
Held emptyLibraryHeld;

// Turns of the event loop, each timed, for `span` milliseconds: the longest one is what a key
// typed meanwhile may wait for.
double longestTurn(int span)
{
    QElapsedTimer total;
    total.start();
    double longest = 0;
    while (total.elapsed() < span)
        longest = std::max(longest, timed([] { QCoreApplication::processEvents(QEventLoop::AllEvents); }));
    return longest;
}

// The editor's RTF for a text, encoded as the editor stores it: styled as a saved document is (a
// bold title line, plain body).
QString rtfOf(const QString& text)
{
    QString html = u"<p><b>"_s + text.section(u'\n', 0, 0).toHtmlEscaped() + u"</b></p>"_s;
    for (const QString& line : text.section(u'\n', 1).split(u'\n', Qt::SkipEmptyParts))
        html += u"<p>"_s + line.toHtmlEscaped() + u" <i>noted</i></p>"_s;
    const auto built = RichHTML::Builder(html.toUtf8(), true).build();
    return built.attributed ? RtfCodec::toBase64(*built.attributed) : QString();
}

DocumentEntry documentEntry(int i)
{
    DocumentEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = u"Document %1 on the %2"_s.arg(i).arg(words[i % words.size()]);
    entry.content = documentText(i);
    entry.contentRTF = rtfOf(entry.content);
    entry.type = i % 5 == 0 ? u"essay"_s : u"note"_s;
    entry.createdAt = entry.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, Qt::UTC);
    return entry;
}

// Opens the library of a scope that holds no document, shown and drawn, as measureLibrary's first
// open does, and keeps what that holds.
void measureEmptyLibrary()
{
    WyvraDataService::setCurrentUserId(u"bench-empty"_s);
    DocumentDatabase db;
    DocumentDatabase* previous = DocumentDatabase::install(&db);
    const Held before{residentMB(), heapMB()};
    {
        LibraryView view(std::nullopt);
        view.resize(windowSize);
        view.show();
        settle(view);
        emptyLibraryHeld = {residentMB() - before.resident, heapMB() - before.heap};
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    DocumentDatabase::install(previous);
}

// Writes `count` documents into the current scope's file in one transaction.
QList<DocumentEntry> seedLibrary(int count)
{
    QList<DocumentEntry> entries;
    platform::sqlite::Database raw;
    raw.open(*DocumentDatabase::currentDatabasePath(), platform::sqlite::Database::OpenMode::readWriteCreate);
    platform::sqlite::Transaction transaction(raw);
    auto insert = raw.prepare(DocumentDatabase::saveStatement);
    for (int i = 0; i < count; ++i) {
        const DocumentEntry entry = documentEntry(i);
        insert.reset();
        DocumentDatabase::bindEntry(insert, entry);
        insert.step();
        if (i % 97 == 0)
            entries.append(entry);
    }
    transaction.commit();
    return entries;
}

void measureLibrary(int count, int repeats)
{
    WyvraDataService::setCurrentUserId(u"bench%1"_s.arg(count));
    {
        DocumentDatabase creator; // makes the file and its tables
    }
    const QList<DocumentEntry> samples = seedLibrary(count);
    DocumentDatabase db;
    DocumentDatabase* previous = DocumentDatabase::install(&db);

    // Open: the library's documents list made, shown and drawn. The first open brings the rows
    // into the process; the later ones show what a reopen costs.
    // The memory the first open holds is what the list keeps of the library (the rows, the
    // cards' layout); then the turns after an open, and the first keys typed while they run.
    std::vector<double> opens, turns, firstKeys, firstResults;
    std::unique_ptr<LibraryView> view;
    const double residentBefore = residentMB();
    const double heapBefore = heapMB();
    double residentOpen = 0;
    double heapOpen = 0;
    for (int i = 0; i < std::max(repeats, 3); ++i) {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        opens.push_back(timed([&] {
            view = std::make_unique<LibraryView>(std::nullopt);
            view->resize(windowSize);
            view->show();
            settle(*view);
        }));
        if (i == 0) {
            residentOpen = residentMB();
            heapOpen = heapMB();
        }
        auto* searchField = view->findChild<QLineEdit*>(u"searchField"_s);
        QElapsedTimer sinceLastKey;
        for (const QChar c : u"river"_s)
            firstKeys.push_back(timed([&] {
                QTest::keyClicks(searchField, QString(c));
                sinceLastKey.start();
                settle(*view);
            }));
        // Right after an open the results may follow the texts' fold rather than the key: the
        // wait from the last key to their frame, and the turns meanwhile.
        double longestWhileWaiting = 0;
        while (view->searchPending())
            longestWhileWaiting = std::max(longestWhileWaiting, timed([] { QCoreApplication::processEvents(); }));
        longestWhileWaiting = std::max(longestWhileWaiting, timed([&] { settle(*view); }));
        firstResults.push_back(ms(sinceLastKey.nsecsElapsed()));
        searchField->clear();
        turns.push_back(std::max(longestWhileWaiting, longestTurn(count >= 10'000 ? 2000 : 500)));
    }
    // What the last open holds once its texts are folded for searching, which follows the open.
    LibraryView::foldingPool().waitForDone();
    QCoreApplication::processEvents();
    const Held folded{residentMB() - residentBefore, heapMB() - heapBefore};
    const double firstOpen = opens.front();
    opens.erase(opens.begin());
    std::vector<double> bareOpens;
    for (int i = 0; i < repeats; ++i) {
        bareOpens.push_back(timed([&] {
            platform::sqlite::Database raw;
            raw.open(*DocumentDatabase::currentDatabasePath(), platform::sqlite::Database::OpenMode::readOnly);
            auto select = raw.prepare("SELECT title FROM documents ORDER BY updated_at DESC;");
            QStringList titles;
            while (select.step().hasRow())
                titles << select.columnText(0);
            QStringListModel model(titles);
            QListView list;
            list.setModel(&model);
            list.resize(windowSize);
            list.show();
            settle(list);
        }));
    }
    row("library: open, the first", count, firstOpen, "SELECT titles into a QListView", median(bareOpens));
    row("library: open again", count, median(opens), "SELECT titles into a QListView", median(bareOpens));
    std::vector<double> reads;
    for (int i = 0; i < 3; ++i)
        reads.push_back(timed([&] { (void)db.listedDocuments(); }));
    row("library: of which the rows read", count, median(reads), "SELECT titles into a QListView", median(bareOpens));
    const double slowestKey = *std::max_element(firstKeys.begin(), firstKeys.end());
    row("library: first keys after open, worst", count, slowestKey, "SELECT titles into a QListView", median(bareOpens));
    row("library: their results, from the last key", count, median(firstResults), "SELECT titles into a QListView",
        median(bareOpens));
    row("library: longest turn after open", count, median(turns), "SELECT titles into a QListView", median(bareOpens));
    std::printf("%-30s %7d  %10.1f MB   heap %+.1f MB; an empty library %+.1f MB, heap %+.1f MB (goal: +200 MB at "
                "50,000)\n",
                "library: memory of the open", count, residentOpen - residentBefore, heapOpen - heapBefore,
                emptyLibraryHeld.resident, emptyLibraryHeld.heap);
    std::printf("%-30s %7d  %10.1f MB   heap %+.1f MB\n", "library: memory once folded", count, folded.resident,
                folded.heap);

    // Search keystrokes typed into the shown field, each drawn before the next: a query whose keys
    // list few documents, and one whose last key lists many ("notes 1" finds 1, 10–19, 100–199…:
    // 1,111 of 10,000).
    auto* field = view->findChild<QLineEdit*>(u"searchField"_s);
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts << documentText(i);
    const auto typeQuery = [&](const QString& typed, bool lastOnly) {
        std::vector<double> keys;
        for (int round = 0; round < std::max(1, repeats - 1) * (lastOnly ? 3 : 1); ++round) {
            field->clear();
            settle(*view);
            if (lastOnly) {
                QTest::keyClicks(field, typed.chopped(1));
                settle(*view);
            }
            for (const QChar c : lastOnly ? typed.right(1) : typed)
                keys.push_back(timed([&] {
                    QTest::keyClicks(field, QString(c));
                    settle(*view);
                }));
        }
        std::vector<double> scans;
        qsizetype hits = 0;
        for (int i = 0; i < 5; ++i)
            scans.push_back(timed([&] {
                hits = 0;
                for (const QString& text : std::as_const(texts))
                    hits += text.contains(typed, Qt::CaseInsensitive);
            }));
        return std::tuple{median(keys), median(scans), hits};
    };
    const auto [fewKey, fewScan, fewHits] = typeQuery(u"river 4"_s, false);
    row("library: search keystroke", count, fewKey, "a bare contains loop", fewScan);
    const auto [manyKey, manyScan, manyHits] = typeQuery(u"notes 1"_s, true);
    char manyName[64];
    std::snprintf(manyName, sizeof manyName, "library: key, %lld matches", qlonglong(manyHits));
    row(manyName, count, manyKey, "a bare contains loop", manyScan);
    field->clear();
    settle(*view);

    // A save as the editor makes it (the whole row, RTF included), and the mirror it updates.
    std::vector<double> saves, mirrored, bareSaves;
    platform::sqlite::Database raw;
    raw.open(*DocumentDatabase::currentDatabasePath(), platform::sqlite::Database::OpenMode::readWrite);
    for (int i = 0; i < 9; ++i) {
        DocumentEntry edited = samples[i % samples.size()];
        edited.content += u"One more line.\n"_s;
        edited.contentRTF = rtfOf(edited.content);
        edited.updatedAt = edited.updatedAt.addSecs(1'000'000);
        QElapsedTimer timer;
        timer.start();
        db.save(edited);
        saves.push_back(ms(timer.nsecsElapsed()));
        db.appGroupWriteQueue().sync([] {});
        mirrored.push_back(ms(timer.nsecsElapsed()));
        bareSaves.push_back(timed([&] {
            auto insert = raw.prepare(DocumentDatabase::saveStatement);
            DocumentDatabase::bindEntry(insert, edited);
            insert.step();
        }));
    }
    row("library: save (main thread)", count, median(saves), "a bare INSERT OR REPLACE", median(bareSaves));
    row("library: save until mirrored", count, median(mirrored), "a bare INSERT OR REPLACE", median(bareSaves));

    view.reset();
    DocumentDatabase::install(previous);
}

// --- The Chats sheet

QList<ChatSessionSummary> chats(int count)
{
    QList<ChatSessionSummary> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append({i + 1, u"Chat %1 about the %2 and what to do next"_s.arg(i).arg(words[i % words.size()]),
                     u"The last answer of chat %1, which goes on for a while\nand has a second line"_s.arg(i), 2 + i % 30,
                     i % 9 == 0, {}, i % 13 == 0, {}, {}});
    return list;
}

void measureChats(int count)
{
    const QList<ChatSessionSummary> sessions = chats(count);
    std::vector<double> opens, changes;
    for (int i = 0; i < 3; ++i) {
        SessionHistorySheet sheet({[](qint64) {}, [] {}, [](qint64) {}});
        sheet.resize(520, 700);
        sheet.setState({}, true, std::nullopt);
        sheet.show();
        settle(sheet);
        opens.push_back(timed([&] {
            sheet.setState(sessions, false, std::nullopt);
            settle(sheet);
        }));
        QList<ChatSessionSummary> more = sessions;
        more.prepend({count + 1, u"A new chat"_s, u"Hello"_s, 2, {}, {}, {}, {}, {}});
        changes.push_back(timed([&] {
            sheet.setState(more, false, std::nullopt);
            settle(sheet);
        }));
    }
    QStringList titles;
    for (const ChatSessionSummary& session : sessions)
        titles << session.title + u'\n' + *session.lastMessage;
    std::vector<double> bare;
    for (int i = 0; i < 3; ++i) {
        QListView list;
        list.resize(520, 700);
        list.show();
        settle(list);
        bare.push_back(timed([&] {
            QStringListModel model(titles);
            list.setModel(&model);
            settle(list);
            list.setModel(nullptr);
        }));
    }
    row("chats sheet: list shown", count, median(opens), "the same texts in a QListView", median(bare));
    row("chats sheet: one chat more", count, median(changes), "the same texts in a QListView", median(bare));
}

// --- The transcript

// What the event loop does after a change: posted events, then the parts marked for drawing drawn
// (a whole frame only where the view marks one).
void settleMarked()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void measureTranscript(int count)
{
    const QStringList replies = testing::sampleReplies();
    AIAssistantTab tab;
    for (int i = 0; i < count; ++i) {
        AssistantMessage message;
        message.id = QUuid::createUuid();
        message.role = i % 2 == 0 ? AssistantMessage::Role::user : AssistantMessage::Role::assistant;
        message.content = i % 2 == 0 ? u"Question %1: what comes next?"_s.arg(i) : replies[(i / 2) % replies.size()];
        tab.messages.append(message);
    }
    tab.currentSessionId = 1;
    TranscriptView view(tab);
    view.resize(820, 640);
    view.show();
    view.scrollToTail();
    settle(view);

    std::vector<double> appends, syncs;
    for (int i = 0; i < 40; ++i) {
        AssistantMessage message;
        message.id = QUuid::createUuid();
        message.role = i % 2 == 0 ? AssistantMessage::Role::user : AssistantMessage::Role::assistant;
        message.content = i % 2 == 0 ? u"And then?"_s : replies[i % replies.size()];
        QElapsedTimer timer;
        timer.start();
        tab.messages.append(message);
        view.sync();
        syncs.push_back(ms(timer.nsecsElapsed()));
        settleMarked();
        appends.push_back(ms(timer.nsecsElapsed()));
    }
    QStringList texts;
    for (const AssistantMessage& message : std::as_const(tab.messages))
        texts << message.content;
    QStringListModel model(texts);
    QListView list;
    list.setWordWrap(true);
    list.setModel(&model);
    list.resize(820, 640);
    list.show();
    list.scrollToBottom();
    settle(list);
    std::vector<double> bare;
    for (int i = 0; i < 40; ++i)
        bare.push_back(timed([&] {
            model.insertRow(model.rowCount());
            model.setData(model.index(model.rowCount() - 1), replies[i % replies.size()]);
            list.scrollToBottom();
            settleMarked();
        }));
    row("transcript: append a message", count, median(appends), "a QListView row appended", median(bare));
    row("transcript: append, the worst", count, *std::max_element(appends.begin(), appends.end()),
        "a QListView row appended, worst", *std::max_element(bare.begin(), bare.end()));
    row("transcript: of which the sync", count, median(syncs), "a QListView row appended", median(bare));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    qputenv(platform::Folders::dataRootVariable, root.path().toLocal8Bit());
    QApplication app(argc, argv);

    // An argument picks one part: library, chats or transcript (1,000, 2,000 and 10,000 messages); numbers after "library" pick its sizes.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    std::vector<int> librarySizes;
    for (int i = 2; i < argc; ++i)
        if (const int size = QString::fromLocal8Bit(argv[i]).toInt(); size > 0)
            librarySizes.push_back(size);
    if (librarySizes.empty())
        librarySizes = {1'000, 10'000, 50'000};
    const auto runs = [&only](const char* part) { return only.isEmpty() || only == QLatin1StringView(part); };
    std::printf("%-30s %7s  %13s   %-34s %13s\n", "", "size", "figure", "baseline", "");
    if (runs("library"))
        measureEmptyLibrary();
    if (runs("library"))
        for (const int count : librarySizes)
            measureLibrary(count, count >= 50'000 ? 1 : 3); // the largest is measured once: seeding it takes a while
    if (runs("chats"))
        for (const int count : {100, 1'000, 10'000})
            measureChats(count);
    if (runs("transcript"))
        for (const int count : {1'000, 2'000, 10'000})
            measureTranscript(count);
    std::printf("goals: every curve linear or better; the 50,000-document library open under 500 ms holding at most "
                "+200 MB, no turn over 30 ms after an open and a search keystroke under 30 ms at any moment; the Chats sheet with 10,000 chats under 100 ms; an append under 5 ms at 10,000 "
                "messages\n");
    return 0;
}
