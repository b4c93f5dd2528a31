// The local backend that wyvra-fake-backend serves speaks what the real client services expect:
// they sign in, keep the session, stream an answer, attach files, poll notifications, read the
// configuration and download a model against it; with a data folder it keeps all that across a
// restart.

#include "Wyvra/auth/AuthService.h"
#include "Wyvra/auth/Country.h"
#include "Wyvra/auth/DeviceSessionsService.h"
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/AppConfig.h"
#include "Wyvra/appgroup/BackendModels.h"
#include "Wyvra/appgroup/CloudAIProvider.h"
#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/ChatTurnSync.h"
#include "Wyvra/cloudai/CloudAIServiceKeyboardProfile.h"
#include "Wyvra/cloudai/OneShotCompletion.h"
#include "Wyvra/cloudai/ProxyStream.h"
#include "Wyvra/core/AttachmentService.h"
#include "Wyvra/core/BackendReachability.h"
#include "Wyvra/core/BackendRequests.h"
#include "Wyvra/core/UsageApi.h"
#include "Wyvra/notebooks/NotesService.h"
#include "Wyvra/ondevice/HubClient.h"
#include "Wyvra/ondevice/ModelChoice.h"
#include "Wyvra/profile/ProfilePage.h"
#include "Wyvra/profile/UserInformationPage.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/telemetry/InAppNotificationStore.h"
#include "Wyvra/telemetry/UsageTelemetry.h"
#include "platform/network/UrlSession.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LocalBackend.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;
using testing::LocalBackend;

// The program's settings pointed at one local backend (replaced when it restarts).
class LocalBackendSettings {
protected:
    void pointAt(const LocalBackend& backend)
    {
        // The old overrides end before the new ones begin. If they overlapped, ending an old one
        // could disturb the value just set for the same variable.
        m_settings.clear();
        for (const auto& [variable, value] : backend.environment())
            m_settings.push_back(std::make_unique<testing::ScopedSetting>(variable.constData(), value));
    }

private:
    std::vector<std::unique_ptr<testing::ScopedSetting>> m_settings;
};

// Gives each test a backend of its own, with the program's settings pointed at it. The backend is
// a member, so it is already running when the constructor's body executes, and on the way out it
// closes before the settings and the app group are torn down.
class LocalBackendTest : public testing::AppGroupFixture, protected LocalBackendSettings {
protected:
    LocalBackendTest()
    {
        // The settings come before the reset, so that services created from here on find the
        // addresses of this backend and not those of an earlier test.
        pointAt(local);
        AuthService::resetSharedForTesting();
        // A request of an earlier test that fails after its backend closed would otherwise put
        // this one's services into their back-off, and they would send nothing.
        BackendReachability::resetForTesting();
    }
    ~LocalBackendTest() override
    {
        // The destructor's body runs before the members are destroyed, so the shared service is
        // dropped while its backend still listens.
        AuthService::resetSharedForTesting();
        BackendReachability::resetForTesting();
    }

    AuthService& auth() { return AuthService::shared(); }
    // Phone number and country stay fixed, so every sign-in in these tests belongs to the same
    // account and only the code decides the result.
    bool verify(const QString& code) { return await(auth().verifyPhoneCode(u"98765 43210"_s, code, u"+91"_s)); }
    bool signIn() { return verify(QString::fromLatin1(LocalBackend::phoneCode)); }
    // The requests to `path` that the backend took (not its 404 for unknown routes).
    qsizetype served(QByteArrayView method, const QString& path)
    {
        const auto requests = local.backend().requests(method, path);
        return std::count_if(requests.cbegin(), requests.cend(), [](const auto& r) { return r.matched; });
    }

    LocalBackend local;
};

TEST_F(LocalBackendTest, EverySettingPointsAtLoopback)
{
    ASSERT_TRUE(local.isListening());
    for (const auto& [variable, value] : local.environment()) {
        const QUrl url(QString::fromUtf8(value));
        // The environment may also hold values that are not web addresses; those are passed over.
        // The prefix covers https as well.
        if (url.scheme().startsWith(u"http"_s)) {
            EXPECT_EQ(url.host(), u"127.0.0.1"_s) << variable.constData();
        }
    }
}

