#include "Wyvra/integrations/IntegrationsHubPage.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/integrations/IntegrationsService.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QPushButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

class IntegrationsConnectTest : public testing::BackendTestFixture {
protected:
    IntegrationsConnectTest()
    {
        signIn(u"token-1"_s);
        // Takes the place of a real browser: it records the address and answers with browserOpens
        // as it stands at the time of the call, so a test can make the opening fail by flipping
        // the flag.
        service.openBrowser = [this](const QUrl& url) {
            opened.append(url);
            return browserOpens;
        };
    }

    // Starts a connect whose connect address carries `state`; the browser is then "open".
    void startConnect(const std::optional<QString>& state = u"s1"_s)
    {
        QUrl page(u"https://provider.example/consent"_s);
        if (state)
            page.setQuery(QUrlQuery{{u"state"_s, *state}});
        backend.on("POST", "/api/v1/integrations/linear/connect/start")
            .reply(200, QJsonDocument(QJsonObject{{u"connectUrl"_s, page.toString()}}).toJson())
            .times(1);
        // The old result must go first: the wait below and finish() both stop once outcome holds a
        // value, so a leftover one would end them too early.
        outcome.reset();
        // Started without blocking, because the test itself has to deliver the callback while the
        // coroutine is suspended.
        QCoro::connect(service.connect(u"linear"_s), qApp, [this](bool connected) { outcome = connected; });
        // A connect may also end before it waits for a callback, as when the browser does not
        // open; waiting for the first condition alone would then run into the time limit.
        ASSERT_TRUE(testing::waitUntil([this] { return service.isWaitingForCallback() || outcome.has_value(); }));
    }
    static QUrl callback(const QString& query) { return QUrl(u"wyvra://integrations/connected?"_s + query); }
    void finish() { ASSERT_TRUE(testing::waitUntil([this] { return outcome.has_value(); })); }

    IntegrationsService service;
    QList<QUrl> opened;
    bool browserOpens = true;
    std::optional<bool> outcome;
};

