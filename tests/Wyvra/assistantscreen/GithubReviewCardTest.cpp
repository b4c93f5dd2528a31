// The card under a finished GitHub review reply: what it says and what a click on it opens.
#include "Wyvra/assistant/ChatBubble.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Either half can be left out, so a test can build a reply with a run but no figures, or the
// reverse. The id is new on each call, so two replies built for the same run still differ in id.
AssistantMessage reviewReply(std::optional<QString> runId, std::optional<GithubReviewStats> stats)
{
    AssistantMessage message;
    message.id = QUuid::createUuid();
    message.role = AssistantMessage::Role::assistant;
    message.content = u"Two files changed."_s;
    message.githubReviewRunId = std::move(runId);
    message.githubReviewStats = stats;
    return message;
}

TEST(GithubReviewCardTest, theSecondLineCountsFindingsAndSaysWhenTheyWerePosted)
{
    struct Case {
        GithubReviewStats stats;
        QString detail;
    };
    // The second figure is the number of findings and the third says whether they were posted.
    // With 0 findings the posted part is dropped even when the flag is true, and 1 takes the
    // singular: {5, 1, true} gives "1 finding · Posted to GitHub".
    const Case cases[] = {
        {{3, 0, true}, u"No issues found"_s},
        {{5, 2, true}, u"2 findings · Posted to GitHub"_s},
        {{5, 1, false}, u"1 finding"_s},
        {{5, 1, true}, u"1 finding · Posted to GitHub"_s},
        {{0, 0, false}, u"No issues found"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatBubble::reviewCardDetail(c.stats), c.detail) << c.detail.toStdString();
}

TEST(GithubReviewCardTest, onlyAReplyWithARunAndItsFiguresHasACardThatOpensThatRun)
{
    ChatBubble card(reviewReply(u"run-7"_s, GithubReviewStats{3, 2, false}));
    card.height(800, 760, {});
    const QRectF rect = card.reviewCardRect();
    ASSERT_FALSE(rect.isEmpty());
    const ChatBubble::Hit hit = card.hitTest(rect.center());
    EXPECT_EQ(hit.action, ChatBubble::Action::openReview);
    EXPECT_EQ(hit.text, u"run-7"_s);
    EXPECT_GE(rect.top(), card.textRect().bottom()) << "under the reply";

    // Each reply lacks one half: the first has no figures, the second no run.
    for (const AssistantMessage& message : {reviewReply(u"run-7"_s, std::nullopt), reviewReply(std::nullopt, GithubReviewStats{1, 1, true})}) {
        ChatBubble bare(message);
        bare.height(800, 760, {});
        EXPECT_TRUE(bare.reviewCardRect().isEmpty());
    }

    // Figures arriving later (the chat reloaded) bring the card.
    ChatBubble later(reviewReply(u"run-7"_s, std::nullopt));
    // Measured with the same arguments as the second call below, so the two heights differ only
    // through the new message.
    const qreal before = later.height(800, 760, {});
    EXPECT_TRUE(later.setMessage(reviewReply(u"run-7"_s, GithubReviewStats{1, 0, false})));
    EXPECT_GT(later.height(800, 760, {}), before);
    EXPECT_FALSE(later.reviewCardRect().isEmpty());
}

} // namespace
} // namespace wyvra