TEST_F(LocalBackendTest, APhoneSignInWithTheFixedCodeOpensASessionThatLastsUntilSignOut)
{
    const auto countries = await(Country::fetchRemote());
    ASSERT_TRUE(countries);
    EXPECT_EQ(countries->size(), Country::builtIn().size());
    const auto india = std::find_if(countries->cbegin(), countries->cend(), [](const Country& c) { return c.id == u"IN"_s; });
    // Checked with an assertion that stops the test, because the iterator is dereferenced right
    // after.
    ASSERT_NE(india, countries->cend());
    EXPECT_EQ(india->dial, u"+91"_s);
    EXPECT_EQ(india->maximumNationalLength(), 10);

    EXPECT_TRUE(await(auth().requestPhoneCode(u"98765 43210"_s, u"+91"_s, u"whatsapp"_s)));
    // The wrong code goes first: it has to leave the user signed out with a message, and the right
    // code still has to work after it.
    EXPECT_FALSE(verify(u"000000"_s));
    EXPECT_EQ(auth().errorMessage().value_or(QString()), u"That code is not right. Check it and try again."_s);
    EXPECT_FALSE(auth().isAuthenticated());

    ASSERT_TRUE(verify(QString::fromLatin1(LocalBackend::phoneCode)));
    ASSERT_TRUE(auth().isAuthenticated());
    ASSERT_TRUE(auth().user());
    // The number is stored with its dial code and without the space that was typed.
    EXPECT_EQ(auth().user()->phone, u"+919876543210"_s);
    EXPECT_EQ(auth().user()->provider, u"phone"_s);
    // Copied now, because the test puts this token back after the sign-out to see whether the
    // backend still takes it.
    const std::optional<QString> token = WyvraDataService::authToken();
    ASSERT_TRUE(token);

    // The session check and the devices page take the session.
    await(auth().refreshSession());
    EXPECT_TRUE(auth().isAuthenticated());
    const auto sessions = await(DeviceSessionsService::list());
    // Exactly one: the failed attempt above must not have opened a session.
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_TRUE(sessions.first().current);
    EXPECT_EQ(sessions.first().platform, QString::fromLatin1(DeviceSessionsService::platformValue));

    // Signed out, the backend no longer takes the token.
    auth().signOut(AuthService::SignOutReason::user);
    EXPECT_FALSE(auth().isAuthenticated());
    // signOut does not hand back anything to await, so the test waits until the backend has seen
    // the logout. Otherwise the list request below could overtake it and still be accepted.
    ASSERT_TRUE(testing::waitUntil([&] { return !local.backend().requests("POST", u"/api/v1/auth/logout").isEmpty(); }));
    // With the old token back in place, the refusal shows that the backend ended the session, and
    // not merely that the request carried no token.
    WyvraDataService::setAuthToken(*token);
    EXPECT_THROW(await(DeviceSessionsService::list()), DeviceSessionsService::FailureError);
}

TEST_F(LocalBackendTest, TheProxyStreamsItsCannedAnswerToASignedInUser)
{
    ASSERT_TRUE(verify(QString::fromLatin1(LocalBackend::phoneCode)));

    QStringList pieces;
    CloudAIService::ProxyStreamRequest request;
    request.prompt = u"Hello there"_s;
    const bool complete = await(CloudAIService::streamViaProxy(
        std::move(request), {}, [&](const QString& piece) { pieces << piece; }));
    EXPECT_TRUE(complete);
    // Compared piece by piece and not as joined text, so the boundaries between the streamed
    // pieces and their order count too.
    EXPECT_EQ(pieces, LocalBackend::cannedAnswer(u"Hello there"_s));
}

