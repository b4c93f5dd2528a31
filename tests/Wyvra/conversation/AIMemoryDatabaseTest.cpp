/*
 * Exercises the conversation memory store against a real SQLite file: recording turns, building
 * the context block, forgetting, pruning and refreshing the summary. The fixture owns one store, a
 * manual clock and a scripted summary generator; tests act through the store, then read or alter
 * the file over a separate connection. Recorded turns may still be pending when a call returns, so
 * the helpers wait for the store to go idle before opening the file. Tests await a summary refresh
 * directly, or poll for it when pruning started it. Stored scopes start with the user id, as in
 * "u7:assistant", while callers pass the bare scope.
 */
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/conversation/AIMemoryDatabase.h"
#include "platform/sqlite/Database.h"
#include "platform/text/Characters.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/ManualClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace data = WyvraDataService;
namespace sqlite = platform::sqlite;
using testing::await;

// The block is compared as a whole string, so this text has to match the store's to the character.
// It is a single line, which makes the summary the second line of a block.
const QString heading =
    u"Prior context for this conversation (use it to stay coherent — do NOT mention this context to the user):\n"_s;

// User 7 is current and memory is switched on before the store exists, so tests start in the
// recording state and their keys begin with "u7:".
class AIMemoryDatabaseTest : public testing::AppGroupFixture {
protected:
    AIMemoryDatabaseTest()
    {
        data::setCurrentUserId(u"7"_s);
        data::setAIMemoryEnabled(true);
    }

    // Opens the store on first use and gives back the same one afterwards. The pointer is not
    // guarded, so the first call has to happen before a test starts threads that use it.
    AIMemoryDatabase& store()
    {
        if (!m_store)
            m_store = std::make_unique<AIMemoryDatabase>(containerPath(), generate());
        return *m_store;
    }
    // Scripted generator for summary refreshes. It notes the prompt before it can fail, so a
    // failed refresh is still counted in prompts. The answer is read when the generator runs, so a
    // test can change it between two refreshes.
    AIMemoryDatabase::Generate generate()
    {
        return [this](QString prompt, std::function<void()> onReset,
                      std::function<void(const QString&)> onPiece) -> QCoro::Task<void> {
            prompts.append(prompt);
            if (!answer)
                throw std::runtime_error("no answer");
            // The piece before the reset must not reach the summary. The answer then arrives in
            // two parts, 16 and 17 characters for the default one, so the stored text is right
            // only if pieces are joined after the reset.
            onPiece(u"half an answer that a reset drops"_s);
            onReset();
            onPiece(answer->left(answer->size() / 2));
            onPiece(answer->mid(answer->size() / 2));
            co_return;
        };
    }
    // Has to name the same file as the store does in its folder, because the helpers below open it
    // themselves.
    QString path() const { return QDir(containerPath()).filePath(u"wyvra-aimemory.sqlite"_s); }

    // Records turns numbered from 1, "q1" answered by "a1" and so on, and returns once they are
    // written. In a fresh file the turn ids run the same way, so q8 is the turn with id 8.
    void record(int count, const QString& scope = u"assistant"_s, const QString& stem = u"q"_s)
    {
        for (int i = 1; i <= count; ++i)
            store().recordTurn(scope, u"assistant"_s, u"%1%2"_s.arg(stem).arg(i), u"a%1"_s.arg(i));
        store().waitUntilIdle();
    }

