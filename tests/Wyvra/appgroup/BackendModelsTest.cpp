/*
 * Runs refreshBackendModels() against a fake HTTP backend and checks what ends up in the suite.
 * The stored list is replaced only when the body is an object whose values are all lists of texts;
 * any other body or a lost connection leaves it alone. refresh() waits for the call to finish, so
 * the checks after it see the final state.
 */
#include "Wyvra/appgroup/BackendModels.h"

#include "tests/Wyvra/appgroup/ScopedBackendUrl.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/FakeBackend.h"

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using WyvraDataService::BackendModelList;

const QString modelsKey = u"wyvra_backend_models"_s;

class BackendModelsTest : public testing::AppGroupFixture {
protected:
    void refresh() { testing::await(WyvraDataService::refreshBackendModels()); }

    testing::FakeBackend backend;
    // Has to stay below backend: members are initialised in the order of declaration, and this one
    // asks backend for its address.
    testing::ScopedBackendUrl backendUrl{backend.baseUrl().toEncoded()};
    const BackendModelList earlier{{u"openai"_s, {u"gpt-4o-mini"_s}}};
};

TEST_F(BackendModelsTest, AnAnswerThatIsTheMapIsStoredWhateverItsStatus)
{
    for (const int status : {200, 500}) {
        SCOPED_TRACE(status);
        backend.clearRoutes();
        backend.on("GET", "/api/v1/ai/models")
            .reply(status, R"({"groq":["llama-3.1-8b","mixtral"],"gemini":[]})");
        // Put back for each status, otherwise the second round would pass on the list stored by
        // the first.
        WyvraDataService::setBackendModels(earlier);

        refresh();

        // A provider with an empty list is kept as an entry, not dropped.
        EXPECT_EQ(WyvraDataService::backendModels(),
                  (BackendModelList{{u"groq"_s, {u"llama-3.1-8b"_s, u"mixtral"_s}}, {u"gemini"_s, {}}}));
    }
    EXPECT_FALSE(backend.lastRequest().hasHeader("Authorization"));
    EXPECT_FALSE(backend.lastRequest().hasHeader("X-Wyvra-Messages"));
}

TEST_F(BackendModelsTest, AnAnswerThatIsNotTheMapLeavesTheStoredList)
{
    // The single 3 rejects the whole map, and the error object fails because its value is a text,
    // not a list.
    const QList<QByteArray> bodies = {
        R"({"groq":["llama",3]})",
        R"(["groq"])",
        R"({"error":"unavailable"})",
        "not json",
    };
    for (const QByteArray& body : bodies) {
        SCOPED_TRACE(body.toStdString());
        backend.clearRoutes();
        backend.on("GET", "/api/v1/ai/models").reply(200, body);
        WyvraDataService::setBackendModels(earlier);

        refresh();

        EXPECT_EQ(WyvraDataService::backendModels(), earlier);
    }
}

TEST_F(BackendModelsTest, ALostConnectionLeavesTheStoredList)
{
    backend.on("GET", "/api/v1/ai/models").reply(200, R"({"groq":["a"]})").dropConnection();
    WyvraDataService::setBackendModels(earlier);
    refresh();
    // Proves that the request did go out, and that it is not repeated after the connection is
    // lost.
    EXPECT_EQ(backend.requestCount(), 1);
    EXPECT_EQ(WyvraDataService::backendModels(), earlier);
}

TEST_F(BackendModelsTest, AMissingOrUnreadableStoredListReadsEmpty)
{
    EXPECT_TRUE(WyvraDataService::backendModels().isEmpty());
    suite().setData(modelsKey, "{broken");
    EXPECT_TRUE(WyvraDataService::backendModels().isEmpty());
}

TEST_F(BackendModelsTest, WithoutASuiteTheListIsEmpty)
{
    withoutSuite();
    WyvraDataService::setBackendModels(earlier);
    EXPECT_TRUE(WyvraDataService::backendModels().isEmpty());
}

} // namespace
} // namespace wyvra
