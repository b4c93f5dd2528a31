#pragma once

#include "Wyvra/sharing/SharedSessionService.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace wyvra {

// The figures shown with a GitHub review reply.
struct GithubReviewStats {
    int filesReviewed = 0;
    int findingsCount = 0;
    bool postedToGithub = false;
    friend bool operator==(const GithubReviewStats&, const GithubReviewStats&) = default;
};

// One entry of the assistant's transcript: the user's message or a reply.
struct AssistantMessage {
    enum class Role { user, assistant };
    // Whether the entry reached the chat's session on the backend.
    enum class SaveState { unsent, saved, notSaved };

    QUuid id;
    Role role = Role::user;
    QString content; // markdown for replies
    std::optional<QImage> image;
    bool isStreaming = false;
    QDateTime timestamp;
    QStringList attachmentLabels;
    QList<qint64> attachmentIds;
    std::optional<QString> githubReviewRunId;
    std::optional<GithubReviewStats> githubReviewStats;
    std::optional<qint64> remoteId;
    std::optional<QString> senderUserId;
    std::optional<QString> senderName;
    std::optional<QString> senderAvatarUrl;
    bool isSystemNotice = false;
    std::optional<QString> imageCaption;
    bool isFailedReply = false;
    // The server ended the answer early (length, blocked): shown and saved as it came.
    bool isIncomplete = false;
    SaveState saveState = SaveState::unsent;

    bool isUser() const { return role == Role::user; }

    // A shared chat's message as an entry: "assistant" is a reply, everything else (a "system"
    // notice too) the user role; the sender is shown unless it is the current user.
    static AssistantMessage fromSharedMessage(const SharedSessionService::Message& message, const QString& currentUserId);
};

namespace AssistantMessages {

// The same UUID for the same backend message id on every run: "57595652-0000-0000-0000-" and the
// id's low 48 bits as twelve lower-case hexadecimal digits.
QUuid messageUUID(qint64 id);

} // namespace AssistantMessages

} // namespace wyvra
