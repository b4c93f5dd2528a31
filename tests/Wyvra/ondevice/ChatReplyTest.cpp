/*
 * Checks the on-device chat with a scripted model: how the history is cut and turned into
 * messages, where a reply ends, which sentence a failure gives and what is recorded. The history
 * tests call the service's functions directly, while the others send turns through chatOnDevice
 * and compare the outcome, the chunks handed out and the status. The model must be downloaded and
 * loaded before a scripted reply can be read, so loadModel comes first there. A finished reply
 * enters the history and the day's run count; failed and stopped ones leave both alone.
 */
#include "tests/Wyvra/ondevice/ScriptedModel.h"

#include "Wyvra/appgroup/SharedFilesHistory.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

using Turn = LLMService::ChatTurn;
using Outcome = LLMService::OnDeviceChatOutcome;

QString repeated(QChar c, qsizetype n) { return QString(n, c); }

TEST(ChatHistory, KeepsTheNewestTurnsWithinTheirLimits)
{
    struct Row {
        const char* name;
        QList<qsizetype> lengths; // oldest first
        QList<qsizetype> kept;    // the lengths that stay, oldest first
    };
    // The walk goes from the newest turn back, cuts each to 1200 characters and ends at the first
    // that would pass 4000 in all. In the fourth row 500 + 1200 + 1200 = 2900 fits and another
    // 1200 would make 4100, so the walk ends there; the turn of 10 is lost too, although it would
    // have fitted.
    const Row rows[] = {
        {"each turn cut to its last 1200", {3000, 2000}, {1200, 1200}},
        {"4000 in all", {1000, 1000, 1000, 1000, 1000}, {1000, 1000, 1000, 1000}},
        {"the newest always stays", {5000}, {1200}},
        {"an older turn that no longer fits ends the walk", {10, 1200, 1200, 1200, 500}, {1200, 1200, 500}},
        {"nothing", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QList<Turn> turns;
        // Roles alternate, starting with the user. The index digit counts towards the length, so a
        // turn of 10 is one digit and nine x.
        for (qsizetype i = 0; i < row.lengths.size(); ++i)
            turns.append({i % 2 == 0, QString::number(i) + repeated(u'x', row.lengths[i] - 1)});
        const QList<Turn> kept = LLMService::clipChatHistory(turns);
        QList<qsizetype> lengths;
        for (const Turn& turn : kept)
            lengths << turn.text.size();
        EXPECT_EQ(lengths, row.kept);
        // What is cut is the start of a turn: its end stays.
        for (qsizetype i = 0; i < kept.size(); ++i)
            EXPECT_TRUE(turns[turns.size() - kept.size() + i].text.endsWith(kept[i].text));
    }
}

TEST(ChatHistory, MessagesOpenWithTheUserAndCarryTheSystemTextOnce)
{
    const QString system = LLMService::chatSystemPrompt();
    // The assistant's greeting is dropped because the messages must open with the user, and the
    // two user turns in a row are joined by a blank line. The system text has no message of its
    // own; it leads the first user message.
    auto messages = LLMService::chatMessages({{false, u"Hi, I am Wyvra"_s}, {true, u"one"_s}, {true, u"two"_s}, {false, u"Sure"_s}},
                                             std::nullopt);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].role, u"user"_s);
    EXPECT_EQ(messages[0].text, system + u"\n\none\n\ntwo"_s);
    EXPECT_EQ(messages[1].role, u"assistant"_s);
    EXPECT_EQ(messages[1].text, u"Sure"_s);

    // Extra context goes between the system text and the first turn. Neighbouring assistant turns
    // are joined in the same way as the user's.
    messages = LLMService::chatMessages({{true, u"a"_s}, {false, u"b"_s}, {false, u"c"_s}, {true, u"d"_s}}, u"Notes: x"_s);
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0].text, system + u"\n\nNotes: x\n\na"_s);
    EXPECT_EQ(messages[1].text, u"b\n\nc"_s);
    EXPECT_EQ(messages[2].text, u"d"_s);

    // Only the assistant spoke: one user message with its last turn.
    messages = LLMService::chatMessages({{false, u"first"_s}, {false, u"last"_s}}, std::nullopt);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].role, u"user"_s);
    EXPECT_EQ(messages[0].text, system + u"\n\nlast"_s);
    // Even without turns there is one message, so taking the first element is valid.
    EXPECT_EQ(LLMService::chatMessages({}, std::nullopt)[0].text, system + u"\n\n"_s);
    EXPECT_TRUE(system.endsWith(u"When the answer is complete, stop."_s));
}