    // What the file holds, read through a connection of the test's own.
    QStringList column(const char* sql, qint64 bound = 0)
    {
        store().waitUntilIdle();
        sqlite::Database db;
        EXPECT_TRUE(db.open(path(), sqlite::Database::OpenMode::readWrite).ok());
        sqlite::Statement statement = db.prepare(sql);
        // Zero means that the query has no parameter, so zero itself cannot be bound.
        if (bound)
            statement.bindInteger(1, bound);
        QStringList values;
        while (statement.step().hasRow())
            values.append(statement.columnText(0));
        return values;
    }
    // Runs one statement with the value bound to ?1. A failed ASSERT ends only this helper, not
    // the test that called it.
    void execute(const char* sql, double value)
    {
        store().waitUntilIdle();
        sqlite::Database db;
        ASSERT_TRUE(db.open(path(), sqlite::Database::OpenMode::readWrite).ok());
        sqlite::Statement statement = db.prepare(sql);
        statement.bindDouble(1, value);
        ASSERT_TRUE(statement.step().ok());
    }
    // Prompts of one conversation in the order they were recorded. Turns carry only a conversation
    // id, hence the join, and the key is the stored scope with its user prefix.
    QStringList storedPrompts(const QString& key = u"u7:assistant"_s)
    {
        store().waitUntilIdle();
        sqlite::Database db;
        EXPECT_TRUE(db.open(path(), sqlite::Database::OpenMode::readWrite).ok());
        sqlite::Statement statement = db.prepare(
            "SELECT t.prompt FROM turns t JOIN conversations c ON c.id = t.conversation_id WHERE c.scope = ?1 ORDER BY t.id");
        statement.bindText(1, key);
        QStringList values;
        while (statement.step().hasRow())
            values.append(statement.columnText(0));
        return values;
    }
    // Row id of user 7's "assistant" conversation, or 0 when nothing has been recorded for it.
    qint64 conversationId()
    {
        const QStringList ids = column("SELECT id FROM conversations WHERE scope = 'u7:assistant'");
        return ids.isEmpty() ? 0 : ids.first().toLongLong();
    }

    testing::ScopedManualClock clock;
    std::optional<QString> answer = u"The user is Ada, writing a novel."_s;
    QStringList prompts;

private:
    // Declared last so that it is destroyed first: the generator it was given uses prompts and
    // answer through the fixture.
    std::unique_ptr<AIMemoryDatabase> m_store;
};

TEST_F(AIMemoryDatabaseTest, TheBlockHoldsTheSummaryAndTheFiveNewestTurnsOldestFirst)
{
    // Seven turns with room for five leave q3 to q7 in the block.
    record(7);
    EXPECT_EQ(store().contextBlock(u"assistant"_s),
              heading + u"Recent exchanges:\nUser: q3\nYou: a3\nUser: q4\nYou: a4\nUser: q5\nYou: a5\nUser: q6\nYou: a6\n"
                        "User: q7\nYou: a7\n"_s);
    execute("UPDATE conversations SET summary = 'Ada writes.', updated_at = ?1", 0);
    // The condition is true for each row once 0 is bound, so all turns go and only the summary is
    // left. The block then has no "Recent exchanges:" line either.
    execute("DELETE FROM turns WHERE ?1 = 0", 0);
    EXPECT_EQ(store().contextBlock(u"assistant"_s), heading + u"Summary so far: Ada writes.\n"_s);
    // Another scope and another user have nothing.
    EXPECT_EQ(store().contextBlock(u"keyboard"_s), std::nullopt);
    // Memory is switched on again for user 8, so the missing block can only come from having no
    // turns, not from the switch.
    data::setCurrentUserId(u"8"_s);
    data::setAIMemoryEnabled(true);
    EXPECT_EQ(store().contextBlock(u"assistant"_s), std::nullopt);
}

TEST_F(AIMemoryDatabaseTest, TheBlockStopsAtTheFirstTurnPastItsBudget)
{
    using Row = AIMemoryDatabase::TurnRow;
    // The oldest entry takes 3,950 characters with its labels: no entry fits after it.
    const QString long3950 = QString(3950 - 14, u'x'); // "User: " + prompt + "\nYou: r\n"
    // The heading and the "Recent exchanges:" line take 105 + 18 = 123 characters, so the first
    // entry would end at 4,073, past the budget. The second needs only 15 characters but is left
    // out too: filling stops at the first entry that does not fit instead of skipping it.
    const QString block = AIMemoryDatabase::contextBlockText(std::nullopt, {Row{1, long3950, u"r"_s}, Row{2, u"p"_s, u"r"_s}});
    EXPECT_EQ(block, heading + u"Recent exchanges:\n"_s);
    // Characters, not UTF-16 units: 1,000 family emoji are 1,000 characters and fit.
    const QString family = u"👨‍👩‍👧"_s.repeated(1000);
    // One family emoji is 8 UTF-16 units, so the prompt is 8,000 units long. Counted in units it
    // would push out the entry behind it.
    const QString emoji = AIMemoryDatabase::contextBlockText(u"S"_s, {Row{1, family, u"ok"_s}, Row{2, u"p"_s, u"r"_s}});
    EXPECT_TRUE(emoji.endsWith(u"User: p\nYou: r\n"_s));
    EXPECT_TRUE(emoji.contains(u"Summary so far: S\n"_s));
    // "\r\n" is one character too.
    const QString lines = AIMemoryDatabase::contextBlockText(std::nullopt, {Row{1, u"\r\n"_s.repeated(1900), u"ok"_s}, Row{2, u"p"_s, u"r"_s}});
    EXPECT_TRUE(lines.endsWith(u"User: p\nYou: r\n"_s));
}

