/*
 * Answers one piece of user text through the system model, the loaded local model or a cloud
 * stream. The text is first classed as writing, question, math or correction, and that intent
 * selects the prompt, generation profile, status word and history label.
 * generateWithCloudFallback() tries the routes in turn; a route that fails hands back the original
 * text marked unanswered, or no reply at all. The routes share m_isRunning, m_output and the
 * status, and since the service may be destroyed while a coroutine is suspended, they test a
 * QPointer after waiting before they touch members again.
 */
#include "Wyvra/ondevice/LLMService.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/SharedFilesHistory.h"
#include "Wyvra/ondevice/CloudAnswerRoute.h"
#include "Wyvra/ondevice/LocalAIUsageTracker.h"
#include "Wyvra/ondevice/SystemLanguageModel.h"
#include "platform/log/Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>

#include <array>
#include <memory>

namespace wyvra {

using namespace Qt::StringLiterals;

namespace {

const QString intentErrorStatus = u"Error: the model couldn't complete your request. Please try again."_s;

QString intentStatusWord(LLMService::PromptIntent intent)
{
    switch (intent) {
    case LLMService::PromptIntent::writing:
        return u"Writing…"_s;
    case LLMService::PromptIntent::question:
        return u"Thinking…"_s;
    case LLMService::PromptIntent::math:
        return u"Calculating…"_s;
    case LLMService::PromptIntent::correction:
        return u"Correcting…"_s;
    }
    return u"Thinking…"_s;
}

// A value outside the four enumerators falls back to the question profile, in step with the
// fallbacks of intentStatusWord() and intentWord().
GenerationProfile::Kind intentProfile(LLMService::PromptIntent intent)
{
    switch (intent) {
    case LLMService::PromptIntent::writing:
        return GenerationProfile::Kind::intentWriting;
    case LLMService::PromptIntent::question:
        return GenerationProfile::Kind::intentQuestion;
    case LLMService::PromptIntent::math:
        return GenerationProfile::Kind::intentMath;
    case LLMService::PromptIntent::correction:
        return GenerationProfile::Kind::intentCorrection;
    }
    return GenerationProfile::Kind::intentQuestion;
}

// A small reader of arithmetic: numbers, + - * / × ÷ ^, sqrt, brackets, "=" between expressions,
// spaces, nothing else.
class ArithmeticReader {
public:
    explicit ArithmeticReader(const QString& text) : m_text(text) {}

    // The whole text is one expression, or an equation of expressions ("12+8=20"), that applies at
    // least one operator to its operands.
    bool isExpression()
    {
        // For "12+8=20", expression() stops at "=" with one operator counted, "=" makes it two,
        // and the end test finds nothing left over. A lone "42" ends with a count of zero and is
        // refused; "12 apples" is refused because text remains. Position and count are never
        // rewound, so a reader serves for one call.
        if (!expression())
            return false;
        while (take(u"=")) {
            ++m_operators;
            if (!expression())
                return false;
        }
        skipSpaces();
        return m_at == m_text.size() && m_operators > 0;
    }

private:
    // Operands are read through the next tighter level: expression, term, power, unary, primary.
    // Nothing is computed, and a false from any level ends the whole read, so no level has to
    // restore the position.
    bool expression()
    {
        if (!term())
            return false;
        while (take(u"+") || take(u"-")) {
            ++m_operators;
            if (!term())
                return false;
        }
        return true;
    }
    bool term()
    {
        if (!power())
            return false;
        while (take(u"*") || take(u"/") || take(u"×") || take(u"÷")) {
            ++m_operators;
            if (!power())
                return false;
        }
        return true;
    }
    bool power()
    {
        if (!unary())
            return false;
        // The right side goes back through power(), so "2^3^2" groups as 2^(3^2), and an exponent
        // may carry a sign, as in "2^-1".
        if (take(u"^")) {
            ++m_operators;
            return power();
        }
        return true;
    }
    bool unary()
    {
        // A sign is not counted as an operator, so "-5" alone does not pass as arithmetic, while
        // "sqrt 16" counts one and does.
        if (take(u"-") || take(u"+"))
            return unary();
        if (take(u"sqrt")) {
            ++m_operators;
            return unary();
        }
        return primary();
    }
    bool primary()
    {
        if (take(u"(")) {
            if (!expression())
                return false;
            return take(u")");
        }
        return number();
    }
    // Digits with an optional fraction; a leading zero before more digits ("05") is a date's or a
    // code's, not a number's.
    bool number()
    {
        skipSpaces();
        const qsizetype start = m_at;
        // isDigit() also accepts digits of other scripts; the bound of 128 keeps to ASCII 0 to 9.
        while (m_at < m_text.size() && m_text[m_at].isDigit() && m_text[m_at].unicode() < 128)
            ++m_at;
        const qsizetype whole = m_at - start;
        if (whole > 1 && m_text[start] == u'0')
            return false;
        if (m_at < m_text.size() && m_text[m_at] == u'.') {
            ++m_at;
            const qsizetype fractionStart = m_at;
            while (m_at < m_text.size() && m_text[m_at].isDigit() && m_text[m_at].unicode() < 128)
                ++m_at;
            // "3." is refused for its missing fraction. ".5" passes, because the whole part may be
            // empty as long as something was read.
            if (m_at == fractionStart)
                return false;
        }
        return m_at > start;
    }
    bool take(QStringView token)
    {
        // Spaces stay skipped when the token doesn't match; the next read would skip them anyway.
        skipSpaces();
        if (!QStringView(m_text).mid(m_at).startsWith(token))
            return false;
        m_at += token.size();
        return true;
    }
    void skipSpaces()
    {
        while (m_at < m_text.size() && m_text[m_at].isSpace())
            ++m_at;
    }

