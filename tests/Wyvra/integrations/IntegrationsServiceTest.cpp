/*
 * Tests IntegrationsService call by call against a scripted backend: loading and dropping
 * connections, listing providers, the finish step of a connect, and the texts shown to the user.
 * The calls are coroutine tasks that the tests await; the failure() helper turns a thrown
 * IntegrationsError into its sentence. Two pieces of state are watched besides the return values:
 * the service's connections list and the assistant's chosen work providers in the standard
 * defaults, which are pruned to what is still connected. Several tests also compare the request
 * count, to show that a refused call sends nothing.
 */
#include "Wyvra/integrations/IntegrationsService.h"
#include "tests/Wyvra/core/BackendTestFixture.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Connection = IntegrationsService::Connection;

class IntegrationsServiceTest : public testing::BackendTestFixture {
protected:
    IntegrationsServiceTest() { signIn(u"token-1"_s); }
    IntegrationsService service;

    // The text of the error the task throws; nothing when it succeeds.
    template <typename Task>
    std::optional<QString> failure(Task task)
    {
        try {
            testing::await(std::move(task));
        } catch (const IntegrationsService::IntegrationsError& error) {
            return error.text();
        }
        return std::nullopt;
    }
    QString workProviders() { return standardDefaults().string(u"wyvra_assistant_work_providers"_s).value_or(u"<none>"_s); }
};

constexpr auto twoConnections = R"([
    {"id":"c1","provider":"linear","accountLabel":"Acme","connectedAt":"2025-01-01","needsReconnect":false},
    {"id":"c2","provider":"jira","accountLabel":"Acme Jira","connectedAt":"2025-01-02","needsReconnect":true}])";

TEST_F(IntegrationsServiceTest, ConnectionsAreFetchedWithTheTokenAndPruneTheChosenWorkProviders)
{
    backend.on("GET", "/api/v1/integrations/connections").reply(200, twoConnections);
    // Pruning filters the stored text and does not tidy it further: with linear and jira
    // connected, both notion items and the empty one go, while the order and the repeated jira
    // stay, which gives "jira,linear,jira".
    standardDefaults().setString(u"wyvra_assistant_work_providers"_s, u"notion,jira,,linear,notion,jira"_s);
    const QList<Connection> list = testing::await(service.loadConnections());
    const QList<Connection> expected{{u"c1"_s, u"linear"_s, u"Acme"_s, u"2025-01-01"_s, false},
                                     {u"c2"_s, u"jira"_s, u"Acme Jira"_s, u"2025-01-02"_s, true}};
    EXPECT_EQ(list, expected);
    // The list is both returned and kept on the service, so the two have to agree.
    EXPECT_EQ(service.connections, expected);
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer token-1");
    EXPECT_EQ(workProviders(), u"jira,linear,jira"_s);
}

TEST_F(IntegrationsServiceTest, EveryFailureIsOneSentenceAndLeavesTheListAlone)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString text;
    };
    // A backend message is shown for a 4xx only: the 403 passes its text on, while the 500's
    // "boom" is replaced by the general sentence. One missing or null field makes the whole list
    // unreadable; the entry is not skipped.
    const QList<Case> cases{
        {"2xx that does not decode", 200, R"([{"id":"c1","provider":"linear"}])", u"Couldn't read the response. Please try again."_s},
        {"a null field", 200, R"([{"id":"c1","provider":null,"accountLabel":"a","connectedAt":"b","needsReconnect":false}])",
         u"Couldn't read the response. Please try again."_s},
        {"4xx with a message", 403, R"({"message":"Integrations are off for your plan."})", u"Integrations are off for your plan."_s},
        {"4xx without one", 404, "{}", u"Something went wrong. Please try again."_s},
        {"5xx", 500, R"({"message":"boom"})", u"Something went wrong. Please try again."_s},
    };
    // One entry that no answer contains, so a size of 1 after each round shows that the failed
    // load neither emptied nor replaced the list.
    service.connections = {{u"old"_s, u"linear"_s, u"A"_s, u"B"_s, false}};
    for (const auto& c : cases) {
        backend.on("GET", "/api/v1/integrations/connections").reply(c.status, c.body).times(1);
        EXPECT_EQ(failure(service.loadConnections()), c.text) << c.name;
        EXPECT_EQ(service.connections.size(), 1) << c.name;
    }
    backend.on("GET", "/api/v1/integrations/connections").reply(500, "{}").times(1);
    // Unlike loadConnections, this call reports a failure as an empty optional and does not throw.
    EXPECT_EQ(testing::await(service.fetchConnections()), std::nullopt);

    // Without a token both calls must fail before anything is sent. Their sentences differ: "use"
    // for loading, "manage" for disconnecting.
    WyvraDataService::setAuthToken(std::nullopt);
    const qsizetype sent = backend.requestCount();
    EXPECT_EQ(failure(service.loadConnections()), u"Sign in to Wyvra to use integrations."_s);
    EXPECT_EQ(failure(service.disconnect(u"old"_s)), u"Sign in to Wyvra to manage integrations."_s);
    EXPECT_EQ(backend.requestCount(), sent);
}

