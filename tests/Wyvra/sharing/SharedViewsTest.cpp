/*
 * Runs the invite preview, the member list, the avatars and the shared-content view as real
 * widgets against a fake backend. A typical test registers its replies, builds a view, which
 * starts loading on its own, waits on the event loop until the loading flag drops, and then looks
 * up child widgets by object name. Replies must therefore be registered before the view that asks
 * for them exists. State fields and rendered labels are both read, and the backend's request count
 * shows when an action sent nothing.
 */
#include "Wyvra/sharing/SharedContentView.h"
#include "Wyvra/sharing/SharedSessionView.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/ui/ContentButton.h"
#include "platform/network/Hosts.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EndlessHttpServer.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/ScopedSetting.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Member = SharedSessionService::Member;

class SharedViewsTest : public testing::AppGroupFixture {
protected:
    // Runs before a test body builds a view, so the first request a view sends already has a user
    // id and a token set.
    SharedViewsTest()
    {
        WyvraDataService::setCurrentUserId(u"me"_s);
        WyvraDataService::setAuthToken(u"token"_s);
    }

    // Session id 31 is the number the join callbacks are expected to hand back. The title carries
    // markup, so a label that interpreted or stripped it would fail the comparison.
    static QByteArray preview(bool member, bool full)
    {
        return QByteArray(R"({"sessionId":31,"title":"Trip <b>plans</b>","ownerName":"Asha","memberCount":3,"maxMembers":8,"alreadyMember":)")
            + (member ? "true" : "false") + ",\"full\":" + (full ? "true" : "false") + "}";
    }

    // A missing widget counts as not shown. isVisibleTo asks whether the widget would appear if
    // the view did, so a hidden parent between the two also gives false, and the view itself need
    // not be on screen.
    template <typename W>
    static bool shown(QWidget* view, const char* name)
    {
        W* found = view->findChild<W*>(QString::fromLatin1(name));
        return found && found->isVisibleTo(view) && !found->isHidden();
    }
    static QString text(QWidget* view, const char* name)
    {
        QLabel* label = view->findChild<QLabel*>(QString::fromLatin1(name));
        // The marker keeps a missing label apart from an empty one and turns the lookup into a
        // failed comparison instead of a null dereference.
        return label ? label->text() : u"(none)"_s;
    }

    testing::FakeBackend backend;
    // Must stay below backend: members are initialised in declaration order, and this one reads
    // the backend's address while it is being built.
    testing::ScopedSetting backendUrl{platform::Hosts::backendVariable, backend.baseUrl().toEncoded()};
};

TEST_F(SharedViewsTest, TheJoinViewOffersWhatThePreviewAllows)
{
    // Membership is weighed before capacity: a member of a full session (true, true) still gets
    // the open button, while an outsider (false, true) gets the notice and no join button.
    const struct {
        bool member;
        bool full;
        bool open;
        bool join;
        bool fullNotice;
    } cases[] = {
        {true, true, true, false, false},
        {true, false, true, false, false},
        {false, true, false, false, true},
        {false, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.member << c.full);
        // The same path is registered again in each round. Limiting the reply to one use spends
        // it, so the next round is answered with its own flags and not with these.
        backend.on("GET", "/api/v1/ai/shared/join/tok").reply(200, preview(c.member, c.full)).times(1);
        JoinSessionView view(u"tok"_s, {}, {});
        view.resize(480, 600);
        view.show();
        ASSERT_TRUE(testing::waitUntil([&] { return !view.isLoading; }));
        EXPECT_EQ(shown<QAbstractButton>(&view, "openChatButton"), c.open);
        EXPECT_EQ(shown<QAbstractButton>(&view, "joinButton"), c.join);
        EXPECT_EQ(shown<QLabel>(&view, "joinFull"), c.fullNotice);
        EXPECT_EQ(text(&view, "joinTitle"), u"Trip <b>plans</b>"_s) << "the title is shown as it comes";
        EXPECT_EQ(text(&view, "joinOwner"), u"Asha invited you to a shared Wyvra AI chat"_s);
        EXPECT_EQ(text(&view, "joinCount"), u"3 of 8 members"_s);
    }
}

