/*
 * Drives the GitHub pages, card and sheets against a scripted backend and checks the texts, errors
 * and callbacks they end with. A test registers replies for the routes, builds the widget, awaits
 * its load or action, then reads public fields such as loadError or the labels in the widget tree.
 * A reply registered with times(1) is used up by one request, after which the next registration
 * for the same route answers; that is how a failure followed by a successful retry is played.
 */
#include "Wyvra/github/GithubInstallationsPage.h"
#include "Wyvra/github/GithubIntegrationCard.h"
#include "Wyvra/github/GithubMergeSheet.h"
#include "Wyvra/github/GithubRepoBrowserPage.h"
#include "Wyvra/github/GithubReviewTriggerSheet.h"

#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/IntegrationCardLabel.h"
#include "platform/defaults/Defaults.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/Await.h"

#include <QPointer>
#include <QAbstractButton>
#include <QJsonObject>
#include <QRegularExpression>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;

const GithubReviewService::Installation acme{u"c1"_s, u"11"_s, u"acme"_s, u"Organization"_s, u"all"_s, {}, u"t"_s};
const GithubReviewService::RepoRef tools{u"acme"_s, u"tools"_s};
// The number 7 and the base branch develop come back in the merge route and in the merged notice,
// so a change here has to be carried into those expectations.
const GithubReviewService::PullSummary pull7{7, u"Fix login"_s, QString(40, u'a'), u"develop"_s, u"feature/x"_s, u"u"_s};

// Collects the non-empty texts of labels that are not hidden themselves and whose direct parent is
// not hidden. It asks isHidden() rather than isVisible() because the page passed in is never
// shown, and nothing inside an unshown window counts as visible.
QStringList labelsOf(const QWidget& widget)
{
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>()) {
        if (!label->text().isEmpty() && !label->isHidden() && !label->parentWidget()->isHidden())
            texts.append(label->text());
    }
    return texts;
}

class GithubViewsTest : public testing::BackendTestFixture {
protected:
    GithubViewsTest()
    {
        signIn(u"tok"_s);
        // The service is shared by the whole process, so accounts loaded in one test would
        // otherwise turn up in the next one's page or card. The list is emptied on the way in and
        // on the way out.
        GithubReviewService::shared().installations.clear();
    }
    ~GithubViewsTest() override { GithubReviewService::shared().installations.clear(); }
};

// The first load uses up the single 500 and must leave an error with a Retry. The second meets the
// empty array, which has to clear loadError as well as bring the empty text.
TEST_F(GithubViewsTest, theInstallationsPageShowsLoadingThenTheEmptyTextOrTheErrorWithRetry)
{
    backend.on("GET", "/api/v1/github/installations").reply(500, "{}").times(1);
    backend.on("GET", "/api/v1/github/installations").reply(200, "[]");
    GithubInstallationsPage page;
    EXPECT_TRUE(page.shownTexts().contains(u"Loading…"_s));
    await(page.load());
    EXPECT_EQ(page.loadError, u"Something went wrong. Please try again."_s);
    EXPECT_TRUE(page.shownTexts().contains(u"Retry"_s));
    await(page.load());
    EXPECT_FALSE(page.loadError);
    EXPECT_TRUE(page.shownTexts().contains(u"No GitHub accounts connected yet."_s));
}

TEST_F(GithubViewsTest, theIntegrationsCardCountsAccountsAndAsksAgainWhenShown)
{
    GithubIntegrationCard card;
    EXPECT_EQ(card.label()->subtitle(), u"AI code review on pull requests and commits"_s);
    EXPECT_EQ(GithubIntegrationCard::subtitle(1), u"1 account connected"_s);
    EXPECT_EQ(GithubIntegrationCard::subtitle(2), u"2 accounts connected"_s);
    EXPECT_EQ(card.label()->status(), IntegrationCardLabel::Status::none);
    backend.on("GET", "/api/v1/github/installations")
        .reply(200, R"([{"id":"a","installationId":"1","accountLogin":"org","accountType":"Organization","repositorySelection":"all","createdAt":"t"},
                        {"id":"c","installationId":"3","accountLogin":"off","accountType":"User","repositorySelection":"all","createdAt":"t","suspendedAt":"s"}])")
        .times(1);
    card.show();
    // show() starts the request without giving back a task to await, so the label is polled until
    // its status changes.
    ASSERT_TRUE(testing::waitUntil([&card] { return card.label()->status() == IntegrationCardLabel::Status::connected; }));
    EXPECT_EQ(card.label()->subtitle(), u"2 accounts connected"_s) << "suspended accounts count too";
    EXPECT_EQ(backend.lastRequest().path, u"/api/v1/github/installations"_s);
    // A failed request changes nothing.
    backend.on("GET", "/api/v1/github/installations").reply(500, "{}");
    await(card.refresh());
    EXPECT_EQ(card.label()->subtitle(), u"2 accounts connected"_s);
}