TEST_F(IntegrationsConnectTest, TheBrowsersAnswerDecidesTheConnection)
{
    // Each row is a callback query and what must follow from it. ok has to be exactly 1, and
    // finish=1 asks for a further request that needs a code: ok=1&finish=1&code=c posts and takes
    // the backend's verdict, ok=1&finish=yes connects with no post, and ok=1&finish=1 fails
    // without one.
    const struct {
        const char* name;
        QString query;
        std::optional<QByteArray> finishAnswer; // the backend's finish answer, when it is asked
        bool connected;
        std::optional<QString> failure;
    } cases[] = {
        {"connected, finished by the backend", u"ok=1&finish=1&code=c&state=s1"_s, QByteArray(R"({"ok":true})"), true, std::nullopt},
        {"connected without a finish step", u"ok=1&state=s1"_s, std::nullopt, true, std::nullopt},
        {"a finish item other than 1", u"ok=1&finish=yes&state=s1"_s, std::nullopt, true, std::nullopt},
        {"denied at the provider", u"ok=0&reason=denied&state=s1"_s, std::nullopt, false, u"The Linear connection was cancelled."_s},
        {"ok other than exactly 1", u"ok=true&state=s1"_s, std::nullopt, false,
         u"We couldn't complete the Linear connection. Please try again."_s},
        {"finish without a code", u"ok=1&finish=1&state=s1"_s, std::nullopt, false,
         u"Linear didn't send the details we needed. Please try connecting again."_s},
        {"the backend refuses", u"ok=1&finish=1&code=c&state=s1"_s, QByteArray(R"({"ok":false,"reason":"provider_401"})"), false,
         u"Linear returned an error (401). Please try again."_s},
        {"the backend's 400 message is not shown", u"ok=1&finish=1&code=c&state=s1"_s,
         QByteArray(R"({"message":"bad code"})"), false, u"Our server couldn't reach Linear. Please try again in a moment."_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startConnect();
        ASSERT_TRUE(service.isConnecting);
        // Drops the start request from the log, so the count at the end of the round is 1 with a
        // finish post and 0 without.
        backend.clearRequests();
        // The row with a "message" gets status 400; {"ok":false,...} arrives as a 200, with the
        // refusal in its body.
        if (c.finishAnswer)
            backend.on("POST", "/api/v1/integrations/linear/connect/finish")
                .reply(c.finishAnswer->contains("message") ? 400 : 200, *c.finishAnswer)
                .times(1);
        // True means that the callback was ours, not that it succeeded: a denial is accepted too
        // and shows in outcome and the failure message.
        EXPECT_TRUE(service.handleConnectCallback(callback(c.query)));
        finish();
        EXPECT_EQ(outcome, c.connected);
        EXPECT_FALSE(service.isConnecting);
        EXPECT_EQ(service.failureMessage(u"linear"_s), c.failure);
        EXPECT_EQ(backend.requestCount(), c.finishAnswer ? 1 : 0) << "the finish endpoint is asked only with a code";
    }
    EXPECT_EQ(opened.first().host(), u"provider.example"_s);
}

TEST_F(IntegrationsConnectTest, OnlyTheAwaitedStateIsTaken)
{
    EXPECT_FALSE(service.handleConnectCallback(callback(u"ok=1&state=s1"_s))) << "nothing waits";
    startConnect();
    // A refused callback must not end the wait, or any stray link could abort a running connect.
    // Tried here are a wrong state, no state, and the right state on a web address.
    EXPECT_FALSE(service.handleConnectCallback(callback(u"ok=1&finish=1&code=c&state=forged"_s)));
    EXPECT_FALSE(service.handleConnectCallback(callback(u"ok=1"_s)));
    EXPECT_FALSE(service.handleConnectCallback(QUrl(u"https://wyvra.app/x?ok=1&state=s1"_s)));
    EXPECT_TRUE(service.isWaitingForCallback());
    EXPECT_TRUE(service.handleConnectCallback(callback(u"ok=1&state=s1"_s)));
    finish();
    EXPECT_EQ(outcome, true);
    EXPECT_FALSE(service.handleConnectCallback(callback(u"ok=1&state=s1"_s))) << "taken once";

    // A connect address without a state: nothing can show a callback is ours.
    startConnect(std::nullopt);
    // The callback is accepted, since the service has no state to hold it against, but the finish
    // step requires one. So the connect ends with the sentence for missing details, although ok=1
    // and a code are there.
    EXPECT_TRUE(service.handleConnectCallback(callback(u"ok=1&finish=1&code=c"_s)));
    finish();
    EXPECT_EQ(outcome, false);
    EXPECT_EQ(service.failureMessage(u"linear"_s), u"Linear didn't send the details we needed. Please try connecting again."_s);
}

TEST_F(IntegrationsConnectTest, CancelTimeOutAndAClosedBrowserEndTheConnect)
{
    const QString closed = u"We couldn't complete the Linear connection. Please try again."_s;
    startConnect();
    service.cancelConnect();
    finish();
    EXPECT_EQ(outcome, false);
    EXPECT_EQ(service.failureMessage(u"linear"_s), closed);

    // Shortens the wait so that the next connect ends by itself: no callback is delivered before
    // finish().
    service.connectWaitLimit = std::chrono::milliseconds(50);
    startConnect();
    finish();
    EXPECT_EQ(outcome, false);
    EXPECT_FALSE(service.isWaitingForCallback());

    browserOpens = false;
    startConnect();
    finish();
    EXPECT_EQ(outcome, false);
    EXPECT_FALSE(service.isConnecting);
}

TEST_F(IntegrationsConnectTest, AStartThatFailsSaysWhy)
{
    // A 400's message reaches the user word for word here, unlike at the finish step. A 200 still
    // fails when its address is no web address: plain text and a file: address give the same
    // general sentence.
    const struct {
        const char* name;
        int status;
        QByteArray body;
        QString failure;
    } cases[] = {
        {"the backend's message", 400, R"({"message":"Linear is switched off for your team."})",
         u"Linear is switched off for your team."_s},
        {"no connect address", 200, R"({"connectUrl":"not a web page"})",
         u"Couldn't start the Linear connection. Please try again."_s},
        {"another scheme", 200, R"({"connectUrl":"file:///etc/passwd"})", u"Couldn't start the Linear connection. Please try again."_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.on("POST", "/api/v1/integrations/linear/connect/start").reply(c.status, c.body).times(1);
        outcome.reset();
        QCoro::connect(service.connect(u"linear"_s), qApp, [this](bool connected) { outcome = connected; });
        finish();
        EXPECT_EQ(outcome, false);
        EXPECT_EQ(service.failureMessage(u"linear"_s), c.failure);
    }
    // The address is checked before openBrowser is called, so none of these rows reaches the hook.
    EXPECT_TRUE(opened.isEmpty());
}

class IntegrationPagesTest : public testing::BackendTestFixture {
protected:
    IntegrationPagesTest()
    {
        signIn(u"token-1"_s);
        // The shared service outlives a single test, so connections left by an earlier one would
        // show up as rows here.
        IntegrationsService::shared().connections.clear();
    }
    // A missing label and a hidden one both give an empty string, so a check for a text also
    // checks that the user can see it.
    static QString labelText(QWidget& page, const QString& name)
    {
        testing::deliverPosted(); // rows added to a shown page are shown from the event loop
        auto* label = page.findChild<QLabel*>(name);
        return label && label->isVisible() ? label->text() : QString();
    }
};

TEST_F(IntegrationPagesTest, TheConnectionsPageLoadsListsAndDisconnects)
{
    // Answers the first load only; the 503 registered further down serves the reload. The slash in
    // the first id is what makes the disconnect below fail.
    backend.on("GET", "/api/v1/integrations/connections")
        .reply(200, R"([{"id":"c/1","provider":"linear","accountLabel":"Acme","connectedAt":"t","needsReconnect":true},
                        {"id":"c2","provider":"jira","accountLabel":"Other","connectedAt":"t","needsReconnect":false}])")
        .times(1);
    IntegrationConnectionsPage page(u"linear"_s);
    EXPECT_EQ(labelText(page, u"statusText"_s), QString()) << "not shown yet";
    page.resize(600, 500);
    page.show();
    ASSERT_TRUE(testing::waitUntil([&] { return !page.isLoading(); }));
    EXPECT_TRUE(page.findChild<QWidget*>(u"connection_c/1"_s));
    EXPECT_FALSE(page.findChild<QWidget*>(u"connection_c2"_s)) << "another provider's workspace";

    // The row's context menu (a swipe on a touch screen) asks the same question as its button;
    // dismissing the question forgets the pending connection.
    testing::deliverPosted();
    QAction* swipe = nullptr;
    // Goes through all widgets of that name and keeps one that is visible and has an action menu,
    // so a hidden leftover of a rebuild is passed over.
    for (auto* row : page.findChildren<QWidget*>(u"connection_c/1"_s))
        if (row->isVisible() && row->contextMenuPolicy() == Qt::ActionsContextMenu)
            swipe = row->findChild<QAction*>(u"disconnectAction"_s);
    ASSERT_TRUE(swipe);
    EXPECT_EQ(swipe->text(), u"Disconnect"_s);
    EXPECT_TRUE(swipe->shortcuts().contains(QKeySequence(QKeySequence::Delete)));
    swipe->trigger();
    EXPECT_EQ(page.pendingDisconnect(), IntegrationsService::shared().connections.first());
    auto* question = page.findChild<QMessageBox*>(u"disconnectDialog"_s);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text().left(44), u"Wyvra stops reading this workspace and delet"_s);
    // Return means "Cancel", never the destructive answer.
    ASSERT_TRUE(question->defaultButton());
    EXPECT_EQ(question->defaultButton()->text(), u"Cancel"_s);
    question->reject();
    EXPECT_FALSE(page.pendingDisconnect());
    testing::deliverPosted();

    // A failed disconnect keeps the row and says why; an id with "/" never reaches a path.
    page.askDisconnect(IntegrationsService::shared().connections.first());
    EXPECT_TRUE(page.pendingDisconnect());
    // Awaits the flow directly instead of clicking the dialog's button. The fixture is signed in,
    // yet the refusal of the id c/1 reads as the sign-in sentence. The pending connection is
    // forgotten on failure too.
    testing::await(page.disconnectFlow(IntegrationsService::shared().connections.first()));
    EXPECT_FALSE(page.pendingDisconnect());
    EXPECT_EQ(page.disconnectError(), u"Sign in to Wyvra to manage integrations."_s);
    EXPECT_EQ(labelText(page, u"disconnectError"_s), u"Sign in to Wyvra to manage integrations."_s);

    backend.on("GET", "/api/v1/integrations/connections").reply(503, "{}");
    testing::await(page.load());
    EXPECT_EQ(page.loadError(), u"Something went wrong. Please try again."_s);
    EXPECT_TRUE(page.findChild<QWidget*>(u"retryButton"_s));
    testing::deliverPosted();
    auto* row = page.findChild<QWidget*>(u"connection_c/1"_s);
    EXPECT_TRUE(!row || !row->isVisible()) << "the error takes the rows' place";
}

