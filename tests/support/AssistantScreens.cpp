/*
 * Builds the assistant tab in a named state with fixed sample content. The name picks the branches
 * that fill the tab's fields directly or call the view's own actions; one changed signal then
 * tells the listeners, and rounds of event processing let the layout follow. The order counts:
 * settings that outlive a view are reset before it is built, state is filled in before the signal,
 * and scrolling and the image viewer come after layout.
 */
#include "tests/support/AssistantScreens.h"

#include "Wyvra/assistant/AIAssistantTabView.h"
#include "Wyvra/assistant/AssistantImageViewer.h"
#include "Wyvra/assistant/InputBar.h"
#include "Wyvra/assistant/TranscriptView.h"
#include "Wyvra/update/MacUpdateService.h"
#include "platform/defaults/Defaults.h"

#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// Each entry gets its own random id, by which the selection and editing states later address a
// message.
AssistantMessage chatEntry(AssistantMessage::Role role, const QString& content)
{
    AssistantMessage message;
    message.id = QUuid::createUuid();
    message.role = role;
    message.content = content;
    message.timestamp = QDateTime::currentDateTime();
    return message;
}

AssistantMessage userEntry(const QString& content)
{
    return chatEntry(AssistantMessage::Role::user, content);
}

AssistantMessage replyEntry(const QString& content)
{
    return chatEntry(AssistantMessage::Role::assistant, content);
}

// Also serves as the start of the half-written reply in the streaming state, so an edit here
// changes that screen too. The raw literal ends at the first closing parenthesis followed by a
// double quote, so the sample can't contain that pair.
const QString sampleCodeAnswer = uR"(Here is a small function that reverses the words of a sentence:

```cpp
std::string reverseWords(std::string_view text)
{
    std::vector<std::string_view> words;
    for (auto word : text | std::views::split(' '))
        words.emplace_back(word.begin(), word.end());
    std::ranges::reverse(words);
    return join(words, " ");
}
```

It keeps **punctuation** where it is and treats runs of blanks as one gap. For very long texts, reserve the vector first.)"_s;

const QString sampleTableAnswer = uR"(## Packing list

| Item | Count | Note |
|---|---|---|
| Shirts | 4 | linen |
| Trousers | 2 | one light |
| Shoes | 1 | walking |

- Passport and tickets
- Charger and adapter
  - the small one
1. Book the tram pass
2. Check the weather

> Lisbon is hilly: comfortable shoes matter more than style.)"_s;

// The gradient has to cover the whole image first, because a QImage made from a size starts with
// undefined pixels. The sun of radius 60 around (360, 140) spans y 80 to 200; the ground starts at
// y 300 and is 84 high, so it ends at the bottom edge, 384.
QImage sampleSunset()
{
    QImage image(512, 384, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 384);
    sky.setColorAt(0, QColor(0x7B, 0x6B, 0xFF));
    sky.setColorAt(1, QColor(0xFF, 0xB3, 0x6B));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0xFF, 0xE0, 0x8A));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(360, 140), 60, 60);
    painter.setBrush(QColor(0x2E, 0x2A, 0x4F));
    painter.drawRect(0, 300, 512, 84);
    return image;
}

// Shows the view first, since hidden widgets put off their layout, then goes round four times
// because handling one layout request can post another for a nested widget.
void settleAssistant(QWidget& view, QSize size)
{
    view.resize(size);
    view.show();
    for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

} // namespace

QStringList sampleReplies()
{
    return {sampleCodeAnswer, sampleTableAnswer,
            u"Sure. The short version: **keep it brief**, say thank you, and offer one concrete next step. "
            "A longer note can follow once you know what they need, but a first reply that asks for nothing "
            "is easy to answer."_s};
}

QStringList assistantStates()
{
    // These names are matched as plain strings in makeAssistantScreen. A name without a branch
    // there isn't reported but leaves the tab as built, which is how empty gets its screen.
    return {u"empty"_s,          u"empty-typed"_s, u"streaming-dots"_s, u"streaming"_s, u"bubbles"_s,
            u"error"_s,          u"selection"_s,   u"editing"_s,        u"image"_s,     u"image-viewer"_s,
            u"opening"_s,        u"new-session"_s, u"download-model"_s, u"jump"_s,      u"toast"_s,
            u"github-review"_s, u"shared"_s};
}

