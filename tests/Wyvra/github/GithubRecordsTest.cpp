/*
 * Checks which JSON bodies turn into GitHub records and which are refused, and how records name
 * themselves. Two tables feed bodies through one helper that keeps only success or failure; plain
 * tests then cover the smaller records, a null run and the identity strings. No backend or event
 * loop is involved.
 */
#include "Wyvra/github/GithubRecords.h"

#include "platform/json/Json.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace Qt::StringLiterals;

namespace wyvra::github {
namespace {

// Reduces the result to yes or no, so a failing case shows that a body was refused but not why.
template <typename T>
bool decodes(const char* body)
{
    return bool(json::decode<T>(QByteArray(body)));
}

// gtest makes the name part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
struct DecodeCase {
    const char* name;
    const char* body;
    bool decodes;
};

class InstallationListDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(InstallationListDecoding, followsTheRequiredOptionalAndTypeRules)
{
    EXPECT_EQ(decodes<QList<Installation>>(GetParam().body), GetParam().decodes) << GetParam().body;
}

// Built by joining adjacent literals, so the argument must be a string literal itself; the macro
// supplies the comma before it and the brackets after.
#define INSTALLATION(fields) "[{\"id\":\"c1\",\"accountLogin\":\"acme\",\"accountType\":\"Organization\",\"repositorySelection\":\"all\"," fields "}]"
// An optional field may be absent or null but not of another type; a required one may be neither
// absent nor null. Unknown keys are passed over. An empty array is a valid list, while null is
// not.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallationListDecoding,
    ::testing::Values(DecodeCase{"complete", INSTALLATION("\"installationId\":\"42\",\"createdAt\":\"t\""), true},
                      DecodeCase{"idAsNumber", INSTALLATION("\"installationId\":42,\"createdAt\":\"t\""), false},
                      DecodeCase{"suspendedNull", INSTALLATION("\"installationId\":\"42\",\"createdAt\":\"t\",\"suspendedAt\":null"), true},
                      DecodeCase{"suspendedNumber", INSTALLATION("\"installationId\":\"42\",\"createdAt\":\"t\",\"suspendedAt\":3"), false},
                      DecodeCase{"noCreatedAt", INSTALLATION("\"installationId\":\"42\""), false},
                      DecodeCase{"createdAtNull", INSTALLATION("\"installationId\":\"42\",\"createdAt\":null"), false},
                      DecodeCase{"unknownKeys", INSTALLATION("\"installationId\":\"42\",\"createdAt\":\"t\",\"x\":[1]"), true},
                      DecodeCase{"empty", "[]", true}, DecodeCase{"object", "{}", false}, DecodeCase{"null", "null", false}),
    [](const auto& info) { return std::string(info.param.name); });
#undef INSTALLATION

class RunDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RunDecoding, followsTheRequiredOptionalAndTypeRules)
{
    EXPECT_EQ(decodes<ReviewRun>(GetParam().body), GetParam().decodes) << GetParam().body;
}

// The postedAsText case is spelled out in full because this macro already fixes postedToGithub.
// The status word weird shows that an unfamiliar status doesn't stop decoding.
#define RUN(fields) "{\"id\":\"r1\",\"status\":\"weird\",\"postedToGithub\":false," fields "}"
// A nested record that lacks a required field fails the whole run: one finding without a side is
// enough. Its line may be missing, and an unfamiliar severity is accepted. Counts must be whole,
// so 1.5 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunDecoding,
    ::testing::Values(
        DecodeCase{"minimal", RUN("\"filesReviewed\":1,\"filesSkipped\":0"), true},
        DecodeCase{"findingsNull", RUN("\"filesReviewed\":1,\"filesSkipped\":0,\"findings\":null"), true},
        DecodeCase{"noFilesSkipped", RUN("\"filesReviewed\":1"), false},
        DecodeCase{"fractionalCount", RUN("\"filesReviewed\":1.5,\"filesSkipped\":0"), false},
        DecodeCase{"postedAsText", "{\"id\":\"r1\",\"status\":\"x\",\"postedToGithub\":\"false\",\"filesReviewed\":1,\"filesSkipped\":0}", false},
        DecodeCase{"findingWithoutLine",
                   RUN("\"filesReviewed\":1,\"filesSkipped\":0,\"findings\":[{\"file\":\"a\",\"side\":\"RIGHT\",\"severity\":\"odd\",\"message\":\"m\"}]"),
                   true},
        DecodeCase{"findingWithoutSide",
                   RUN("\"filesReviewed\":1,\"filesSkipped\":0,\"findings\":[{\"file\":\"a\",\"severity\":\"bug\",\"message\":\"m\"}]"),
                   false},
        DecodeCase{"patchWithoutText", RUN("\"filesReviewed\":1,\"filesSkipped\":0,\"filePatches\":[{\"file\":\"a\"}]"), false}),
    [](const auto& info) { return std::string(info.param.name); });
#undef RUN

TEST(GithubRecordsTest, smallerRecordsKeepTheirTypesStrict)
{
    EXPECT_TRUE(decodes<QList<CommitSummary>>(R"([{"sha":"a","message":"m","committedAt":"t"}])")) << "no author";
    EXPECT_FALSE(decodes<QList<PullSummary>>(
        R"([{"number":1.5,"title":"t","headSha":"h","baseRef":"b","headRef":"f","updatedAt":"u"}])"));
    EXPECT_TRUE(decodes<QList<PullSummary>>(
        R"([{"number":7,"title":"t","headSha":"h","baseRef":"b","headRef":"f","updatedAt":"u"}])"));
    EXPECT_FALSE(decodes<MergeResult>(R"({"merged":1,"sha":"s","message":"m"})"));
    EXPECT_TRUE(decodes<FinishResponse>(R"({"ok":false})"));
    EXPECT_FALSE(decodes<TriggerResponse>(R"({"runId":5})"));

    // Two layers: the outer result tells whether the body could be read, the inner optional
    // whether there is a run.
    const json::DecodeResult<std::optional<ReviewRun>> none = json::decode<std::optional<ReviewRun>>("null");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value()) << "a null run is no run, not a failure";
}

TEST(GithubRecordsTest, identities)
{
    EXPECT_EQ((RepoRef{u"a b"_s, u"c/d"_s}.identity()), u"a b/c/d"_s) << "unescaped";

    // Equal findings on one line are told apart by their place.
    const Finding same{u"f.cpp"_s, std::nullopt, u"RIGHT"_s, u"bug"_s, u"Same"_s, std::nullopt};
    // A missing line is written as -1, followed by the place passed in.
    EXPECT_EQ(same.identity(0), u"f.cpp:-1:0"_s);
    const QSet<QString> ids{same.identity(0), same.identity(1), same.identity(2)};
    EXPECT_EQ(ids.size(), 3);
    // The comparison is case-sensitive: LEFT marks the old side, left doesn't.
    EXPECT_TRUE((Finding{u"f"_s, 3, u"LEFT"_s, u"bug"_s, u"m"_s, {}}.isOldSide()));
    EXPECT_FALSE((Finding{u"f"_s, 3, u"left"_s, u"bug"_s, u"m"_s, {}}.isOldSide()));
}

} // namespace
} // namespace wyvra::github