TEST_F(IntegrationsServiceTest, ProvidersDecodeFromTheirWrapper)
{
    // The providers come inside an object, whereas the connections endpoint answers with a bare
    // array.
    backend.on("GET", "/api/v1/integrations/providers")
        .reply(200, R"({"providers":[{"provider":"linear","label":"Linear","configured":true},
                                     {"provider":"asana","label":"Asana","configured":false}]})");
    const auto providers = testing::await(service.fetchProviders());
    EXPECT_EQ(providers, (QList<IntegrationsService::ProviderInfo>{{u"linear"_s, u"Linear"_s, true}, {u"asana"_s, u"Asana"_s, false}}));
}

TEST_F(IntegrationsServiceTest, IdsArePercentEncodedIntoOnePathSegmentAndSlashesAreRefused)
{
    struct Case {
        QString id;
        std::optional<QString> path;
    };
    // An id must stay one path segment. "a b?c#d" becomes a%20b%3Fc%23d, so ? and # cannot start a
    // query or a fragment. "." and ".." are refused because they would step through the path, but
    // "..." is an ordinary name. An empty id would address the whole collection.
    const QList<Case> cases{
        {u"c1"_s, u"/api/v1/integrations/connections/c1"_s},
        {u"a b?c#d"_s, u"/api/v1/integrations/connections/a%20b%3Fc%23d"_s},
        {u"..."_s, u"/api/v1/integrations/connections/..."_s},
        {u".."_s, std::nullopt},
        {u"."_s, std::nullopt},
        {u"../../auth/logout"_s, std::nullopt},
        {u"x/y"_s, std::nullopt},
        {QString(), std::nullopt},
    };
    // Matches whatever follows the prefix, so an id that should be refused but was sent would get
    // a 204 here and show as a missing error.
    backend.on("DELETE", QRegularExpression(u"^/api/v1/integrations/connections/"_s)).reply(204);
    for (const auto& c : cases) {
        const qsizetype before = backend.requestCount();
        const std::optional<QString> error = failure(service.disconnect(c.id));
        if (!c.path) {
            EXPECT_TRUE(error.has_value()) << c.id.toStdString();
            EXPECT_EQ(backend.requestCount(), before) << c.id.toStdString();
            continue;
        }
        EXPECT_EQ(error, std::nullopt) << c.id.toStdString();
        EXPECT_EQ(backend.lastRequest().method, "DELETE");
        EXPECT_EQ(backend.lastRequest().path, *c.path);
    }
}

TEST_F(IntegrationsServiceTest, DisconnectDropsTheConnectionAndPrunesOnlyAfterTheBackendAgreed)
{
    service.connections = {{u"c1"_s, u"linear"_s, u"A"_s, u"B"_s, false}, {u"c2"_s, u"jira"_s, u"C"_s, u"D"_s, false}};
    standardDefaults().setString(u"wyvra_assistant_work_providers"_s, u"linear,jira"_s);
    backend.on("DELETE", "/api/v1/integrations/connections/c1").reply(500, "{}").times(1);
    // A refused delete must leave both the list and the stored providers as they were.
    EXPECT_TRUE(failure(service.disconnect(u"c1"_s)).has_value());
    EXPECT_EQ(service.connections.size(), 2);
    EXPECT_EQ(workProviders(), u"linear,jira"_s);

    // The success status is enough: the body is not JSON and the disconnect still counts.
    backend.on("DELETE", "/api/v1/integrations/connections/c1").reply(200, "not json");
    EXPECT_EQ(failure(service.disconnect(u"c1"_s)), std::nullopt);
    ASSERT_EQ(service.connections.size(), 1);
    EXPECT_EQ(service.connections.first().id, u"c2"_s);
    EXPECT_EQ(workProviders(), u"jira"_s);
}

