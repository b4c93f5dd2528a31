#pragma once

#include "platform/json/Field.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <tuple>

namespace wyvra {

// One row of the user's chat list, as the backend's sessions list gives it. Times stay texts.
struct ChatSessionSummary {
    qint64 id = 0;
    QString title;
    std::optional<QString> lastMessage;
    qint64 messageCount = 0;
    std::optional<bool> isShared; // missing counts as false
    std::optional<QString> myRole; // "owner" for the creator of a shared chat
    std::optional<bool> hasGithubReview;
    QString createdAt;
    QString updatedAt;

    // The user's own chat: not shared, or shared by them.
    bool isOwn() const { return !isShared.value_or(false) || myRole == QStringLiteral("owner"); }

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &ChatSessionSummary::id),
        json::field("title", &ChatSessionSummary::title),
        json::field("lastMessage", &ChatSessionSummary::lastMessage),
        json::field("messageCount", &ChatSessionSummary::messageCount),
        json::field("isShared", &ChatSessionSummary::isShared),
        json::field("myRole", &ChatSessionSummary::myRole),
        json::field("hasGithubReview", &ChatSessionSummary::hasGithubReview),
        json::field("createdAt", &ChatSessionSummary::createdAt),
        json::field("updatedAt", &ChatSessionSummary::updatedAt)};

    friend bool operator==(const ChatSessionSummary&, const ChatSessionSummary&) = default;
};

// One message of a chat as the backend gives it when the chat is opened.
struct ChatSessionMessageItem {
    qint64 id = 0;
    QString role; // "user", anything else is the assistant
    QString content;
    std::optional<QList<qint64>> attachmentIds;
    std::optional<QString> githubReviewRunId;
    std::optional<QString> clientId;
    QString createdAt;

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &ChatSessionMessageItem::id),
        json::field("role", &ChatSessionMessageItem::role),
        json::field("content", &ChatSessionMessageItem::content),
        json::field("attachmentIds", &ChatSessionMessageItem::attachmentIds),
        json::field("githubReviewRunId", &ChatSessionMessageItem::githubReviewRunId),
        json::field("clientId", &ChatSessionMessageItem::clientId),
        json::field("createdAt", &ChatSessionMessageItem::createdAt)};

    friend bool operator==(const ChatSessionMessageItem&, const ChatSessionMessageItem&) = default;
};

namespace ChatSessionRecords {

// "last_message" -> "lastMessage": the words after inner underscores capitalised (the rest of each
// word in lower case), underscores at either end kept; a key without inner underscores unchanged.
QString camelCaseKey(const QString& key);

// A bare JSON array of session rows or messages, keys in snake or camel case. Nothing when the
// body is not such an array or one element misses a required field (the whole list fails).
std::optional<QList<ChatSessionSummary>> decodeSummaries(const QByteArray& body, QString* error = nullptr);
std::optional<QList<ChatSessionMessageItem>> decodeMessages(const QByteArray& body, QString* error = nullptr);

} // namespace ChatSessionRecords

} // namespace wyvra