TEST_F(LocalBackendTest, ASavedChatOpensAgainWithItsHistoryAndARegenerationCutsItThere)
{
    ASSERT_TRUE(verify(QString::fromLatin1(LocalBackend::phoneCode)));
    AIAssistantTab tab;
    // A turn is over only when the streaming flag is down and the task is gone; testing one of
    // them could let the next step begin while the turn is still finishing.
    const auto settled = [&tab] {
        return testing::waitUntil([&tab] { return !tab.isStreaming && !tab.generationTask; });
    };
    // Each turn has to settle before the next is sent. Two questions with their two replies make
    // four messages.
    for (const QString& text : {u"first question"_s, u"second question"_s}) {
        tab.inputText = text;
        tab.sendTurn();
        ASSERT_TRUE(settled());
    }
    ASSERT_TRUE(tab.currentSessionId);
    const qint64 chat = *tab.currentSessionId;
    // Replaces the second reply, so the count has to stay at four; five would mean that the old
    // reply was kept.
    tab.regenerateReply();
    ASSERT_TRUE(settled());
    // The finished turn still has to reach the server. Opening the chat before that could load a
    // history without the new reply.
    await(ChatTurnSync::shared().settle(chat, std::chrono::seconds(10)));
    ASSERT_EQ(tab.messages.size(), 4);

    // A second tab starts without the first one's messages, so what it shows has to come from
    // opening the chat.
    AIAssistantTab reopened;
    reopened.openOwnChat(chat);
    // This only shows that opening has ended, not that it worked. The count checked next tells
    // that, and it also guards the indexing in the loop.
    ASSERT_TRUE(testing::waitUntil([&reopened] { return !reopened.openingSessionId; }));
    ASSERT_EQ(reopened.messages.size(), 4) << "the replaced reply is gone on the server too";
    for (qsizetype i = 0; i < 4; ++i) {
        EXPECT_EQ(reopened.messages[i].id, tab.messages[i].id);
        EXPECT_EQ(reopened.messages[i].content, tab.messages[i].content);
    }
}

TEST_F(LocalBackendTest, TheProfileLoadsAndKeepsWhatItsPagesSave)
{
    ASSERT_TRUE(verify(QString::fromLatin1(LocalBackend::phoneCode)));
    ProfilePage profile;
    profile.setAppearsQuietly(true);
    await(profile.loadDetails());
    // The account was opened with a phone number, so the form must not let that number be edited.
    EXPECT_TRUE(profile.form().phoneIsLocked());
    profile.setAge(u"28"_s);
    await(profile.saveDetailsToServer());
    EXPECT_TRUE(profile.form().saved);

    // Read back through a new page, since the first one still holds the typed age and would show
    // it even if the server had lost it.
    ProfilePage again;
    again.setAppearsQuietly(true);
    await(again.loadDetails());
    EXPECT_EQ(again.form().age, u"28"_s);

    UserInformationPage information;
    information.setAppearsQuietly(true);
    UserInformation typed;
    typed.occupation = u"Designer"_s;
    information.setInformation(typed);
    await(information.saveInformation());
    EXPECT_FALSE(information.saveError());
    // Again a new page, for the same reason: the first still holds the typed occupation.
    UserInformationPage reopened;
    reopened.setAppearsQuietly(true);
    await(reopened.loadInformation());
    EXPECT_EQ(reopened.information().occupation, u"Designer"_s);
}

TEST_F(LocalBackendTest, QuickNotesAreListedAndDeletedByTheirClientId)
{
    ASSERT_TRUE(verify(QString::fromLatin1(LocalBackend::phoneCode)));
    ASSERT_TRUE(auth().user());
    const QUuid client = QUuid::createUuid();
    // Put straight into the backend's store, under the account's id, which is known only after the
    // sign-in.
    local.quickNotes(auth().user()->id) = {
        // The note has two ids, the backend's "n1" and the client's UUID. The checks below require
        // the client's to be the one that lists and deletes it. QUuid adds braces by default,
        // hence WithoutBraces.
        QJsonObject{{u"id"_s, u"n1"_s}, {u"clientUuid"_s, client.toString(QUuid::WithoutBraces)}, {u"text"_s, u"# Trip\nPack"_s},
                    {u"createdAt"_s, u"2024-01-02T03:04:05Z"_s}}};
    NotesService notes;
    await(notes.fetchRemote());
    // fetchRemote returns no notes here; its result is read from the local store.
    const QList<NotesService::Note> stored = notes.loadLocal();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].id, client);
    EXPECT_EQ(stored[0].text, u"# Trip\nPack"_s);
    await(notes.deleteRemoteTask(client));
    // Looks into the backend's own store, because a note missing only from the local list would
    // not prove that the deletion arrived.
    EXPECT_TRUE(local.quickNotes(auth().user()->id).isEmpty());
}

TEST_F(LocalBackendTest, TheHubServesACatalogueModelThatDownloadsAndChecks)
{
    // A fresh cache folder, so that no model from an earlier run can stand in for the download.
    testing::TemporaryFolder caches;
    HubClient client(QUrl(), QString::fromStdString(caches.path()));
    const QString repository = ModelCatalogue::repository(ModelChoice::qwen25);
    const QString folder = await(client.download(repository, u"main"_s, {}));
    EXPECT_TRUE(QFile::exists(folder + u"/config.json"_s));
    EXPECT_FALSE(QDir(folder).entryList({u"*.safetensors"_s}).isEmpty());
    // No partial file may remain once the download has returned.
    EXPECT_TRUE(QDir(folder).entryList({u"*.part"_s}).isEmpty());
}