TEST_F(IntegrationPagesTest, TheHubListsTheProvidersInOrderAndLearnsWhichAreAvailable)
{
    // Has no times() limit, because the refresh below asks for this list a second time.
    backend.on("GET", "/api/v1/integrations/connections").reply(200, "[]");
    backend.on("GET", "/api/v1/integrations/providers")
        .reply(200, R"({"providers":[{"provider":"jira","label":"Jira","configured":false},
                                     {"provider":"linear","label":"Linear","configured":true}]})")
        .times(1);
    // GitHub's card, which the settings put in place, heads the list.
    IntegrationsHubPage::githubCard = [](QWidget* parent) {
        auto* card = new QPushButton(u"GitHub"_s, parent);
        card->setObjectName(u"card_github"_s);
        return card;
    };
    IntegrationsHubPage hub;
    hub.resize(600, 500);
    hub.show();
    ASSERT_TRUE(testing::waitUntil([&] { return hub.configured().size() == 2; }));
    // The cards on screen, not those of an earlier rebuild that wait to be deleted (new ones are
    // shown from the event loop).
    QCoreApplication::processEvents();
    const auto shown = [&hub](const QString& name) -> QAbstractButton* {
        for (QAbstractButton* card : hub.findChildren<QAbstractButton*>(name))
            if (card->isVisibleTo(&hub))
                return card;
        return nullptr;
    };
    auto* linear = shown(u"card_linear"_s);
    auto* jira = shown(u"card_jira"_s);
    ASSERT_TRUE(linear && jira);
    // The backend named jira first, so the order is the page's own. Both positions are mapped into
    // the hub to be comparable whatever the cards' parents are.
    EXPECT_LT(linear->mapTo(&hub, QPoint()).y(), jira->mapTo(&hub, QPoint()).y());
    QAbstractButton* github = shown(u"card_github"_s);
    // The hook is static and would reach hubs built later, so it is cleared before the next fatal
    // check can leave the test.
    IntegrationsHubPage::githubCard = {};
    ASSERT_TRUE(github);
    EXPECT_LT(github->mapTo(&hub, QPoint()).y(), linear->mapTo(&hub, QPoint()).y());
    EXPECT_TRUE(linear->isEnabled());
    EXPECT_FALSE(jira->isEnabled());
    // Refresh (a pull on a touch screen) asks for both lists again and takes the new answer.
    backend.on("GET", "/api/v1/integrations/providers")
        .reply(200, R"({"providers":[{"provider":"jira","label":"Jira","configured":true}]})");
    const qsizetype asked = backend.requestCount();
    auto* refresh = hub.findChild<QAction*>(u"refreshAction"_s);
    ASSERT_TRUE(refresh);
    EXPECT_EQ(hub.contextMenuPolicy(), Qt::ActionsContextMenu);
    refresh->trigger();
    EXPECT_TRUE(hub.isRefreshing()) << "the indicator shows until the reload ends";
    EXPECT_TRUE(hub.findChild<QWidget*>(u"refreshIndicator"_s));
    // jira was false after the first load, so this cannot hold before the new answer has been
    // taken in.
    ASSERT_TRUE(testing::waitUntil([&] { return hub.configured().value(u"jira"_s) && !hub.isRefreshing(); }));
    EXPECT_EQ(backend.requests("GET", "/api/v1/integrations/connections").size(), 2);
    EXPECT_EQ(backend.requestCount(), asked + 2);
    // The new answer replaces the old one instead of being merged into it: linear is not in it, so
    // one entry is left, while its card stays on the page.
    EXPECT_EQ(hub.configured().size(), 1);
    QCoreApplication::processEvents();
    // Looked up again because the reload rebuilds the cards and the earlier pointer may be dead.
    linear = shown(u"card_linear"_s);
    ASSERT_TRUE(linear);

    // In a wide window the cards keep the width of the other settings pages' cards.
    hub.resize(1200, 500);
    QCoreApplication::processEvents();
    // The bounds leave 40 pixels of play: the card may not pass the limit, yet has to come close
    // to it in a window 1200 wide.
    EXPECT_LE(linear->width(), ui::GroupedPage::maxWidth);
    EXPECT_GE(linear->width(), ui::GroupedPage::maxWidth - 40);
}