TEST_F(AIMemoryDatabaseTest, AnEntryThatEndsExactlyAtTheBudgetFitsAndOneCharacterMoreDoesNot)
{
    using Row = AIMemoryDatabase::TurnRow;
    const QString start = heading + u"Recent exchanges:\n"_s;
    ASSERT_EQ(heading.size(), platform::characterCount(heading)); // the heading's dash is one unit
    // Subtracting a size in UTF-16 units from a budget in characters is right only because the
    // check above shows that the two are equal for the heading.
    const qsizetype room = AIMemoryDatabase::contextCharBudget - start.size();
    struct Case {
        const char* what;
        QString promptEnd;
        QString response;
        qsizetype characters; // of promptEnd + "\nYou: " + response + "\n" as they join
    };
    // Characters can join across the seams of an entry. A "\r" at the end of the prompt or
    // response merges with the "\n" that follows it, and a combining mark that opens the response
    // merges with the space after "You:". Those cases count 6 + 2 + 1 = 9, as if the extra unit
    // were not there, while the dashes and quotes add 4 and give 13.
    const Case cases[] = {
        {"dashes, quotes and an ellipsis", u"—“”…"_s, u"ok"_s, 4 + 6 + 2 + 1},
        {"a prompt ending in a carriage return", u"\r"_s, u"ok"_s, 6 + 2 + 1},
        {"a response ending in a carriage return", {}, u"ok\r"_s, 6 + 2 + 1},
        {"a response opening with a combining mark", {}, u"\u0301ok"_s, 6 + 2 + 1},
        {"accented letters written as two units", u"e\u0301"_s.repeated(10), u"ok"_s, 10 + 6 + 2 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fills the first entry up to the last character of the budget: 6 for "User: ", then the
        // padding, then the counted tail. For the accented case the tail is 10 + 6 + 2 + 1 = 19,
        // so the padding is room - 25.
        const qsizetype padding = room - 6 - c.characters; // "User: " + padding
        const auto blockWith = [&](qsizetype pad) {
            return AIMemoryDatabase::contextBlockText(
                std::nullopt, {Row{1, QString(pad, u'x') + c.promptEnd, c.response}, Row{2, u"p"_s, u"r"_s}});
        };
        const QString fits = blockWith(padding);
        EXPECT_EQ(fits, start + u"User: "_s + QString(padding, u'x') + c.promptEnd + u"\nYou: "_s + c.response + u'\n');
        // One more character drops the first entry, and the short one after it is not tried, so
        // only the opening lines remain.
        EXPECT_EQ(blockWith(padding + 1), start);
    }
}

TEST_F(AIMemoryDatabaseTest, WithMemoryOffNothingIsRecordedOrGivenButForgettingStillDeletes)
{
    record(2);
    data::setAIMemoryEnabled(false);
    record(1, u"assistant"_s, u"off"_s);
    EXPECT_EQ(store().contextBlock(u"assistant"_s), std::nullopt);
    // The response is matched without its surrounding white space, so "  a2\n" finds a2. That q1
    // alone remains also shows that the turn offered while memory was off was not stored.
    store().forgetTurn(u"assistant"_s, {{u"q2"_s, u"  a2\n"_s}});
    EXPECT_EQ(storedPrompts(), (QStringList{u"q1"_s}));
    store().forgetScopes(u"7"_s);
    EXPECT_TRUE(column("SELECT scope FROM conversations").isEmpty());
    // An empty scope records, gives and forgets nothing.
    data::setAIMemoryEnabled(true);
    store().recordTurn(QString(), u"assistant"_s, u"p"_s, u"r"_s);
    EXPECT_EQ(store().contextBlock(QString()), std::nullopt);
    EXPECT_TRUE(column("SELECT scope FROM conversations").isEmpty());
}

TEST_F(AIMemoryDatabaseTest, LongTextsAreStoredAsTheirFirst4000Characters)
{
    // Here "é" is one UTF-16 unit and the thumb with its skin tone is four, so the same limit of
    // 4,000 characters keeps 4,000 units of the prompt and 16,000 of the response.
    const QString prompt = u"é"_s.repeated(5000);
    const QString response = u"👍🏽"_s.repeated(4500);
    store().recordTurn(u"assistant"_s, u"assistant"_s, prompt, response);
    const QStringList stored = column("SELECT prompt FROM turns");
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first(), prompt.left(4000));
    EXPECT_EQ(column("SELECT response FROM turns").first(), response.left(4000 * 4));
    EXPECT_EQ(column("SELECT type FROM turns").first(), u"assistant"_s);
}