// The sheet's own size holds the preview whole; a shorter one scrolls rather than squeezing it.
TEST_F(SharedViewsTest, TheJoinPreviewScrollsOnlyWhenTheSheetIsTooShort)
{
    const struct {
        QSize size;
        bool scrolls;
    } cases[] = {{QSize(480, 380), false}, {QSize(420, 320), false}, {QSize(420, 200), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size.width() << "x" << c.size.height());
        // With false as the last argument the test fills preview and isLoading itself and then
        // calls refresh(), so no reply is registered for this token.
        JoinSessionView view(u"tok"_s, {}, {}, nullptr, false);
        view.preview = SharedSessionService::JoinPreview{31, u"Weekend trip to the hills"_s, u"Asha Rao"_s, 3, 8, false, false};
        view.isLoading = false;
        view.refresh();
        view.resize(c.size);
        view.show();
        // Qt posts layout requests as events, and handling one can post another, for instance when
        // a scroll bar appears and narrows the viewport. Several rounds let the geometry settle
        // before it is measured.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QWidget* page = view.findChild<QWidget*>(u"joinPreview"_s);
        ASSERT_TRUE(page);
        // QScrollArea puts its content inside a viewport widget, so the scroll area is two parents
        // up from the page.
        auto* scroll = qobject_cast<QScrollArea*>(page->parentWidget()->parentWidget());
        ASSERT_TRUE(scroll);
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), c.scrolls);
        auto* join = view.findChild<QWidget*>(u"joinButton"_s);
        ASSERT_TRUE(join);
        EXPECT_EQ(join->height(), join->sizeHint().height()) << "never squeezed";
        // The button's bottom edge, in page coordinates, must lie inside the page; a button of
        // full height could still be cut off below it.
        EXPECT_LE(join->mapTo(page, QPoint(0, join->height())).y(), page->height());
    }
}

TEST_F(SharedViewsTest, JoiningOnceAndARefusedJoinStaysOnThePreview)
{
    backend.on("GET", "/api/v1/ai/shared/join/tok").reply(200, preview(false, false));
    // The delay keeps the first join in flight while the second call is made. The reply is good
    // for one use, after which the next POST gets the one registered below it.
    backend.on("POST", "/api/v1/ai/shared/join/tok").reply(200, R"({"sessionId":31,"joined":false})").delay(150).times(1);
    backend.on("POST", "/api/v1/ai/shared/join/tok").reply(200, R"({"sessionId":31,"joined":true})").delay(50);
    QList<qint64> joined;
    JoinSessionView view(u"tok"_s, [&](qint64 id) { joined.append(id); }, {});
    ASSERT_TRUE(testing::waitUntil([&] { return !view.isLoading; }));
    view.joinSession();
    // Comes while the first join is still unanswered and must be dropped; the request count of 1
    // further down proves that it was.
    view.joinSession();
    EXPECT_TRUE(view.isJoining);
    ASSERT_TRUE(testing::waitUntil([&] { return !view.isJoining; }));
    EXPECT_EQ(backend.requests("POST", u"/api/v1/ai/shared/join/tok"_s).size(), 1);
    EXPECT_TRUE(joined.isEmpty()) << "a join the backend did not make opens nothing";
    EXPECT_EQ(view.errorMessage, u"Couldn't join this chat. Please try again."_s);
    // The preview has to survive the refusal, because the next attempt is made from this same
    // view.
    EXPECT_TRUE(view.preview);

    // The refusal cleared isJoining, so this call goes out and gets the second reply, whose joined
    // flag is true; the callback then receives 31.
    view.joinSession();
    ASSERT_TRUE(testing::waitUntil([&] { return !view.isJoining; }));
    EXPECT_EQ(joined, QList<qint64>{31});
}