TEST_F(LocalBackendTest, AFileAttachesThroughItsGrantUploadAndIngestAndProfileFilesAreListed)
{
    ASSERT_TRUE(signIn());
    const AttachmentService service;
    // Runs the three steps in their required order: ask for a grant, upload to the address it
    // names, then have the backend ingest the attachment. The grant is returned as well, because
    // later checks need its id and its used address.
    const auto attach = [&](const QString& name, const QString& mime, const QByteArray& bytes, bool profile) {
        json::Value body = {{"name", name}, {"mime", mime}, {"sizeBytes", qint64(bytes.size())}};
        // Left out for an ordinary chat attachment, which thereby tests what the backend assumes
        // when no purpose is given.
        if (profile)
            body["purpose"] = "profile";
        const auto grant = await(service.sendDecoding<AttachmentService::UploadGrant>(
            service.authorizedRequest(QString::fromLatin1(AttachmentService::uploadGrantPath), "POST", body)));
        await(service.upload(bytes, grant.uploadUrl, mime));
        return std::pair{grant, await(service.ingest(grant.attachmentId))};
    };

    // 2,048 times the letter p is no real PNG, so the expected kind cannot come from looking into
    // the content.
    const auto [photoGrant, photo] = attach(u"cat.png"_s, u"image/png"_s, QByteArray(2048, 'p'), false);
    EXPECT_EQ(photo.id, photoGrant.attachmentId);
    EXPECT_EQ(photo.kind, u"image"_s);
    EXPECT_EQ(photo.name, u"cat.png"_s);
    EXPECT_EQ(photo.status, u"ready"_s);
    EXPECT_EQ(photo.sizeBytes, 2048);
    // A later lookup has to equal the ingest answer as a whole, not only in the fields checked
    // above.
    EXPECT_EQ(await(service.meta(photo.id)), photo);

    const auto [resumeGrant, resume] = attach(u"resume.pdf"_s, u"application/pdf"_s, "%PDF-1.4 resume", true);
    EXPECT_EQ(resume.kind, u"document"_s);
    EXPECT_EQ(resume.purpose, u"profile"_s);
    EXPECT_EQ(await(service.profileFiles()), QList<AttachmentService::Meta>{resume}) << "a chat's file is not a profile file";

    // The upload address is the only key: a wrong one, or a second upload, is refused.
    const auto grant = await(service.sendDecoding<AttachmentService::UploadGrant>(service.authorizedRequest(
        QString::fromLatin1(AttachmentService::uploadGrantPath), "POST",
        json::Value{{"name", "a.txt"}, {"mime", "text/plain"}, {"sizeBytes", 3}})));
    QUrl forged(grant.uploadUrl);
    // Replaces the whole query and leaves the rest of the address alone, so the key is the only
    // thing wrong with it.
    forged.setQuery(u"key=guessed"_s);
    EXPECT_THROW(await(service.upload("abc", forged.toString(), u"text/plain"_s)), AttachmentService::AttachmentError);
    // Also shows that the refused upload stored nothing: with no bytes there, the ingest has to
    // fail.
    EXPECT_THROW(await(service.ingest(grant.attachmentId)), AttachmentService::AttachmentError) << "nothing arrived";
    // This address has the right key, but the photo has already used it.
    EXPECT_THROW(await(service.upload("abc", photoGrant.uploadUrl, u"image/png"_s)), AttachmentService::AttachmentError);

    await(service.remove(resume.id));
    // Empty although the photo still exists, because the photo was attached without the profile
    // purpose.
    EXPECT_TRUE(await(service.profileFiles()).isEmpty());
    EXPECT_THROW(await(service.meta(resume.id)), AttachmentService::AttachmentError);

    // The writing helper's photos and files come with their own purpose; an unknown one is refused.
    const auto grantFor = [&](const char* purpose) {
        return service.sendDecoding<AttachmentService::UploadGrant>(service.authorizedRequest(
            QString::fromLatin1(AttachmentService::uploadGrantPath), "POST",
            json::Value{{"name", "Beach.jpg"}, {"mime", "image/jpeg"}, {"sizeBytes", 3}, {"purpose", purpose}}));
    };
    EXPECT_GT(await(grantFor("keyboard")).attachmentId, 0);
    // Accepts any exception, so the test requires the refusal but not a certain error type.
    EXPECT_ANY_THROW(await(grantFor("elsewhere")));
}

