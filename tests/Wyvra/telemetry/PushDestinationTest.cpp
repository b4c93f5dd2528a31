/*
 * Table tests for turning a link or a push payload into the place the app should open. Each row
 * pairs an input with the destination expected, or with none, and both sides pass through
 * describe() so that they can be compared and printed as text. The first table covers links alone;
 * the second builds on it, since a payload may contain a link and falls back to other fields when
 * that link leads nowhere.
 */
#include "Wyvra/telemetry/PushDestination.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

using Kind = PushDestination::Kind;

// Joins kind, session id and token, so two destinations give the same text only if all three
// agree. The kind appears as its number in a failure message.
std::string describe(const std::optional<PushDestination>& destination)
{
    if (!destination)
        return "none";
    return std::to_string(int(destination->kind)) + ":" + std::to_string(destination->sessionId) + ":"
         + destination->token.toStdString();
}

} // namespace

TEST(PushDestination, ALinkNamesThePlaceOfItsFirstPathWord)
{
    // With a custom scheme the word after "://" is the first path word; in a web link the host is
    // checked and dropped first, so /session/T0k gives "session". That word ignores case, while
    // the token after it does not, and a query or fragment is cut off. Outer blanks are trimmed.
    // Matching differs by word: "studio-x" still leads to the studio, but "homepage", "asking" and
    // "image" lead nowhere. "share" and "session" need a token to count.
    const struct {
        QString link;
        std::optional<PushDestination> expected;
    } cases[] = {
        // Custom scheme and bare paths; the token keeps its case and its escapes.
        {u"wyvra://share/AbC"_s, PushDestination::sharedContent(u"AbC"_s)},
        {u"/share/AbC"_s, PushDestination::sharedContent(u"AbC"_s)},
        {u"WYVRA://SHARE/AbC"_s, PushDestination::sharedContent(u"AbC"_s)},
        {u"wyvra://share/a%20b"_s, PushDestination::sharedContent(u"a%20b"_s)},
        {u"wyvra://share"_s, std::nullopt},
        {u"wyvra://share/"_s, std::nullopt},
        {u"session"_s, std::nullopt},
        // Web links only on the web host (also www., any case, with a port).
        {u"https://wyvra.app/session/T0k?x=1#top"_s, PushDestination::sessionInvite(u"T0k"_s)},
        {u"https://www.wyvra.app/session/T0k"_s, PushDestination::sessionInvite(u"T0k"_s)},
        {u"https://WYVRA.APP:443/session/T0k"_s, PushDestination::sessionInvite(u"T0k"_s)},
        {u"https://example.com/session/T0k"_s, std::nullopt},
        {u"https://wyvra.app"_s, std::nullopt},
        {u"ftp://wyvra.app/docs"_s, std::nullopt},
        // What is not a scheme stays part of the path.
        {u"1wyvra://docs"_s, std::nullopt},
        {u"wyvra:docs"_s, std::nullopt},
        // The words.
        {u"  wyvra://home/more/words \n"_s, PushDestination::of(Kind::home)},
        {u"wyvra://homepage"_s, std::nullopt},
        {u"wyvra://asking"_s, std::nullopt},
        {u"wyvra://aide"_s, std::nullopt},
        {u"wyvra://new-notes"_s, std::nullopt},
        {u"wyvra://NoteBooks"_s, PushDestination::of(Kind::notebook)},
        {u"wyvra://new-note"_s, PushDestination::of(Kind::newNote)},
        {u"wyvra://chats"_s, PushDestination::of(Kind::assistant)},
        {u"wyvra://ai"_s, PushDestination::of(Kind::assistant)},
        {u"wyvra://assistant"_s, PushDestination::of(Kind::assistant)},
        {u"wyvra://ask"_s, PushDestination::of(Kind::ask)},
        {u"wyvra://images"_s, PushDestination::of(Kind::studio)},
        {u"wyvra://image-studio"_s, PushDestination::of(Kind::studio)},
        {u"wyvra://studio-x"_s, PushDestination::of(Kind::studio)},
        {u"wyvra://image"_s, std::nullopt},
        {u"wyvra://settings/cloud"_s, PushDestination::of(Kind::settings)},
        {u"wyvra://stickers"_s, PushDestination::of(Kind::stickers)},
        {u"wyvra://sketch"_s, PushDestination::of(Kind::sketches)},
        {u"wyvra://docs"_s, PushDestination::of(Kind::docs)},
        {u""_s, std::nullopt},
        {u"   "_s, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(PushDestination::fromPath(c.link)), describe(c.expected)) << c.link.toStdString();
}

TEST(PushDestination, APayloadNamesASharedSessionElseItsDeepLinkElseItsRoute)
{
    using Fields = QMap<QString, QString>;
    const QString shared = u"shared_session"_s;
    struct Case {
        Fields fields;
        std::optional<PushDestination> expected;
    };
    const Case cases[] = {
        {{{u"type"_s, shared}, {u"sessionId"_s, u" 42\n"_s}}, PushDestination::sharedSession(42)},
        {{{u"type"_s, shared}, {u"sessionId"_s, u"+7"_s}}, PushDestination::sharedSession(7)},
        {{{u"type"_s, shared}, {u"sessionId"_s, u"0"_s}, {u"route"_s, u"home"_s}}, PushDestination::of(Kind::home)},
        {{{u"type"_s, shared}, {u"sessionId"_s, u"-3"_s}, {u"deepLink"_s, u"wyvra://docs"_s}}, PushDestination::of(Kind::docs)},
        {{{u"type"_s, shared}, {u"sessionId"_s, u"4x"_s}}, std::nullopt},
        {{{u"type"_s, shared}, {u"sessionId"_s, u"99999999999999999999"_s}}, std::nullopt},
        {{{u"type"_s, shared}, {u"route"_s, u"ask"_s}}, PushDestination::of(Kind::ask)},
        {{{u"type"_s, u"Shared_Session"_s}, {u"sessionId"_s, u"5"_s}}, std::nullopt},
        {{{u"deepLink"_s, u"wyvra://image"_s}, {u"route"_s, u"stickers"_s}}, PushDestination::of(Kind::stickers)},
        {{{u"deepLink"_s, u"wyvra://share/T"_s}, {u"route"_s, u"stickers"_s}}, PushDestination::sharedContent(u"T"_s)},
        {{{u"type"_s, u"promo"_s}}, std::nullopt},
        {{}, std::nullopt},
    };
    // A failure prints only the field names, in the sorted order of QMap, so rows with the same
    // fields are told apart by the expected destination.
    for (const auto& c : cases)
        EXPECT_EQ(describe(PushDestination::fromPayload(c.fields)), describe(c.expected)) << c.fields.keys().join(u',').toStdString();
}

} // namespace wyvra::testing