// The three accounts differ in accountType and suspendedAt: the exact spelling Organization gives
// one text, the lower-case one counts as a personal account, and a set suspendedAt brings the
// suspended text and a disabled row.
TEST_F(GithubViewsTest, accountRowsTellTheirKind)
{
    backend.on("GET", "/api/v1/github/installations")
        .reply(200, R"([{"id":"a","installationId":"1","accountLogin":"org","accountType":"Organization","repositorySelection":"all","createdAt":"t"},
                        {"id":"b","installationId":"2","accountLogin":"me","accountType":"organization","repositorySelection":"all","createdAt":"t"},
                        {"id":"c","installationId":"3","accountLogin":"off","accountType":"User","repositorySelection":"all","createdAt":"t","suspendedAt":"s"}])");
    GithubInstallationsPage page;
    await(page.load());
    const QStringList texts = page.shownTexts();
    EXPECT_TRUE(texts.contains(u"Organization"_s));
    EXPECT_TRUE(texts.contains(u"Personal account"_s)) << "only the exact value is an organisation";
    EXPECT_TRUE(texts.contains(u"Suspended — manage on GitHub"_s));
    // The row's object name ends in the id field, here c, not in the installationId, which is 3.
    auto* suspended = page.findChild<QAbstractButton*>(u"githubAccount_c"_s);
    ASSERT_TRUE(suspended);
    EXPECT_FALSE(suspended->isEnabled());
    // The page's load filled the shared list, so its first entry is the account org. With nothing
    // pending, the title falls back to wording without a name.
    page.pendingDisconnect = GithubReviewService::shared().installations[0];
    EXPECT_EQ(page.disconnectTitle(), u"Disconnect org?"_s);
    page.pendingDisconnect.reset();
    EXPECT_EQ(page.disconnectTitle(), u"Disconnect this account?"_s);
}

// Pulls and commits fail separately. With only pulls on 500, loadError stays unset and pullsError
// holds the text; the empty text must not show, since it would claim there are no pull requests
// when that is unknown. Once both routes answer 404, the page-wide loadError takes the server's
// message.
TEST_F(GithubViewsTest, oneFailedListSaysSoInsteadOfLookingEmpty)
{
    backend.on("GET", "/api/v1/github/repos/acme/tools/pulls").reply(500, "{}");
    backend.on("GET", "/api/v1/github/repos/acme/tools/commits").reply(200, R"([{"sha":"abcdef0123","message":"m","committedAt":"t"}])");
    GithubRepoBrowserPage page(acme, tools, {});
    await(page.load());
    EXPECT_FALSE(page.loadError);
    EXPECT_EQ(page.pullsError, u"Something went wrong. Please try again."_s);
    EXPECT_FALSE(labelsOf(page).contains(u"No open pull requests."_s));
    EXPECT_TRUE(page.findChild<QAbstractButton*>(u"githubRetry"_s));
    // Mode 1 lists the commits, each hash cut to seven characters: abcdef0123 is shown as abcdef0.
    page.setMode(1);
    EXPECT_TRUE(labelsOf(page).contains(u"abcdef0"_s));

    // Without this the earlier 200 for commits could still answer, and only one of the two lists
    // would fail.
    backend.clearRoutes();
    backend.on("GET", QRegularExpression(u"^/api/v1/github/repos/acme/tools/(pulls|commits)$"_s))
        .reply(404, R"({"message":"That repository is gone."})");
    await(page.load());
    EXPECT_EQ(page.loadError, u"That repository is gone."_s);
}

// The list is filled by hand, and any GET the page makes is answered with an empty array. The
// merged pull has to leave the list, and the notice names the base develop, not the head
// feature/x.
TEST_F(GithubViewsTest, aMergedNoticeNamesTheMethodAndTheBase)
{
    backend.on("GET", QRegularExpression(u".*"_s)).reply(200, "[]");
    GithubRepoBrowserPage page(acme, tools, {});
    page.pulls = {pull7};
    page.handleMerged(pull7, GithubMergeMethod::squash);
    EXPECT_TRUE(page.pulls.isEmpty());
    EXPECT_EQ(page.mergedNotice, u"Squashed and merged #7 into develop."_s);
}

