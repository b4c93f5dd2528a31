// Talking to the assistant: the microphone's single dictation, the hands-free voice conversation
// (listen, send, read the reply aloud, listen again) and reading replies aloud while they stream.
#include "Wyvra/assistant/AIAssistantTab.h"

#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/assistant/TranscriptPaneRules.h"
#include "Wyvra/update/MacUpdateService.h"
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/SpeechSynthesis.h"
#include "Wyvra/voice/VoiceListener.h"
#include "Wyvra/voice/VoiceSpeaker.h"
#include "platform/time/MainThread.h"

#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Reduces text to lower-case words with one space between them, so phrases compare equal whatever
// their case, punctuation or spacing: "Bye-bye!" becomes "bye bye". Combining marks stay in the
// word, as a script that writes vowels as marks would otherwise be split mid-word. An apostrophe
// separates, so "that's" becomes "that s".
QString normalisedPhrase(const QString& text)
{
    QStringList words;
    QString word;
    for (const QChar c : text.toLower()) {
        if (c.isLetter() || c.isMark() || c.isDigit()) {
            word += c;
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    // Text that ends in a letter, mark or digit leaves its last word unflushed by the loop.
    if (!word.isEmpty())
        words.append(word);
    return words.join(u' ');
}

} // namespace

// Matches the whole utterance, not a part of it: "Stop." is a stop phrase, "stop the timer" is
// not. The list passes through the same normalisation as the input, so entries with apostrophes
// still match.
bool AIAssistantTab::isVoiceStopPhrase(const QString& text)
{
    static const QSet<QString> phrases = [] {
        const char* const raw[] = {"cancel", "exit", "quit", "close", "stop", "end", "bye", "bye bye", "goodbye",
                                   "good bye", "ok bye", "okay bye", "thanks", "thank you", "thanks bye",
                                   "thank you bye", "ok thanks", "okay thanks", "thanks a lot", "thank you so much",
                                   "stop listening", "stop voice mode", "exit voice mode", "end voice mode", "end chat",
                                   "close chat", "that's all", "thats all", "shukriya", "dhanyavad", "dhanyavaad",
                                   "alvida", "band karo", "bas karo"};
        QSet<QString> set;
        for (const char* phrase : raw)
            set.insert(normalisedPhrase(QString::fromLatin1(phrase)));
        return set;
    }();
    return phrases.contains(normalisedPhrase(text));
}

bool AIAssistantTab::canReadAloud()
{
    return !SpeechSynthesis::voices().isEmpty();
}

// speechService is null as soon as this returns, which is what makes later callbacks of the
// retired engine fail their identity check. The shared_ptr keeps the closure copyable; a captured
// unique_ptr would not.
void AIAssistantTab::dropSpeechService()
{
    // The engine may be the one calling: it goes once its call has returned.
    if (speechService)
        platform::MainThread::post([retired = std::shared_ptr<VoiceCaptureEngine>(std::move(speechService))] {});
}

void AIAssistantTab::voiceStateChanged()
{
    refreshBusyArea();
    announce();
}

void AIAssistantTab::beginVoiceInput()
{
    // A permission answer on its way counts as listening: two quick taps start one capture.
    if (isListening || isStreaming || isSendingShared || voicePermissionPending)
        return;
    if (MacUpdateService::shared().phase().kind == MacUpdateService::Phase::Kind::installing) {
        showToast(updateInstallingText());
        return;
    }
    // Cleared in the answer whether or not it is granted; left set, it would block every later
    // attempt.
    voicePermissionPending = true;
    QCoro::connect(SpeechService::shared().requestAuthorization(), this, [this](bool granted) {
        voicePermissionPending = false;
        if (granted)
            startListening();
        else
            showToast(tr("Enable Microphone & Speech for Wyvra in Settings to use voice."));
    });
}

// Each capture gets a new engine, and its callbacks hold that engine's address only to compare it
// with the current one. A callback from a retired engine therefore changes neither the text nor
// the listening state.
void AIAssistantTab::startListening()
{
    if (isListening)
        return;
    if (WyvraDataService::voiceV2Enabled())
        speechService = std::make_unique<VoiceListener>();
    else
        speechService = std::make_unique<SpeechService>();
    isListening = true;
    Q_EMIT inputFocusReleased();
    // Text already in the field is kept in front of the speech. With "Remind me " typed, the
    // prefix is "Remind me " after trimming and adding one space, and a partial "at five" shows
    // "Remind me at five". Every partial is put after this fixed prefix, replacing the one before.
    const QString typed = inputText.trimmed();
    const QString prefix = typed.isEmpty() ? QString() : typed + u' ';
    inputText = typed;
    voiceStateChanged();

    const QPointer<AIAssistantTab> self(this);
    VoiceCaptureEngine* engine = speechService.get();
    engine->start(
        trailingSilence,
        [self, engine, prefix](const QString& partial) {
            if (!self || self->speechService.get() != engine)
                return;
            self->inputText = prefix + partial;
            self->announce();
        },
        [self, engine, prefix](const QString& final) {
            if (self && self->speechService.get() == engine)
                self->finishListening(prefix + final);
        },
        [self, engine](const std::exception_ptr& error) {
            if (!self)
                return;
            // An error after listening ended still runs the silent-capture step.
            if (self->speechService.get() == engine) {
                self->isListening = false;
                self->dropSpeechService();
                self->voiceStateChanged();
            }
            std::optional<QString> message;
            // An exception_ptr shows its type only when rethrown. Only a UserFacingError supplies
            // its own text; anything else, or an empty text, gets the general message below.
            try {
                std::rethrow_exception(error);
            } catch (const UserFacingError& e) {
                message = e.errorDescription();
            } catch (...) {
            }
            if (!message || message->isEmpty())
                message = tr("Couldn't capture voice. Try again.");
            self->handleSilentCapture(message);
        });
}

// Ends a capture and sends what is in the field; without a transcript the field's present text is
// used. The isListening check makes a second call for the same capture do nothing.
void AIAssistantTab::finishListening(const std::optional<QString>& transcript)
{
    if (!isListening)
        return;
    isListening = false;
    dropSpeechService();
    if (transcript)
        inputText = *transcript;
    // The test covers typed text too: with "Hello" typed and nothing heard, "Hello" is still sent.
    // Only an empty field counts as silence.
    const QString trimmed = inputText.trimmed();
    if (trimmed.isEmpty()) {
        voiceStateChanged();
        handleSilentCapture(std::nullopt);
        return;
    }
    voiceModeSilentRetries = 0;
    // Outside voice mode a dictated "stop" is sent like any other message.
    if (isVoiceMode && isVoiceStopPhrase(trimmed)) {
        inputText.clear();
        endVoiceMode();
        showToast(tr("Voice chat ended"));
        return;
    }
    pendingVoiceSubmit = true;
    voiceStateChanged();
    sendTurn();
}

// A single dictation shows the message, if there is one, and ends. In voice mode silence is
// retried: the first and second silent captures in a row raise the count to 1 and 2 and listen
// again, the third ends the conversation. Captured text or entering voice mode resets the count.
void AIAssistantTab::handleSilentCapture(const std::optional<QString>& message)
{
    if (!isVoiceMode) {
        if (message)
            showToast(*message);
        return;
    }
    if (voiceModeSilentRetries > 1) {
        voiceModeSilentRetries = 0;
        endVoiceMode();
        showToast(message.value_or(tr("Voice chat ended")));
        return;
    }
    ++voiceModeSilentRetries;
    listenAgainSoon();
}

void AIAssistantTab::listenAgainSoon()
{
    if (!isVoiceMode)
        return;
    // The state can change during the delay, so the decision to listen is taken when the timer
    // fires.
    QTimer::singleShot(voiceResumeDelay, this, [this] {
        if (TranscriptPaneRules::resumesListeningIfIdle(*this, false))
            beginVoiceInput();
    });
}

void AIAssistantTab::enterVoiceMode()
{
    if (manualSpeakingMessageID) {
        voiceSpeaker->stop();
        manualSpeakingMessageID.reset();
    }
    isVoiceMode = true;
    voiceModeSilentRetries = 0;
    voiceStateChanged();
    beginVoiceInput();
}

void AIAssistantTab::endVoiceMode()
{
    // Cleared before anything is stopped, so that handlers run by the steps below, or timers
    // already waiting, find the mode off and do not listen again.
    isVoiceMode = false;
    pendingVoiceSubmit = false;
    if (isListening) {
        if (speechService)
            speechService->cancel();
        dropSpeechService();
        isListening = false;
    }
    if (isStreaming)
        cancelGeneration();
    if (isSpeakingAloud) {
        voiceSpeaker->stop();
        isSpeakingAloud = false;
    }
    voiceStateChanged();
}

void AIAssistantTab::toggleVoiceMode()
{
    if (isVoiceMode)
        endVoiceMode();
    else
        enterVoiceMode();
}

void AIAssistantTab::voiceButtonTapped()
{
    if (isSpeakingAloud) {
        // "Stop speaking": the conversation ends with the reading, without the rest of its ending.
        voiceSpeaker->stop();
        isSpeakingAloud = false;
        isVoiceMode = false;
        voiceStateChanged();
    } else if (isListening) {
        // isListening is left set here; finishListening() needs it, and clears it when the engine
        // delivers its final text.
        if (speechService)
            speechService->finish(); // "Stop and send"
    } else {
        beginVoiceInput();
    }
}

// Reads a complete text in one go. When it ends in voice mode, the next capture starts after a
// delay, with the mode checked at the end of the speech and the rules asked again when the timer
// fires.
void AIAssistantTab::speakReply(const QString& text)
{
    const QPointer<AIAssistantTab> self(this);
    voiceSpeaker->speak(
        text, {},
        [self] {
            if (!self)
                return;
            self->isSpeakingAloud = false;
            self->voiceStateChanged();
            if (!self->isVoiceMode)
                return;
            QTimer::singleShot(self->voiceResumeDelay, self, [self] {
                if (self && TranscriptPaneRules::resumesListeningAfterSpeech(*self))
                    self->beginVoiceInput();
            });
        },
        [self] {
            if (self)
                TranscriptPaneRules::speechCancelled(*self);
        });
    // Set after the speaker started: its stop of an earlier reading runs that reading's cancel
    // handler, which would otherwise clear the flag of this one.
    if (voiceSpeaker->isSpeaking) {
        isSpeakingAloud = true;
        voiceStateChanged();
    }
}

// Gives the position just after the last sentence mark, or nothing if there is none. "Hi. It is
// 3.5 m" gives 3: the point in 3.5 has digits on both sides and is passed over.
std::optional<qsizetype> AIAssistantTab::lastSentenceEnd(const QString& text)
{
    std::optional<qsizetype> last;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'.' && c != u'!' && c != u'?' && c != u'\n')
            continue;
        if (c == u'.' && i > 0 && i + 1 < text.size() && text.at(i - 1).isNumber() && text.at(i + 1).isNumber())
            continue; // a decimal point
        last = i + 1;
    }
    return last;
}

