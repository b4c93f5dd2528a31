/*
 * Feeds single stream payloads to the proxy, OpenAI, Gemini and Anthropic event readers and checks
 * the event each one gives back. Nothing is sent over a network, and each call stands alone, with
 * no state carried from one payload to the next. Tables pair a payload with the expected event;
 * other tests compare two ways of reading the same content, such as the short way against the JSON
 * parser, or a streamed Gemini event against the whole-answer helpers. Payloads that are not valid
 * JSON have to come out as ignored events, not as exceptions.
 */
#include "Wyvra/cloudai/StreamEvents.h"

#include "tests/support/MalformedJson.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using CloudAIService::ProviderEvent;
using CloudAIService::ProxyEvent;
using CloudAIService::StreamEnd;

struct ProxyCase {
    const char* payload;
    ProxyEvent::Kind kind;
    // Holds whatever string the kind carries: the text piece, the error message or the finish
    // reason. It is empty for done, reset and ignored.
    QString text;
    // Set only when an error payload names a code; an error without one must leave it empty, not
    // give an empty string.
    std::optional<QString> code;
};

TEST(StreamEventsTest, ProxyEventsTakeTheFirstMeaningThatApplies)
{
    // Rows with competing members pin the order: an error, a finishReason and a true reset each
    // win over text, while "reset":false lets the text through. Empty text, a number as text, an
    // array, and an object followed by other characters are all ignored.
    const std::vector<ProxyCase> cases = {
        {"[DONE]", ProxyEvent::Kind::done, {}, {}},
        {R"({"text":"Hi \u00e9\ud83d\ude00"})", ProxyEvent::Kind::text, u"Hi é😀"_s, {}},
        {R"({"text":""})", ProxyEvent::Kind::ignored, {}, {}},
        {R"({"text":5})", ProxyEvent::Kind::ignored, {}, {}},
        {R"({"error":"Too many","code":"rate_limited","text":"x"})", ProxyEvent::Kind::error, u"Too many"_s, u"rate_limited"_s},
        {R"({"error":"Gone"})", ProxyEvent::Kind::error, u"Gone"_s, std::nullopt},
        {R"({"finishReason":"length","text":"x"})", ProxyEvent::Kind::finish, u"length"_s, {}},
        {R"({"reset":true,"text":"x"})", ProxyEvent::Kind::reset, {}, {}},
        {R"({"reset":false,"text":"x"})", ProxyEvent::Kind::text, u"x"_s, {}},
        {R"(["text"])", ProxyEvent::Kind::ignored, {}, {}},
        {R"({"text":"a"} trailing)", ProxyEvent::Kind::ignored, {}, {}},
        {"", ProxyEvent::Kind::ignored, {}, {}},
    };
    for (const ProxyCase& expected : cases) {
        SCOPED_TRACE(expected.payload);
        const ProxyEvent event = CloudAIService::proxyEvent(QByteArrayView(expected.payload));
        EXPECT_EQ(event.kind, expected.kind);
        EXPECT_EQ(event.text, expected.text);
        EXPECT_EQ(event.code, expected.code);
    }
}

