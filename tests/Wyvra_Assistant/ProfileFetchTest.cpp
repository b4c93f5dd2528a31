/*
 * Runs the backend profile fetch against a fake HTTP server, with a new server for each case. A
 * case scripts a status and a body, points the backend URL at that server, starts the fetch and
 * waits for its callback. The callback must get a JSON value only for status 200 with an array of
 * objects under "values", and the request must carry the token and an empty body.
 */
#include "Wyvra_Assistant/DesktopParts.h"
#include "tests/Wyvra/appgroup/ScopedBackendUrl.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeBackend.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

// The profile fetch against a real server on the loopback: what it sends and what it hands over.
TEST(ProfileFetchTest, AsksWithTheTokenAndHandsOverOnlyAnArrayOfObjects)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        // True when the callback gets a value at all: an empty array counts with status 200, yet
        // the same body with 500 does not.
        bool handed;
    };
    const Case cases[] = {
        {"values", 200, R"({"values":[{"kind":"email","value":"a@b.c"}]})", true},
        {"empty values", 200, R"({"values":[]})", true},
        {"no values", 200, R"({"other":1})", false},
        {"not objects", 200, R"({"values":["a"]})", false},
        {"server error", 500, R"({"values":[]})", false},
        {"signed out", 401, R"({"message":"expired"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wyvra::testing::FakeBackend backend;
        wyvra::testing::ScopedBackendUrl url(backend.baseUrl().toEncoded());
        backend.on("GET", "/api/v1/keyboard/profile").reply(c.status, c.body);
        bool done = false;
        std::optional<nlohmann::json> handed;
        assistant::backendProfileFetch()(u"jwt-1"_s, [&](std::optional<nlohmann::json> values) {
            handed = std::move(values);
            done = true;
        });
        ASSERT_TRUE(wyvra::testing::waitUntil([&] { return done; }));
        EXPECT_EQ(handed.has_value(), c.handed);
        // Holds for the 401 and 500 cases too, so a refused fetch is not repeated before its
        // callback runs.
        ASSERT_EQ(backend.requests().size(), 1);
        EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer jwt-1");
        EXPECT_EQ(backend.lastRequest().header("Content-Type"), "application/json");
        EXPECT_TRUE(backend.lastRequest().body.isEmpty());
    }
}

} // namespace