// Status 200 alone does not count as a merge; the merged field in the body decides. With false the
// failure callback runs once and the server's message becomes errorText, and the later success
// clears it.
TEST_F(GithubViewsTest, aMergeThatDidNotHappenIsAFailure)
{
    // The chosen method persists in the defaults, so a leftover value would change what the first
    // merge sends. With the key removed it sends merge.
    platform::Defaults::standard()->remove(QString::fromLatin1(GithubMergeMethods::defaultsKey));
    backend.on("POST", "/api/v1/github/repos/acme/tools/pulls/7/merge")
        .reply(200, R"({"merged":false,"sha":"","message":"Merge conflict between base and head."})").times(1);
    backend.on("POST", "/api/v1/github/repos/acme/tools/pulls/7/merge").reply(200, R"({"merged":true,"sha":"s","message":"ok"})");
    int failures = 0;
    QList<GithubMergeMethod> merged;
    GithubMergeSheet sheet(acme, tools, pull7, [&] { ++failures; }, [&](GithubMergeMethod method) { merged.append(method); });
    await(sheet.mergeNow());
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(merged.isEmpty());
    EXPECT_EQ(sheet.errorText, u"Merge conflict between base and head."_s);
    EXPECT_EQ(backend.lastRequest().json().object().value(u"mergeMethod"_s).toString(), u"merge"_s);

    // choose() stores the method at once, before any merge is sent.
    sheet.choose(GithubMergeMethod::rebase);
    EXPECT_EQ(GithubMergeMethods::storedRaw(), u"rebase"_s);
    await(sheet.mergeNow());
    EXPECT_EQ(merged, (QList<GithubMergeMethod>{GithubMergeMethod::rebase}));
    EXPECT_FALSE(sheet.errorText);

    platform::Defaults::standard()->setString(QString::fromLatin1(GithubMergeMethods::defaultsKey), u"Squash"_s);
    EXPECT_EQ(GithubMergeMethods::stored(), GithubMergeMethod::merge) << "an unknown value counts as merge";
}

// The refused first try must not reach the callback: handed ends with exactly one pair, the one
// from the reply that carried a run id.
TEST_F(GithubViewsTest, theTriggerSheetHandsTheRunToItsCallbackWithItsTitle)
{
    backend.on("POST", "/api/v1/github/review").reply(400, R"({"message":"That pull request is closed."})").times(1);
    backend.on("POST", "/api/v1/github/review").reply(200, R"({"runId":"r5"})");
    QList<std::pair<QString, QString>> handed;
    // A target names a pull number or a commit hash and leaves the other unset. The number 12
    // gives a title with PR #12, while the hash 0123456789 is cut to 0123456.
    const GithubRepoBrowserPage::ReviewTarget target{QUuid::createUuid(), 12, std::nullopt, u"Fix login"_s};
    GithubReviewTriggerSheet sheet(acme, tools, target, [&](const QString& runId, const QString& label) {
        handed.append({runId, label});
    });
    sheet.postToGithub = false;
    await(sheet.trigger());
    EXPECT_EQ(sheet.errorText, u"That pull request is closed."_s);
    await(sheet.trigger());
    EXPECT_FALSE(sheet.errorText);
    EXPECT_EQ(handed, (QList<std::pair<QString, QString>>{{u"r5"_s, u"Review PR #12 in acme/tools"_s}}));
    // A missing field would read as true through the default, so this passes only if the body
    // really holds false.
    EXPECT_EQ(backend.lastRequest().json().object().value(u"postToGithub"_s).toBool(true), false);
    EXPECT_EQ(GithubReviewTriggerSheet::reviewTitle(tools, {QUuid::createUuid(), std::nullopt, u"0123456789"_s, u"m"_s}),
              u"Review commit 0123456 in acme/tools"_s);
}

TEST_F(GithubViewsTest, theChatsGithubSheetHasItsOwnDone)
{
    backend.on("GET", "/api/v1/github/installations").reply(200, "[]");
    QWidget window;
    window.resize(900, 700);
    window.show();
    // The pointer turns null if closing deletes the sheet, so the wait at the end can accept a
    // deleted sheet as well as a hidden one.
    QPointer<GithubChatPickerSheet> sheet = new GithubChatPickerSheet([](const QString&, const QString&) {});
    Sheet::present(&window, sheet, true, u"GitHub"_s);
    auto* done = sheet->findChild<QAbstractButton*>(u"githubDone"_s);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->isVisibleTo(sheet));
    done->click();
    EXPECT_TRUE(testing::waitUntil([&] { return !sheet || !sheet->isVisible(); }));
}

TEST_F(GithubViewsTest, aRebuiltListTakesTheOldOnesPlaceAtOnce)
{
    backend.on("GET", QRegularExpression(u"^/api/v1/github/repos/acme/tools/(pulls|commits)$"_s)).reply(200, "[]");
    GithubRepoBrowserPage page(acme, tools, {});
    await(page.load());
    page.setMode(1); // rebuilt inside a click, before the event loop runs again
    qsizetype shown = 0;
    // A replaced list that still awaits deletion would be found here as a child too, so only lists
    // that would be visible if the page were shown are counted.
    for (const ui::GroupedPage* list : page.findChildren<ui::GroupedPage*>()) {
        if (list->isVisibleTo(&page))
            ++shown;
    }
    EXPECT_EQ(shown, 1);
}

} // namespace
} // namespace wyvra