TEST_F(LocalBackendTest, NotificationsTheConfigurationAndTheModelListsAreServed)
{
    ASSERT_TRUE(signIn());

    InAppNotificationStore store;
    await(store.refresh());
    // A new account starts with a single, unread notification.
    ASSERT_EQ(store.notifications().size(), 1);
    EXPECT_EQ(store.notifications().first().title, u"Welcome to Wyvra"_s);
    EXPECT_EQ(store.unreadCount(), 1);

    // Cleared first, so that a `fetchedAt` found below can only come from this refresh.
    WyvraDataService::resetAppConfigForTesting();
    await(WyvraDataService::refreshAppConfig(platform::UrlSession::shared()));
    const WyvraDataService::AppConfigSnapshot config = WyvraDataService::appConfig();
    EXPECT_TRUE(config.fetchedAt.has_value()) << "the answer has the configuration's schema";
    EXPECT_TRUE(config.killSwitches.isEmpty());
    // The configuration is shared by the whole process; without this, later tests would begin with
    // the one fetched here.
    WyvraDataService::resetAppConfigForTesting();

    await(WyvraDataService::refreshBackendModels());
    const WyvraDataService::BackendModelList models = WyvraDataService::backendModels();
    // The size is compared besides the lists themselves, as the loop alone would not notice an
    // additional provider.
    EXPECT_EQ(models.size(), qsizetype(WyvraDataService::allCloudAIProviders.size()));
    for (const WyvraDataService::CloudAIProvider provider : WyvraDataService::allCloudAIProviders)
        EXPECT_EQ(models.value(WyvraDataService::rawValue(provider)), WyvraDataService::builtInModels(provider));

    const QStringList providers = await(BackendClient::proxyProviders());
    EXPECT_EQ(providers.size(), qsizetype(WyvraDataService::allCloudAIProviders.size()));
    EXPECT_TRUE(providers.contains(u"gemini"_s));
}

TEST_F(LocalBackendTest, TheKeyboardProfileCarriesWhatTheProfileSaved)
{
    ASSERT_TRUE(signIn());
    // Saved from another device.
    std::optional<platform::UrlRequest> save = BackendClient::requestForPath(
        u"/api/v1/user/profile-details"_s, "PUT", std::chrono::seconds(15), BackendClient::sessionToken());
    ASSERT_TRUE(save);
    save->setHeader("Content-Type", "application/json");
    save->body = R"({"bio":"Writes short poems.","shareInformation":true})";
    ASSERT_TRUE(await(platform::UrlSession::shared().data(*save)).response.isSuccess());

    // This device has neither and takes both from the backend.
    ASSERT_FALSE(WyvraDataService::shareInformation());
    ASSERT_TRUE(WyvraDataService::profileBio().isEmpty());
    // The call gives nothing to await, so the test polls for its effect. Both values have to
    // arrive.
    CloudAIService::fetchKeyboardProfile();
    ASSERT_TRUE(testing::waitUntil([] {
        return WyvraDataService::shareInformation() && WyvraDataService::profileBio() == u"Writes short poems."_s;
    }));
    // Exactly one request, so a repeated fetch would fail the test too.
    EXPECT_EQ(served("GET", u"/api/v1/keyboard/profile"_s), 1);
}

