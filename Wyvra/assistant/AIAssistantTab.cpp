/*
 * Runs the assistant chat as a chain of turns: sendTurn turns the input into a TurnRequest,
 * startTurn makes it the running generation, and runTurn waits for a server session and then hands
 * over to the image, GitHub or text turn. Each of these ends by adding a reply or a failure text,
 * or by rolling an edit back, and saveTurn passes the result to ChatTurnSync, which reports back
 * through markSaveState. The coroutines outlive clicks, chat changes and even the tab, so after
 * suspending they check a QPointer and isCurrent(generationID) before they touch shared state. An
 * edit stays reversible in pendingReplacement until its new answer starts to arrive.
 */
#include "Wyvra/assistant/AIAssistantTab.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AssistantBackend.h"
#include "Wyvra/assistant/AssistantPrompts.h"
#include "Wyvra/assistant/AssistantSeams.h"
#include "Wyvra/assistant/ChatSessionsService.h"
#include "Wyvra/assistant/ChatTurnSync.h"
#include "Wyvra/assistant/OnDeviceChat.h"
#include "Wyvra/assistant/TurnContext.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIServiceOwnKey.h"
#include "Wyvra/cloudai/CloudAIServiceWebReading.h"
#include "Wyvra/cloudai/ProxyStream.h"
#include "Wyvra/conversation/AIMemoryStore.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/imagestudio/AssistantImageFiling.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/update/MacUpdateService.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlError.h"
#include "platform/text/Clip.h"
#include "platform/time/Clock.h"

#include <QCoro/QCoroSignal>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Both saveTurn and markSaveState must take their ids from here, since the save reports are
// matched to messages by comparing these texts. The form is lower case with hyphens and no braces.
QString clientIdText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

// The random id is more than a list key: it also keys turnRequests for user messages and becomes
// the client id under which the entry is saved.
AssistantMessage newEntry(AssistantMessage::Role role, const QString& content)
{
    AssistantMessage entry;
    entry.id = QUuid::createUuid();
    entry.role = role;
    entry.content = content;
    entry.timestamp = platform::Clock::now();
    return entry;
}

// How a text turn ended.
struct Ending {
    // The kind matters mainly for speech at the common finish: an error stops whatever has started
    // to be read aloud, while the other kinds stop it only when the reply is not to be spoken.
    enum class Kind { completed, error, onDevice, image };
    Kind kind = Kind::completed;
    bool keep = false;       // record in memory and save the reply text
    bool notice = false;     // a failure text
    bool failed = false;     // the reply is a failure
    bool incomplete = false; // the server ended the answer early
};

// The key under which this tab holds back update installs. refreshBusyArea and the destructor use
// the same one, so the block cannot outlast the tab.
const QString assistantBusyArea = u"assistant"_s;

} // namespace

QString AIAssistantTab::updateInstallingText()
{
    return tr("Wyvra is installing an update and will reopen in a moment.");
}

QString AIAssistantTab::imageFailedText()
{
    return tr("Image generation failed. Please try again.");
}

AIAssistantTab::AIAssistantTab(QObject* parent)
    : QObject(parent)
{
    // The chat's session id is ignored on purpose: client ids are random UUIDs, so an id from
    // another chat matches no message shown here.
    connect(&ChatTurnSync::shared(), &ChatTurnSync::turnSaved, this,
            [this](qint64, const QStringList& ids) { markSaveState(ids, AssistantMessage::SaveState::saved); });
    connect(&ChatTurnSync::shared(), &ChatTurnSync::turnNotSaved, this,
            [this](qint64, const QStringList& ids) { markSaveState(ids, AssistantMessage::SaveState::notSaved); });
    // The shared chat's live updates follow the chat shown.
    connect(this, &AIAssistantTab::changed, this, &AIAssistantTab::syncSharedChatTasks);
    // A reply that cannot be heard says why instead of seeming to have been read.
    voiceSpeaker->onMissingVoice = [this](const QString& language) {
        flashSaveToast(tr("To hear replies in %1, install espeak-ng's voice data for it.").arg(language));
    };
    voiceSpeaker->onNoAudioOutput = [this] { flashSaveToast(VoiceSpeaker::noAudioOutputText()); };
}

AIAssistantTab::~AIAssistantTab()
{
    // Cancelling only signals the running turn. Its coroutine may still resume later, when its
    // QPointer is null and it returns without using members.
    if (generationTask)
        generationTask->cancel.cancel();
    m_sharedFollowCancel.cancel();
    MacUpdateService::installBlockers().remove(assistantBusyArea);
}

// --- Sending

QStringList AIAssistantTab::activeWorkProviders() const
{
    // Work providers go along only with Wyvra AI turns outside GitHub mode; in other cases the
    // stored choice is kept but not sent.
    if (configMode != AIConfigMode::wyvraAI || githubMode)
        return {};
    // Empty parts are dropped, so an empty setting gives an empty list rather than one provider
    // with no name, and "a,,b" gives two.
    return workProvidersRaw.split(u',', Qt::SkipEmptyParts);
}

// githubMode alone is only the user's switch. It takes effect with the Wyvra AI source and outside
// a shared chat, so callers that route a turn or judge attachments ask here.
bool AIAssistantTab::isGithubModeActive() const
{
    return githubMode && configMode == AIConfigMode::wyvraAI && !sharedContext;
}

