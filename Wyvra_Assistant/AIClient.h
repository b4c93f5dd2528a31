#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace wyvra::assistant {

// The helper's own way to the backend: the bearer token from the shared keychain, every answer
// turned into a JSON object or one sentence for the user, the cached provider name and the one-shot
// AI completion every AI feature of the helper uses. Main thread only; every completion runs later
// on the main thread, never from inside the call that started the request.
class AIClient final {
public:
    struct AIError {
        QString message;
        bool actionable = false;
        friend bool operator==(const AIError&, const AIError&) = default;
    };

    // A 2xx answer's JSON object, or a failure.
    struct Reply {
        std::optional<nlohmann::json> object;
        AIError error;
        bool ok() const { return object.has_value(); }
        static Reply success(nlohmann::json o) { return {std::move(o), {}}; }
        static Reply failure(AIError e) { return {std::nullopt, std::move(e)}; }
    };

    struct TextReply {
        std::optional<QString> text;
        AIError error;
        bool ok() const { return text.has_value(); }
        static TextReply success(QString t) { return {std::move(t), {}}; }
        static TextReply failure(AIError e) { return {std::nullopt, std::move(e)}; }
    };

    // The end of an attachment's upload: the backend's id of the ingested file, or a failure.
    struct UploadReply {
        std::optional<int> serverID;
        AIError error;
        bool ok() const { return serverID.has_value(); }
        static UploadReply success(int id) { return {id, {}}; }
        static UploadReply failure(AIError e) { return {std::nullopt, std::move(e)}; }
    };

    using Completion = std::function<void(Reply)>;
    using UploadCompletion = std::function<void(UploadReply)>;
    using TextCompletion = std::function<void(TextReply)>;
    using TokenReader = std::function<std::optional<QString>()>;

    static constexpr auto signInMessage = "Sign in to Wyvra to get suggestions.";
    static constexpr auto genericMessage = "Something went wrong. Please try again.";
    static constexpr auto unreachableMessage = "Can't reach Wyvra right now. Check your connection and try again.";
    static constexpr auto expiredMessage = "Your session expired. Please sign in to Wyvra again.";
    static constexpr auto noProviderMessage = "Suggestions aren't available right now. Please try again later.";
    static constexpr auto providersPath = "/api/v1/proxy/providers";
    static constexpr auto completePath = "/api/v1/ai/proxy/complete";
    static constexpr int providerFreshSeconds = 600;
    static constexpr qsizetype segmentLength = 4500;

    struct CachedProvider {
        QString name;
        QDateTime fetchedAt;
    };

    // One request; no body is a GET, else a POST of the body as JSON.
    static void send(const QString& path, std::optional<nlohmann::json> body, std::chrono::seconds timeout, Completion completion);
    // status 0 with transportError: no HTTP answer at all.
    static Reply interpret(bool transportError, int status, const QByteArray& data);
    static void deliverOnMain(Reply reply, Completion completion);

    static void prefetchProvider();
    // The provider name, or the failure to pass on.
    static std::optional<QString> readProvider(const Reply& reply, AIError* failure);

    static void complete(const QString& requestType, const QString& prompt, bool allowPersonalContext,
                         QList<int> attachmentIds, TextCompletion completion);
    static nlohmann::json completionBody(const QString& provider, const QString& requestType, const QString& prompt,
                                         bool allowPersonalContext, const QList<int>& attachmentIds);
    static std::chrono::seconds completionTimeout(qsizetype length);
    // The "values" member of a success answer when it is an array of objects.
    static std::optional<nlohmann::json> valuesList(const Reply& reply);

    // An attachment's upload after the upload-address answer: the PUT of the bytes to the address
    // the backend gave, then the ingest request. The completion runs on the main thread.
    static constexpr auto uploadUrlPath = "/api/v1/ai/attachments/upload-url";
    static void putAttachment(const Reply& reply, const QString& mime, const QByteArray& data, UploadCompletion completion);
    // The PUT's end; may be called on any thread, it goes on on the main thread.
    static void finishPut(bool transportError, int status, int attachmentId, UploadCompletion completion);
    static void readIngestReply(const Reply& reply, UploadCompletion completion);
    static AIError friendlyUploadError(const AIError& error);
    // Whether the bytes may go to this address: https only (tests may allow http to this machine).
    static bool isAllowedUploadUrl(const QUrl& url);
    static void setLoopbackUploadsAllowed(bool allowed);

    // Process-wide state.
    static const std::optional<CachedProvider>& cachedProvider();
    static bool sendsSegmentLongText();
    static bool sendsNoPersonalContext();
    static const std::set<std::string>& segmentedRequestTypes();
    // Where the token comes from; the shared keychain unless replaced (tests).
    static void setTokenReader(TokenReader reader);
    // Back to the state of a fresh process: no provider, both switches on.
    static void resetProcessState();

private:
    struct CompletionRequest {
        QString requestType;
        QString prompt;
        bool allowPersonalContext = true;
        QList<int> attachmentIds;
        QString provider;
        nlohmann::json body;
        bool retryAllowed = true;
        TextCompletion completion;
    };
    static void sendCompletion(CompletionRequest request);
    static void finishComplete(const Reply& reply, CompletionRequest request);
};

} // namespace wyvra::assistant