TEST_F(LocalBackendTest, ActivityPreferencesAndUsageReportsAreTakenAndTheProxyCountsItsAnswers)
{
    ASSERT_TRUE(signIn());

    // Without its timer the tracker sends only when the test calls flush, which keeps the number
    // of batches in the test's hands.
    ActivityTracker tracker{ActivityTracker::Options{.startsTimer = false}};
    tracker.track(u"tab_opened"_s, u"assistant"_s, {});
    tracker.flush();
    // True once a batch that the backend accepted contains the event tracked above. Batches with
    // other events, or ones that met no route, do not count.
    const auto tookOurs = [&] {
        for (const auto& batch : local.backend().requests("POST", u"/api/v1/activity/batch"_s))
            for (const QJsonValue& event : batch.json().object().value(u"events"_s).toArray())
                if (batch.matched && event.toObject().value(u"eventType"_s) == u"tab_opened"_s)
                    return true;
        return false;
    };
    ASSERT_TRUE(testing::waitUntil([&] {
        // The backend records the request before the tracker has dealt with the answer, so the
        // wait goes on until the flush has ended. Only then does the buffered count below mean
        // anything.
        if (tookOurs())
            return !tracker.isFlushing();
        // A request of an earlier test failing against its closed backend can put the services
        // into their back-off at any moment, and the batch then waits in the buffer: send it again.
        if (!tracker.isFlushing()) {
            BackendReachability::resetForTesting();
            tracker.flush();
        }
        return false;
    }));
    EXPECT_EQ(tracker.bufferedCount(), 0u) << "the batch was taken, not put back for another try";

    UsageTelemetry::shared().syncPreferences();
    // Nothing to await here either. Counting served requests also shows that the route exists, as
    // a 404 would not be counted.
    ASSERT_TRUE(testing::waitUntil([&] { return served("POST", u"/api/v1/preferences"_s) == 1; }));

    // One-shot and streamed answers both count toward the usage the settings show.
    const QString answer = await(CloudAIService::completeViaProxy(u"Fix this sentence"_s, WyvraDataService::AIRequestType::assistant));
    // The one-shot answer is the same canned text as the streamed one, in one piece instead of
    // several.
    EXPECT_EQ(answer, LocalBackend::cannedAnswer(u"Fix this sentence"_s).join(QString()));
    CloudAIService::ProxyStreamRequest request;
    request.prompt = u"Hello"_s;
    EXPECT_TRUE(await(CloudAIService::streamViaProxy(std::move(request), {}, [](const QString&) {})));
    const BackendClient::UsageResult usage = await(BackendClient::fetchUsage(true));
    ASSERT_TRUE(usage.isSuccess());
    // The one-shot and the streamed request may be counted in different rows, so the rows are
    // added up: one of each makes 2.
    qint64 requests = 0;
    for (const BackendClient::UsageRow& row : usage.snapshot.usage)
        requests += row.requestsCount;
    EXPECT_EQ(requests, 2);
    EXPECT_FALSE(usage.snapshot.models.isEmpty());
}

// The same backend stopped and started again on its data folder.
class LocalBackendRestartTest : public testing::AppGroupFixture, protected LocalBackendSettings {
protected:
    LocalBackendRestartTest()
    {
        // No backend runs yet. A test has to call start() before it uses a service, since that is
        // what points the settings at one.
        AuthService::resetSharedForTesting();
        BackendReachability::resetForTesting();
    }
    ~LocalBackendRestartTest() override { AuthService::resetSharedForTesting(); }

    // Also serves as the restart: a second call stops the running backend and opens a new one on
    // the same folder. The returned reference is valid only until the next call.
    LocalBackend& start()
    {
        m_local.reset(); // stopped first: what it knew is in its folder only
        m_local = std::make_unique<LocalBackend>(LocalBackend::Ports{}, dataFolder());
        // The addresses are read from the new backend, not assumed to be those of the one before.
        pointAt(*m_local);
        return *m_local;
    }
    // A folder below the temporary one, which the fixture does not create. One test lets the
    // backend make it and checks its permissions, the other makes it itself.
    QString dataFolder() const { return QString::fromStdString(m_folder.path()) + u"/backend"_s; }

private:
    testing::TemporaryFolder m_folder;
    // Declared after the folder and therefore destroyed before it, so the backend has stopped by
    // the time its files are removed.
    std::unique_ptr<LocalBackend> m_local;
};