// Validates the input in order, and each refusal leaves before the transcript changes. After the
// checks, a shared chat goes to sendSharedMessage, while a private one cuts the transcript for an
// edit, adds the user's message and starts a turn.
void AIAssistantTab::sendTurn()
{
    // Taken and cleared before the first check, so a refused spoken message cannot mark the next
    // typed one as spoken.
    const bool voice = pendingVoiceSubmit;
    pendingVoiceSubmit = false;
    // While a reply is running, the same action means stop. The input text is left as it is.
    if (isStreaming) {
        cancelGeneration();
        return;
    }
    if (generationTask || isSendingShared)
        return;
    if (isOpeningChat()) {
        // Spoken text is dropped while a chat is opening, as otherwise it would stay in the field
        // and mix with the next utterance. Typed text stays for the user to send again.
        if (voice && isVoiceMode) {
            inputText.clear();
            announce();
        }
        return;
    }
    if (MacUpdateService::shared().phase().kind == MacUpdateService::Phase::Kind::installing) {
        showToast(updateInstallingText());
        return;
    }
    const QString text = inputText.trimmed();
    QList<PendingAttachment> ready;
    for (const PendingAttachment& chip : std::as_const(pendingAttachments))
        if (chip.status == PendingAttachment::Status::ready)
            ready.append(chip);
    if (text.isEmpty() && !(sharedContext && !ready.isEmpty()))
        return;
    // One attachment that is not ready holds back the whole message, so nothing is sent with part
    // of its files. Typed text and the attachments stay in place; in voice mode the reason is
    // spoken as well.
    for (const PendingAttachment& chip : std::as_const(pendingAttachments)) {
        if (chip.status == PendingAttachment::Status::ready)
            continue;
        const QString message = chip.status == PendingAttachment::Status::uploading
            ? tr("Wait for the attachment to finish uploading.")
            : tr("An attachment didn't upload. Retry it or remove it, then send.");
        showToast(message);
        if (isVoiceMode) {
            if (voice)
                inputText.clear();
            speakReply(message);
        }
        announce();
        return;
    }
    // In a private chat only the Wyvra AI source outside GitHub mode takes attachments. The check
    // comes before the input is cleared, so the user can switch the source and send the same
    // message.
    if (!ready.isEmpty() && (isGithubModeActive() || (!sharedContext && configMode != AIConfigMode::wyvraAI))) {
        flashSaveToast(isGithubModeActive() ? tr("Attachments aren't supported in GitHub mode.")
                                            : tr("Attachments work with Wyvra AI — switch the AI source to send them."));
        return;
    }
    if (sharedContext) {
        // The backend answers in a shared chat, for whoever asked; the message enters the
        // transcript once the backend has taken it.
        QString content = text;
        if (content.isEmpty())
            content = ready.size() == 1 ? tr("Shared a file") : tr("Shared %1 files").arg(ready.size());
        // With the mention-only setting off, each message asks the AI. With it on, "@ai could you
        // sum this up" does, while "see you at ten" only goes to the other members.
        const bool mentionOnly = platform::Defaults::standard()->boolValue(u"wyvra_ai_mention_only"_s);
        const bool wantsAi = !mentionOnly || QLocale().toLower(content).contains(u"@ai"_s);
        QList<qint64> ids;
        for (const PendingAttachment& chip : std::as_const(ready))
            ids.append(chip.id);
        // Set before the request starts, so that a second send is turned away by the check near
        // the top while this one is under way.
        isSendingShared = true;
        pendingAttachments.clear();
        inputText.clear();
        announce();
        sendSharedMessage(sharedContext->sessionId, content, wantsAi, ids, text, ready);
        return;
    }
    QList<qint64> attachmentIds;
    QStringList attachmentLabels;
    for (const PendingAttachment& chip : std::as_const(ready)) {
        attachmentIds.append(chip.id);
        attachmentLabels.append(chip.name);
    }
    pendingAttachments.clear();
    inputText.clear();

    std::optional<qsizetype> editAt;
    QList<AssistantMessage> removed;
    std::optional<qint64> editSession;
    QUuid editedID;
    QList<ChatTruncation::Message> plan;
    // The edit mark is used up here in any case. If its message is gone or is not the user's,
    // editAt stays empty and the text is sent as an ordinary new message.
    if (editingMessageID) {
        const QUuid id = *editingMessageID;
        editingMessageID.reset();
        for (qsizetype i = 0; i < messages.size(); ++i) {
            if (messages[i].id == id) {
                if (messages[i].isUser())
                    editAt = i;
                break;
            }
        }
        if (editAt) {
            const AssistantMessage edited = messages[*editAt];
            editedID = edited.id;
            if (configMode == AIConfigMode::wyvraAI && !isGithubModeActive()) {
                // An edited message keeps its old files after the newly added ones, up to three in
                // all and without duplicates. With new file 7 and old files 5, 7, 9 and 11 the
                // result is 7, 5, 9: 7 is skipped as present, and the loop ends before 11. The
                // smaller of the two list sizes keeps ids and labels paired.
                const qsizetype pairs = qMin(edited.attachmentIds.size(), edited.attachmentLabels.size());
                for (qsizetype i = 0; i < pairs && attachmentIds.size() < 3; ++i) {
                    if (attachmentIds.contains(edited.attachmentIds[i]))
                        continue;
                    attachmentIds.append(edited.attachmentIds[i]);
                    attachmentLabels.append(edited.attachmentLabels[i]);
                }
            }
            // The plan has to be made before the cut, while the messages about to go are still in
            // the transcript. It later tells which exchanges to forget and which server messages
            // to delete.
            plan = truncationMessages();
            removed = truncateTranscript(*editAt);
            editSession = currentSessionId;
        }
    }

    AssistantMessage user = newEntry(AssistantMessage::Role::user, text);
    user.attachmentLabels = attachmentLabels;
    user.attachmentIds = attachmentIds;
    messages.append(user);

    // Arming counts for one message only, so it is cleared even when the current source or an
    // attachment keeps it from being used.
    const bool armed = imageRequestArmed;
    imageRequestArmed = false;
    TurnRequest request;
    request.prompt = text;
    request.attachmentIds = attachmentIds;
    request.mode = configMode;
    request.github = isGithubModeActive();
    request.workProviders = activeWorkProviders();
    request.voiceOrigin = voice;
    // The image source makes a picture of each prompt. With Wyvra AI an armed request comes before
    // the guess from the text, and attachments or GitHub mode rule out both, leaving a text turn.
    if (configMode == AIConfigMode::imageGen)
        request.imageTrigger = u"mode"_s;
    else if (configMode == AIConfigMode::wyvraAI && !isGithubModeActive() && attachmentIds.isEmpty()) {
        if (armed)
            request.imageTrigger = u"explicit"_s;
        else if (ImageGenerationService::isImageRequest(text))
            request.imageTrigger = u"auto_intent"_s;
    }
    // The id is made here rather than in startTurn because pendingReplacement must carry it before
    // the turn runs: the coroutine starts at once and may already commit or roll back the edit.
    const QUuid generation = QUuid::createUuid();
    if (editAt)
        pendingReplacement = PendingReplacement{generation, *editAt, removed, editSession, user.id, editedID, text, plan};
    startTurn(request, user.id, true, generation);
    announce();
}