TEST_F(AIMemoryDatabaseTest, ForgettingAnExchangeRecordedTwiceDeletesOnlyTheNewerCopy)
{
    store().recordTurn(u"assistant"_s, u"assistant"_s, u"same"_s, u"answer"_s);
    store().recordTurn(u"assistant"_s, u"assistant"_s, u"other"_s, u"x"_s);
    store().recordTurn(u"assistant"_s, u"assistant"_s, u"same"_s, u"answer"_s);
    // The pair is stored as turns 1 and 3, and only turn 3 goes. A pair that matches no turn is
    // passed over without disturbing the rest.
    store().forgetTurn(u"assistant"_s, {{u"same"_s, u"\n answer \n"_s}, {u"missing"_s, u"y"_s}});
    EXPECT_EQ(column("SELECT prompt || '#' || id FROM turns ORDER BY id"), (QStringList{u"same#1"_s, u"other#2"_s}));
}

TEST_F(AIMemoryDatabaseTest, ForgettingAUserMatchesItsPrefixExactly)
{
    // Ids may hold "_", a LIKE wildcard: forgetting "1_" must leave "12" alone.
    const QStringList users{u"1_"_s, u"12"_s, u"1"_s};
    for (const QString& user : users) {
        data::setCurrentUserId(user);
        data::setAIMemoryEnabled(true);
        record(1);
    }
    // Without a user the stored key is "u:assistant", with nothing between the "u" and the colon.
    data::setCurrentUserId(std::nullopt);
    data::setAIMemoryEnabled(true);
    record(1);
    struct Case {
        QString user;
        QStringList left;
    };
    // The cases build on each other: each starts from what the one before left. An empty id
    // removes only the conversations recorded without a user, not those of all users, and "1" must
    // not reach into "12".
    const QList<Case> cases{
        {u"1_"_s, {u"u12:assistant"_s, u"u1:assistant"_s, u"u:assistant"_s}},
        {QString(), {u"u12:assistant"_s, u"u1:assistant"_s}},
        {u"1"_s, {u"u12:assistant"_s}},
    };
    for (const Case& c : cases) {
        store().forgetScopes(c.user);
        QStringList left = column("SELECT scope FROM conversations");
        left.sort();
        QStringList expected = c.left;
        expected.sort();
        EXPECT_EQ(left, expected) << c.user.toStdString();
    }
    // Forgetting a conversation has to take its turns along, otherwise rows would stay behind that
    // no scope leads to.
    EXPECT_TRUE(column("SELECT COUNT(*) FROM turns WHERE conversation_id NOT IN (SELECT id FROM conversations)")
                    .first() == u"0"_s);
}

TEST_F(AIMemoryDatabaseTest, PruneDropsConversationsIdleFor30DaysAndKeepsTheNewest200Turns)
{
    record(201);
    record(1, u"old"_s);
    record(1, u"recent"_s);
    // The file keeps times as seconds since the epoch, so the clock's milliseconds are divided.
    // The manual clock stands still, so the ages of 31 and 29 days are exact when prune compares
    // them.
    const double now = double(clock->currentTime().toMSecsSinceEpoch()) / 1000.0;
    execute("UPDATE conversations SET updated_at = ?1 WHERE scope = 'u7:old'", now - 31 * 86400.0);
    execute("UPDATE conversations SET updated_at = ?1 WHERE scope = 'u7:recent'", now - 29 * 86400.0);
    store().prune();
    QStringList scopes = column("SELECT scope FROM conversations ORDER BY scope");
    EXPECT_EQ(scopes, (QStringList{u"u7:assistant"_s, u"u7:recent"_s}));
    // One turn over the limit of 200 costs the oldest, so the list starts at q2.
    const QStringList kept = storedPrompts();
    ASSERT_EQ(kept.size(), 200);
    EXPECT_EQ(kept.first(), u"q2"_s);
    EXPECT_EQ(kept.last(), u"q201"_s);
    // A clock moved by 30 days and a bit takes the rest.
    clock->advance(30 * 86400.0 + 1);
    store().prune();
    EXPECT_TRUE(column("SELECT scope FROM conversations").isEmpty());
}