TEST_F(SharedViewsTest, AFailedLoadOffersTryAgainAndOpenChatSendsNothing)
{
    // Fails once and then succeeds, so the first load shows the backend's own message and Try
    // Again gets a usable preview.
    backend.on("GET", "/api/v1/ai/shared/join/bad").reply(404, R"({"message":"This invite link has expired."})").times(1);
    backend.on("GET", "/api/v1/ai/shared/join/bad").reply(200, preview(true, false));
    QList<qint64> joined;
    JoinSessionView view(u"bad"_s, [&](qint64 id) { joined.append(id); }, {});
    ASSERT_TRUE(testing::waitUntil([&] { return !view.isLoading; }));
    EXPECT_FALSE(view.preview);
    EXPECT_EQ(text(&view, "joinError"), u"This invite link has expired."_s);
    view.findChild<QAbstractButton*>(u"tryAgainButton"_s)->click();
    // The flag has to be up as soon as the click returns. Otherwise the wait below would see the
    // old false and finish before the second load had begun.
    EXPECT_TRUE(view.isLoading);
    ASSERT_TRUE(testing::waitUntil([&] { return !view.isLoading; }));
    ASSERT_TRUE(view.preview);
    // Taken after the reload has finished, so a difference could come only from the click on the
    // open button.
    const qsizetype before = backend.requestCount();
    view.findChild<QAbstractButton*>(u"openChatButton"_s)->click();
    // The id comes from the loaded preview, which is why a member can open the chat without
    // another request.
    EXPECT_EQ(joined, QList<qint64>{31});
    EXPECT_EQ(backend.requestCount(), before);
}

TEST_F(SharedViewsTest, MembersSheetRows)
{
    // The third role is spelled "Owner" with a capital on purpose: that member gets no owner mark
    // and can be removed like an ordinary one.
    const QList<Member> members{{u"me"_s, u"Asha Rao"_s, std::nullopt, u"owner"_s, true},
                                {u"u2"_s, u"Bo"_s, u"http://example.com/a.png"_s, u"member"_s, false},
                                {u"u3"_s, u"Cy"_s, std::nullopt, u"Owner"_s, false}};
    QStringList removed;
    int leaves = 0;
    SessionMembersSheet owner(members, true, [&](const QString& id) { removed.append(id); }, {}, {});
    EXPECT_EQ(text(&owner, "membersHeader"), u"3 members"_s);
    const auto rows = owner.findChildren<QWidget*>(u"memberRow"_s);
    ASSERT_EQ(rows.size(), 3);
    // Indexes follow the order of the member list. The first row is the viewer's own, marked
    // "(you)", and has no remove button although the viewer is the owner.
    const QList<bool> removable{false, true, true};
    for (qsizetype i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i]->findChild<QAbstractButton*>(u"removeMemberButton"_s) != nullptr, removable[i]) << i;
    EXPECT_EQ(rows[0]->findChild<QLabel*>(u"memberName"_s)->text(), u"Asha Rao (you)"_s);
    EXPECT_TRUE(rows[0]->findChild<QLabel*>(u"ownerMark"_s));
    EXPECT_FALSE(rows[2]->findChild<QLabel*>(u"ownerMark"_s)) << "only the exact role";
    rows[1]->findChild<QAbstractButton*>(u"removeMemberButton"_s)->click();
    EXPECT_EQ(removed, QStringList{u"u2"_s});
    // Owner and ordinary member get opposite controls: the owner can remove others but has no
    // leave button, and the sheet below has the leave button but no remove buttons.
    EXPECT_FALSE(owner.findChild<QAbstractButton*>(u"leaveButton"_s));

    SessionMembersSheet member(members, false, {}, [&] { ++leaves; }, {});
    EXPECT_TRUE(member.findChildren<QAbstractButton*>(u"removeMemberButton"_s).isEmpty());
    member.findChild<QAbstractButton*>(u"leaveButton"_s)->click();
    EXPECT_EQ(leaves, 1);
    member.setMembers({});
    EXPECT_EQ(text(&member, "membersHeader"), u"0 members"_s);
    // Old rows may still be children of the sheet right after setMembers, so the event loop gets
    // time to dispose of them; the header is expected to change at once.
    EXPECT_TRUE(testing::waitUntil([&] { return member.findChildren<QWidget*>(u"memberRow"_s).isEmpty(); }));
}