// Makes the given generation the running one. The id, the streaming state and the cancel token
// must be in place before runTurn is called, since a QCoro task runs straight away up to its first
// suspension. The request is stored under the user message's id and is removed again when that
// message is cut or rolled back.
QUuid AIAssistantTab::startTurn(const TurnRequest& request, const QUuid& userMessageID, bool saveUser,
                                const QUuid& generation)
{
    turnRequests.insert(userMessageID, request);
    activeGenerationID = generation;
    stream.reset();
    setStreaming(true, request.imageTrigger.has_value());
    generationTask = GenerationTask{};
    runTurn(generation, userMessageID, request, saveUser, generationTask->cancel);
    return generation;
}

void AIAssistantTab::cancelGeneration()
{
    // Copied first, so the id handed to endGeneration does not depend on the member while the turn
    // is being ended.
    const std::optional<QUuid> generation = activeGenerationID;
    if (generationTask)
        generationTask->cancel.cancel();
    // The image service is told separately because runImageTurn gives generate() no cancel token.
    // The flag is read before the turn is ended, as ending it sets the flag to false.
    if (streamingIsImage)
        ImageGenerationService::shared().cancelGeneration();
    // The stopped turn no longer owns the tab: it finds another generation and changes nothing.
    // An edit it made is undone here, as its own finish will not run.
    if (generation)
        endGeneration(*generation);
    else
        endGeneration();
}

// Clears the running state only. activeGenerationID and pendingReplacement are left alone, so an
// edit is not undone by this overload.
void AIAssistantTab::endGeneration()
{
    stream.reset();
    generationTask.reset();
    setStreaming(false, false);
    announce();
}

// Removes the entries from position on and returns them in order, so that a rollback can put them
// back. With five messages and position 3, entries 3 and 4 are returned and 0 to 2 stay; a
// position past the end removes nothing.
QList<AssistantMessage> AIAssistantTab::truncateTranscript(qsizetype position)
{
    position = qBound<qsizetype>(0, position, messages.size());
    QList<AssistantMessage> removed = messages.mid(position);
    messages.truncate(position);
    // Selection and read-aloud refer to messages by id, so both must let go of the removed ones;
    // otherwise a message no longer shown would go on being spoken.
    for (const AssistantMessage& message : std::as_const(removed)) {
        selectedMessageIDs.remove(message.id);
        if (manualSpeakingMessageID == message.id) {
            voiceSpeaker->stop();
            manualSpeakingMessageID.reset();
        }
    }
    announce();
    return removed;
}

// --- The AI source

void AIAssistantTab::setConfigMode(AIConfigMode mode)
{
    // Choosing the current source again must not disarm an image request or load a model a second
    // time.
    if (mode == configMode)
        return;
    configMode = mode;
    configModeChanged(mode);
}

// Stores the choice for the next start, readies the model and drops an armed image request, which
// was meant for the source it was armed under.
void AIAssistantTab::configModeChanged(AIConfigMode mode)
{
    platform::Defaults::standard()->setString(QString::fromLatin1(AIConfigModes::storageKey),
                                              AIConfigModes::rawValue(mode));
    prepareModelForSource(mode);
    imageRequestArmed = false;
    announce();
}

// Loads ahead of the first message so that the first reply waits less. For the in-app source only
// a model already downloaded is loaded; without one, runTextTurn sends the turn through the proxy.
void AIAssistantTab::prepareModelForSource(AIConfigMode mode)
{
    if (mode == AIConfigMode::imageGen) {
        ImageGenerationService::shared().loadModelIfAvailable();
    } else if (mode == AIConfigMode::inApp) {
        LLMService& llm = LLMService::shared();
        if (llm.isModelDownloaded(llm.selectedModel()))
            llm.ensureModelLoaded();
    }
}

// --- The chat's session

QCoro::Task<std::optional<qint64>> AIAssistantTab::awaitSessionId()
{
    // Callers that need a session at the same time share one creation request, so a chat does not
    // get two server sessions. The result is nothing when creation failed or the chat was changed
    // meanwhile.
    if (currentSessionId)
        co_return currentSessionId;
    QPointer<AIAssistantTab> self(this);
    SessionCreation creation;
    if (m_sessionCreation) {
        creation = *m_sessionCreation;
    } else {
        // The cell has two levels: the outer optional is empty while the request runs, the inner
        // one is empty when it ended without a session. It is shared, so it stays valid whichever
        // side finishes last.
        creation = SessionCreation{QUuid::createUuid(), std::make_shared<std::optional<std::optional<qint64>>>()};
        // Registered before the request starts, because createSession compares its token with this
        // member. If no request can be built, the creation ends without suspending, and the loop
        // below finds the result already there.
        m_sessionCreation = creation;
        runSessionCreation(creation);
    }
    // The signal may belong to another creation, so each wake-up looks at this creation's own cell
    // and waits again if that is still empty.
    while (!creation.result->has_value()) {
        co_await qCoro(this, &AIAssistantTab::sessionCreationEnded);
        if (!self)
            co_return std::nullopt;
    }
    const std::optional<qint64> created = **creation.result;
    // The id counts only while it is still the chat's session. After startNewChat or a switch to
    // another chat, the caller gets nothing instead of a session that belongs elsewhere.
    if (!created || currentSessionId != created)
        co_return std::nullopt;
    co_return created;
}

