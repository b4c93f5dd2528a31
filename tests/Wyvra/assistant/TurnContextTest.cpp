/*
 * Checks how context for a chat turn is found, from the words of a message to the block of text
 * that goes with it. Search terms, snippets and the ranking of notes and documents are tested on
 * literal input. The fixture tests run the whole retrieval, where the sharing and memory settings
 * decide whether the backend is asked and whether the local search may step in. Those settings and
 * the document database are shared state, so each test sets what it needs before it gathers. The
 * last test covers the provider and model labels of replies.
 */
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/TurnContext.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "tests/Wyvra/core/BackendTestFixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;

// Each entry gets a fresh id, so saved documents stay distinct. Title and content may be empty,
// which the ranking test uses.
DocumentEntry document(const QString& title, const QString& content, const QString& type = u"note"_s)
{
    DocumentEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = title;
    entry.content = content;
    entry.type = type;
    entry.createdAt = entry.updatedAt = QDateTime::currentDateTimeUtc();
    return entry;
}

TEST(TurnContextTerms, TermsSkipStopWordsShortWordsAndRepeats)
{
    EXPECT_TRUE(TurnContext::searchTerms(u"how can you help me"_s).isEmpty());
    // "Draft" goes as a stop word, not for its length, since "menus" is as long and stays. The
    // second "lisbon" is a repeat despite the different case, and the hyphen splits "café-menus"
    // in two.
    EXPECT_EQ(TurnContext::searchTerms(u"Draft the Lisbon itinerary; lisbon hotels, café-menus!"_s),
              (QStringList{u"lisbon"_s, u"itinerary"_s, u"hotels"_s, u"café"_s, u"menus"_s}));
    QStringList many;
    for (int i = 0; i < 20; ++i)
        many << u"word%1"_s.arg(i);
    // Twenty different words go in, and the list is cut at twelve.
    EXPECT_EQ(TurnContext::searchTerms(many.join(u' ')).size(), 12);
}

TEST(TurnContextTerms, SnippetsStartFortyCharactersBeforeTheTerm)
{
    const QStringList terms{u"budget"_s};
    // A short text comes back whole, without ellipses, and its line break becomes a space.
    EXPECT_EQ(TurnContext::snippet(u"the budget\nis fine"_s, terms), u"the budget is fine"_s);
    const QString far = QString(500, u'x') + u"budget"_s + QString(300, u'y');
    const QString cut = TurnContext::snippet(far, terms);
    // The term starts at 500, so the cut starts at 460: 40 + 6 + 154 makes 200 characters. The
    // ellipses come on top of these and mark text left out on both sides.
    EXPECT_EQ(cut, u"…"_s + QString(40, u'x') + u"budget"_s + QString(154, u'y') + u"…"_s);
    EXPECT_EQ(TurnContext::snippet(u"   "_s, terms), QString());
}

TEST(TurnContextTerms, TheBlockTakesTheThreeBestHitsNotesFirstOnTies)
{
    const QList<NotesService::Note> notes{{QUuid::createUuid(), u"# Lisbon trip\nflights booked"_s},
                                          {QUuid::createUuid(), u"Groceries\nlisbon only in the body"_s}};
    const QList<DocumentEntry> documents{document(u"Lisbon hotels"_s, u"itinerary"_s),
                                         document(QString(), u"lisbon itinerary draft"_s),
                                         document(u"Budget"_s, u"nothing"_s), document(u"Lisbon"_s, u""_s)};
    const std::optional<QString> block = TurnContext::notesBlock(u"lisbon itinerary"_s, notes, documents);
    ASSERT_TRUE(block);
    // "Lisbon hotels" leads with one term in its title and the other in its content. The note
    // "Lisbon trip" precedes the document "Lisbon", each with one term in the title. The untitled
    // document has both terms in its content alone and misses the top three. A note's heading
    // becomes the title without its "#", and empty content leaves nothing after the colon.
    EXPECT_EQ(*block, u"From the user's saved notes & documents (use ONLY if relevant to the request; otherwise ignore):\n"
                      "• Lisbon hotels: itinerary\n• Lisbon trip: flights booked\n• Lisbon: "_s);
    EXPECT_FALSE(TurnContext::notesBlock(u"groceries"_s, {}, {document(u"x"_s, u"groceries"_s)})) << "one point is not enough";
}

class TurnContextTest : public testing::BackendTestFixture {
protected:
    TurnContextTest()
    {
        // The user id is set before the database is reopened, because the reopening goes by the
        // current scope.
        WyvraDataService::setCurrentUserId(u"7"_s);
        signIn(u"token-7"_s);
        DocumentDatabase::shared().reopenForCurrentScope();
    }
    // The default query shares both its words with the "Lisbon itinerary" document that tests
    // save, so a local search has something to find. An empty result means that no block was
    // produced.
    std::optional<QString> gather(const QString& query = u"lisbon itinerary"_s)
    {
        return await(TurnContext::retrievedContext(query, u"earlier question"_s));
    }
};

