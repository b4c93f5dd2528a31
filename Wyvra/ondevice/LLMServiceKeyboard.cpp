/*
 * Answers the requests a keyboard leaves in the app group, mostly with the model this service
 * holds. A notification or a poll timer, which runs only while a model is loaded, leads to
 * processKeyboardRequest(); the notification route may load the model first and holds a background
 * task while answering. The request is taken out of the app group, dispatched by type, and its
 * response stored and then announced. m_processingKeyboardRequest limits the service to one
 * request at a time. The work suspends while models load and generate, so a QPointer tells whether
 * the service still exists afterwards.
 */
#include "Wyvra/ondevice/LLMService.h"

#include "Wyvra/appgroup/KeyboardAIBridge.h"
#include "Wyvra/ondevice/LocalAIUsageTracker.h"
#include "platform/notify/NotifyCenter.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>

namespace wyvra {

using namespace Qt::StringLiterals;

namespace {

using WyvraDataService::AIRequestType;

// Only marked for translation here; answerKeyboardLoadFailure() looks the text up when it is
// needed, under the same "LLMService" context, which has to match.
const char* const keyboardMemoryText = QT_TRANSLATE_NOOP(
    "LLMService", "On-device AI needs more memory than your phone has free right now. Close a few background apps "
                  "and try again — or use Wyvra AI for this request.");
const char* const keyboardLoadFailedText =
    QT_TRANSLATE_NOOP("LLMService", "Couldn't load the on-device model. Try re-downloading it in Settings → AI Models.");

// Counted in UTF-16 units from the end of the text: of 200 units, the first 120 are left out of
// the prompt.
constexpr qsizetype nextWordsContext = 80;

// The age must be strictly below the limit; a request exactly that old is already stale.
bool isFresh(const WyvraDataService::AIRequest& request)
{
    return request.timestamp.msecsTo(platform::Clock::now()) < LLMService::keyboardRequestMaxAgeMs;
}

} // namespace

void LLMService::startKeyboardMonitoring()
{
    // Once, when the service is made.
    m_keyboardMonitorTimer.stop();
    m_keyboardMonitorTimer.setInterval(keyboardPollMilliseconds);
    connect(&m_keyboardMonitorTimer, &QTimer::timeout, this, [this] {
        if (!m_processingKeyboardRequest && m_modelContainer)
            processKeyboardRequest();
    });
    // The notification only says to look: the request itself is read from the app group.
    platform::NotifyCenter::shared().observe(QString::fromLatin1(WyvraDataService::aiRequestNotification), this,
                                             [this] { onKeyboardRequestSignal(); });
    modelHeldChanged();
}

// Has to be called after m_modelContainer is set or cleared. The isActive() test matters because
// starting a running QTimer begins its interval again, so repeated calls would keep putting off
// the next poll.
void LLMService::modelHeldChanged()
{
    // The poll runs whenever a model is loaded, also after a model was deleted and loaded again.
    if (m_modelContainer && !m_keyboardMonitorTimer.isActive())
        m_keyboardMonitorTimer.start();
    else if (!m_modelContainer)
        m_keyboardMonitorTimer.stop();
}

QCoro::Task<void> LLMService::onKeyboardRequestSignal()
{
    if (m_processingKeyboardRequest)
        co_return;
    // With no model loaded, each early return here comes before the acknowledgement and leaves the
    // request in the app group.
    if (!m_modelContainer) {
        if (!isModelDownloaded(m_selectedModel) || !deviceMemoryFits(m_selectedModel))
            co_return;
        if (!m_isDownloading) {
            const qint64 available = m_memory->availableBytes();
            // Only a positive reading can refuse the load; zero or less counts as unknown and the
            // load is tried. The limit is above the download size: 1 GB gives 1024 MB × 1.3 MiB,
            // about 1331 MiB free.
            if (available > 0 && double(available) < ModelCatalogue::requiredFreeBytes(m_selectedModel))
                co_return;
        }
    }
    // Sent before the load, which may take a while; the answer itself is announced separately by
    // postAIResponse().
    WyvraDataService::postAIAck();
    QPointer<LLMService> self(this);
    auto loading = ensureModelLoaded();
    co_await std::move(loading);
    if (!self)
        co_return;
    if (m_modelContainer) {
        auto answering = answerInBackground();
        co_await std::move(answering);
    } else {
        answerKeyboardLoadFailure();
    }
}

// Unlike the notification route, this one sends no acknowledgement and no error text: after a
// failed load a waiting request stays where it is.
QCoro::Task<void> LLMService::loadIfDownloaded()
{
    QPointer<LLMService> self(this);
    auto loading = ensureModelLoaded();
    co_await std::move(loading);
    if (!self || !m_modelContainer)
        co_return;
    auto answering = answerInBackground();
    co_await std::move(answering);
}

QCoro::Task<void> LLMService::answerInBackground()
{
    // One background task at a time: a second answer under way shares the one already held.
    auto& tasks = platform::BackgroundTasks::shared();
    // Stays invalid when another call already holds the task, so only the call that began it ends
    // it.
    platform::BackgroundTasks::TaskId mine = platform::BackgroundTasks::invalidTask;
    if (keyboardBgTask == platform::BackgroundTasks::invalidTask) {
        mine = tasks.begin(u"WyvraKeyboardAnswer"_s);
        keyboardBgTask = mine;
    }
    QPointer<LLMService> self(this);
    auto answering = processKeyboardRequest();
    co_await std::move(answering);
    // The id is a local copy, so the task is ended even if the service was destroyed during the
    // wait; the shared id is reset only while the service lives and still names this task.
    if (mine != platform::BackgroundTasks::invalidTask) {
        tasks.end(mine);
        if (self && keyboardBgTask == mine)
            keyboardBgTask = platform::BackgroundTasks::invalidTask;
    }
}

QCoro::Task<void> LLMService::processKeyboardRequest()
{
    if (m_processingKeyboardRequest)
        co_return;
    const std::optional<WyvraDataService::AIRequest> request = WyvraDataService::aiRequest();
    if (!request)
        co_return;
    // Removed before the age check and before the first wait, so neither the poll nor a
    // notification can pick up the same request twice. A stale one is thus dropped without a
    // response.
    WyvraDataService::clearAIRequest();
    if (!isFresh(*request))
        co_return; // too old: the keyboard has given up on it

    // Nothing suspends between the test at the top and this line, so a second call cannot slip in
    // between and take another request.
    m_processingKeyboardRequest = true;
    QPointer<LLMService> self(this);
    WyvraDataService::AIResponse response;
    switch (request->type) {
    case AIRequestType::wordPrediction: {
        auto predicting = predictNextWords(request->text);
        response.suggestions = co_await std::move(predicting);
        break;
    }
    case AIRequestType::sentenceCorrection:
    case AIRequestType::rephrase: {
        auto running = request->type == AIRequestType::rephrase ? rephraseOnDevice(request->text)
                                                                 : correctOnDevice(request->text);
        const QString result = co_await std::move(running);
        // A single result fills both fields, whereas a word prediction sets only the suggestions,
        // up to three.
        response.suggestions = {result};
        response.correctedSentence = result;
        break;
    }
    case AIRequestType::smartAssist:
    case AIRequestType::personalReply:
    case AIRequestType::assistant:
    case AIRequestType::translate: {
        // All four are answered from the text alone.
        auto answering = generateWithCloudFallback(request->text);
        const QString result = (co_await std::move(answering)).text;
        response.suggestions = {result};
        response.correctedSentence = result;
        break;
    }
    }
    // The request's text and time travel back with the answer, which ties it to that one request.
    response.context = request->text;
    response.requestTimestamp = request->timestamp;
    response.timestamp = platform::Clock::now();
    // Stored before the notification goes out; the other way round, a reader woken by it could
    // still find the previous response. Both calls are static, so the answer is delivered even if
    // the service has gone.
    WyvraDataService::setAIResponse(response);
    if (self)
        m_processingKeyboardRequest = false;
    WyvraDataService::postAIResponse();
}

void LLMService::answerKeyboardLoadFailure()
{
    if (m_processingKeyboardRequest)
        return;
    const auto request = WyvraDataService::aiRequest();
    // A request refused here is not cleared. If a model is loaded later, processKeyboardRequest()
    // takes it, and drops it if it is stale by then.
    if (!request || !isFresh(*request) || request->type == AIRequestType::wordPrediction)
        return; // a word prediction never gets an error text
    WyvraDataService::clearAIRequest();
    // The cause is recognised by the English wording of m_status, so these fragments must change
    // together with the status texts. Any other status gives the re-download advice.
    const bool memory = m_status.startsWith(u"Not enough free memory") || m_status.contains(u"needs a higher-memory device");
    WyvraDataService::AIResponse response;
    response.suggestions = {QCoreApplication::translate("LLMService", memory ? keyboardMemoryText : keyboardLoadFailedText)};
    response.context = request->text;
    response.requestTimestamp = request->timestamp;
    response.timestamp = platform::Clock::now();
    WyvraDataService::setAIResponse(response);
    WyvraDataService::postAIResponse();
}

// `message` is the full prompt and `text` the fallback: without a model, or when the reply is
// blank, the user's own text comes back unchanged and no usage is counted. The parameters are
// taken by value because the coroutine can outlive the caller's arguments.
QCoro::Task<QString> LLMService::keyboardRun(QString text, QString message, GenerationProfile::Kind kind)
{
    if (!m_modelContainer)
        co_return text;
    auto running = generate({{u"user"_s, message}}, GenerationProfile::named(kind));
    const GenerationResult result = co_await std::move(running);
    const QString reply = result.text.trimmed();
    if (reply.isEmpty())
        co_return text;
    LocalAIUsageTracker::shared().record(LocalAIUsageTracker::Kind::llm);
    co_return reply;
}

QCoro::Task<QString> LLMService::rephraseOnDevice(QString text)
{
    // The text is passed twice, once as the fallback result and once inside the prompt.
    return keyboardRun(text,
                       u"Rewrite the following text using different words but keeping the exact same meaning. Output "
                       u"ONLY the rewritten text — no explanations, no labels.\n\nText: "_s
                           + text,
                       GenerationProfile::Kind::keyboardRephrase);
}

QCoro::Task<QString> LLMService::correctOnDevice(QString text)
{
    return keyboardRun(text, u"Fix all spelling and grammar errors. Output ONLY the corrected sentence, nothing else.\nInput: "_s + text + u"\nOutput:"_s,
                       GenerationProfile::Kind::keyboardCorrection);
}

QCoro::Task<QStringList> LLMService::predictNextWords(QString text)
{
    // An empty list is still a valid answer: the caller stores and announces a response without
    // suggestions.
    if (!m_modelContainer)
        co_return QStringList();
    const QString tail = text.size() > nextWordsContext ? text.right(nextWordsContext) : text;
    const QString message = u"Complete this text naturally. Give exactly 3 different next-word options.\nText: \""_s + tail
                            + u"\"\nReply with ONLY 3 words separated by commas, nothing else. Example: going, coming, staying"_s;
    auto running = generate({{u"user"_s, message}}, GenerationProfile::named(GenerationProfile::Kind::keyboardNextWords));
    const GenerationResult result = co_await std::move(running);
    const QStringList words = parseNextWords(result.text);
    if (!words.isEmpty())
        LocalAIUsageTracker::shared().record(LocalAIUsageTracker::Kind::llm);
    co_return words;
}

// Keeps the first word of each piece, at most three, even when the model ignores the requested
// format. "1. going, coming along\nstaying" splits into "1", "going", "coming along" and
// "staying"; "1" is too short, "coming along" is cut to "coming", and the result is going, coming,
// staying.
QStringList LLMService::parseNextWords(const QString& reply)
{
    static const QRegularExpression breaks(u"[,\\n.]"_s);
    QStringList words;
    for (QString piece : reply.split(breaks)) {
        while (!piece.isEmpty() && (piece.front() == u' ' || piece.front() == u'\t'))
            piece.remove(0, 1);
        while (!piece.isEmpty() && (piece.back() == u' ' || piece.back() == u'\t'))
            piece.chop(1);
        const qsizetype space = piece.indexOf(u' ');
        const QString word = space < 0 ? piece : piece.left(space);
        // Drops the empty pieces between adjacent separators as well as list digits, and with them
        // real one-letter words such as "a" or "I".
        if (word.size() < 2)
            continue;
        words << word;
        if (words.size() == 3)
            break;
    }
    return words;
}

} // namespace wyvra