class ChatReply : public ScriptedModelFixture {
protected:
    // Awaits one reply. The callback is passed even when no list is given and then drops the
    // chunks; since the call returns after the task has ended, the caller's list outlives the
    // callback.
    Outcome chat(QList<Turn> turns, QStringList* chunks = nullptr, platform::UrlCancelToken cancel = {})
    {
        return await(service->chatOnDevice(std::move(turns), std::nullopt, [chunks](const QString& chunk) {
            if (chunks)
                *chunks << chunk;
        }, cancel));
    }
    // Looks the sentence up in the context LLMService; without a translation there the source text
    // comes back unchanged.
    static QString tr(const char* text) { return QCoreApplication::translate("LLMService", text); }
};

TEST_F(ChatReply, StreamsTheReplyAndRecordsIt)
{
    loadModel();
    model.reply({u"  Hello"_s, u" there"_s, u"!\n"_s});
    QStringList chunks;
    const Outcome outcome = chat({{true, u"hi"_s}, {false, u"Hello!"_s}, {true, u"again"_s}}, &chunks);
    // The returned text is trimmed at both ends, while the chunks reach the caller with their
    // spaces and line break as written.
    EXPECT_EQ(outcome, (Outcome{u"Hello there!"_s, false}));
    EXPECT_EQ(chunks, (QStringList{u"  Hello"_s, u" there"_s, u"!\n"_s}));
    EXPECT_EQ(service->status(), u"Done"_s);
    EXPECT_FALSE(service->isRunning());
    // The three turns alternate and open with the user, so none is dropped or joined.
    EXPECT_EQ(model.prompts().last().size(), 3);

    const auto history = WyvraDataService::loadHistory();
    ASSERT_EQ(history.size(), 1);
    // The recorded input is the last user turn, not the whole conversation.
    EXPECT_EQ(history[0].input, u"again"_s);
    EXPECT_EQ(history[0].output, u"Hello there!"_s);
    EXPECT_EQ(history[0].intent, u"assistant"_s);
    EXPECT_EQ(llmRunsToday(), 1);
}