TEST(IntegrationCardsTest, ACardSaysWhatIsConnected)
{
    using Status = IntegrationCardLabel::Status;
    using Connection = IntegrationsService::Connection;
    const Connection a{u"1"_s, u"linear"_s, u"Acme"_s, u"t"_s, false};
    const Connection b{u"2"_s, u"linear"_s, u"Beta"_s, u"t"_s, true};
    const Connection other{u"3"_s, u"jira"_s, u"Jira one"_s, u"t"_s, false};
    // Connections of other providers do not count. One connection shows its account label; two
    // show their number, and a single one that needs a reconnect sets the status for both.
    // configured == false outranks an existing connection, while an absent value leaves the card
    // enabled.
    const struct {
        QList<Connection> connections;
        std::optional<bool> configured;
        QString subtitle;
        Status status;
        bool enabled;
    } cases[] = {
        {{other}, std::nullopt, u"Ask about your issues, sprints and assignments"_s, Status::none, true},
        {{a, other}, true, u"Acme"_s, Status::connected, true},
        {{a, b}, std::nullopt, u"2 workspaces connected"_s, Status::needsReconnect, true},
        {{a}, false, u"Not available on this server yet"_s, Status::unavailable, false},
    };
    for (const auto& c : cases) {
        const IntegrationProviderCard card = IntegrationProviderCard::make(u"linear"_s, c.connections, c.configured);
        EXPECT_EQ(card.subtitle, c.subtitle);
        EXPECT_EQ(card.status, c.status);
        EXPECT_EQ(card.enabled, c.enabled);
    }
}

} // namespace
} // namespace wyvra