TEST_F(SharedViewsTest, AvatarsTakeInitialsAndOnlyHttpsPictures)
{
    // Initials are the first character of the first two words, in upper case, so "Asha Devi Rao"
    // gives AD and not AR. Extra spaces are ignored and a blank name gives "?". A character is
    // what a reader sees, not one code unit: e with a combining accent stays together, and so does
    // an emoji's surrogate pair. Upper-casing may lengthen the text: "ß x" becomes SS plus X.
    const struct {
        QString name;
        QString initials;
    } names[] = {
        {u"asha rao"_s, u"AR"_s},       {u"Asha Devi Rao"_s, u"AD"_s}, {u"  asha   rao "_s, u"AR"_s},
        {u"asha"_s, u"A"_s},            {u"   "_s, u"?"_s},            {QString(), u"?"_s},
        {u"émile zola"_s, u"ÉZ"_s},     {u"e\u0301mile"_s, u"E\u0301"_s}, {u"\U0001F600 smile"_s, u"\U0001F600S"_s},
        {u"ß x"_s, u"SSX"_s},
    };
    for (const auto& c : names)
        EXPECT_EQ(MemberAvatarView::initials(c.name), c.initials) << c.name.toStdString();

    const struct {
        std::optional<QString> url;
        bool fetched;
    } addresses[] = {
        {u"https://cdn.example.com/a.png"_s, true}, {u"http://cdn.example.com/a.png"_s, false},
        {u"file:///etc/passwd"_s, false},           {u"data:image/png;base64,AAAA"_s, false},
        {u""_s, false},                             {std::nullopt, false},
        {u"not a url"_s, false},                    {u"https:///nohost.png"_s, false},
    };
    for (const auto& c : addresses)
        EXPECT_EQ(MemberAvatarView::pictureAddress(c.url).has_value(), c.fetched) << c.url.value_or(u"(none)"_s).toStdString();

    // A real 4 by 4 PNG is encoded in memory, because acceptedPicture has to be given bytes that
    // decode.
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const QUrl https(u"https://cdn.example.com/a.png"_s);
    EXPECT_TRUE(MemberAvatarView::acceptedPicture(https, png));
    EXPECT_FALSE(MemberAvatarView::acceptedPicture(QUrl(u"http://cdn.example.com/a.png"_s), png)) << "redirected off https";
    EXPECT_FALSE(MemberAvatarView::acceptedPicture(https, "not an image"));
    // The data still begins with a valid PNG; what rules it out is the length, which exceeds the
    // limit by the size of that PNG.
    EXPECT_FALSE(MemberAvatarView::acceptedPicture(https, png + QByteArray(MemberAvatarView::maxPictureBytes, '\0')));

    // The body is read as it comes and given up once past the limit, not held whole first.
    backend.on("GET", "/avatar/small.png").reply(200, png);
    backend.on("GET", "/avatar/huge.png").reply(200, QByteArray(MemberAvatarView::maxPictureBytes + 64 * 1024, 'x'));
    // The body is a good picture, so the 404 status alone has to make the download fail.
    backend.on("GET", "/avatar/gone.png").reply(404, png);
    const auto small = testing::await(MemberAvatarView::download(backend.url(u"/avatar/small.png"_s)));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->second, png);
    EXPECT_FALSE(testing::await(MemberAvatarView::download(backend.url(u"/avatar/huge.png"_s))));
    EXPECT_FALSE(testing::await(MemberAvatarView::download(backend.url(u"/avatar/gone.png"_s))));

    // An endless picture: the network stops reading at the limit.
    testing::EndlessHttpServer endless(testing::EndlessHttpServer::Body::chunked, "image/png");
    // Starting with real PNG bytes makes the endless body look like a picture at first, so it is
    // not turned down for its opening bytes.
    endless.setPrefix(png);
    EXPECT_FALSE(testing::await(MemberAvatarView::download(endless.url(u"/avatar.png"_s))));
    // The server can push more than the client reads, since socket buffers lie between them. The
    // 64 MiB margin allows for that and still fails if reading went on without end.
    EXPECT_LT(endless.bytesSent(), MemberAvatarView::maxPictureBytes + 64 * 1024 * 1024);
}