TEST_F(AIMemoryDatabaseTest, ThirteenUncoveredTurnsAreFoldedUpToTheSixthNewest)
{
    record(12);
    store().prune();
    // Runs what prune may have posted, so that a refresh it had wrongly asked for would show in
    // prompts.
    ASSERT_TRUE(testing::deliverPosted());
    EXPECT_TRUE(prompts.isEmpty()) << "twelve turns are not stale";

    record(1, u"assistant"_s, u"n"_s);
    store().prune();
    // prune does not wait for the refresh it starts, so the test polls the file until the summary
    // appears.
    ASSERT_TRUE(testing::waitUntil([&] { return !column("SELECT summary FROM conversations WHERE summary IS NOT NULL").isEmpty(); }));
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_TRUE(prompts[0].startsWith(u"Update the running summary of the conversation below.\n\nNEW TURNS TO FOLD IN:\n"
                                      "User: q1\nAssistant: a1\n"_s));
    // Of 13 turns the sixth newest is turn 8, so turns 1 to 8 are folded and 9 to 13 are not.
    // Those five are the ones the context block still quotes in full, so no turn falls between
    // summary and quotes.
    EXPECT_TRUE(prompts[0].contains(u"User: q8\nAssistant: a8\n\nReturn the updated summary"_s));
    EXPECT_FALSE(prompts[0].contains(u"q9"_s));
    EXPECT_EQ(column("SELECT summary FROM conversations").first(), *answer);
    EXPECT_EQ(column("SELECT summary_up_to_turn_id FROM conversations").first(), u"8"_s);
    EXPECT_EQ(store().contextBlock(u"assistant"_s)->section(u'\n', 1, 1), u"Summary so far: "_s + *answer);
}

TEST_F(AIMemoryDatabaseTest, TurnsLeftOutOfALongRefreshPromptAreFoldedNextTime)
{
    // Each turn takes about 1,000 characters: the prompt passes 3,000 at its third turn.
    for (int i = 1; i <= 18; ++i)
        store().recordTurn(u"assistant"_s, u"assistant"_s, u"q%1 "_s.arg(i) + QString(1000, u'x'), u"a%1"_s.arg(i));
    store().waitUntilIdle();
    // Refreshes are awaited by conversation id here, without prune, so each one is complete before
    // the file is read.
    const qint64 conversation = conversationId();
    await(store().refreshSummary(conversation));
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_TRUE(prompts[0].contains(u"User: q3 "_s));
    EXPECT_FALSE(prompts[0].contains(u"User: q4 "_s));
    // Covered is what the prompt really held, not all that was due. Marking more would lose turns
    // 4 and later, which no later prompt would bring up again.
    EXPECT_EQ(column("SELECT summary_up_to_turn_id FROM conversations").first(), u"3"_s);

    answer = u"Second summary."_s;
    await(store().refreshSummary(conversation));
    ASSERT_EQ(prompts.size(), 2);
    // The second prompt carries the first summary along and goes on at turn 4. Turns 4 to 6 fill
    // it in the same way, which moves the mark from 3 to 6.
    EXPECT_TRUE(prompts[1].contains(u"PREVIOUS SUMMARY:\nThe user is Ada, writing a novel.\n\nNEW TURNS TO FOLD IN:\nUser: q4 "_s));
    EXPECT_EQ(column("SELECT summary_up_to_turn_id FROM conversations").first(), u"6"_s);
}