TEST_F(TurnContextTest, NothingIsAskedWhileTheUserSharesNothing)
{
    // The route would answer, so the count of zero shows that no request was sent, not that a
    // reply was dropped.
    backend.on("POST", "/api/v1/ai/context/retrieve").reply(200, R"({"block":"profile"})");
    EXPECT_FALSE(gather());
    EXPECT_EQ(backend.requestCount(), 0);

    WyvraDataService::setShareInformation(true);
    EXPECT_EQ(gather(), u"profile"_s);
    const QJsonObject body = backend.lastRequest().json().object();
    // Sharing information without AI memory limits the request to this one kind.
    EXPECT_EQ(body.value(u"kinds"_s).toArray(), QJsonArray{u"profile_file"_s});
    EXPECT_EQ(body.value(u"priorMessage"_s).toString(), u"earlier question"_s);
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer token-7");

    backend.on("POST", "/api/v1/ai/context/retrieve").reply(500, "{}");
    backend.clearRoutes();
    backend.on("POST", "/api/v1/ai/context/retrieve").reply(500, "{}");
    // This document matches the query, so the empty result after the 500 comes from the setting
    // and not from a lack of hits.
    DocumentDatabase::shared().save(document(u"Lisbon itinerary"_s, u"day one"_s));
    EXPECT_FALSE(gather()) << "no local search without AI memory";
}

TEST_F(TurnContextTest, WithMemoryOnlyAn200BlockCountsElseTheLocalSearchAnswers)
{
    WyvraDataService::setAIMemoryEnabled(true);
    DocumentDatabase::shared().save(document(u"Lisbon itinerary"_s, u"day one: tram 28"_s));
    const QString local = u"From the user's saved notes & documents (use ONLY if relevant to the request; otherwise ignore):\n"
                          "• Lisbon itinerary: day one: tram 28"_s;
    struct Case {
        int status;
        QByteArray body;
        bool backendBlock;
    };
    // Only the first case counts as an answer. An empty block, a status of 201 and a number in
    // place of a string each lead to the local block, even though 201 is a success status.
    for (const Case& c : {Case{200, R"({"block":"From the backend"})", true}, Case{200, R"({"block":""})", false},
                          Case{201, R"({"block":"From the backend"})", false}, Case{200, R"({"block":5})", false}}) {
        backend.clearRoutes();
        backend.on("POST", "/api/v1/ai/context/retrieve").reply(c.status, c.body);
        EXPECT_EQ(gather(), c.backendBlock ? u"From the backend"_s : local) << c.status << " " << c.body.toStdString();
        // With memory on, the request leaves the key out altogether instead of listing kinds.
        EXPECT_FALSE(backend.lastRequest().json().object().contains(u"kinds"_s));
    }
}

TEST_F(TurnContextTest, ASlowRetrievalGivesUpAfterThreeSeconds)
{
    WyvraDataService::setAIMemoryEnabled(true);
    DocumentDatabase::shared().save(document(u"Lisbon itinerary"_s, u"day one"_s));
    // The reply would be usable, but it comes 1.5 seconds after the three-second limit.
    backend.on("POST", "/api/v1/ai/context/retrieve").reply(200, R"({"block":"late"})").delay(4500);
    QElapsedTimer clock;
    clock.start();
    const std::optional<QString> block = gather();
    // The bound lies below the 4.5-second delay, so passing it proves the reply was not awaited,
    // and it still leaves 1.4 seconds of slack for a slow machine.
    EXPECT_LT(clock.elapsed(), 4400) << "the turn did not wait for the late answer";
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->startsWith(u"From the user's saved notes"_s));
}

TEST_F(TurnContextTest, RepliesAreLabelledByTheirSource)
{
    using Provider = WyvraDataService::CloudAIProvider;
    EXPECT_EQ(TurnContext::replyProviderAndModel(AIConfigMode::wyvraAI), std::pair(u"wyvra"_s, u"wyvra-pool"_s));
    EXPECT_EQ(TurnContext::replyProviderAndModel(AIConfigMode::imageGen), std::pair(u"wyvra"_s, u"image"_s));
    // Needs to run before a provider is set: without one, the label falls back to "byok", and the
    // model stays "default" until one is chosen for that provider.
    EXPECT_EQ(TurnContext::replyProviderAndModel(AIConfigMode::byok), std::pair(u"byok"_s, u"default"_s));
    WyvraDataService::setCloudAIProvider(Provider::openai);
    EXPECT_EQ(TurnContext::replyProviderAndModel(AIConfigMode::byok), std::pair(u"openai"_s, u"default"_s));
    WyvraDataService::setCloudModel(u"gpt-4o-mini"_s, Provider::openai);
    EXPECT_EQ(TurnContext::replyProviderAndModel(AIConfigMode::byok), std::pair(u"openai"_s, u"gpt-4o-mini"_s));
    // The provider chosen above does not affect this mode. Only the first half is compared, so the
    // model label is left open.
    EXPECT_EQ(TurnContext::replyProviderAndModel(AIConfigMode::inApp).first, u"on-device"_s);
}

} // namespace
} // namespace wyvra