// Asks the server for a session and adopts it only if the chat that wanted it is still waiting. A
// request that cannot be built, a status of 400 or more, a body without an integer id and a
// network error all end as nothing.
QCoro::Task<std::optional<qint64>> AIAssistantTab::createSession(QUuid token)
{
    QPointer<AIAssistantTab> self(this);
    std::optional<qint64> created;
    if (std::optional<platform::UrlRequest> request =
            AssistantBackend::jsonRequest(u"/api/v1/ai/sessions"_s, "{}", std::chrono::seconds(60))) {
        try {
            const platform::UrlDataResult result = co_await BackendClient::send(std::move(*request));
            if (result.response.statusCode < 400) {
                // Parsing is set not to throw; a malformed body gives a discarded value, which is
                // not an object and so fails the next check.
                const json::Value body = json::Value::parse(result.body.cbegin(), result.body.cend(), nullptr, false);
                if (body.is_object() && body.contains("id") && body["id"].is_number_integer())
                    created = body["id"].get<qint64>();
            }
        } catch (const std::exception&) {
        }
    }
    if (!self)
        co_return std::nullopt;

    std::optional<qint64> adopted;
    // The token tells whether this creation is still the expected one. dropRunningGeneration
    // clears the member and a later creation replaces it, and in both cases the id received here
    // must not become the current session.
    const bool current = m_sessionCreation && m_sessionCreation->token == token;
    if (current)
        m_sessionCreation.reset();
    if (created) {
        // A session nobody adopts is deleted again, so that no empty chat remains on the server.
        // The comparison in the second branch keeps the session now in use from being deleted.
        if (current && !currentSessionId) {
            currentSessionId = created;
            adopted = created;
        } else if (currentSessionId != created) {
            deleteSession(*created); // made for a chat that was left meanwhile
        }
    }
    announce();
    co_return adopted;
}

// Fills the shared cell before it emits the signal, since waiters look at the cell when they wake.
// The cell is written even if the tab is gone; only the signal needs the tab.
QCoro::Task<void> AIAssistantTab::runSessionCreation(SessionCreation creation)
{
    QPointer<AIAssistantTab> self(this);
    const std::optional<qint64> adopted = co_await createSession(creation.token);
    *creation.result = adopted;
    if (self)
        Q_EMIT sessionCreationEnded(creation.token);
}

QCoro::Task<void> AIAssistantTab::deleteSession(qint64 id)
{
    co_await ChatSessionsService::shared().deleteSession(id);
}

void AIAssistantTab::dropRunningGeneration()
{
    // Late pieces of the cancelled turn no longer match activeGenerationID and are ignored.
    if (generationTask)
        generationTask->cancel.cancel();
    generationTask.reset();
    activeGenerationID.reset();
    // A session request still on its way loses its token here, so createSession will delete its
    // session instead of attaching it to the next chat.
    m_sessionCreation.reset();
    stream.reset();
    setStreaming(false, false);
}

// The running turn is dropped before the state is cleared, so that its late results no longer
// count as current. An uncommitted edit is discarded, not rolled back, because the transcript it
// would restore is being emptied.
void AIAssistantTab::startNewChat()
{
    dropRunningGeneration();
    generationAwaitingSession.reset();
    messages.clear();
    turnRequests.clear();
    selectedMessageIDs.clear();
    editingMessageID.reset();
    pendingReplacement.reset();
    sharedContext.reset();
    currentSessionId.reset();
    openingSessionId.reset();
    announce();
    Q_EMIT focusInputWanted(); // what the user types next starts the new chat
}

// --- The turn

QCoro::Task<void> AIAssistantTab::runTurn(QUuid generationID, QUuid userMessageID, TurnRequest request, bool saveUser,
                                          platform::UrlCancelToken cancel)
{
    // The parameters are taken by value because the coroutine goes on after startTurn has
    // returned. The QPointer is looked at after suspensions, as the tab may be destroyed while the
    // turn waits.
    QPointer<AIAssistantTab> self(this);
    TurnSave save{userMessageID, saveUser, request.mode};
    if (!currentSessionId) {
        // Marks which turn is waiting for the session. The mark is removed below only if it is
        // still this turn's, since a newer turn may have set its own.
        generationAwaitingSession = generationID;
        const std::optional<qint64> sessionId = co_await awaitSessionId();
        if (!self)
            co_return;
        if (generationAwaitingSession == generationID)
            generationAwaitingSession.reset();
        // A turn stopped or replaced during the wait gets no reply, but its question is still
        // saved if a session was obtained and the message is still in the transcript.
        if (!isCurrent(generationID)) {
            saveUserMessageOnly(sessionId, userMessageID, request);
            co_return;
        }
        if (cancel.isCancelled()) {
            endGeneration();
            saveUserMessageOnly(sessionId, userMessageID, request);
            co_return;
        }
        // A session made for this turn has not seen its user message, whatever the caller asked.
        save.saveUser = true;
    }
    // Each of the three turns does its own finishing: saving, clearing the live text and going on
    // with voice. Nothing of that is done here.
    if (request.imageTrigger)
        co_await runImageTurn(request.prompt, generationID, *request.imageTrigger, save, cancel);
    else if (request.github)
        co_await runGithubTurn(request.prompt, generationID, save, cancel);
    else
        co_await runTextTurn(request, generationID, save, cancel);
    // Also sent for a turn that found itself replaced while it ran; the early returns above leave
    // without it.
    if (self)
        Q_EMIT turnFinished(generationID);
}

// The first piece of text that is not empty makes an edit final. Until then a failure can still
// bring the old messages back; afterwards rollBackPendingReplacement finds nothing to undo.
void AIAssistantTab::acceptReplyChunk(const QString& chunk)
{
    if (chunk.isEmpty())
        return;
    if (pendingReplacement && pendingReplacement->generationID == activeGenerationID)
        commitPendingReplacement();
    stream.enqueue(chunk);
}

void AIAssistantTab::commitPendingReplacement()
{
    if (!pendingReplacement)
        return;
    // Only the turn that made the cut may make it final.
    if (!activeGenerationID || *activeGenerationID != pendingReplacement->generationID)
        return;
    // Copied and cleared first, so the cut is committed once however many chunks follow.
    const PendingReplacement cut = *pendingReplacement;
    pendingReplacement.reset();
    for (const AssistantMessage& message : cut.removed)
        turnRequests.remove(message.id);
    // What was cut must also leave the AI memory and the server's copy of the chat; otherwise
    // later answers could draw on exchanges the user has replaced.
    AIMemoryStore::shared().forgetTurn(QString::fromLatin1(AssistantPrompts::memoryScope),
                                       ChatTruncation::exchangesToForget(cut.plan, cut.cut));
    if (cut.sessionId) {
        // The callback may run after the tab is gone, so it holds a QPointer rather than the bare
        // object.
        QPointer<AIAssistantTab> self(this);
        ChatTurnSync::shared().enqueue(*cut.sessionId, ChatTruncation::serverIdsToDelete(cut.plan, cut.cut),
                                       [self](ChatTruncation::Holdup holdup) {
                                           if (!self)
                                               return;
                                           if (holdup == ChatTruncation::Holdup::signedOut)
                                               self->showSignInChatNotice();
                                           else
                                               self->showOfflineChatNotice();
                                       });
    }
    announce();
}