// Called repeatedly as the reply grows; the caller keeps spokenCount and speechStarted between
// calls for one reply. "Hi. How are" queues "Hi." and sets the count to 3; "Hi. How are you?" then
// queues "How are you?" and sets it to 16. With final set, an unfinished sentence is spoken too.
void AIAssistantTab::speakFinishedSentences(const QString& reply, bool final, qsizetype& spokenCount, bool& speechStarted)
{
    if (!isVoiceMode || reply.size() < spokenCount)
        return;
    QString rest = reply.mid(spokenCount);
    if (rest.isEmpty())
        return;
    if (!final) {
        const std::optional<qsizetype> end = lastSentenceEnd(rest);
        if (!end)
            return;
        rest.truncate(*end);
    }
    // Counts the untrimmed length, since the count is an offset into the reply; counting the
    // trimmed piece would repeat characters.
    spokenCount += rest.size();
    const QString piece = rest.trimmed();
    if (piece.isEmpty())
        return;
    if (!speechStarted) {
        speechStarted = true;
        isSpeakingAloud = true;
        voiceStateChanged();
    }
    voiceSpeaker->enqueueStream(piece);
}

// Speaks what is left of the reply, then arranges for its end. If no piece was ever queued,
// replyText is read whole by speakReply(), which has its own end handling.
void AIAssistantTab::endOfReplySpeech(const QString& replyBuffer, const QString& replyText, qsizetype& spokenCount,
                                      bool& speechStarted)
{
    speakFinishedSentences(replyBuffer, true, spokenCount, speechStarted);
    if (!speechStarted) {
        speakReply(replyText);
        return;
    }
    // The speaker has already run dry, so the end step is run directly.
    if (!voiceSpeaker->isSpeaking) {
        readAloudFinished();
        return;
    }
    // The stream ends after its last piece, or at once (queued) when everything was spoken.
    const QPointer<AIAssistantTab> self(this);
    voiceSpeaker->finishStream([self] {
        if (self)
            self->readAloudFinished();
    });
}

void AIAssistantTab::readAloudFinished()
{
    isSpeakingAloud = false;
    voiceStateChanged();
    if (isVoiceMode)
        QTimer::singleShot(voiceResumeDelay, this, [this] { listenIfIdle(); });
}

// Checked again after the delay, as a capture or a new reply may have begun meanwhile.
void AIAssistantTab::listenIfIdle()
{
    if (isVoiceMode && !isListening && !isStreaming)
        beginVoiceInput();
}

// Keeps the conversation going after a turn. A notice is read aloud, and an empty reply goes
// straight back to listening. An ordinary reply with text needs nothing here, because the handlers
// at the end of its reading start the next capture.
void AIAssistantTab::finishVoiceTurn(bool notice, const QString& replyText, bool cancelled)
{
    if (!isVoiceMode || cancelled)
        return;
    if (notice) {
        if (!replyText.isEmpty())
            speakReply(replyText);
        else
            listenAgainSoon();
    } else if (replyText.isEmpty()) {
        listenAgainSoon();
    }
}

} // namespace wyvra
