/*
 * Checks which server messages may be shown to a user as they are, and which sentence replaces a
 * failed provider request. Each test runs a table of cases through one call and compares the
 * result. For error sentences the shape of the body matters first: a numeric statusCode together
 * with a path marks the backend's own error, and other bodies are judged as an outside provider's
 * by status and keywords.
 */
#include "Wyvra/cloudai/CloudErrorTexts.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

TEST(PresentableServerMessage, AcceptsOnlyTextThatReadsAsASentence)
{
    // 1 + 397 + 2 = 400, the longest accepted length. The space before the full stop matters too,
    // because text without any space is refused, as "Unavailable." shows.
    const QString longest = u"A"_s + QString(397, u'b') + u" ."_s; // 400 characters
    struct Case {
        QString text;
        bool presentable;
    };
    // Accepted texts have 8 to 400 characters, start with a letter that is not lowercase, contain
    // a space and end with a sentence mark. Braces and angle brackets rule a text out, which keeps
    // templates and markup away from the user.
    const std::vector<Case> cases = {
        {u"Please try again."_s, true},
        {u"Wait a bit!"_s, true},
        {u"Is the key right?"_s, true},
        {u"One moment…"_s, true},
        {u"Émission impossible."_s, true},
        {u"नमस्ते दुनिया।"_s, true},           // a caseless letter first, Devanagari full stop last
        {u"Short m."_s, true},                // 8 characters
        {u"Hi you."_s, false},                // 7 characters
        {longest, true},
        {longest + u'.', false},              // 401 characters
        {u"please try again."_s, false},
        {u"5 requests are left."_s, false},
        {u"\"Quoted\" is not a sentence."_s, false},
        {u"निश्चित रूप से।"_s, false},          // first character is a letter with a vowel sign: two scalars
        {u"请稍后 再试一次。"_s, false},          // the ideographic full stop is not a sentence end
        {u"Please try again"_s, false},
        {u"Unavailable."_s, false},
        {u"Field {title} is required."_s, false},
        {u"Use <b>another</b> title."_s, false},
        {u"Hey 👨‍👩‍👧."_s, false},               // 6 characters, though 13 UTF-16 units
        {u""_s, false},
    };
    for (const Case& c : cases) {
        // The text itself labels a failure, as these cases carry no names.
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(CloudAIService::presentableServerMessage(c.text), c.presentable);
    }
}

// The constants hold the sentences that several cases share. They are compared in full, so a
// change of wording has to be repeated here.
const QString invalidKey = u"Your API key is invalid or expired. Update it in Settings → Cloud AI."_s;
const QString noModel = u"This model isn't available for your API key. Try a different model in Settings."_s;
const QString rateLimit = u"Token limit or rate limit reached. Wait a moment or check your provider account."_s;
const QString providerTrouble = u"The AI provider is having issues. Try again shortly."_s;
// Reached for both kinds of body: a backend 400 whose message says "must be shorter than", and a
// provider text about the maximum context length.
const QString tooLong = u"Your input is too long for this model. Try a shorter prompt."_s;
const QString rejected = u"The AI provider rejected the request. The model name may be wrong."_s;
// The last resort for an outside provider, used when neither status nor keywords fit, as with 418
// or a 404 that does not mention a model.
const QString unreachable = u"Couldn't reach the AI provider right now."_s;
// The general sentence for the backend's own errors. A backend 403 gets it even when its message
// says "authentication", a word that would point to the key in a provider's body.
const QString wyvraFailed = u"Wyvra AI couldn't complete that request. Please try again."_s;

TEST(FriendlyProviderError, ChoosesTheSentenceByBodyShapeStatusAndKeywords)
{
    struct Case {
        const char* name;
        int status;
        QString body;
        QString sentence;
    };
    // Several cases fix the order of the checks. A 500 mentioning quota is a rate limit, so
    // keywords are tried before the server-error status; likewise "authentication" is looked for
    // before a plain 403 is blamed on the model. For the backend, 401 asks for a new sign-in even
    // with a presentable message, while 429 shows such a message after trimming it.
    const std::vector<Case> cases = {
        // The backend's own error bodies.
        {"backend 429, message not a sentence", 429, uR"({"statusCode":429,"path":"/x","message":"slow down"})"_s,
         u"Too many requests right now. Wait a moment and try again."_s},
        {"backend 429, presentable message, trimmed", 429, uR"({"statusCode":429,"path":"/x","message":"  You have used today's answers. \n"})"_s,
         u"You have used today's answers."_s},
        {"backend 401 even with a presentable message", 401, uR"({"statusCode":401,"path":"/x","message":"Your session ended today."})"_s,
         u"Please sign in to Wyvra again."_s},
        {"backend 400, too long", 400, uR"({"statusCode":400,"path":"/x","message":"prompt must be shorter than 4000"})"_s, tooLong},
        {"backend 400, other", 400, uR"({"statusCode":400,"path":"/x","message":"bad"})"_s, wyvraFailed},
        {"backend 400 without message", 400, uR"({"statusCode":400,"path":"/x"})"_s, wyvraFailed},
        {"backend 403", 403, uR"({"statusCode":403,"path":"/x","message":"authentication"})"_s, wyvraFailed},
        {"backend 502 stream failure", 502, uR"({"statusCode":502,"error":"StreamError","message":"upstream","path":"/api/v1/ai/proxy/stream"})"_s, wyvraFailed},
        {"statusCode as text is a provider body", 429, uR"({"statusCode":"429","path":"/x","message":"Wait a moment please."})"_s, rateLimit},
        {"no path is a provider body", 503, uR"({"statusCode":503,"message":"Wait a moment please."})"_s, providerTrouble},
        // Outside providers' bodies, by step.
        {"401 empty", 401, u""_s, invalidKey},
        {"invalid key in capitals", 400, u"INVALID API KEY provided"_s, invalidKey},
        {"403 mentioning authentication", 403, u"authentication required"_s, invalidKey},
        {"403", 403, u"{}"_s, noModel},
        {"model not found", 400, uR"({"error":{"code":"model_not_found"}})"_s, noModel},
        {"429", 429, u""_s, rateLimit},
        {"404 naming the model", 404, u"The model gpt-9 does not exist"_s, noModel},
        {"404 without model", 404, u"Not Found"_s, unreachable},
        {"500 mentioning quota", 500, u"quota"_s, rateLimit},
        {"400 too many requests", 400, u"Too Many Requests"_s, rateLimit},
        {"503 empty", 503, u""_s, providerTrouble},
        {"context length", 413, u"maximum context length is 8192"_s, tooLong},
        {"400", 400, u"bad"_s, rejected},
        {"other", 418, u"teapot"_s, unreachable},
    };
    for (const Case& c : cases) {
        // The name is used only here, to say which case failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CloudAIService::friendlyProviderError(c.status, c.body), c.sentence);
    }
}

} // namespace
} // namespace wyvra