// Undoes an edit whose new answer never began, and returns true only if it did so. Callers then
// skip adding and saving a reply. A cancelled turn passes no message, so that no toast appears for
// something the user stopped.
bool AIAssistantTab::rollBackPendingReplacement(const QUuid& generationID, const std::optional<QString>& message)
{
    if (!pendingReplacement || pendingReplacement->generationID != generationID)
        return false;
    const PendingReplacement edit = *pendingReplacement;
    pendingReplacement.reset();
    if (edit.isEdit()) {
        // The new message goes before the old ones return, so the cut position fits again. For a
        // chat of five cut at 2, the list holds three entries, drops to two, and the removed three
        // go back in at 2, 3 and 4.
        messages.removeIf([&](const AssistantMessage& m) { return m.id == edit.newID; });
        turnRequests.remove(edit.newID);
    }
    const qsizetype at = qBound<qsizetype>(0, edit.cut, messages.size());
    for (qsizetype i = 0; i < edit.removed.size(); ++i)
        messages.insert(at + i, edit.removed[i]);
    // Back in the edit, unless the user has typed something else meanwhile.
    if (edit.isEdit() && inputText.isEmpty()) {
        editingMessageID = edit.editedID;
        inputText = edit.text;
    }
    if (message && !message->isEmpty())
        showToast(*message);
    announce();
    return true;
}

// Only adds the entry and does not announce it; callers follow with finishReplyArea. The returned
// id is what saveTurn needs as the reply's client id.
QUuid AIAssistantTab::appendReply(const QString& content, bool failed, bool incomplete, std::optional<QImage> image)
{
    AssistantMessage reply = newEntry(AssistantMessage::Role::assistant, content);
    reply.isFailedReply = failed;
    reply.isIncomplete = incomplete;
    reply.image = std::move(image);
    messages.append(reply);
    return reply.id;
}

// Called after the reply has been added or the edit undone, so the live text gives way to the
// finished entry in one step. Ending the stream also refreshes the block on update installs.
void AIAssistantTab::finishReplyArea()
{
    stream.reset();
    generationTask.reset();
    setStreaming(false, false);
    announce();
}