std::unique_ptr<QWidget> makeAssistantScreen(const QString& state, QSize size)
{
    // Written for each state, not just for download-model, because the setting outlives the view
    // and inApp would otherwise carry over to the next screen.
    platform::Defaults::standard()->setString(u"wyvra_assistant_config_mode"_s,
                                              state == u"download-model"_s ? u"inApp"_s : u"wyvraAI"_s);
    // Static members, so a request left by an earlier screen would still be pending for the new
    // view.
    AIAssistantTab::pendingChatId.reset();
    AIAssistantTab::pendingNewChat = false;
    AIAssistantTabView::Environment environment;
    environment.displayName = [] { return u"priya sharma"_s; };
    auto view = std::make_unique<AIAssistantTabView>(environment);
    settleAssistant(*view, size);
    AIAssistantTab& tab = view->tab();

    // Fills four messages in a fixed order: question at 0, code answer at 1, packing-list question
    // at 2, table answer at 3. The selection and editing states rely on these indexes.
    auto conversation = [&tab] {
        tab.currentSessionId = 57;
        AssistantMessage first = userEntry(u"Can you write a C++ function that reverses the words of a sentence?"_s);
        first.attachmentLabels = {u"notes.txt"_s, u"brief for the quarterly planning meeting.pdf"_s};
        tab.messages << first << replyEntry(sampleCodeAnswer) << userEntry(u"And a packing list for Lisbon, please."_s)
                     << replyEntry(sampleTableAnswer);
    };

    if (state == u"empty-typed"_s)
        tab.inputText = u"Write a short thank-you note to my team"_s;
    if (state == u"bubbles"_s || state == u"selection"_s || state == u"editing"_s || state == u"jump"_s
        || state == u"toast"_s)
        conversation();
    // The reply under way isn't in the message list: the list ends with the fifth message, a
    // question, and the partial text is kept in tab.stream. Leaving that text unset gives the
    // dots.
    if (state == u"streaming-dots"_s || state == u"streaming"_s) {
        conversation();
        tab.messages << userEntry(u"Now explain how it handles several blanks in a row."_s);
        tab.isStreaming = true;
        tab.activeGenerationID = QUuid::createUuid();
        if (state == u"streaming"_s)
            tab.stream.setText(sampleCodeAnswer + u"\n\nWhen the text holds several blanks in a row, `split` yields "
                                            "empty pieces, which the loop skips before they reach the vector, so"_s);
    }
    if (state == u"error"_s) {
        tab.currentSessionId = 57;
        tab.messages << userEntry(u"Summarize this article for me"_s);
        AssistantMessage failed = replyEntry(u"Couldn't reach Wyvra right now. Check your connection and try again."_s);
        failed.isFailedReply = true;
        tab.messages << failed;
    }
    if (state == u"selection"_s) {
        view->toggleSelectionMode();
        tab.selectedMessageIDs.insert(tab.messages[1].id);
    }
    if (state == u"editing"_s)
        view->beginEditMessage(tab.messages[2].id);
    if (state == u"image"_s || state == u"image-viewer"_s) {
        tab.currentSessionId = 57;
        tab.messages << userEntry(u"Create an image of a sunset over a calm city"_s);
        AssistantMessage image = replyEntry({});
        image.image = sampleSunset();
        image.imageCaption = u"A sunset over a calm city"_s;
        tab.messages << image;
    }
    if (state == u"github-review"_s) {
        // A review started from the chat, finished: its summary over the card that opens it.
        tab.currentSessionId = 57;
        tab.messages << userEntry(u"Review PR #1 in wyvra-demo/app"_s);
        AssistantMessage review = replyEntry(u"**Two files changed.** The argument is now printed safely, with a newline."_s);
        review.githubReviewRunId = u"run-1"_s;
        review.githubReviewStats = GithubReviewStats{2, 4, true};
        tab.messages << review;
        tab.messages << userEntry(u"And the commit before it?"_s);
        AssistantMessage clean = replyEntry(u"Nothing to remark on."_s);
        clean.githubReviewRunId = u"run-2"_s;
        clean.githubReviewStats = GithubReviewStats{1, 0, false};
        tab.messages << clean;
    }
    if (state == u"shared"_s) {
        // A shared chat: its title and members in the bar, each member's name over their
        // messages, the chat's notices between them.
        tab.currentSessionId = 57;
        tab.sharedContext = AIAssistantTab::SharedChatContext{57, u"Weekend trip to the hills"_s, u"owner"_s, 3};
        // The id me is passed to the conversion with every message. Message 1 has that same id as
        // its user and message 3 has bo, so the chat shows one's own message and another member's.
        const auto shared = [](qint64 id, const QString& role, const QString& content, const QString& user, const QString& name) {
            return AssistantMessage::fromSharedMessage(
                SharedSessionService::Message{id, role, content, user, name, std::nullopt, {}}, u"me"_s);
        };
        tab.messages << shared(1, u"user"_s, u"Shall we leave on Saturday morning?"_s, u"me"_s, u"Priya Sharma"_s)
                     << shared(2, u"system"_s, u"Bo Lindqvist joined the chat"_s, {}, {})
                     << shared(3, u"user"_s, u"Saturday works. @ai what should we pack for one night in the hills?"_s,
                               u"bo"_s, u"Bo Lindqvist"_s)
                     << shared(4, u"assistant"_s,
                               u"For one night: **warm layers**, a rain jacket, a head torch, and water for both days."_s, {},
                               u"Wyvra AI"_s);
    }
    if (state == u"opening"_s)
        tab.openingSessionId = 12;
    if (state == u"new-session"_s || state == u"download-model"_s)
        tab.currentSessionId = 57;
    if (state == u"toast"_s)
        tab.flashSaveToast(u"Saved to your notes"_s);
    // The fields above were assigned directly, so this signal is what makes the listeners take up
    // the new state, once, after it is all in place.
    Q_EMIT tab.changed();
    settleAssistant(*view, size);
    // Needs the layout pass before it, as there is nothing to scroll until the messages have a
    // height.
    if (state == u"jump"_s) {
        view->transcript()->dragTo(0);
        settleAssistant(*view, size);
    }
    // The last message has a picture here only because the image branch above also ran for
    // image-viewer.
    if (state == u"image-viewer"_s)
        AssistantImageViewer::present(view.get(), *tab.messages.last().image);
    // Brings running animations to their end, so the finished screen doesn't depend on how far
    // they had got.
    view->transcript()->finishAnimations();
    settleAssistant(*view, size);
    return view;
}

} // namespace wyvra::testing