TEST_F(LocalBackendRestartTest, ARestartedBackendStillHasTheChatsProfileFilesAndSessions)
{
    start();
    ASSERT_TRUE(await(AuthService::shared().verifyPhoneCode(u"98765 43210"_s, QString::fromLatin1(LocalBackend::phoneCode), u"+91"_s)));
    qint64 chat = 0;
    QList<AssistantMessage> said;
    {
        // The tab lives only in this block. After the restart just the chat's number and a copy of
        // its messages are left to compare with.
        AIAssistantTab tab;
        tab.inputText = u"remember this"_s;
        tab.sendTurn();
        ASSERT_TRUE(testing::waitUntil([&tab] { return !tab.isStreaming && !tab.generationTask; }));
        ASSERT_TRUE(tab.currentSessionId);
        chat = *tab.currentSessionId;
        // The chat has to be on the backend before the restart, or there would be nothing for it
        // to keep.
        await(ChatTurnSync::shared().settle(chat, std::chrono::seconds(10)));
        said = tab.messages;
    }
    ProfilePage profile;
    profile.setAppearsQuietly(true);
    await(profile.loadDetails());
    profile.setAge(u"41"_s);
    await(profile.saveDetailsToServer());
    const AttachmentService service;
    const auto grant = await(service.sendDecoding<AttachmentService::UploadGrant>(service.authorizedRequest(
        QString::fromLatin1(AttachmentService::uploadGrantPath), "POST",
        json::Value{{"name", "cv.txt"}, {"mime", "text/plain"}, {"sizeBytes", 2}, {"purpose", "profile"}})));
    // The upload matches the grant: two bytes declared, two bytes sent.
    await(service.upload("cv", grant.uploadUrl, u"text/plain"_s));
    const AttachmentService::Meta file = await(service.ingest(grant.attachmentId));

    // The shared AuthService is not reset here, so it meets the new backend with the token that
    // the old one gave out.
    start();
    EXPECT_TRUE(QFile::exists(dataFolder() + u"/state.json"_s));
    // The folder holds accounts and sessions, so neither the group nor others may read it.
    EXPECT_EQ(QFile(dataFolder()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // Has the new backend check the old token. Without it, isAuthenticated could just repeat what
    // this process remembered.
    await(AuthService::shared().refreshSession());
    EXPECT_TRUE(AuthService::shared().isAuthenticated()) << "the session outlives the restart";
    // The restart must neither lose the session nor add a second one.
    EXPECT_EQ(await(DeviceSessionsService::list()).size(), 1);

    AIAssistantTab reopened;
    reopened.openOwnChat(chat);
    ASSERT_TRUE(testing::waitUntil([&reopened] { return !reopened.openingSessionId; }));
    ASSERT_EQ(reopened.messages.size(), said.size()) << "not \"This chat is no longer available.\"";
    for (qsizetype i = 0; i < said.size(); ++i)
        EXPECT_EQ(reopened.messages[i].content, said[i].content);

    ProfilePage again;
    again.setAppearsQuietly(true);
    await(again.loadDetails());
    EXPECT_EQ(again.form().age, u"41"_s);
    // Compares the complete description, so the attachment's id has to survive as well as its
    // name.
    EXPECT_EQ(await(service.profileFiles()), QList<AttachmentService::Meta>{file});

    // A new chat takes a new number, not one of the chats before the restart.
    AIAssistantTab next;
    next.inputText = u"a new one"_s;
    next.sendTurn();
    ASSERT_TRUE(testing::waitUntil([&next] { return !next.isStreaming && !next.generationTask; }));
    ASSERT_TRUE(next.currentSessionId);
    // A counter that began again after the restart could hand out the number of a stored chat and
    // mix the two.
    EXPECT_GT(*next.currentSessionId, chat);
}

TEST_F(LocalBackendRestartTest, AnUnreadableStateIsKeptAsideAndTheBackendStartsEmpty)
{
    // The backend has not run on this folder yet, so the test creates it to have a place for the
    // damaged state.
    QDir().mkpath(dataFolder());
    QFile broken(dataFolder() + u"/state.json"_s);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // JSON that breaks off inside an array, as after an interrupted write, so it cannot be parsed.
    broken.write("{\"version\": 1, \"chats\": [");
    // Closing flushes the text to disk before the backend reads it.
    broken.close();

    LocalBackend& local = start();
    EXPECT_TRUE(local.stateWasUnreadable());
    QFile aside(dataFolder() + u"/state.json.unreadable"_s);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The file set aside has to hold the same bytes as before, so that nothing in it is lost.
    EXPECT_EQ(aside.readAll(), "{\"version\": 1, \"chats\": [");
    // Shows that the backend works normally after the bad start, and gives the new state exactly
    // one account to hold.
    ASSERT_TRUE(await(AuthService::shared().verifyPhoneCode(u"98765 43210"_s, QString::fromLatin1(LocalBackend::phoneCode), u"+91"_s)));
    // Writes the state now, so the test need not wait for the backend to do so by itself.
    local.save();
    QFile state(dataFolder() + u"/state.json"_s);
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(state.readAll()).object().value(u"accounts"_s).toArray().size(), 1);
}

} // namespace
} // namespace wyvra