TEST_F(IntegrationsServiceTest, TheFinishStepSendsOnlyAMatchingStateAndReadsTheBackendsVerdict)
{
    using Finish = std::pair<bool, std::optional<QString>>;
    // The arguments are the code, the state that came back and the state that was expected.
    const auto finish = [this](std::optional<QString> code, std::optional<QString> state, std::optional<QString> expected) {
        return testing::await(service.finishConnect(u"linear"_s, std::move(code), std::move(state), std::move(expected)));
    };
    // A missing or empty code, or states that are absent or differ, all end in the same reason
    // before any request is made.
    const Finish missing{false, u"missing"_s};
    EXPECT_EQ(finish(std::nullopt, u"s"_s, u"s"_s), missing);
    EXPECT_EQ(finish(u""_s, u"s"_s, u"s"_s), missing);
    EXPECT_EQ(finish(u"code"_s, std::nullopt, u"s"_s), missing);
    EXPECT_EQ(finish(u"code"_s, u"s"_s, std::nullopt), missing);
    EXPECT_EQ(finish(u"code"_s, u"forged"_s, u"s"_s), missing);
    EXPECT_EQ(backend.requestCount(), 0);

    backend.on("POST", "/api/v1/integrations/linear/connect/finish").reply(200, R"({"ok":false,"reason":"mismatch"})").times(1);
    EXPECT_EQ(finish(u"code"_s, u"s"_s, u"s"_s), (Finish{false, u"mismatch"_s}));
    EXPECT_EQ(backend.lastRequest().json().object(), (QJsonObject{{u"code"_s, u"code"_s}, {u"state"_s, u"s"_s}}));
    backend.on("POST", "/api/v1/integrations/linear/connect/finish").reply(200, R"({"ok":true})").times(1);
    EXPECT_EQ(finish(u"code"_s, u"s"_s, u"s"_s), (Finish{true, std::nullopt}));
    // A failing status gives the reason "network", so the caller gets a verdict and no exception.
    backend.on("POST", "/api/v1/integrations/linear/connect/finish").reply(502, "{}").times(1);
    EXPECT_EQ(finish(u"code"_s, u"s"_s, u"s"_s), (Finish{false, u"network"_s}));
}

TEST_F(IntegrationsServiceTest, ReasonsLabelsAndFailuresReadAsTheUserSeesThem)
{
    struct Case {
        std::optional<QString> reason;
        QString text;
    };
    // Reasons are compared with case: "denied" has its own sentence and "Denied" falls back to the
    // general one. After the prefix provider_ the rest is quoted as it is, so
    // provider_rate_limited shows (rate_limited) and a bare prefix shows empty brackets.
    const QList<Case> cases{
        {std::nullopt, u"We couldn't complete the Linear connection. Please try again."_s},
        {u"denied"_s, u"The Linear connection was cancelled."_s},
        {u"Denied"_s, u"We couldn't complete the Linear connection. Please try again."_s},
        {u"missing"_s, u"Linear didn't send the details we needed. Please try connecting again."_s},
        {u"network"_s, u"Our server couldn't reach Linear. Please try again in a moment."_s},
        {u"update_required"_s, u"Update Wyvra to the latest version, then connect Linear again."_s},
        {u"provider_rate_limited"_s, u"Linear returned an error (rate_limited). Please try again."_s},
        {u"provider_"_s, u"Linear returned an error (). Please try again."_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntegrationsService::reasonMessage(u"Linear"_s, c.reason), c.text) << c.reason.value_or(u"<absent>"_s).toStdString();

    EXPECT_EQ(IntegrationsService::providerLabel(u"jira"_s), u"Jira"_s);
    // Each word gets a capital first letter and small ones after it, so gITHUB turns into Github.
    EXPECT_EQ(IntegrationsService::providerLabel(u"google drive"_s), u"Google Drive"_s);
    EXPECT_EQ(IntegrationsService::providerLabel(u"gITHUB"_s), u"Github"_s);
    EXPECT_EQ(IntegrationsService::providerIcon(u"asana"_s), u"puzzlepiece.extension"_s);
    EXPECT_EQ(IntegrationsService::providerDescription(u"notion"_s), u"Connect to ask Wyvra about your work"_s);

    // A failure belongs to one provider: asking for or clearing linear must not touch the one
    // stored for jira.
    service.connectFailure = IntegrationsService::ConnectFailure{u"jira"_s, u"nope"_s};
    EXPECT_EQ(service.failureMessage(u"linear"_s), std::nullopt);
    service.clearFailure(u"linear"_s);
    EXPECT_EQ(service.failureMessage(u"jira"_s), u"nope"_s);
    service.clearFailure(u"jira"_s);
    EXPECT_FALSE(service.connectFailure.has_value());
}

} // namespace
} // namespace wyvra
