// The deep-link router: every link that reaches the application from outside.
#include "Wyvra/appgroup/KeyboardAIBridge.h"
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/github/GithubReviewService.h"
#include "Wyvra/integrations/IntegrationsService.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/sharing/ShareInboxImport.h"
#include "Wyvra/shell/DeepLink.h"
#include "Wyvra/shell/NotificationNames.h"
#include "Wyvra/shell/PendingRoutes.h"
#include "Wyvra/shell/WyvraApp.h"
#include "platform/network/Hosts.h"
#include "platform/time/Clock.h"
#include "shared/SecurityRules.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

bool isWebHost(const std::optional<QString>& host)
{
    if (!host)
        return false;
    const QString web = platform::Hosts::web().host();
    return *host == web || *host == u"www."_s + web;
}

} // namespace

void WyvraApp::handleDeepLink(const QString& text)
{
    // The browser's way back from connecting GitHub; taken only while a connection waits for it.
    if (GithubReviewService::shared().handleInstallCallback(QUrl(text)))
        return;
    // Likewise for a work service, only with the state of the connect that waits.
    if (IntegrationsService::shared().handleConnectCallback(QUrl(text)))
        return;
    const DeepLink link = DeepLink::parse(text);
    const bool isScheme = link.scheme == u"wyvra"_s;
    const bool isWeb = (link.scheme == u"https"_s || link.scheme == u"http"_s) && isWebHost(link.host);
    if (!isScheme && !isWeb)
        return;

    QString route;
    std::optional<QString> parameter;
    if (isScheme) {
        route = link.host.value_or(QString());
        if (link.pathComponents.size() >= 2)
            parameter = link.pathComponents.at(1);
    } else {
        QStringList components = link.pathComponents;
        components.removeAll(u"/"_s);
        if (!components.isEmpty())
            route = components.at(0);
        if (components.size() >= 2)
            parameter = components.at(1);
    }

    if (isScheme && (route == u"voice-capture"_s || route == u"voice-permission"_s)) {
        routeVoiceLink(link);
        return;
    }

    if (route == u"share"_s || route == u"session"_s) {
        if (parameter && !parameter->isEmpty())
            enqueueLanding(route == u"share"_s ? PendingLanding::Kind::share : PendingLanding::Kind::session, *parameter);
        return;
    }
    if (!isScheme)
        return;

    if (!SecurityRules::isAllowedDeepLinkHost(route))
        return;
    if (route == u"new-note"_s || route == u"ask"_s || route == u"assistant"_s || route == u"studio"_s) {
        setShowSplash(false);
        PendingRoutes::setPendingDeepLink(link.text, platform::Clock::now());
        Notifications::post(Notifications::wyvraOpenDeepLink, link.text);
    } else if (route == u"share-inbox"_s) {
        setShowSplash(false);
        if (isAuthenticated())
            startShareInboxImport();
    } else if (route == u"settings"_s) {
        Notifications::post(Notifications::wyvraOpenSettings);
    } else if (route.isEmpty()) {
        startTask([this] { acknowledgeKeyboardWake(); });
    }
}

// A voice link starts dictation only for a fresh request that the keyboard left in the shared
// store: anyone can open a link, and a link alone must not switch the microphone on. That holds for
// the widget's "from=widget" links too, which on this desktop no widget of ours sends.
bool WyvraApp::routeVoiceLink(const DeepLink&)
{
    const auto request = WyvraDataService::voiceCaptureRequest();
    if (!request) {
        WyvraDataService::clearVoiceCaptureRequest(); // unreadable remains
        return false;
    }
    const double age = request->timestamp.msecsTo(platform::Clock::now()) / 1000.0;
    if (age >= 0 && age < keyboardRequestFreshnessSeconds) {
        startKeyboardVoiceCapture();
        return true;
    }
    WyvraDataService::clearVoiceCaptureRequest();
    return false;
}

void WyvraApp::openSharedLink(const QVariant& object)
{
    if (object.metaType() == QMetaType::fromType<QUrl>())
        handleDeepLink(object.toUrl().toString(QUrl::FullyEncoded));
}

void WyvraApp::startShareInboxImport()
{
    ShareInboxImport::shared().start();
}

QCoro::Task<void> WyvraApp::acknowledgeKeyboardWake()
{
    // The keyboard opened the bare link to learn whether the application runs.
    WyvraDataService::postAIAck();
    co_await LLMService::shared().loadIfDownloaded();
}

} // namespace wyvra
