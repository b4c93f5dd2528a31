#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/core/UserFacingError.h"
#include "platform/json/Field.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlSession.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>
#include <tuple>

class QWidget;

namespace wyvra {

// Share links for notes and documents on the backend: publishing, a shared item's preview, saving
// one into the signed-in user's library, and revoking the links made from this device. The links
// sent from here are remembered per owner in the standard defaults, so rows can tell what is shared.
class ShareService : public ServiceSeam<ShareService> {
public:
    static constexpr auto sentLinksKey = "wyvra_sent_share_links";

    struct LinkRequest {
        QString kind;       // "doc"
        QString clientUuid; // the entry's id as text
        QString title;      // left out of the request when empty
        QString body;
        QString format;     // "plain"
    };

    struct SharedBy {
        QString name;
        std::optional<QString> avatarUrl;
        static constexpr auto jsonFields =
            std::tuple{json::field("name", &SharedBy::name), json::field("avatarUrl", &SharedBy::avatarUrl)};
    };
    struct Preview {
        QString kind;
        QString title;
        QString body;
        QString format;
        SharedBy sharedBy;
        bool alreadySaved = false;
        static constexpr auto jsonFields = std::tuple{
            json::field("kind", &Preview::kind),         json::field("title", &Preview::title),
            json::field("body", &Preview::body),         json::field("format", &Preview::format),
            json::field("sharedBy", &Preview::sharedBy), json::field("alreadySaved", &Preview::alreadySaved)};
    };
    struct SaveResponse {
        QString kind;
        QString clientUuid;
        bool updated = false;
        static constexpr auto jsonFields = std::tuple{json::field("kind", &SaveResponse::kind),
                                                      json::field("clientUuid", &SaveResponse::clientUuid),
                                                      json::field("updated", &SaveResponse::updated)};
    };
    // An expiry that is missing or not an ISO 8601 date-time leaves the link without one.
    struct CreateResponse {
        QString token;
        QString deepLink;
        std::optional<QDateTime> expiresAt;
        static constexpr auto jsonFields = std::tuple{
            json::field("token", &CreateResponse::token), json::field("deepLink", &CreateResponse::deepLink),
            json::field("expiresAt", &CreateResponse::expiresAt, json::OrDefault<json::Iso8601>{})};
    };

    // A link sent from here; without expiry it never expires.
    struct SentLink {
        QString token;
        std::optional<QDateTime> expiresAt;
        static constexpr auto jsonFields =
            std::tuple{json::field("token", &SentLink::token), json::field("expiresAt", &SentLink::expiresAt)};
    };
    using SentLinksMap = QMap<QString, QList<SentLink>>;
    struct SentLinks {
        QString ownerUserID;
        SentLinksMap links;
        static constexpr auto jsonFields =
            std::tuple{json::field("ownerUserID", &SentLinks::ownerUserID), json::field("links", &SentLinks::links)};
    };

    class ShareError final : public UserFacingError {
    public:
        // final: the link will never work again (stopped, expired, not a link), so asking again is no help.
        explicit ShareError(QString sentence, bool final = false) : m_sentence(std::move(sentence)), m_final(final) {}
        std::optional<QString> errorDescription() const override { return m_sentence; }
        const char* what() const noexcept override { return "ShareService.ShareError"; }
        bool isFinal() const { return m_final; }

    private:
        QString m_sentence;
        bool m_final = false;
    };

    // The link's deep link, nothing on any failure.
    virtual QCoro::Task<std::optional<QString>> createLink(LinkRequest request);
    // A link sent from this device for the entry that has not expired.
    virtual bool hasActiveLink(const QString& clientUuid);
    // Throw ShareError.
    virtual QCoro::Task<Preview> fetchPreview(QString token);
    virtual QCoro::Task<SaveResponse> saveShared(QString token);
    // True when revoking failed for at least one link or nobody is signed in.
    virtual QCoro::Task<bool> stopSharing(QString clientUuid);

    // Runs a request on the service's own session (15 s silence, 20 s in all) and gives the body and
    // response of any status. After a lost connection only an idempotent request is sent again.
    static QCoro::Task<platform::UrlDataResult> perform(platform::UrlRequest request);

    // "/share/<token>" with the token percent-encoded; nothing for a token that is not a plain
    // ASCII share token (dot segments and the like never reach the path).
    static std::optional<QString> tokenPath(const QString& token);

    // A request for the backend with the session token; nothing without one or without a valid URL.
    static std::optional<platform::UrlRequest> makeRequest(const QString& path, const QByteArray& method,
                                                           const std::optional<QByteArray>& body = std::nullopt);

    // The links of `owner` recorded on this device.
    SentLinksMap loadSentLinks(const QString& owner);
    void saveSentLinks(const SentLinksMap& links, const QString& owner);

private:
    template <typename T>
    QCoro::Task<T> sendDecoding(platform::UrlRequest request, bool useOwnSession);

    std::optional<QList<SentLinks>> m_sentLinksCache;
    bool m_sentLinksCacheLoaded = false;
};

// Asks whether to stop the links sent from this device for an entry, stops them and says how that
// went.
class StopSharingFlow : public ServiceSeam<StopSharingFlow> {
public:
    static QString failedText();
    static QString stoppedText();
    virtual void present(QWidget* parent, const QString& clientUuid);
};

} // namespace wyvra
