/*
 * Creates, previews, saves and revokes share links on the backend, and remembers on the device
 * which links each signed-in user sent. A token is checked and encoded before it becomes a path,
 * and a request is built only when an auth token exists. Sent links live in one defaults value
 * behind a cache that is dropped whenever that value is rewritten. The dialogs at the end sit on
 * top of this: a confirmation starts the revocation, a property on the row blocks a second one
 * meanwhile, and the result comes back as a flag in which true means failure.
 */
#include "Wyvra/sharing/ShareService.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/core/SessionRevocation.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/json/JsonValue.h"
#include "platform/network/Urls.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/CloseQuestion.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString shareText(const char* text)
{
    return QCoreApplication::translate("ShareService", text);
}

QString loadFailed()
{
    return shareText("Couldn't load this share right now. Please try again.");
}

// An empty user id counts as signed out, so no links are ever filed under an empty owner.
std::optional<QString> signedInOwner()
{
    std::optional<QString> owner = WyvraDataService::currentUserId();
    if (owner && owner->isEmpty())
        return std::nullopt;
    return owner;
}

// A link without an expiry date stays valid; one that expires exactly at `now` is already expired.
bool stillValid(const ShareService::SentLink& link, const QDateTime& now)
{
    return !link.expiresAt || *link.expiresAt > now;
}

// Built on first use and then shared by the calls that go through perform(). The local cache is
// bypassed so that a preview shows the link's present state, not an earlier answer.
const platform::UrlSession& runnerSession()
{
    static const platform::UrlSession session([] {
        platform::UrlSessionConfiguration configuration;
        configuration.requestTimeout = std::chrono::seconds(15);
        configuration.resourceTimeout = std::chrono::seconds(20);
        configuration.waitsForConnectivity = false;
        configuration.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCacheData;
        return configuration;
    }());
    return session;
}

} // namespace

std::optional<QString> ShareService::tokenPath(const QString& token)
{
    // Backend tokens are base64url-like; anything else (dots alone, controls, non-ASCII) is refused
    // rather than sent where it could walk to another endpoint with the user's session.
    static const QRegularExpression form(u"^[A-Za-z0-9._~+/=-]{1,512}$"_s);
    // The pattern admits dots, so tokens made of nothing else need the count: "..." has 3 dots in
    // 3 characters and is refused, "a.b" has 1 in 3 and passes.
    if (!form.match(token).hasMatch() || token.count(u'.') == token.size())
        return std::nullopt;
    const std::optional<QString> encoded = platform::encodePathSegment(token);
    if (!encoded)
        return std::nullopt;
    return u"/share/"_s + *encoded;
}

// Gives nothing when there is no auth token or the URL is invalid. Callers must handle that before
// sending; preview and save turn it into a request to sign in.
std::optional<platform::UrlRequest> ShareService::makeRequest(const QString& path, const QByteArray& method,
                                                              const std::optional<QByteArray>& body)
{
    const std::optional<QString> token = WyvraDataService::authToken();
    if (!token || token->isEmpty())
        return std::nullopt;
    QUrl url = platform::appendingPath(WyvraDataService::backendBaseURL(), u"/api/v1"_s + path);
    if (!url.isValid())
        return std::nullopt;
    platform::UrlRequest request(std::move(url));
    request.method = method;
    request.timeout = std::chrono::seconds(15);
    request.setHeader("Authorization", "Bearer " + token->toUtf8());
    request.setHeader("Content-Type", "application/json");
    if (body)
        request.body = *body;
    return request;
}

QCoro::Task<platform::UrlDataResult> ShareService::perform(platform::UrlRequest request)
{
    const platform::UrlSession& session = runnerSession();
    // Decided from the method alone, before sending: a request that may already have reached the
    // backend must not be repeated unless a second run does no harm.
    const bool repeatable = BackendClient::retryDecision(request.method, std::nullopt);
    platform::UrlDataResult result;
    // C++ forbids co_await inside a catch handler, so the handler only notes the lost connection
    // and the second attempt runs after it. That attempt has no handler: if it fails too, its
    // error goes to the caller.
    bool lost = false;
    try {
        result = co_await session.data(request);
    } catch (const platform::UrlError& error) {
        if (error.code() != platform::UrlError::NetworkConnectionLost || !repeatable)
            throw;
        lost = true;
    }
    if (lost)
        result = co_await session.data(request);
    // Sees the answer of whichever attempt succeeded, before the caller looks at the status.
    SessionRevocation::recordIfRevoked(&result.response, result.body, &request);
    co_return result;
}

