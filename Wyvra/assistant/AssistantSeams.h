#pragma once

#include "Wyvra/assistant/AssistantMessage.h"
#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

namespace wyvra {

// GitHub review answers in the assistant. Until GitHub review lands, there is no answer.
class GithubReviewService : public ServiceSeam<GithubReviewService> {
public:
    // One GitHub App installation of the user (the AI source picker only counts them).
    struct Installation {
        qint64 id = 0;
        qint64 installationId = 0;
        QString accountLogin;
        QString accountType;
        QString repositorySelection;
        std::optional<QString> suspendedAt;
        QString createdAt;
    };

    // The reply to a message in GitHub mode; nothing when there is none. Throws on a failure.
    virtual QCoro::Task<std::optional<QString>> assist(QString message);
    // The figures of a review run shown with its reply in an opened chat; nothing when unknown.
    virtual QCoro::Task<std::optional<GithubReviewStats>> fetchReviewRun(QString runId);
    // GET /github/installations; nothing when the list could not be had (until GitHub review
    // lands, never).
    virtual QCoro::Task<std::optional<QList<Installation>>> fetchInstallations();

    // The list last fetched, as published to the views.
    QList<Installation> installations;
};

inline QCoro::Task<std::optional<QList<GithubReviewService::Installation>>> GithubReviewService::fetchInstallations()
{
    co_return std::nullopt;
}

inline QCoro::Task<std::optional<QString>> GithubReviewService::assist(QString)
{
    co_return std::nullopt;
}

inline QCoro::Task<std::optional<GithubReviewStats>> GithubReviewService::fetchReviewRun(QString)
{
    co_return std::nullopt;
}

// Reading the assistant's replies aloud in a voice conversation. Until read-aloud lands, nothing
// is spoken.
class VoiceSpeaker : public ServiceSeam<VoiceSpeaker> {
public:
    // The sentences of `text` past `spokenCount` characters that are complete (all of them when
    // final); gives the new spoken count.
    virtual qsizetype speakFinishedSentences(const QString& text, qsizetype spokenCount, bool final)
    {
        Q_UNUSED(text);
        Q_UNUSED(final);
        return spokenCount;
    }
    // Whether anything is read aloud here: until it is, no reply offers to be read.
    virtual bool canSpeak() const { return false; }
    // Reads a whole text aloud (a refusal, a failure).
    virtual void speak(const QString& text) { Q_UNUSED(text); }
    virtual void stop() {}
};

} // namespace wyvra