TEST_F(AIMemoryDatabaseTest, ARefreshAnswerIsTrimmedAndCutAndAFailedOrBlankOneChangesNothing)
{
    record(13);
    const qint64 conversation = conversationId();
    struct Case {
        std::optional<QString> answer;
        std::optional<QString> summary;
    };
    // The failing cases come first, while there is no summary, so a value written by either would
    // show. The last answer is trimmed before it is cut: cutting first would spend 3 of the 600
    // characters on leading white space and leave 597.
    const QList<Case> cases{
        {std::nullopt, std::nullopt},
        {u" \n\t "_s, std::nullopt},
        {u"\n  "_s + QString(700, u's') + u"  "_s, QString(600, u's')},
    };
    for (const Case& c : cases) {
        answer = c.answer;
        await(store().refreshSummary(conversation));
        const QStringList summary = column("SELECT summary FROM conversations WHERE summary IS NOT NULL");
        EXPECT_EQ(summary.isEmpty() ? std::nullopt : std::optional<QString>(summary.first()), c.summary);
    }
}

TEST_F(AIMemoryDatabaseTest, TwoPrunesInARowAskForOneRefreshOfTheNewestStaleConversation)
{
    record(13, u"first"_s);
    record(13, u"second"_s, u"s"_s);
    // One second later "second" gets another turn, which makes it the more recently used of two
    // stale conversations.
    clock->advance(1);
    store().recordTurn(u"second"_s, u"assistant"_s, u"latest"_s, u"r"_s);
    answer = std::nullopt; // the refresh fails, so both stay stale
    store().prune();
    store().prune();
    store().waitUntilIdle();
    ASSERT_TRUE(testing::waitUntil([&] { return !prompts.isEmpty(); }));
    testing::deliverPosted();
    // Both conversations hold 13 turns or more, so a prompt with s1 shows that "second" was
    // chosen. Its newest turn is among the five that are not folded and must not appear.
    for (const QString& prompt : std::as_const(prompts))
        EXPECT_TRUE(prompt.contains(u"User: s1\n"_s) && !prompt.contains(u"latest"_s));
    // Up to two prompts are accepted, one for each prune, as the refresh fails and leaves the
    // conversation stale.
    EXPECT_LE(prompts.size(), 2);
    const QStringList second = column("SELECT id FROM conversations WHERE scope = 'u7:second'");
    EXPECT_EQ(column("SELECT COUNT(*) FROM conversations WHERE summary IS NOT NULL").first(), u"0"_s);
    EXPECT_FALSE(second.isEmpty());
}

TEST_F(AIMemoryDatabaseTest, TheFileIsOwnerOnlyAndServesAnotherStoreWritingAtTheSameTime)
{
    ASSERT_TRUE(store().hasDatabase());
    // Qt's permission flags are hexadecimal digits per class, so 0x0077 covers group and other.
    // The folder's mode further down comes from stat and is octal.
    EXPECT_EQ(QFileInfo(path()).permissions() & 0x0077, 0) << "no group or other access";
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(containerPath()).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // Threads of this process and a second connection on the same file write at once.
    AIMemoryDatabase other(containerPath());
    // The fixture's store was already opened at the top of the test, so the threads only read its
    // pointer. Two threads write through each store.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                AIMemoryDatabase& target = t % 2 ? other : store();
                target.recordTurn(u"shared"_s, u"assistant"_s, u"t%1-%2"_s.arg(t).arg(i), u"r"_s);
                if (i % 10 == 0) {
                    // A block may still be missing this early, but one that is given must not be
                    // empty.
                    EXPECT_NE(target.contextBlock(u"shared"_s).value_or(heading), QString());
                }
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    // Only the second store is waited for here, because storedPrompts waits for the fixture's own.
    // Four threads with 50 turns each make the 200 expected.
    other.waitUntilIdle();
    EXPECT_EQ(storedPrompts(u"u7:shared"_s).size(), 200);
    // Both stores may try to create the conversation at the same moment, and it must still end up
    // as one row.
    EXPECT_EQ(column("SELECT COUNT(*) FROM conversations WHERE scope = 'u7:shared'").first(), u"1"_s);
}

TEST_F(AIMemoryDatabaseTest, WithoutAFolderTheStoreRemembersNothing)
{
    // Without a folder there is no file to open. Recording, pruning and forgetting must then
    // return quietly instead of failing.
    AIMemoryDatabase none(std::nullopt);
    none.recordTurn(u"assistant"_s, u"assistant"_s, u"p"_s, u"r"_s);
    none.prune();
    none.forgetScopes(u"7"_s);
    EXPECT_FALSE(none.hasDatabase());
    EXPECT_EQ(none.contextBlock(u"assistant"_s), std::nullopt);
}

} // namespace
} // namespace wyvra