template <typename T>
QCoro::Task<T> ShareService::sendDecoding(platform::UrlRequest request, bool useOwnSession)
{
    // Whatever is thrown while sending ends as one ShareError about the connection, so callers
    // have a single error type with text fit to show.
    platform::UrlDataResult answer;
    try {
        if (useOwnSession)
            answer = co_await perform(std::move(request));
        else
            answer = co_await BackendClient::send(std::move(request));
    } catch (...) {
        throw ShareError(shareText("Couldn't load this share right now. Check your connection and try again."));
    }
    const int status = answer.response.statusCode;
    if (status >= 200 && status <= 299) {
        // A success status with a body that doesn't decode is still a failure, but the link isn't
        // marked as gone, so trying again makes sense.
        json::DecodeResult<T> read = json::decode<T>(answer.body);
        if (!read)
            throw ShareError(loadFailed());
        co_return std::move(read).value();
    }
    // A link that was stopped or has expired is gone for good.
    const bool gone = status == 404 || status == 410;
    // Only 4xx answers may show the server's own words; a 500 gets the general text. The `gone`
    // mark doesn't depend on a message: a 404 without one still carries it through the last throw.
    if (status >= 400 && status <= 499) {
        if (const std::optional<QString> message = FriendlyError::serverMessage(answer.body))
            throw ShareError(*message, gone);
    }
    throw ShareError(loadFailed(), gone);
}

QCoro::Task<std::optional<QString>> ShareService::createLink(LinkRequest link)
{
    json::Value body = json::Value::object();
    body["kind"] = link.kind.toStdString();
    body["clientUuid"] = link.clientUuid.toStdString();
    body["body"] = link.body.toStdString();
    body["format"] = link.format.toStdString();
    // An empty title is left out of the body, not sent as an empty string.
    if (!link.title.isEmpty())
        body["title"] = link.title.toStdString();
    const std::optional<QByteArray> bytes = json::compactObject(body);
    if (!bytes)
        co_return std::nullopt;
    // Read before the request is sent, so the link is filed under the user who asked for it. If
    // someone else is signed in when the answer arrives, saveSentLinks writes nothing.
    const std::optional<QString> owner = signedInOwner();
    std::optional<platform::UrlRequest> request = makeRequest(u"/share"_s, "POST", bytes);
    if (!request)
        co_return std::nullopt;
    platform::UrlDataResult answer;
    try {
        answer = co_await BackendClient::send(std::move(*request));
    } catch (...) {
        co_return std::nullopt;
    }
    if (!answer.response.isSuccess())
        co_return std::nullopt;
    json::DecodeResult<CreateResponse> created = json::decode<CreateResponse>(answer.body);
    if (!created)
        co_return std::nullopt;
    if (owner) {
        // Loaded only after the answer is in, with no suspension before the save, so links stored
        // while the request was running are kept. The new link joins earlier ones for the same
        // clientUuid.
        SentLinksMap links = loadSentLinks(*owner);
        links[link.clientUuid].append(SentLink{created->token, created->expiresAt});
        saveSentLinks(links, *owner);
    }
    co_return created->deepLink;
}

QCoro::Task<ShareService::Preview> ShareService::fetchPreview(QString token)
{
    const std::optional<QString> path = tokenPath(token);
    // The second argument marks the link as gone: a malformed token won't get better by trying
    // again.
    if (!path)
        throw ShareError(shareText("This share link isn't valid."), true);
    std::optional<platform::UrlRequest> request = makeRequest(*path, "GET");
    if (!request)
        throw ShareError(shareText("Sign in to Wyvra to view shared content."));
    co_return co_await sendDecoding<Preview>(std::move(*request), true);
}

QCoro::Task<ShareService::SaveResponse> ShareService::saveShared(QString token)
{
    const std::optional<QString> path = tokenPath(token);
    if (!path)
        throw ShareError(shareText("This share link isn't valid."));
    std::optional<platform::UrlRequest> request = makeRequest(*path + u"/save"_s, "POST");
    if (!request)
        throw ShareError(shareText("Sign in to Wyvra to save shared content."));
    // Saving goes through BackendClient, unlike the preview, which uses this file's own session
    // and its single repeat.
    co_return co_await sendDecoding<SaveResponse>(std::move(*request), false);
}