// --- Shared content

TEST_F(SharedViewsTest, RichBodiesAreConvertedByFormatOrClosingTags)
{
    // A body is rich when the format is exactly "rich" or when it holds a closing tag such as p,
    // li or h3, in either case. An opening tag alone does not count, nor do closing a or td tags,
    // and "Rich" with a capital is not the format.
    const struct {
        QString body;
        QString format;
        bool rich;
    } cases[] = {
        {u"no tags"_s, u"rich"_s, true},
        {u"<P>Hello</P>"_s, u"plain"_s, true},
        {u"<li>one</LI>"_s, QString(), true},
        {u"<h3>t</h3>"_s, u"plain"_s, true},
        {u"<p>only opening"_s, u"plain"_s, false},
        {u"<a href=x>link</a>"_s, u"plain"_s, false},
        {u"<td>cell</td>"_s, u"plain"_s, false},
        {u"x"_s, u"Rich"_s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SharedContentView::isRichBody(c.body, c.format), c.rich) << c.body.toStdString();
    EXPECT_EQ(SharedContentView::shownBody(u"<p>Hello <b>there</b></p>"_s, u"plain"_s), u"Hello there"_s);
    // A body that is not rich is returned untouched, so its tags stay visible as text.
    EXPECT_EQ(SharedContentView::shownBody(u"<a href=x>link</a>"_s, u"plain"_s), u"<a href=x>link</a>"_s);
}

TEST_F(SharedViewsTest, SavingPicksTheRefreshByTheSavedKindAndShowsFailures)
{
    backend.on("GET", "/api/v1/share/tok")
        .reply(200, R"({"kind":"Note","title":"","body":"Body","format":"plain","sharedBy":{"name":"Asha"},"alreadySaved":false})");
    // The refusal is used up by the first save, and the delayed success below answers the second.
    // The delay leaves time to look at the view between the call and its answer.
    backend.on("POST", "/api/v1/share/tok/save").reply(403, R"({"message":"You can't save this share."})").times(1);
    backend.on("POST", "/api/v1/share/tok/save").reply(200, R"({"kind":"note","clientUuid":"X","updated":false})").delay(100);
    QStringList refreshed;
    // The callback is a coroutine and takes the kind by value, so its frame owns a copy; a
    // reference parameter could dangle after a suspension. The list it appends to is declared
    // before the view and so outlives it.
    SharedContentView view(u"tok"_s, {}, [&](QString kind) -> QCoro::Task<void> {
        refreshed.append(kind);
        co_return;
    });
    ASSERT_TRUE(testing::waitUntil([&] { return !view.loading; }));
    EXPECT_FALSE(view.usesNoteWording()) << "\"Note\" is not \"note\"";
    EXPECT_EQ(text(&view, "sharedHeader"), u"Asha shared a document"_s);
    // The reply's title is an empty string, and the label is hidden instead of leaving a blank
    // line.
    EXPECT_TRUE(view.findChild<QLabel*>(u"sharedTitle"_s)->isHidden());
    EXPECT_EQ(view.findChild<QAbstractButton*>(u"saveButton"_s)->text(), u"Save to my Documents"_s);

    view.save();
    ASSERT_TRUE(testing::waitUntil([&] { return !view.saving; }));
    EXPECT_EQ(view.errorText, u"You can't save this share."_s);
    EXPECT_FALSE(view.saved);
    view.save();
    EXPECT_FALSE(view.errorText) << "a new try clears the old failure";
    ASSERT_TRUE(testing::waitUntil([&] { return view.saved; }));
    EXPECT_EQ(refreshed, QStringList{u"note"_s}) << "the saved copy's kind chooses the refresh";
    // The wording still follows the loaded kind, "Note", which is not the exact "note" and so
    // reads as a document, even though the saved copy came back as "note".
    EXPECT_EQ(text(&view, "savedLabel"), u"Saved to your documents"_s);
    EXPECT_FALSE(view.findChild<QLabel*>(u"savedIcon"_s)->pixmap().isNull()) << "the filled check beside it";
}

TEST_F(SharedViewsTest, AnItemSavedBeforeOpensSavedAndALoadFailureOffersTryAgain)
{
    backend.on("GET", "/api/v1/share/old")
        .reply(200, R"({"kind":"note","title":"T","body":"<p>B</p>","format":"plain","sharedBy":{"name":"Asha"},"alreadySaved":true})");
    SharedContentView saved(u"old"_s, {}, {});
    ASSERT_TRUE(testing::waitUntil([&] { return !saved.loading; }));
    EXPECT_TRUE(saved.saved);
    // This view is never shown, so isHidden is used: it reads the widget's own flag. The failing
    // views below are shown first because they are checked with isVisible.
    EXPECT_TRUE(saved.findChild<QAbstractButton*>(u"saveButton"_s)->isHidden());
    EXPECT_FALSE(saved.findChild<QAbstractButton*>(u"doneButton"_s)->isHidden());
    // The declared format is plain, but the closing p tag makes the body rich, so the tags are
    // converted away.
    EXPECT_EQ(text(&saved, "sharedBody"), u"B"_s);
    EXPECT_EQ(text(&saved, "sharedHeader"), u"Asha shared a note"_s);

    // A link that may work later offers Try Again; one that was stopped or has expired does not.
    const struct {
        // For 404 and 410 the backend's message is shown as it is. For 503 the view puts its own
        // wording in place of "Busy" and offers another try.
        const char* token;
        int status;
        const char* message;
        const char* shown;
        bool offersTryAgain;
    } cases[] = {
        {"busy", 503, "Busy", "Couldn't load this share right now. Please try again.", true},
        {"gone", 404, "This link has expired or was removed.", "This link has expired or was removed.", false},
        {"stopped", 410, "This link was stopped.", "This link was stopped.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        const QString path = u"/api/v1/share/"_s + QString::fromLatin1(c.token);
        backend.on("GET", path.toUtf8()).reply(c.status, QByteArray(R"({"message":")") + c.message + "\"}");
        SharedContentView failed(QString::fromLatin1(c.token), {}, {});
        failed.resize(400, 500);
        failed.show();
        ASSERT_TRUE(testing::waitUntil([&] { return !failed.loading; }));
        EXPECT_EQ(text(&failed, "loadError"), QString::fromLatin1(c.shown));
        auto* retry = failed.findChild<QAbstractButton*>(u"tryAgainButton"_s);
        EXPECT_EQ(retry->isVisible(), c.offersTryAgain);
        if (!c.offersTryAgain)
            continue;
        retry->click();
        EXPECT_TRUE(failed.loading);
        ASSERT_TRUE(testing::waitUntil([&] { return !failed.loading; }));
        // One request from the first load and one from the click; the reply has no use limit, so
        // it serves both.
        EXPECT_EQ(backend.requests("GET", path).size(), 2);
    }
}

// An expired link leaves by Escape as by Close.
TEST_F(SharedViewsTest, EscapeLeavesTheSharedViewOfAnExpiredLink)
{
    backend.on("GET", "/api/v1/share/old").reply(404, R"({"message":"This link has expired or was removed."})");
    // A counter and not a flag, so a key press handled twice would fail as well.
    int left = 0;
    SharedContentView view(u"old"_s, [&] { ++left; }, {});
    view.show();
    ASSERT_TRUE(testing::waitUntil([&] { return !view.loading; }));
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(left, 1);
}

} // namespace
} // namespace wyvra