    // Only a reference is held, so the string must outlive the reader; in isArithmetic() it is the
    // local copy that has been chopped.
    const QString& m_text;
    qsizetype m_at = 0;
    int m_operators = 0;
};

bool isArithmetic(QString s)
{
    // A closing "=" or "?" asks for the result.
    while (s.endsWith(u'=') || s.endsWith(u'?'))
        s.chop(1);
    return ArithmeticReader(s).isExpression();
}

} // namespace

LLMService::PromptIntent LLMService::classifyIntent(const QString& text)
{
    static const std::array writingPhrases{
        u"write"_s,   u"compose"_s,   u"draft"_s,     u"create"_s,        u"generate"_s,
        u"make"_s,    u"produce"_s,   u"give me"_s,   u"list"_s,          u"explain"_s,
        u"describe"_s, u"summarise"_s, u"summarize"_s, u"tell me about"_s, u"teach me"_s,
        u"show me how"_s, u"define"_s, u"rewrite"_s,  u"translate"_s,
    };
    static const QStringList questionWords{
        u"what"_s, u"what's"_s, u"who"_s,   u"who's"_s,  u"whom"_s,  u"whose"_s, u"when"_s,  u"where"_s,
        u"why"_s,  u"how"_s,    u"how's"_s, u"which"_s,  u"is"_s,    u"are"_s,   u"am"_s,    u"was"_s,
        u"were"_s, u"does"_s,   u"do"_s,    u"did"_s,    u"can"_s,   u"could"_s, u"will"_s,  u"would"_s,
        u"shall"_s, u"should"_s, u"may"_s,  u"might"_s,  u"has"_s,   u"have"_s,  u"had"_s,
    };
    // Lower case serves the matching only, including "sqrt" in the reader. Callers keep the text
    // as typed for prompts and history.
    const QString s = text.trimmed().toLower();
    if (s.isEmpty())
        return PromptIntent::correction;
    // The length test comes first and also bounds the reader's recursion, since a run of "(" or
    // "-" goes deeper with each character. "12+8=?" is math here, before the "?" below could make
    // it a question.
    if (s.size() <= 59 && isArithmetic(s))
        return PromptIntent::math;
    if (s.endsWith(u'?'))
        return PromptIntent::question;
    for (const QString& phrase : writingPhrases) {
        if (s.startsWith(phrase) || s.contains(u' ' + phrase + u' '))
            return PromptIntent::writing;
    }
    // Splitting at the apostrophe too lets "what's new" yield "what" as its first word. Text made
    // only of apostrophes yields no words, and then the whole string is looked up instead.
    static const QRegularExpression wordBreaks(u"[ ']"_s);
    const QStringList words = s.split(wordBreaks, Qt::SkipEmptyParts);
    const QString firstWord = words.isEmpty() ? s : words.first();
    return questionWords.contains(firstWord) ? PromptIntent::question : PromptIntent::correction;
}

// Used by the system and local models; the cloud route sends the bare text with a request type
// instead.
QString LLMService::intentPrompt(PromptIntent intent, const QString& text)
{
    switch (intent) {
    case PromptIntent::writing:
        return u"You are an expert writer. Fulfill the following request completely and in full. Do not truncate, "
               u"summarise, or cut short. Do not add any preamble, meta-commentary, or closing remarks — output only "
               u"the requested content.\n\nRequest: "_s
               + text;
    case PromptIntent::question:
        return u"You are a knowledgeable assistant. Answer the following question clearly and accurately. Be thorough "
               u"but concise. Do not add preamble.\n\nQuestion: "_s
               + text;
    case PromptIntent::math:
        return u"Solve the following. Output ONLY the numeric or algebraic answer, nothing else.\n\nProblem: "_s + text;
    case PromptIntent::correction:
        return u"You are a grammar and spelling corrector. Fix all errors in the text below. Output ONLY the corrected "
               u"text — no explanations, no labels.\n\nText: "_s
               + text;
    }
    return text;
}

QString LLMService::intentWord(PromptIntent intent)
{
    switch (intent) {
    case PromptIntent::writing:
        return u"writing"_s;
    case PromptIntent::question:
        return u"question"_s;
    case PromptIntent::math:
        return u"math"_s;
    case PromptIntent::correction:
        return u"correction"_s;
    }
    return u"question"_s;
}

QCoro::Task<LLMService::TextAnswer> LLMService::generateWithCloudFallback(QString text)
{
    QPointer<LLMService> self(this);
    // Classed once, before the first wait, so whichever route answers works from the same intent.
    const PromptIntent intent = classifyIntent(text);

    if (WyvraDataService::useSystemModelFastPath()) {
        auto asking = systemModelReply(text, intent);
        const std::optional<QString> reply = co_await std::move(asking);
        if (!self)
            co_return TextAnswer{text, false};
        // No reply means only that this route is passed over, not that the request failed.
        if (reply)
            co_return TextAnswer{*reply, true};
    }

    // A load that failed is not tried a second time for the same request.
    bool loadTried = false;
    if (WyvraDataService::preferLocalModel() && isModelDownloaded(m_selectedModel)) {
        if (!m_modelContainer) {
            loadTried = true;
            auto loading = downloadAndLoad();
            co_await std::move(loading);
            if (!self)
                co_return TextAnswer{text, false};
        }
        if (m_modelContainer) {
            auto answering = generateForIntent(text, intent);
            // Once a preferred local model is loaded, its result is final: a failure or low memory
            // is returned as it is, without asking the cloud.
            co_return co_await std::move(answering);
        }
    }

    auto asking = answerViaCloud(text, intent);
    TextAnswer answer = co_await std::move(asking);
    // The test of self must come first, because the last one reads m_selectedModel. Past this
    // point the cloud has failed and a downloaded model is there to try.
    if (!self || answer.answered || !isModelDownloaded(m_selectedModel))
        co_return answer;
    if (!m_modelContainer && !loadTried) {
        auto loading = downloadAndLoad();
        co_await std::move(loading);
        if (!self)
            co_return answer;
    }
    // Reached without a container when the load just failed or had failed before the cloud was
    // asked; the caller then gets the cloud's unanswered result.
    if (!m_modelContainer)
        co_return answer;
    auto answering = generateForIntent(text, intent);
    co_return co_await std::move(answering);
}

QCoro::Task<LLMService::TextAnswer> LLMService::generateForIntent(QString text, PromptIntent intent)
{
    // Checked before any running state is set, so this early return has nothing to undo.
    if (!hasRoomToGenerate()) {
        setStatus(u"Low memory"_s);
        co_return TextAnswer{text, false};
    }
    assign(m_isRunning, true);
    assign(m_output, QString());
    setStatus(intentStatusWord(intent));

    QPointer<LLMService> self(this);
    auto running = generate({{u"user"_s, intentPrompt(intent, text)}}, GenerationProfile::named(intentProfile(intent)));
    const GenerationResult result = co_await std::move(running);
    if (!self)
        co_return TextAnswer{text, false};
    assign(m_isRunning, false);
    // Only a failed end counts as unanswered. With any other end the trimmed text is the reply,
    // even if it is empty.
    if (result.end == GenerationResult::End::failed) {
        setStatus(intentErrorStatus);
        co_return TextAnswer{text, false};
    }
    setStatus(u"Done"_s);
    const QString reply = result.text.trimmed();
    // History gets the user's text, not the longer prompt built around it.
    WyvraDataService::appendHistory(text, reply, intentWord(intent));
    LocalAIUsageTracker::shared().record(LocalAIUsageTracker::Kind::llm);
    co_return TextAnswer{reply, true};
}

QCoro::Task<LLMService::TextAnswer> LLMService::answerViaCloud(QString text, PromptIntent intent)
{
    assign(m_isRunning, true);
    assign(m_output, QString());
    setStatus(intentStatusWord(intent));

    QPointer<LLMService> self(this);
    // Shared by both callbacks and this coroutine, so the buffer lives as long as any of them
    // holds it, even after the service is gone.
    auto answer = std::make_shared<QString>();
    // Only corrections have a request type of their own; writing, question and math all go as
    // assistant requests.
    const auto type = intent == PromptIntent::correction ? WyvraDataService::AIRequestType::sentenceCorrection
                                                         : WyvraDataService::AIRequestType::assistant;
    bool finished = false;
    try {
        auto streaming = CloudAnswerRoute::shared().streamAnswer(
            text, type,
            [self, answer](const QString& delta) {
                *answer += delta;
                // The output is the whole answer so far, not the last piece: deltas "Hel" and "lo"
                // show as "Hel", then "Hello".
                if (self)
                    self->assign(self->m_output, *answer);
            },
            [self, answer] {
                // Drops the text gathered so far, so that later deltas start afresh. Without it,
                // "Hel" followed by a restarted "Hello" would read "HelHello".
                answer->clear();
                if (self)
                    self->assign(self->m_output, QString());
            });
        finished = co_await std::move(streaming);
    } catch (const std::exception& error) {
        log::error(log::core(), u"[LLMService] cloud answer failed: %1"_s.arg(QString::fromUtf8(error.what())));
        if (self) {
            assign(m_isRunning, false);
            setStatus(intentErrorStatus);
        }
        co_return TextAnswer{text, false};
    }
    if (!self)
        co_return TextAnswer{text, false};
    assign(m_isRunning, false);
    // A stream that ends unfinished is no answer: nothing goes into the history and the caller
    // gets its own text back, though m_output still holds the part received.
    if (!finished) {
        setStatus(QCoreApplication::translate("LLMService", "The answer was cut off. Please try again."));
        co_return TextAnswer{text, false};
    }
    setStatus(u"Done"_s);
    const QString result = answer->trimmed();
    // No usage is recorded here, unlike in the two routes that run on this computer.
    WyvraDataService::appendHistory(text, result, intentWord(intent));
    co_return TextAnswer{result, true};
}

// Returns nothing when the model is unavailable, throws or replies with blanks. The status then
// stays at "Thinking…" until the next route sets its own, but m_isRunning is cleared whenever the
// service still exists.
QCoro::Task<std::optional<QString>> LLMService::systemModelReply(QString text, PromptIntent intent)
{
    SystemLanguageModel& model = SystemLanguageModel::shared();
    if (!model.isAvailable())
        co_return std::nullopt;
    assign(m_isRunning, true);
    setStatus(u"Thinking…"_s);

    QPointer<LLMService> self(this);
    QString reply;
    try {
        auto responding = model.respond(intentPrompt(intent, text));
        reply = co_await std::move(responding);
    } catch (const std::exception& error) {
        log::info(log::core(), u"[LLMService] the system model gave no reply: %1"_s.arg(QString::fromUtf8(error.what())));
        if (self)
            assign(m_isRunning, false);
        co_return std::nullopt;
    }
    if (!self)
        co_return std::nullopt;
    reply = reply.trimmed();
    // Tested after trimming, so a reply of spaces or line breaks also passes the request on to the
    // next route.
    if (reply.isEmpty()) {
        assign(m_isRunning, false);
        co_return std::nullopt;
    }
    setStatus(u"Done"_s);
    WyvraDataService::appendHistory(text, reply, intentWord(intent));
    LocalAIUsageTracker::shared().record(LocalAIUsageTracker::Kind::llm);
    assign(m_isRunning, false);
    co_return reply;
}

} // namespace wyvra