// Answers true when something failed, including when nobody is signed in, and false when there was
// nothing to revoke. Links are revoked one after another, and a failure doesn't stop the rest.
QCoro::Task<bool> ShareService::stopSharing(QString clientUuid)
{
    const std::optional<QString> owner = signedInOwner();
    if (!owner)
        co_return true;
    const QList<SentLink> links = loadSentLinks(*owner).value(clientUuid);
    QSet<QString> revoked;
    bool failed = false;
    for (const SentLink& link : links) {
        const std::optional<QString> path = tokenPath(link.token);
        std::optional<platform::UrlRequest> request = path ? makeRequest(*path, "DELETE") : std::nullopt;
        if (!request) {
            failed = true;
            continue;
        }
        try {
            const platform::UrlDataResult answer = co_await perform(std::move(*request));
            const int status = answer.response.statusCode;
            // A 404 counts as done, since the backend no longer knows the link. With answers 204,
            // 404 and 500 for three links, the first two are forgotten, the third is kept for
            // another attempt and the result is true.
            if ((status >= 200 && status <= 299) || status == 404)
                revoked.insert(link.token);
            else
                failed = true;
        } catch (...) {
            failed = true;
        }
    }
    // Loaded again, because the list from before the requests may be out of date. Only the revoked
    // tokens are taken out, so a link created meanwhile survives.
    SentLinksMap current = loadSentLinks(*owner);
    if (auto found = current.find(clientUuid); found != current.end()) {
        found->removeIf([&](const SentLink& link) { return revoked.contains(link.token); });
        if (found->isEmpty())
            current.erase(found);
    }
    saveSentLinks(current, *owner);
    co_return failed;
}

bool ShareService::hasActiveLink(const QString& clientUuid)
{
    const std::optional<QString> owner = signedInOwner();
    if (!owner)
        return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<SentLink> links = loadSentLinks(*owner).value(clientUuid);
    return std::any_of(links.cbegin(), links.cend(), [&](const SentLink& link) { return stillValid(link, now); });
}

// The stored value is a list of records, one per owner, so that one user's links never erase
// another's on a shared device.
ShareService::SentLinksMap ShareService::loadSentLinks(const QString& owner)
{
    // The flag is separate from the cache so that a missing or undecodable value is remembered as
    // well and not decoded again on each call.
    if (!m_sentLinksCacheLoaded) {
        m_sentLinksCache.reset();
        if (const std::optional<QByteArray> bytes = platform::Defaults::standard()->data(QString::fromLatin1(sentLinksKey))) {
            // A list is tried first; a lone record is accepted too and wrapped as a list of one,
            // so the code below deals with one shape.
            if (json::DecodeResult<QList<SentLinks>> records = json::decode<QList<SentLinks>>(*bytes))
                m_sentLinksCache = std::move(records).value();
            else if (json::DecodeResult<SentLinks> single = json::decode<SentLinks>(*bytes))
                m_sentLinksCache = QList<SentLinks>{std::move(single).value()};
        }
        m_sentLinksCacheLoaded = true;
    }
    if (m_sentLinksCache) {
        for (const SentLinks& record : *m_sentLinksCache) {
            if (record.ownerUserID == owner)
                return record.links;
        }
    }
    return {};
}

void ShareService::saveSentLinks(const SentLinksMap& links, const QString& owner)
{
    // The user may have changed while a request was under way; the write is then dropped.
    const std::optional<QString> current = signedInOwner();
    if (!current || *current != owner)
        return;
    // Each save also clears out this owner's expired links, and a clientUuid left without links
    // loses its entry.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    SentLinksMap kept;
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        QList<SentLink> valid;
        std::copy_if(it->cbegin(), it->cend(), std::back_inserter(valid), [&](const SentLink& link) { return stillValid(link, now); });
        if (!valid.isEmpty())
            kept.insert(it.key(), valid);
    }
    // Other owners' records as stored, this owner's replaced.
    loadSentLinks(owner);
    QList<SentLinks> records = m_sentLinksCache.value_or(QList<SentLinks>{});
    records.removeIf([&](const SentLinks& record) { return record.ownerUserID == owner; });
    if (!kept.isEmpty())
        records.append(SentLinks{owner, kept});
    // Makes the next load read the stored value again, so the cache can't differ from it even when
    // encoding gives nothing and no write takes place.
    m_sentLinksCacheLoaded = false;
    const auto defaults = platform::Defaults::standard();
    if (records.isEmpty()) {
        defaults->remove(QString::fromLatin1(sentLinksKey));
        return;
    }
    const QByteArray bytes = json::encode(records);
    if (!bytes.isEmpty())
        defaults->setData(QString::fromLatin1(sentLinksKey), bytes);
}