// Answers by text in three stages: gather context and a linked page, stream from the proxy, the
// user's own key or the on-device model, then finish in one place for all sources. The sources
// leave their outcome in ending and cells; the transcript gets its reply only at the finish.
QCoro::Task<void> AIAssistantTab::runTextTurn(TurnRequest request, QUuid generationID, TurnSave save,
                                              platform::UrlCancelToken cancel)
{
    QPointer<AIAssistantTab> self(this);
    stream.reset();
    setStreaming(true, false);
    // The turn's working cells, shared with its callbacks (all on the main thread).
    struct Cells {
        QString reply;
        // On-device tokens are collected here and not in reply, which receives the model's final
        // text. If the user stops the model, this partial text becomes the reply.
        QString streamed;
        qsizetype spoken = 0;
        bool speechStarted = false;
        // True while the live area shows the note about the model getting ready, which has to be
        // cleared before the first token is added to it.
        bool statusShown = false;
    };
    auto cells = std::make_shared<Cells>();

    // Both texts are taken before the first suspension, so later changes to the transcript cannot
    // alter what this turn asks.
    const QString conversation = conversationPrompt(request.prompt);
    const std::optional<QString> previous = previousUserPrompt();
    const std::optional<QString> context = co_await TurnContext::retrievedContext(request.prompt, previous);
    if (!self)
        co_return;

    std::optional<QString> webText;
    if (CloudAIService::isWebReadingEnabled()) {
        if (const std::optional<QString> link = CloudAIService::firstLinkInText(request.prompt)) {
            // A status line in the live area, not part of the reply; it is cleared below before
            // the answer begins.
            if (isCurrent(generationID))
                stream.setText(tr("Reading %1…").arg(CloudAIService::siteName(*link)));
            try {
                // Named: GCC 12 destroys temporaries made for a coroutine's parameters inside co_await twice.
                const std::optional<QString> query = request.prompt;
                // A page that cannot be read does not end the turn: webText stays empty and the
                // prompt is built without it.
                const CloudAIService::WebReadResult page = co_await CloudAIService::readWebPage(*link, query, true);
                webText = platform::clip(page.context, AssistantPrompts::webTextLimit);
            } catch (...) {
            }
            if (!self)
                co_return;
            if (isCurrent(generationID))
                stream.reset();
        }
    }
    const QString turnPrompt = AssistantPrompts::turnPrompt(webText, context, conversation);

    const auto speak = [this, cells](const QString& text) {
        speakFinishedSentences(text, false, cells->spoken, cells->speechStarted);
    };
    // The handlers are named std::functions: GCC 12 destroys temporaries made for a coroutine's
    // parameters inside co_await twice.
    const CloudAIService::ResetHandler onReset = [this, self, cells, generationID] {
        // self is checked first because isCurrent is itself a member call. A late callback of a
        // replaced turn must not clear the new turn's text.
        if (!self || !isCurrent(generationID))
            return;
        stream.reset();
        // When the answer starts over, the text and the spoken position go back together; an old
        // position would make speech skip the beginning of the new text.
        cells->reply.clear();
        cells->spoken = 0;
        if (cells->speechStarted)
            voiceSpeaker->stop();
    };
    const CloudAIService::DeltaHandler onChunk = [this, self, cells, generationID, speak](const QString& chunk) {
        if (!self || !isCurrent(generationID))
            return;
        // Comes before the text is collected, so an edit is already final by the time any of its
        // answer is kept or spoken.
        acceptReplyChunk(chunk);
        cells->reply += chunk;
        if (isVoiceMode)
            speak(cells->reply);
    };

    Ending ending;
    const auto modelAtHand = [] {
        LLMService& llm = LLMService::shared();
        return llm.isModelLoaded() || llm.isModelDownloaded(llm.selectedModel());
    };
    // Decided once, after the context has been gathered. An in-app turn without a loaded or
    // downloaded model falls to the proxy branch, where it goes without attachments and work
    // providers.
    const bool onDevice = request.mode == AIConfigMode::inApp && modelAtHand();
    try {
        if (request.mode == AIConfigMode::imageGen) {
            ending.kind = Ending::Kind::image;
        } else if (request.mode == AIConfigMode::wyvraAI || (request.mode == AIConfigMode::inApp && !onDevice)) {
            const bool full = request.mode == AIConfigMode::wyvraAI;
            // Stands inside the try, as do the other source calls, so whatever is thrown becomes a
            // readable reply instead of leaving the coroutine.
            CloudAIService::requireCloudAccess(false, {});
            CloudAIService::ProxyStreamRequest proxy;
            const auto build = [turnPrompt] { return AssistantPrompts::proxyUserPrompt(turnPrompt); };
            // The memory is read on the worker; without memory the builder reads only settings.
            if (WyvraDataService::aiMemoryEnabled())
                proxy.prompt = co_await TurnContext::workQueue().run(build);
            else
                proxy.prompt = build();
            proxy.requestType = WyvraDataService::AIRequestType::assistant;
            if (full && !request.attachmentIds.isEmpty()) {
                QList<int> ids;
                for (const qint64 id : std::as_const(request.attachmentIds))
                    ids.append(int(id));
                proxy.attachmentIds = ids;
            }
            proxy.voiceInput = request.voiceOrigin;
            proxy.oneShot = false;
            proxy.integrationProviders = full ? request.workProviders : QStringList{};
            const bool complete = co_await CloudAIService::streamViaProxy(proxy, onReset, onChunk, cancel);
            // An answer cut short is shown but not kept. If the stream returns false after "Paris
            // is", keep is false and incomplete is true: the text is added and marked, the AI
            // memory skips it, and only the user's message is saved.
            ending = Ending{Ending::Kind::completed, complete && !cancel.isCancelled(), false, false, !complete};
        } else if (request.mode == AIConfigMode::byok) {
            CloudAIService::requireCloudAccess(true, {});
            // The error goes to the catch below, which turns it into the text shown as the reply.
            if (!WyvraDataService::cloudAIProvider())
                throw CloudAIError::notConfigured();
            const bool voice = request.voiceOrigin;
            const auto build = [turnPrompt, voice] {
                return std::pair{AssistantPrompts::ownKeySystemPrompt(voice), AssistantPrompts::ownKeyUserPrompt(turnPrompt)};
            };
            // Not a co_await inside a conditional expression: GCC 12 destroys the pair such an
            // expression yields once too often, which freed the prompt's text under the stream.
            std::pair<QString, QString> prompts;
            if (WyvraDataService::aiMemoryEnabled()) {
                auto building = TurnContext::workQueue().run(build);
                prompts = co_await std::move(building);
            } else {
                prompts = build();
            }
            const auto& [system, user] = prompts;
            CloudAIService::OwnKeyRequest ownKey;
            ownKey.requestType = WyvraDataService::AIRequestType::assistant;
            ownKey.systemPrompt = system;
            ownKey.userPrompt = user;
            ownKey.logPrompt = turnPrompt;
            const CloudAIService::OwnKeyStreamResult result =
                co_await CloudAIService::streamWithOwnKey(ownKey, onChunk, cancel);
            ending = Ending{Ending::Kind::completed, result.complete && !cancel.isCancelled(), false, false, !result.complete};
        } else {
            // The on-device model gets its material in parts: the transcript as separate turns,
            // the context and the page in the system prompt. The other sources get them joined in
            // turnPrompt.
            const QList<OnDeviceChat::Turn> history = AssistantPrompts::onDeviceHistory(messages);
            const bool voice = request.voiceOrigin;
            const auto build = [context, webText, voice] {
                return AssistantPrompts::onDeviceSystemPrompt(context, webText, voice);
            };
            const std::optional<QString> system = co_await TurnContext::workQueue().run(build);
            if (!self)
                co_return;
            if (!LLMService::shared().isModelLoaded() && isCurrent(generationID)) {
                cells->statusShown = true;
                stream.setText(tr("Getting the on-device model ready…"));
            }
            const std::function<void(const QString&)> onToken = [this, self, cells, generationID,
                                                                 speak](const QString& chunk) {
                if (!self || !isCurrent(generationID))
                    return;
                if (cells->statusShown) {
                    cells->statusShown = false;
                    stream.reset();
                }
                cells->streamed += chunk;
                acceptReplyChunk(chunk);
                if (isVoiceMode)
                    speak(cells->streamed);
            };
            const OnDeviceChat::Outcome outcome = co_await OnDeviceChat::reply(history, system, onToken, cancel);
            if (!self)
                co_return;
            ending.kind = Ending::Kind::onDevice;
            // Still set only if no token ever arrived, so nothing else has removed the status
            // line.
            if (cells->statusShown && isCurrent(generationID))
                stream.reset();
            // A stop by the user is not shown as a failure: what had streamed stays as the reply.
            // A real failure puts the model's failure text in its place.
            if (outcome.failed) {
                if (cancel.isCancelled()) {
                    cells->reply = cells->streamed;
                } else {
                    if (isCurrent(generationID))
                        stream.setText(outcome.text);
                    cells->reply = outcome.text;
                }
            } else {
                cells->reply = outcome.text;
            }
            // A cancelled turn is neither kept nor marked as failed, so its partial text stays in
            // the chat as an ordinary reply but is not saved.
            ending.keep = !outcome.failed && !cancel.isCancelled();
            ending.notice = outcome.failed;
            ending.failed = outcome.failed && !cancel.isCancelled();
        }
    } catch (...) {
        // After a cancel, the pieces collected so far remain the reply. After a real error the
        // failure text replaces them: "Paris is" followed by a lost connection leaves only the
        // error message.
        ending = Ending{Ending::Kind::error, false, true, !cancel.isCancelled(), false};
        if (!cancel.isCancelled()) {
            const QString text = FriendlyError::message(std::current_exception());
            if (self && isCurrent(generationID))
                stream.setText(text);
            cells->reply = text;
        }
    }
    // One check covers all sources. From here to the end nothing suspends, so the turn stays
    // current through the whole finish.
    if (!self || !isCurrent(generationID))
        co_return;

    // The common finish.
    const QString replyText = cells->reply.trimmed();
    const bool cancelled = cancel.isCancelled();
    const bool skipSpeaking = !isVoiceMode || cancelled || ending.notice;
    bool stopSpeech = false;
    // Succeeds only for an edit that no chunk has made final. The old messages return, nothing is
    // saved, and unless the user cancelled, the reply text appears as a toast.
    if (rollBackPendingReplacement(generationID, cancelled ? std::nullopt : std::optional<QString>(replyText))) {
        stopSpeech = ending.kind == Ending::Kind::error ? cells->speechStarted : skipSpeaking && cells->speechStarted;
    } else if (!replyText.isEmpty()) {
        // The trimmed text decides whether there is a reply and goes into memory; the entry and
        // the server get the text as it came.
        const QUuid replyID = appendReply(cells->reply, ending.failed, ending.incomplete);
        if (ending.keep && !ending.incomplete)
            AIMemoryStore::shared().recordTurn(QString::fromLatin1(AssistantPrompts::memoryScope), u"assistant"_s,
                                               request.prompt, replyText);
        // The user's message is saved even if the reply is not worth keeping; then no reply text
        // is passed and saveTurn leaves the assistant entry out.
        if (currentSessionId)
            saveTurn(save, *currentSessionId, request.prompt, request.attachmentIds, replyID,
                     ending.keep ? std::optional<QString>(cells->reply) : std::nullopt);
        if (ending.kind == Ending::Kind::error)
            stopSpeech = cells->speechStarted;
        else if (!skipSpeaking)
            endOfReplySpeech(cells->reply, replyText, cells->spoken, cells->speechStarted);
        else
            stopSpeech = cells->speechStarted;
    } else {
        // No text came at all, so only the question is saved. The random id is a filler that
        // saveTurn does not use without a reply text.
        if (currentSessionId)
            saveTurn(save, *currentSessionId, request.prompt, request.attachmentIds, QUuid::createUuid(), std::nullopt);
        stopSpeech = ending.kind == Ending::Kind::error ? cells->speechStarted : skipSpeaking && cells->speechStarted;
    }
    if (stopSpeech) {
        voiceSpeaker->stop();
        isSpeakingAloud = false;
    }
    // The stream has to be ended before voice goes on, because sendTurn takes anything sent while
    // isStreaming is set as a request to stop.
    finishReplyArea();
    finishVoiceTurn(ending.notice, replyText, cancelled);
}