TEST_F(ChatReply, StopsWhereTheModelStartsTheNextTurn)
{
    loadModel();
    struct Row {
        const char* name;
        QStringList pieces;
        QString reply;
        QStringList chunks; // what the caller was handed
    };
    // The reply ends before the first marker found in the text gathered so far, not in the single
    // chunk. "Fine\nHu" is handed out before "man:" completes the marker, so the caller has seen
    // more than the final reply "Fine". Where two markers occur, the one further left wins.
    const Row rows[] = {
        {"a marker in a later chunk", {u"Sure!"_s, u"\nUser: and you?"_s, u"never read"_s}, u"Sure!"_s, {u"Sure!"_s}},
        {"the piece before a marker", {u"Yes"_s, u" indeed<|im_end|>junk"_s}, u"Yes indeed"_s, {u"Yes"_s, u" indeed"_s}},
        {"a marker split over chunks", {u"Fine\nHu"_s, u"man: hi"_s}, u"Fine"_s, {u"Fine\nHu"_s}},
        {"the earliest of two", {u"a<|end|>b\nAssistant:"_s}, u"a"_s, {u"a"_s}},
        {"case matters", {u"ok\nUSER: x"_s}, u"ok\nUSER: x"_s, {u"ok\nUSER: x"_s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model.reply(row.pieces);
        QStringList chunks;
        EXPECT_EQ(chat({{true, u"hi"_s}}, &chunks), (Outcome{row.reply, false}));
        // A chunk containing a marker is handed on up to it, as " indeed" shows; one that begins
        // with the marker is not handed on at all.
        EXPECT_EQ(chunks, row.chunks);
        // The cut text is shown whole at once.
        if (row.reply != row.pieces.join(QString())) {
            EXPECT_EQ(service->output(), row.reply);
        }
    }
}

// The order of the steps matters: the first check needs a service without a downloaded model, and
// the later ones build on the memory figure and the service left by the step before.
TEST_F(ChatReply, EachFailureGivesItsSentence)
{
    // Not downloaded.
    EXPECT_EQ(chat({{true, u"hi"_s}}), (Outcome{tr("On-device model not downloaded. Go to Settings → AI Models to download it first."), true}));

    loadModel();
    // An empty reply, and a run that cannot start.
    model.reply({u" \n "_s});
    // The reply is only white space, so trimming leaves nothing, and that counts as a failure.
    EXPECT_EQ(chat({{true, u"hi"_s}}),
              (Outcome{tr("I couldn't generate a reply just now. Please try again, or rephrase your message."), true}));
    model.reply({QString::fromLatin1(ScriptedModel::failToStart)});
    EXPECT_EQ(chat({{true, u"hi"_s}}), (Outcome{tr("Wyvra AI couldn't finish that just now. Please try again — or switch "
                                                    "to Wyvra AI if it keeps happening."),
                                                true}));
    EXPECT_EQ(service->status(), u"Error: the model couldn't complete your request. Please try again."_s);
    EXPECT_FALSE(service->isRunning());

    // Too little memory left to generate.
    memory->available = 100 << 20;
    // The model is already loaded, so 100 MiB is refused by the check before generating, not by
    // the load.
    EXPECT_EQ(chat({{true, u"hi"_s}}), (Outcome{tr("On-device AI needs more free memory than your phone has right now. "
                                                    "Close a few background apps and try again — or use Wyvra AI for "
                                                    "this request."),
                                                true}));
    EXPECT_EQ(service->status(), u"Low memory"_s);

    // A load refused for memory, and a load that fails.
    service = makeService();
    // The new service has no model loaded and memory is still at 100 MiB, so now the load is
    // refused, with a differently worded sentence.
    EXPECT_EQ(chat({{true, u"hi"_s}}), (Outcome{tr("On-device AI needs more memory than your phone has free right now. "
                                                    "Close a few background apps and try again — or use Wyvra AI for "
                                                    "this request."),
                                                true}));
    // Enough memory again, so that the attempt gets as far as the loader, which throws.
    memory->available = 8 * qint64(GiB);
    service = makeService([](const QString&, const llm::ModelConfiguration&) -> std::shared_ptr<llm::ModelContainer> {
        throw std::runtime_error("unreadable weights");
    });
    EXPECT_EQ(chat({{true, u"hi"_s}}),
              (Outcome{tr("Couldn't load the on-device model. Try re-downloading it in Settings → AI Models."), true}));

    EXPECT_TRUE(WyvraDataService::loadHistory().isEmpty());
    EXPECT_EQ(llmRunsToday(), 0);
}

// A chat loads a downloaded model by itself, so callers need not load it after a restart.
TEST_F(ChatReply, LoadsTheChosenModelWhenNeeded)
{
    loadModel();
    service = makeService(); // a new run of the program: downloaded, not loaded
    ASSERT_FALSE(service->isModelLoaded());
    model.reply({u"Hi!"_s});
    EXPECT_EQ(chat({{true, u"hi"_s}}), (Outcome{u"Hi!"_s, false}));
    EXPECT_TRUE(service->isModelLoaded());
}

TEST_F(ChatReply, AStoppedReplyKeepsItsTextAndIsNotRecorded)
{
    loadModel();
    platform::UrlCancelToken stopped;
    stopped.cancel();
    // A token cancelled beforehand gives empty text but no failure, and the model is never
    // started.
    EXPECT_EQ(chat({{true, u"hi"_s}}, nullptr, stopped), (Outcome{QString(), false}));
    EXPECT_EQ(model.runs(), 0);

    // Stopped once the first piece is shown.
    platform::UrlCancelToken stop;
    // Far more pieces than are needed, so the model still has text to write when the stop arrives.
    QStringList many;
    for (int i = 0; i < 2000; ++i)
        many << u"word "_s;
    model.reply(many);
    // The callback cancels its own copy of the token; copies share their state, so this stops the
    // run holding the other one.
    const Outcome outcome = await(service->chatOnDevice({{true, u"hi"_s}}, std::nullopt, [stop](const QString&) { stop.cancel(); }, stop));
    EXPECT_FALSE(outcome.failed);
    // The piece already shown is kept and trimmed from "word " to "word"; nothing after it is
    // added.
    EXPECT_EQ(outcome.text, u"word"_s);
    EXPECT_TRUE(WyvraDataService::loadHistory().isEmpty());
    EXPECT_EQ(llmRunsToday(), 0);
}

} // namespace
} // namespace wyvra::testing