QString StopSharingFlow::failedText()
{
    return QCoreApplication::translate("StopSharingFlow", "Couldn't stop sharing. The link still works. Check your connection and try again.");
}

QString StopSharingFlow::stoppedText()
{
    return QCoreApplication::translate("StopSharingFlow", "Sharing stopped. The link no longer opens.");
}

namespace {

// Whether a revocation runs for the row, kept on the row itself.
constexpr auto workingProperty = "wyvraStopSharingWorking";

bool isWorking(const QWidget* row)
{
    return row->property(workingProperty).toBool();
}

// `row` must be alive on entry. Both parameters are taken by value so that they live in the
// coroutine's frame across the wait, when the caller's copies may be gone.
QCoro::Task<void> revoke(QPointer<QWidget> row, QString clientUuid)
{
    row->setProperty(workingProperty, true);
    // A spinner over the row until the outcome is known.
    auto* overlay = new ui::Spinner(22, row);
    overlay->setObjectName(u"stopSharingProgress"_s);
    overlay->move((row->width() - overlay->sizeHint().width()) / 2, (row->height() - overlay->sizeHint().height()) / 2);
    overlay->show();
    overlay->raise();
    // The spinner is the row's child and dies with it, so it is tracked on its own and deleted
    // only if it still exists.
    QPointer<QWidget> spinner(overlay);
    const bool failed = co_await ShareService::shared().stopSharing(clientUuid);
    if (spinner)
        delete spinner.data();
    // With the row gone there is no parent for the outcome; the revocation itself has already run.
    if (!row)
        co_return;
    row->setProperty(workingProperty, false);
    auto* outcome = new QMessageBox(QMessageBox::NoIcon, failed ? StopSharingFlow::failedText() : StopSharingFlow::stoppedText(),
                                    failed ? StopSharingFlow::failedText() : StopSharingFlow::stoppedText(),
                                    QMessageBox::NoButton, row);
    ui::fitTitle(outcome);
    outcome->setObjectName(u"stopSharingOutcome"_s);
    outcome->addButton(QCoreApplication::translate("StopSharingFlow", "OK"), QMessageBox::RejectRole);
    QObject::connect(outcome, &QDialog::finished, outcome, &QObject::deleteLater);
    outcome->setWindowModality(Qt::WindowModal);
    // open() returns at once, unlike exec(), so the box deletes itself through the finished
    // signal.
    outcome->open();
}

} // namespace

void StopSharingFlow::present(QWidget* row, const QString& clientUuid)
{
    // Checked here and again on the click, since a revocation may have begun while the question
    // was open.
    if (!row || isWorking(row))
        return;
    auto* confirm = new QMessageBox(QMessageBox::NoIcon, QCoreApplication::translate("StopSharingFlow", "Stop sharing?"),
                                    QCoreApplication::translate("StopSharingFlow", "Stop sharing?"), QMessageBox::NoButton, row);
    ui::fitTitle(confirm);
    confirm->setObjectName(u"stopSharingConfirm"_s);
    confirm->setInformativeText(QCoreApplication::translate(
        "StopSharingFlow", "Links you sent from this device will stop working. Anyone who already saved a copy keeps it."));
    QPushButton* stop = confirm->addButton(QCoreApplication::translate("StopSharingFlow", "Stop Sharing"), QMessageBox::DestructiveRole);
    stop->setObjectName(u"stopSharingButton"_s);
    ui::addCancelButton(confirm, QCoreApplication::translate("StopSharingFlow", "Cancel"));
    QObject::connect(confirm, &QDialog::finished, confirm, &QObject::deleteLater);
    confirm->setWindowModality(Qt::WindowModal);
    QPointer<QWidget> target(row);
    // With the row as context, the connection ends when the row is destroyed. The task revoke()
    // returns can be dropped: a QCoro task starts at once and runs on without its handle.
    QObject::connect(stop, &QPushButton::clicked, row, [target, clientUuid] {
        // A second "Stop Sharing" while one runs is ignored.
        if (target && !isWorking(target))
            revoke(target, clientUuid);
    });
    confirm->open();
}

} // namespace wyvra