QCoro::Task<void> AIAssistantTab::runImageTurn(QString prompt, QUuid generationID, QString trigger, TurnSave save,
                                               platform::UrlCancelToken cancel)
{
    QPointer<AIAssistantTab> self(this);
    stream.reset();
    setStreaming(true, true);
    ActivityTracker::shared().track(u"assistant_image"_s, trigger, {});
    QCoro::Task<ImageGenerationService::GenerationResult> generating = ImageGenerationService::shared().generate(
        prompt, WyvraDataService::refineImagePrompts(), std::nullopt, QList<QByteArray>());
    const ImageGenerationService::GenerationResult result = co_await std::move(generating);
    const std::optional<QImage> image = result.image;
    // Filed before the check for the current turn, so a picture finished after the user moved to
    // another chat still reaches the image studio.
    if (image) {
        // The picture goes into the image studio; the chat keeps only its text.
        AssistantImageFiling::shared().storeGeneratedImage(
            *image, prompt, result.enhancedPrompt,
            result.onDevice ? GeneratedImage::Source::onDevice : GeneratedImage::Source::cloud);
    }
    if (!self || !isCurrent(generationID))
        co_return;
    // The service's status explains a failure only if it says something: an empty text or "Done"
    // gives the general failure sentence, and any other status is turned into its display text.
    const QString status = ImageGenerationService::shared().generationStatus().trimmed();
    const QString failure = !status.isEmpty() && status != u"Done"_s ? ImageGenerationService::shared().modelStateText(status)
                                                                     : imageFailedText();
    QString text;
    if (image) {
        // A picture sends no chunks through acceptReplyChunk, so an edit has to be made final here
        // before the reply is added.
        commitPendingReplacement();
    } else if (cancel.isCancelled()) {
        // A cancelled edit brings the old messages back. For an ordinary message there is nothing
        // to undo, so the question stays and is saved without a reply.
        const bool rolledBack = rollBackPendingReplacement(generationID, std::nullopt);
        if (!rolledBack && currentSessionId)
            saveTurn(save, *currentSessionId, prompt, {}, QUuid::createUuid(), std::nullopt);
        finishReplyArea();
        co_return;
    } else {
        if (rollBackPendingReplacement(generationID, failure)) {
            finishReplyArea();
            if (isVoiceMode)
                speakReply(failure);
            co_return;
        }
        text = failure;
    }
    // With a picture the text is empty and the entry carries only the image; without one it
    // carries the failure text and is marked as failed.
    const QUuid replyID = appendReply(text, !image, false, image);
    finishReplyArea();
    if (isVoiceMode && !cancel.isCancelled()) {
        // A picture has nothing to read aloud, so a voice conversation goes straight back to
        // listening.
        if (!image)
            speakReply(failure);
        else
            listenAgainSoon();
    }
    // The server gets a short text in place of the picture, which keeps the exchange complete
    // there. A failure text is not saved, only the prompt.
    if (currentSessionId)
        saveTurn(save, *currentSessionId, prompt, {}, replyID,
                 image ? std::optional<QString>(u"[Image generated]"_s) : std::nullopt);
}

