#pragma once

#include "platform/json/Field.h"

#include <QList>
#include <QString>

#include <optional>
#include <tuple>

// What the backend's GitHub endpoints answer with. Read only: request bodies are built by the
// service. Keys are the field names exactly; a required field that is missing, null or of another
// type fails the whole answer; timestamps stay text as received.
namespace wyvra::github {

// One GitHub account (user or organisation) with our GitHub App installed.
struct Installation {
    QString id;             // ours; the row's identity
    QString installationId; // GitHub's, as text; goes into paths, queries and bodies
    QString accountLogin;
    QString accountType;    // "Organization" marks an organisation
    QString repositorySelection;
    std::optional<QString> suspendedAt;
    QString createdAt;

    bool isSuspended() const { return suspendedAt.has_value(); }
    bool isOrganization() const;

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &Installation::id),
        json::field("installationId", &Installation::installationId),
        json::field("accountLogin", &Installation::accountLogin),
        json::field("accountType", &Installation::accountType),
        json::field("repositorySelection", &Installation::repositorySelection),
        json::field("suspendedAt", &Installation::suspendedAt),
        json::field("createdAt", &Installation::createdAt)};
    friend bool operator==(const Installation&, const Installation&) = default;
};

struct RepoRef {
    QString owner;
    QString repo;

    QString identity() const; // owner/repo, as written

    static constexpr auto jsonFields =
        std::tuple{json::field("owner", &RepoRef::owner), json::field("repo", &RepoRef::repo)};
    friend bool operator==(const RepoRef&, const RepoRef&) = default;
};

struct PullSummary {
    qint64 number = 0; // its identity
    QString title;
    QString headSha;
    QString baseRef;
    QString headRef;
    QString updatedAt;

    static constexpr auto jsonFields = std::tuple{
        json::field("number", &PullSummary::number),   json::field("title", &PullSummary::title),
        json::field("headSha", &PullSummary::headSha), json::field("baseRef", &PullSummary::baseRef),
        json::field("headRef", &PullSummary::headRef), json::field("updatedAt", &PullSummary::updatedAt)};
    friend bool operator==(const PullSummary&, const PullSummary&) = default;
};

struct CommitSummary {
    QString sha; // its identity
    QString message;
    std::optional<QString> authorLogin;
    QString committedAt;

    static constexpr auto jsonFields = std::tuple{
        json::field("sha", &CommitSummary::sha), json::field("message", &CommitSummary::message),
        json::field("authorLogin", &CommitSummary::authorLogin),
        json::field("committedAt", &CommitSummary::committedAt)};
    friend bool operator==(const CommitSummary&, const CommitSummary&) = default;
};

// One remark of a review on one place of one file.
struct Finding {
    QString file;
    std::optional<qint64> line; // none: about the whole file
    QString side;               // "LEFT": the old side; anything else the new side
    QString severity;           // "security", "bug", "warning"; anything else is information
    QString message;
    std::optional<bool> unpostable;

    bool isOldSide() const;
    // Equal findings are common (the same remark twice on one line), so a finding is told apart
    // by its place in the run's list, not by its content.
    QString identity(qsizetype position) const;

    static constexpr auto jsonFields = std::tuple{
        json::field("file", &Finding::file),         json::field("line", &Finding::line),
        json::field("side", &Finding::side),         json::field("severity", &Finding::severity),
        json::field("message", &Finding::message),   json::field("unpostable", &Finding::unpostable)};
    friend bool operator==(const Finding&, const Finding&) = default;
};

// The unified diff of one changed file.
struct FilePatch {
    QString file; // its identity; matched against Finding::file exactly
    QString patch;

    static constexpr auto jsonFields =
        std::tuple{json::field("file", &FilePatch::file), json::field("patch", &FilePatch::patch)};
    friend bool operator==(const FilePatch&, const FilePatch&) = default;
};

struct ReviewRun {
    QString id;
    QString status; // "running", "complete", "failed"; anything else is still queued
    std::optional<QString> summary; // markdown
    std::optional<QList<Finding>> findings;
    std::optional<QList<FilePatch>> filePatches;
    qint64 filesReviewed = 0;
    qint64 filesSkipped = 0;
    bool postedToGithub = false;
    std::optional<QString> errorMessage;

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &ReviewRun::id),
        json::field("status", &ReviewRun::status),
        json::field("summary", &ReviewRun::summary),
        json::field("findings", &ReviewRun::findings),
        json::field("filePatches", &ReviewRun::filePatches),
        json::field("filesReviewed", &ReviewRun::filesReviewed),
        json::field("filesSkipped", &ReviewRun::filesSkipped),
        json::field("postedToGithub", &ReviewRun::postedToGithub),
        json::field("errorMessage", &ReviewRun::errorMessage)};
    friend bool operator==(const ReviewRun&, const ReviewRun&) = default;
};

struct MergeResult {
    bool merged = false;
    QString sha;
    QString message;

    static constexpr auto jsonFields = std::tuple{json::field("merged", &MergeResult::merged),
                                                  json::field("sha", &MergeResult::sha),
                                                  json::field("message", &MergeResult::message)};
};

struct StartResponse {
    QString installUrl;
    static constexpr auto jsonFields = std::tuple{json::field("installUrl", &StartResponse::installUrl)};
};

struct FinishResponse {
    bool ok = false;
    std::optional<QString> reason;
    static constexpr auto jsonFields =
        std::tuple{json::field("ok", &FinishResponse::ok), json::field("reason", &FinishResponse::reason)};
};

struct TriggerResponse {
    QString runId;
    static constexpr auto jsonFields = std::tuple{json::field("runId", &TriggerResponse::runId)};
};

struct AssistResponse {
    QString reply;
    static constexpr auto jsonFields = std::tuple{json::field("reply", &AssistResponse::reply)};
};

} // namespace wyvra::github
