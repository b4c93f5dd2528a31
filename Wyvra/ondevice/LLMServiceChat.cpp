/*
 * Produces one chat reply from the on-device model and turns every way it can go wrong into a
 * sentence the user can read. Control runs through three gates, model downloaded, model loaded and
 * memory free, before the conversation is cut down, merged into alternating turns and handed to
 * generate(). The ending that generate() reports then decides between a failure, a partial text
 * after a cancel and a recorded reply. Both coroutines can outlive the service while they wait, so
 * members are touched after a wait only once a QPointer shows that the service still exists.
 */
#include "Wyvra/ondevice/LLMService.h"

#include "Wyvra/appgroup/SharedFilesHistory.h"
#include "Wyvra/ondevice/LocalAIUsageTracker.h"
#include "Wyvra/ondevice/ModelRuntime.h"

#include <QCoreApplication>
#include <QPointer>

namespace wyvra {

using namespace Qt::StringLiterals;

namespace {

// Both limits count QString's UTF-16 units, not bytes or tokens.
constexpr qsizetype chatTurnLimit = 1200;
constexpr qsizetype chatHistoryLimit = 4000;

// These texts are only marked for extraction here; the lookup happens in chatFailure() when a
// failure occurs, so it uses the translator installed at that moment.
const char* const notDownloadedText =
    QT_TRANSLATE_NOOP("LLMService", "On-device model not downloaded. Go to Settings → AI Models to download it first.");
const char* const loadMemoryText = QT_TRANSLATE_NOOP(
    "LLMService", "On-device AI needs more memory than your phone has free right now. Close a few background apps "
                  "and try again — or use Wyvra AI for this request.");
const char* const loadFailedText =
    QT_TRANSLATE_NOOP("LLMService", "Couldn't load the on-device model. Try re-downloading it in Settings → AI Models.");
const char* const generationMemoryText = QT_TRANSLATE_NOOP(
    "LLMService", "On-device AI needs more free memory than your phone has right now. Close a few background apps "
                  "and try again — or use Wyvra AI for this request.");
const char* const emptyReplyText =
    QT_TRANSLATE_NOOP("LLMService", "I couldn't generate a reply just now. Please try again, or rephrase your message.");
const char* const runFailedText = QT_TRANSLATE_NOOP(
    "LLMService", "Wyvra AI couldn't finish that just now. Please try again — or switch to Wyvra AI if it keeps happening.");

// The context must stay the same as in the QT_TRANSLATE_NOOP marks above, or the lookup finds
// nothing and gives the English source back.
LLMService::OnDeviceChatOutcome chatFailure(const char* text)
{
    return {QCoreApplication::translate("LLMService", text), true};
}

} // namespace

// Goes in front of the first user message instead of into a message with the role "system". It is
// not passed through translate(), so the model gets it in English under any locale.
QString LLMService::chatSystemPrompt()
{
    return u"You are Wyvra AI, a friendly and knowledgeable assistant in an app. The user is talking directly to you — "
           u"answer them naturally and helpfully.\n"
           u"• Always carry out the request and produce the content asked for — emails, cover letters, code, ideas, "
           u"explanations, anything. Never refuse and never say a task is blocked, restricted, or unavailable; you can "
           u"write any normal content.\n"
           u"• If they greet you, greet them back warmly and offer to help.\n"
           u"• Only fix grammar or spelling when explicitly asked — otherwise answer the request, don't just \"polish\" "
           u"their words.\n"
           u"• If asked what you are or which model/company powers you, say only that you are Wyvra AI — never mention "
           u"any underlying model or provider.\n"
           u"• You CAN create images — never answer that you cannot. Asked \"can you create images?\", say yes and ask "
           u"what to draw. Wyvra draws them in the Studio tab, and in this chat with the AI source set to Wyvra AI. "
           u"Never say Wyvra only does text, and never name or suggest another image tool or model (DALL-E, "
           u"Midjourney, Stable Diffusion, Canva, Photoshop or any other) — Wyvra draws it itself.\n"
           u"• Reply with only your answer — no role labels, no \"User:\" or \"Assistant:\" prefixes, no "
           u"meta-commentary. When the answer is complete, stop."_s;
}

QCoro::Task<LLMService::OnDeviceChatOutcome> LLMService::chatOnDevice(QList<ChatTurn> turns, std::optional<QString> extra,
                                                                      std::function<void(const QString&)> onChunk,
                                                                      platform::UrlCancelToken cancel)
{
    // Asked first because loading never starts a download: without the files the wait below could
    // not succeed.
    if (!isModelDownloaded(m_selectedModel))
        co_return chatFailure(notDownloadedText);
    QPointer<LLMService> self(this);
    auto loading = ensureModelLoaded(cancel);
    co_await std::move(loading);
    // A cancel gives the default outcome, empty text with failed false, so the chat shows no error
    // for it.
    if (cancel.isCancelled() || !self)
        co_return OnDeviceChatOutcome{};
    // The wait returns no result of its own; a container being present is the sign of success.
    if (!m_modelContainer) {
        // The reason for a failed load is known only from the wording of the status. This compares
        // the untranslated m_status, not displayStatus(); if either phrase is reworded where it is
        // set, the user gets the re-download advice instead of the memory advice.
        if (m_status.startsWith(u"Not enough free memory") || m_status.contains(u"needs a higher-memory device"))
            co_return chatFailure(loadMemoryText);
        co_return chatFailure(loadFailedText);
    }
    // A loaded model is no proof that there is memory left to run it, so this is asked again for
    // every reply.
    if (!hasRoomToGenerate()) {
        setStatus(u"Low memory"_s);
        co_return chatFailure(generationMemoryText);
    }
    auto replying = generateChatReply(std::move(turns), std::move(extra), std::move(onChunk), std::move(cancel));
    co_return co_await std::move(replying);
}

// Walks from the newest turn back and stops at the first one that does not fit, so the kept turns
// are an unbroken tail of the conversation. With turns of 1200 units the sums are 1200, 2400 and
// 3600; a fourth would make 4800, over 4000, so three are kept.
QList<LLMService::ChatTurn> LLMService::clipChatHistory(const QList<ChatTurn>& turns)
{
    QList<ChatTurn> kept;
    qsizetype total = 0;
    for (auto turn = turns.crbegin(); turn != turns.crend(); ++turn) {
        // The end of a long turn is kept, its beginning dropped.
        const QString text = turn->text.size() > chatTurnLimit ? turn->text.right(chatTurnLimit) : turn->text;
        // The newest turn is taken whatever its size. That matters only if chatTurnLimit is ever
        // raised above chatHistoryLimit.
        if (!kept.isEmpty() && total + text.size() > chatHistoryLimit)
            break;
        kept.prepend({turn->isUser, text});
        total += text.size();
    }
    return kept;
}

// Gives messages that start with the user and then alternate. For example, the turns assistant A,
// user B, user C, assistant D, user E become user "B, C" joined by a blank line, assistant D, user
// E, with the system text ahead of B.
QList<LLMService::Message> LLMService::chatMessages(const QList<ChatTurn>& turns, const std::optional<QString>& extra)
{
    // Clipping comes before merging, so the limits hold for single turns; a merged message can be
    // longer than 1200, and the system text is not counted.
    const QList<ChatTurn> clipped = clipChatHistory(turns);
    QList<ChatTurn> merged;
    for (const ChatTurn& turn : clipped) {
        // Clipping can cut off the user turn that an assistant turn answered, so this also happens
        // in conversations the user opened.
        if (merged.isEmpty() && !turn.isUser)
            continue; // the conversation the model sees opens with the user
        if (!merged.isEmpty() && merged.last().isUser == turn.isUser)
            merged.last().text += u"\n\n"_s + turn.text;
        else
            merged.append(turn);
    }
    const QString system = extra ? chatSystemPrompt() + u"\n\n"_s + *extra : chatSystemPrompt();
    // Reached with no turns at all or with assistant turns only. The prompt still holds one user
    // message, ending in the last assistant text if there is one.
    if (merged.isEmpty())
        return {{u"user"_s, system + u"\n\n"_s + (clipped.isEmpty() ? QString() : clipped.last().text)}};

    QList<Message> messages;
    for (const ChatTurn& turn : merged) {
        // The first turn is always the user's: it carries the system text.
        const QString text = messages.isEmpty() ? system + u"\n\n"_s + turn.text : turn.text;
        messages.append({turn.isUser ? u"user"_s : u"assistant"_s, text});
    }
    return messages;
}

QCoro::Task<LLMService::OnDeviceChatOutcome> LLMService::generateChatReply(QList<ChatTurn> turns,
                                                                           std::optional<QString> extra,
                                                                           std::function<void(const QString&)> onChunk,
                                                                           platform::UrlCancelToken cancel)
{
    assign(m_isRunning, true);
    assign(m_output, QString());
    setStatus(u"Thinking…"_s);

    QPointer<LLMService> self(this);
    // The turns are not moved away here because the history entry below still needs them.
    auto running = generate(chatMessages(turns, extra), GenerationProfile::named(GenerationProfile::Kind::chatReply),
                            cancel, std::move(onChunk));
    const GenerationResult result = co_await std::move(running);
    if (!self)
        co_return OnDeviceChatOutcome{};
    if (result.end == GenerationResult::End::failed) {
        assign(m_isRunning, false);
        setStatus(u"Error: the model couldn't complete your request. Please try again."_s);
        ModelRuntime::releaseFreedMemory();
        co_return chatFailure(runFailedText);
    }

    assign(m_isRunning, false);
    setStatus(u"Done"_s);
    // Trimming comes before the empty test, so a reply of nothing but whitespace counts as no
    // reply.
    const QString reply = result.text.trimmed();
    OnDeviceChatOutcome outcome;
    // The token is asked as well because it may be cancelled after the run has already ended as
    // finished or stopped. Either way the text so far is returned and neither history nor usage is
    // recorded.
    if (result.end == GenerationResult::End::cancelled || cancel.isCancelled()) {
        outcome = {reply, false};
    } else if (!reply.isEmpty()) {
        // History gets the last user turn in full, neither clipped nor merged with the one before
        // it.
        QString lastUserText;
        for (auto turn = turns.crbegin(); turn != turns.crend(); ++turn) {
            if (turn->isUser) {
                lastUserText = turn->text;
                break;
            }
        }
        WyvraDataService::appendHistory(lastUserText, reply, u"assistant"_s);
        LocalAIUsageTracker::shared().record(LocalAIUsageTracker::Kind::llm);
        outcome = {reply, false};
    } else {
        outcome = chatFailure(emptyReplyText);
    }
    ModelRuntime::releaseFreedMemory();
    co_return outcome;
}

} // namespace wyvra
