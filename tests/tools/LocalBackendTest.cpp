// The local backend that wyvra-fake-backend serves speaks what the real client services expect:
// they sign in, keep the session, stream an answer and download a model against it.

#include "Wyvra/auth/AuthService.h"
#include "Wyvra/auth/Country.h"
#include "Wyvra/auth/DeviceSessionsService.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/ChatTurnSync.h"
#include "Wyvra/cloudai/ProxyStream.h"
#include "Wyvra/notebooks/NotesService.h"
#include "Wyvra/ondevice/HubClient.h"
#include "Wyvra/ondevice/ModelChoice.h"
#include "Wyvra/profile/ProfilePage.h"
#include "Wyvra/profile/UserInformationPage.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LocalBackend.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;
using testing::LocalBackend;

class LocalBackendTest : public testing::AppGroupFixture {
protected:
    LocalBackendTest()
    {
        for (const auto& [variable, value] : local.environment())
            m_settings.push_back(std::make_unique<testing::ScopedSetting>(variable.constData(), value));
        AuthService::resetSharedForTesting();
    }
    ~LocalBackendTest() override { AuthService::resetSharedForTesting(); }

    AuthService& auth() { return AuthService::shared(); }
    bool verify(const QString& code) { return await(auth().verifyPhoneCode(u"98765 43210"_s, code, u"+91"_s)); }

    LocalBackend local;

private:
    std::vector<std::unique_ptr<testing::ScopedSetting>> m_settings;
};

TEST_F(LocalBackendTest, EverySettingPointsAtLoopback)
{
    ASSERT_TRUE(local.isListening());
    for (const auto& [variable, value] : local.environment()) {
        const QUrl url(QString::fromUtf8(value));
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
    ASSERT_NE(india, countries->cend());
    EXPECT_EQ(india->dial, u"+91"_s);
    EXPECT_EQ(india->maximumNationalLength(), 10);

    EXPECT_TRUE(await(auth().requestPhoneCode(u"98765 43210"_s, u"+91"_s, u"whatsapp"_s)));
    EXPECT_FALSE(verify(u"000000"_s));
    EXPECT_EQ(auth().errorMessage().value_or(QString()), u"That code is not right. Check it and try again."_s);
    EXPECT_FALSE(auth().isAuthenticated());

    ASSERT_TRUE(verify(QString::fromLatin1(LocalBackend::phoneCode)));
    ASSERT_TRUE(auth().isAuthenticated());
    ASSERT_TRUE(auth().user());
    EXPECT_EQ(auth().user()->phone, u"+919876543210"_s);
    EXPECT_EQ(auth().user()->provider, u"phone"_s);
    const std::optional<QString> token = WyvraDataService::authToken();
    ASSERT_TRUE(token);

    // The session check and the devices page take the session.
    await(auth().refreshSession());
    EXPECT_TRUE(auth().isAuthenticated());
    const auto sessions = await(DeviceSessionsService::list());
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_TRUE(sessions.first().current);
    EXPECT_EQ(sessions.first().platform, QString::fromLatin1(DeviceSessionsService::platformValue));

    // Signed out, the backend no longer takes the token.
    auth().signOut(AuthService::SignOutReason::user);
    EXPECT_FALSE(auth().isAuthenticated());
    ASSERT_TRUE(testing::waitUntil([&] { return !local.backend().requests("POST", u"/api/v1/auth/logout").isEmpty(); }));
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
    EXPECT_EQ(pieces, LocalBackend::cannedAnswer(u"Hello there"_s));
}

TEST_F(LocalBackendTest, ASavedChatOpensAgainWithItsHistoryAndARegenerationCutsItThere)
{
    ASSERT_TRUE(verify(QString::fromLatin1(LocalBackend::phoneCode)));
    AIAssistantTab tab;
    const auto settled = [&tab] {
        return testing::waitUntil([&tab] { return !tab.isStreaming && !tab.generationTask; });
    };
    for (const QString& text : {u"first question"_s, u"second question"_s}) {
        tab.inputText = text;
        tab.sendTurn();
        ASSERT_TRUE(settled());
    }
    ASSERT_TRUE(tab.currentSessionId);
    const qint64 chat = *tab.currentSessionId;
    tab.regenerateReply();
    ASSERT_TRUE(settled());
    await(ChatTurnSync::shared().settle(chat, std::chrono::seconds(10)));
    ASSERT_EQ(tab.messages.size(), 4);

    AIAssistantTab reopened;
    reopened.openOwnChat(chat);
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
    EXPECT_TRUE(profile.form().phoneIsLocked());
    profile.setAge(u"28"_s);
    await(profile.saveDetailsToServer());
    EXPECT_TRUE(profile.form().saved);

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
    local.quickNotes(auth().user()->id) = {
        QJsonObject{{u"id"_s, u"n1"_s}, {u"clientUuid"_s, client.toString(QUuid::WithoutBraces)}, {u"text"_s, u"# Trip\nPack"_s},
                    {u"createdAt"_s, u"2024-01-02T03:04:05Z"_s}}};
    NotesService notes;
    await(notes.fetchRemote());
    const QList<NotesService::Note> stored = notes.loadLocal();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].id, client);
    EXPECT_EQ(stored[0].text, u"# Trip\nPack"_s);
    await(notes.deleteRemoteTask(client));
    EXPECT_TRUE(local.quickNotes(auth().user()->id).isEmpty());
}

TEST_F(LocalBackendTest, TheHubServesACatalogueModelThatDownloadsAndChecks)
{
    testing::TemporaryFolder caches;
    HubClient client(QUrl(), QString::fromStdString(caches.path()));
    const QString repository = ModelCatalogue::repository(ModelChoice::qwen25);
    const QString folder = await(client.download(repository, u"main"_s, {}));
    EXPECT_TRUE(QFile::exists(folder + u"/config.json"_s));
    EXPECT_FALSE(QDir(folder).entryList({u"*.safetensors"_s}).isEmpty());
    EXPECT_TRUE(QDir(folder).entryList({u"*.part"_s}).isEmpty());
}

} // namespace
} // namespace wyvra