// The proxy's compact text pieces are read without the JSON parser; the same piece with a space
// after the colon goes through the parser, so both must agree on every text, and whatever the short
// way cannot read exactly must still come out as the parser reads it.
TEST(StreamEventsTest, CompactTextPiecesReadAsTheParserReadsThem)
{
    // Each entry is pasted unescaped between the quotes of a JSON string. A raw literal such as \n
    // is therefore an escape for the reader to decode, while "tab\tinside" holds a real control
    // byte, which JSON forbids in a string. The lone backslash escapes the closing quote and
    // leaves the string open, and the unescaped quote ends it early. Some literals are split
    // because a following d or b would otherwise be taken as another hex digit.
    const char* const texts[] = {
        "plain words ", "caf\xc3\xa9 \xe0\xa4\xa8\xe0\xa4\xae", "\xf0\x9f\x98\x80", R"(line\nbreak)", R"(\"quoted\")",
        R"(back\\slash)", R"(a\/b\bc\fd\re\tf)", R"(ends in a backslash \\)", R"(\n)", R"(\u00e9 and \ud83d\ude00)",
        R"(lone \ud83d)", R"(bad \x escape)", R"(\)", R"(unescaped " quote)", "tab\tinside", "nul\x01", "bad \xc3\x28 utf-8",
        "cut \xe0\xa4", "over\xc0\xaf" "d", R"(a\\\"b)", "",
        // Encoded surrogates, past U+10FFFF, a five-byte lead, a lone continuation; a
        // noncharacter, which is valid, and a leading byte-order mark.
        "half \xed\xa0\x80", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\x80", "\xef\xbf\xbe",
        "\xef\xbb\xbf" "bom", R"(\n)" "\xef\xbb\xbf" "\xc3\x28",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const QByteArray compact = QByteArray(R"({"text":")") + text + R"("})";
        // The one space after the colon is the whole difference between the two payloads, so a
        // mismatch can only come from the way they are read.
        const QByteArray spaced = QByteArray(R"({"text": ")") + text + R"("})";
        const ProxyEvent fast = CloudAIService::proxyEvent(compact);
        const ProxyEvent parsed = CloudAIService::proxyEvent(spaced);
        // Only agreement is asserted, so a mistake common to both ways would pass here; the checks
        // with written-out results further down cover that.
        EXPECT_EQ(fast.kind, parsed.kind);
        EXPECT_EQ(fast.text, parsed.text);
    }
    // Texts of every length up to three blocks of sixteen bytes, each with one byte the short way
    // must not read as it stands at every place.
    for (const char* odd : {"\"", R"(\n)", "\x01", "\x7f", "\xc3\xa9", "\xc3"}) {
        // Length counts the plain letters around the odd bytes, and at says how many stand before
        // them. Lengths 0 to 40 give 861 placements for each odd sequence, including the first and
        // last position and both sides of the block edges at 16 and 32.
        for (int length = 0; length <= 40; ++length) {
            for (int at = 0; at <= length; ++at) {
                // With length 3 and at 1 the text is "a", the odd bytes, then "bb". Different
                // letters before and after make a lost or misplaced stretch show up in the
                // comparison.
                const QByteArray text = QByteArray(at, 'a') + odd + QByteArray(length - at, 'b');
                SCOPED_TRACE(text.toStdString());
                const ProxyEvent fast = CloudAIService::proxyEvent(QByteArray(R"({"text":")") + text + R"("})");
                const ProxyEvent parsed = CloudAIService::proxyEvent(QByteArray(R"({"text": ")") + text + R"("})");
                // An ASSERT ends the test at the first mismatch; one mistake could otherwise fail
                // at thousands of placements.
                ASSERT_EQ(fast.kind, parsed.kind);
                ASSERT_EQ(fast.text, parsed.text);
            }
            const QByteArray plain(length, 'p');
            // The same lengths without an odd byte, against a known result. Only the text is
            // compared, because length 0 gives an ignored event whose text is empty as well.
            EXPECT_EQ(CloudAIService::proxyEvent(QByteArray(R"({"text":")") + plain + R"("})").text, QString::fromLatin1(plain));
        }
    }
    // Escapes decoded, and the text around them kept.
    EXPECT_EQ(CloudAIService::proxyEvent(R"({"text":"a\nb\"c\\d\/e"})").text, u"a\nb\"c\\d/e"_s);
    EXPECT_EQ(CloudAIService::proxyEvent(R"({"text":"ünï\tcode"})").text, u"ünï\tcode"_s);
    // An ordinary literal, so the three bytes of U+FFFE arrive raw while \\n arrives as a JSON
    // escape. The noncharacter must survive in a text that also needs decoding.
    EXPECT_EQ(CloudAIService::proxyEvent("{\"text\":\"\xef\xbf\xbe\\n\"}").text, u"\ufffe\n"_s);
    // Not a bare text piece: read whole, so another member still wins.
    EXPECT_EQ(CloudAIService::proxyEvent(R"({"text":"x","error":"e"})").kind, ProxyEvent::Kind::error);
    // The start is a complete text piece, but the extra brace makes the payload as a whole
    // invalid, so no text may be taken from it.
    EXPECT_EQ(CloudAIService::proxyEvent(R"({"text":"x"}})").kind, ProxyEvent::Kind::ignored);
}

// One row shape serves the three provider tables. The defaults describe an event with no error, no
// block and no candidate, so rows that need none of these can leave the last members out.
struct ProviderCase {
    const char* payload;
    ProviderEvent::Kind kind;
    QString text;
    // Empty when the payload does not say that the answer ended, as with a null finish_reason.
    std::optional<StreamEnd> finish;
    const char* error = nullptr; // the error value as compact JSON
    bool blocked = false;
    bool hasCandidate = false;
};

void expectEvent(const ProviderEvent& event, const ProviderCase& expected)
{
    EXPECT_EQ(event.kind, expected.kind);
    EXPECT_EQ(event.text, expected.text);
    EXPECT_EQ(event.finish, expected.finish);
    EXPECT_EQ(event.blocked, expected.blocked);
    EXPECT_EQ(event.hasCandidate, expected.hasCandidate);
    // Without an expected error the event's value must be JSON null, so an error that slips into
    // an ordinary update fails the row too.
    if (expected.error)
        EXPECT_EQ(event.error, json::Value::parse(expected.error));
    else
        EXPECT_TRUE(event.error.is_null());
}

TEST(StreamEventsTest, OpenAICompatibleEvents)
{
    // A finish_reason of "length" means cut off and "content_filter" means declined, and text in
    // the same event is kept. A delta of the wrong type still gives an update, only without text,
    // but one choice that is not an object, the 7, makes the whole event ignored. A null error
    // counts as no error.
    const std::vector<ProviderCase> cases = {
        {"[DONE]", ProviderEvent::Kind::done, {}, {}},
        {R"({"id":"c","choices":[{"index":0,"delta":{"content":"Hel\nlo"},"finish_reason":null}]})",
         ProviderEvent::Kind::update, u"Hel\nlo"_s, std::nullopt},
        {R"({"choices":[{"delta":{},"finish_reason":"length"}]})", ProviderEvent::Kind::update, {}, StreamEnd::cutOff},
        {R"({"choices":[{"delta":{"content":"x"},"finish_reason":"content_filter"}]})", ProviderEvent::Kind::update,
         u"x"_s, StreamEnd::declined},
        {R"({"choices":[{"delta":"x"}]})", ProviderEvent::Kind::update, {}, std::nullopt},
        {R"({"choices":[]})", ProviderEvent::Kind::ignored, {}, {}},
        {R"({"choices":[{"delta":{"content":"x"}},7]})", ProviderEvent::Kind::ignored, {}, {}},
        {R"({"error":null,"choices":[{"delta":{"content":"y"}}]})", ProviderEvent::Kind::update, u"y"_s, std::nullopt},
        {R"({"error":{"message":"Bad key","code":401}})", ProviderEvent::Kind::error, {}, {}, R"({"message":"Bad key","code":401})"},
        {R"({"choices":[{"delta":{"content":"x"}}])", ProviderEvent::Kind::ignored, {}, {}},
    };
    for (const ProviderCase& expected : cases) {
        SCOPED_TRACE(expected.payload);
        expectEvent(CloudAIService::openAIEvent(QByteArrayView(expected.payload)), expected);
    }
}

TEST(StreamEventsTest, GeminiEvents)
{
    // Parts marked as thought are left out, so "plan", "a", "b" read as "ab". One part that is not
    // an object empties the text of the whole candidate, though the candidate still counts as
    // present. A blocked prompt is an update with the blocked flag, not an error, and the
    // unspecified reason does not count as a block.
    const std::vector<ProviderCase> cases = {
        {R"({"candidates":[{"content":{"parts":[{"text":"plan","thought":true},{"text":"a"},{"text":"b"}]}}]})",
         ProviderEvent::Kind::update, u"ab"_s, std::nullopt, nullptr, false, true},
        {R"({"candidates":[{"content":{"parts":[{"text":"a"}]},"finishReason":"MAX_TOKENS"}]})",
         ProviderEvent::Kind::update, u"a"_s, StreamEnd::cutOff, nullptr, false, true},
        {R"({"candidates":[{"content":{"parts":[{"text":"a"},"b"]}}]})", ProviderEvent::Kind::update, {}, std::nullopt,
         nullptr, false, true},
        {R"({"promptFeedback":{"blockReason":"SAFETY"}})", ProviderEvent::Kind::update, {}, std::nullopt, nullptr, true, false},
        {R"({"promptFeedback":{"blockReason":"BLOCK_REASON_UNSPECIFIED"},"candidates":[]})", ProviderEvent::Kind::update,
         {}, std::nullopt, nullptr, false, false},
        {R"({"error":{"code":429,"status":"RESOURCE_EXHAUSTED"}})", ProviderEvent::Kind::error, {}, {},
         R"({"code":429,"status":"RESOURCE_EXHAUSTED"})"},
        {R"("text")", ProviderEvent::Kind::ignored, {}, {}},
    };
    for (const ProviderCase& expected : cases) {
        SCOPED_TRACE(expected.payload);
        expectEvent(CloudAIService::geminiEvent(QByteArrayView(expected.payload)), expected);
    }
}

// A candidate's text and a blocked prompt read the same in a streamed event as in a whole answer.
TEST(StreamEventsTest, GeminiEventsAgreeWithTheWholeAnswerHelpers)
{
    // These include odd shapes: no text at all, a number as text, parts as an object, content as a
    // string. The expected text is not written out; the two readers only have to agree.
    const char* candidates[] = {
        R"({"content":{"parts":[{"text":"plan","thought":true},{"text":"a"},{"text":"b"}]}})",
        R"({"content":{"parts":[{"inlineData":{"mimeType":"image/png"}}]}})",
        R"({"content":{"parts":[{"text":"a","thought":false},{"text":7},{"text":"c"}]}})",
        R"({"content":{"parts":[{"text":"a"},"b"]}})",
        R"({"content":{"parts":{"text":"a"}}})",
        R"({"content":"a"})",
        R"({"finishReason":"STOP"})",
    };
    for (const char* candidate : candidates) {
        SCOPED_TRACE(candidate);
        // The reader of events needs the candidate inside its list, while geminiText takes the
        // bare candidate, so the same JSON is wrapped for one and parsed as it is for the other.
        const QByteArray event = QByteArray(R"({"candidates":[)") + candidate + "]}";
        EXPECT_EQ(CloudAIService::geminiEvent(event).text, CloudAIService::geminiText(json::Value::parse(candidate)));
    }
    const char* feedbacks[] = {
        R"({"blockReason":"SAFETY"})", R"({"blockReason":"OTHER"})", R"({"blockReason":"BLOCK_REASON_UNSPECIFIED"})",
        R"({"blockReason":""})",       R"({"blockReason":3})",       R"("SAFETY")",
    };
    for (const char* feedback : feedbacks) {
        SCOPED_TRACE(feedback);
        const QByteArray response = QByteArray(R"({"promptFeedback":)") + feedback + "}";
        // Unlike geminiText, geminiBlockReason is given the whole response, so both sides read the
        // same bytes here.
        EXPECT_EQ(CloudAIService::geminiEvent(response).blocked, CloudAIService::geminiBlockReason(json::Value::parse(response)));
    }
}

TEST(StreamEventsTest, AnthropicEvents)
{
    // A thinking delta is an update without text, so the reasoning never appears as answer text.
    // The stop reasons "max_tokens" and "refusal" map to cut off and declined. An error event
    // without an error member hands over the entire event as its error value, so the details are
    // not lost. Without the outer type even a well-formed text delta is ignored.
    const std::vector<ProviderCase> cases = {
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})",
         ProviderEvent::Kind::update, u"Hi"_s, std::nullopt},
        {R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"hm"}})",
         ProviderEvent::Kind::update, {}, std::nullopt},
        {R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})", ProviderEvent::Kind::update, {}, StreamEnd::cutOff},
        {R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})", ProviderEvent::Kind::update, {}, StreamEnd::declined},
        {R"({"type":"message_start","message":{}})", ProviderEvent::Kind::ignored, {}, {}},
        {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", ProviderEvent::Kind::error, {},
         {}, R"({"type":"overloaded_error","message":"Overloaded"})"},
        {R"({"type":"error","message":"odd"})", ProviderEvent::Kind::error, {}, {}, R"({"type":"error","message":"odd"})"},
        {R"({"delta":{"type":"text_delta","text":"Hi"}})", ProviderEvent::Kind::ignored, {}, {}},
    };
    for (const ProviderCase& expected : cases) {
        SCOPED_TRACE(expected.payload);
        expectEvent(CloudAIService::anthropicEvent(QByteArrayView(expected.payload)), expected);
    }
}

TEST(StreamEventsTest, MalformedPayloadsAreIgnored)
{
    // The same list goes through all four readers, so a payload added to it must be one that each
    // of them ignores. An exception from a reader fails the test as well.
    for (const QByteArray& payload : testing::malformedJson()) {
        SCOPED_TRACE(payload.toStdString());
        EXPECT_EQ(CloudAIService::proxyEvent(payload).kind, ProxyEvent::Kind::ignored);
        EXPECT_EQ(CloudAIService::openAIEvent(payload).kind, ProviderEvent::Kind::ignored);
        EXPECT_EQ(CloudAIService::geminiEvent(payload).kind, ProviderEvent::Kind::ignored);
        EXPECT_EQ(CloudAIService::anthropicEvent(payload).kind, ProviderEvent::Kind::ignored);
    }
}

} // namespace
} // namespace wyvra