QCoro::Task<void> AIAssistantTab::runGithubTurn(QString prompt, QUuid generationID, TurnSave save,
                                                platform::UrlCancelToken cancel)
{
    QPointer<AIAssistantTab> self(this);
    stream.reset();
    setStreaming(true, false);
    // Built before the request suspends, so the message reflects the transcript as it was when the
    // turn started.
    const QString message = AssistantPrompts::conversationText(messages, prompt, 2500, 1200, 800);
    QString text;
    bool failed = false;
    try {
        text = (co_await GithubReviewService::shared().assist(message)).trimmed();
    } catch (...) {
        failed = true;
        // A cancelled request leaves the text empty, so no failure reply is added and only the
        // user's message is saved.
        text = cancel.isCancelled() ? QString() : FriendlyError::message(std::current_exception());
    }
    if (!self || !isCurrent(generationID))
        co_return;
    // The answer arrives whole and not in chunks, so an edit is made final here. The rollback that
    // follows then returns false and the reply is added; after a failure or an empty answer the
    // edit is still open and is undone.
    if (!failed && !text.isEmpty())
        commitPendingReplacement();
    if (!rollBackPendingReplacement(generationID, cancel.isCancelled() ? std::nullopt : std::optional<QString>(text))) {
        if (text.isEmpty()) {
            if (currentSessionId)
                saveTurn(save, *currentSessionId, prompt, {}, QUuid::createUuid(), std::nullopt);
        } else {
            const QUuid replyID = appendReply(text, failed, false);
            if (currentSessionId)
                saveTurn(save, *currentSessionId, prompt, {}, replyID,
                         failed ? std::nullopt : std::optional<QString>(text));
            if (!failed && isVoiceMode && !cancel.isCancelled())
                speakReply(text);
        }
    }
    finishReplyArea();
    // Failures are spoken here rather than beside the reply, so that they are heard even when an
    // edit was rolled back and no entry was added.
    if (isVoiceMode && !cancel.isCancelled() && failed && !text.isEmpty())
        speakReply(text);
    else if (isVoiceMode && !cancel.isCancelled() && text.isEmpty())
        listenAgainSoon();
}

// --- Saving

void AIAssistantTab::saveUserMessageOnly(std::optional<qint64> sessionId, const QUuid& userMessageID,
                                         const TurnRequest& request)
{
    if (!sessionId)
        return;
    // A message no longer in the transcript was withdrawn, by a rolled-back edit or a new chat,
    // and must not turn up on the server.
    const bool present = std::any_of(messages.cbegin(), messages.cend(),
                                     [&](const AssistantMessage& m) { return m.id == userMessageID; });
    if (!present)
        return;
    saveTurn(TurnSave{userMessageID, true, request.mode}, *sessionId, request.prompt, request.attachmentIds,
             QUuid::createUuid(), std::nullopt);
}

void AIAssistantTab::saveTurn(const TurnSave& save, qint64 sessionId, const QString& prompt,
                              const QList<qint64>& attachmentIds, const QUuid& assistantID,
                              const std::optional<QString>& assistantText,
                              const std::optional<QString>& githubReviewRunId)
{
    // Saves the user's message, the reply or both in one request. With neither there is nothing to
    // send: for instance, a turn that need not save its user message and got no usable answer.
    if (!assistantText && !save.saveUser)
        return;
    const auto [provider, model] = TurnContext::replyProviderAndModel(save.mode);
    QStringList clientIds;
    // Builds the same messages with or without client ids. submitSave is given both forms, so a
    // field added here reaches both of them.
    const auto body = [&](bool withClientIds) {
        json::Value list = json::Value::array();
        if (save.saveUser) {
            json::Value user = {{"role", "user"}, {"content", prompt}};
            if (!attachmentIds.isEmpty()) {
                json::Value ids = json::Value::array();
                for (const qint64 id : attachmentIds)
                    ids.push_back(id);
                user["attachmentIds"] = std::move(ids);
            }
            if (withClientIds)
                user["clientId"] = clientIdText(save.userMessageID);
            list.push_back(std::move(user));
        }
        if (assistantText) {
            json::Value reply = {{"role", "assistant"}, {"content", *assistantText}, {"provider", provider}, {"model", model}};
            if (githubReviewRunId)
                reply["githubReviewRunId"] = *githubReviewRunId;
            if (withClientIds)
                reply["clientId"] = clientIdText(assistantID);
            list.push_back(std::move(reply));
        }
        return json::compactObject(json::Value{{"messages", std::move(list)}}).value_or(QByteArray());
    };
    // Without a session token nothing is submitted, so no save report will come for these messages
    // and their state stays as it was.
    if (!AssistantBackend::sessionToken())
        return;
    // The ids must match the entries in the body, since they are what markSaveState later looks
    // for. A turn with a failed reply lists just the user's id.
    if (save.saveUser)
        clientIds.append(clientIdText(save.userMessageID));
    if (assistantText)
        clientIds.append(clientIdText(assistantID));
    ChatTurnSync::shared().submitSave(sessionId, body(true), body(false), clientIds);
}

// Entries that have left the transcript since the save was submitted are passed over, and the view
// is told only if something changed.
void AIAssistantTab::markSaveState(const QStringList& clientIds, AssistantMessage::SaveState state)
{
    bool touched = false;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (clientIds.contains(clientIdText(messages[i].id))) {
            messages.modify(i, [state](AssistantMessage& message) { message.saveState = state; });
            touched = true;
        }
    }
    if (touched)
        announce();
}

// --- Prompts

QString AIAssistantTab::conversationPrompt(const QString& prompt) const
{
    return AssistantPrompts::conversationPrompt(messages, prompt);
}

std::optional<QString> AIAssistantTab::previousUserPrompt() const
{
    return AssistantPrompts::previousUserPrompt(messages);
}

// --- State helpers

void AIAssistantTab::setStreaming(bool streaming, bool image)
{
    // Both flags are set before the busy check, which has to see the new state. All starts and
    // ends of streaming in the turns go through here, so the block on update installs follows
    // them.
    isStreaming = streaming;
    streamingIsImage = image;
    refreshBusyArea();
    announce();
}

void AIAssistantTab::refreshBusyArea()
{
    // No update installs while the assistant streams, listens, speaks or holds a voice conversation.
    if (isBusy())
        MacUpdateService::installBlockers().insert(assistantBusyArea);
    else
        MacUpdateService::installBlockers().remove(assistantBusyArea);
}

void AIAssistantTab::showToast(const QString& text)
{
    setToast(text, toastMs);
}

void AIAssistantTab::flashSaveToast(const QString& text)
{
    setToast(text, saveToastMs);
}

void AIAssistantTab::setToast(const QString& text, int ms)
{
    saveToast = text;
    // The serial tells equal texts apart. If the same toast is shown as number 4 and again as
    // number 5, the first timer finds the same text but the wrong number and leaves the second its
    // full time.
    const quint64 serial = ++m_toastSerial;
    announce();
    // A newer toast keeps its own time: this one clears only what it put up.
    QTimer::singleShot(ms, this, [this, text, serial] {
        if (saveToast == text && m_toastSerial == serial) {
            saveToast.reset();
            announce();
        }
    });
}

} // namespace wyvra
