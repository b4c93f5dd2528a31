/*
 * Drives the feedback form through its setters and its send button, and checks what it shows and
 * what reaches a test backend. A test fills a page, clicks send, waits for the submission to end,
 * and then reads either the recorded request or the page's state. The signed-in user lives in a
 * process-wide AuthService, so the fixture resets it around every test. Activity tracking goes to
 * recording seams, where the tests count the success event.
 */
#include "Wyvra/settings/FeedbackPage.h"

#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/auth/AuthService.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/RecordingSeams.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Resets the shared AuthService both before and after a test, so a session left by an earlier test
// can't prefill a form here, and one stored here can't reach the next test.
class Feedback : public testing::BackendTestFixture {
protected:
    Feedback() { AuthService::resetSharedForTesting(); }
    ~Feedback() override { AuthService::resetSharedForTesting(); }

    // Stores a session with a complete user, for the prefill test that needs a name, an email and
    // a phone. Tests that need just a token call signIn instead.
    void signInAs(const AuthUser& user) { AuthService::shared().storeSession(u"token-1"_s, user); }
    void fill(FeedbackPage& page, const QString& message = u"Works well"_s)
    {
        page.setName(u"Asha"_s);
        page.setContact(u"asha@example.com"_s);
        page.setMessage(message);
    }
    // Clicks the real button, so a form that can't be submitted sends nothing: Qt ignores click()
    // on a disabled button. The answer arrives through the event loop, so the wait has to end
    // before a test reads the result.
    void send(FeedbackPage& page)
    {
        page.findChild<QAbstractButton*>(u"sendFeedbackButton"_s)->click();
        testing::waitUntil([&] { return !page.isSubmitting(); });
    }

    testing::RecordingSeams seams;
};

// The limits apply to trimmed text, counted in characters as a reader sees them. "  1234\t " is
// nine units long but trims to four, so the button stays off. Each family emoji is eight UTF-16
// units, so four of them make 32 units and still count as four characters.
TEST_F(Feedback, TheButtonWaitsForANameAContactAndFiveCharacters)
{
    FeedbackPage page;
    const struct {
        QString name, contact, message;
        bool enabled;
    } cases[] = {
        {u"Asha"_s, u"a@b.c"_s, u"1234"_s, false},
        {u"Asha"_s, u"a@b.c"_s, u"12345"_s, true},
        {u"Asha"_s, u"a@b.c"_s, u"  1234\t "_s, false},
        {u"   "_s, u"a@b.c"_s, u"12345"_s, false},
        {u"Asha"_s, u"\t"_s, u"12345"_s, false},
        {u"Asha"_s, u"a@b.c"_s, u"\n\n\n\n\n"_s, true}, // line breaks are content
        {u"Asha"_s, u"a@b.c"_s, u"👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧"_s, false}, // four characters
    };
    for (const auto& c : cases) {
        page.setName(c.name);
        page.setContact(c.contact);
        page.setMessage(c.message);
        EXPECT_EQ(page.canSubmit(), c.enabled) << c.message.toStdString();
        // The button must follow canSubmit() after every setter, in both directions: the cases run
        // on one page and switch it on and off again.
        EXPECT_EQ(page.findChild<QAbstractButton*>(u"sendFeedbackButton"_s)->isEnabled(), c.enabled);
    }
}

// The hint appears once a message is written and names just the fields that are missing. An empty
// form stays silent, and a contact of one space counts as missing.
TEST_F(Feedback, AWrittenMessageSaysWhatItStillNeeds)
{
    FeedbackPage page;
    page.resize(500, 700);
    // isVisible() below is true only when the ancestors are shown too, so without this call the
    // section would read as invisible in every case.
    page.show();
    const struct {
        QString name, contact, message;
        std::optional<QString> said;
    } cases[] = {
        {u""_s, u""_s, u""_s, std::nullopt},
        {u""_s, u"a@b.c"_s, u"Works well"_s, u"Add your name to send."_s},
        {u"Asha"_s, u" "_s, u"Works well"_s, u"Add an email or phone number to send."_s},
        {u""_s, u""_s, u"Works well"_s, u"Add your name and an email or phone number to send."_s},
        {u"Asha"_s, u"a@b.c"_s, u"Works well"_s, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString() + " / " + c.name.toStdString());
        page.setName(c.name);
        page.setContact(c.contact);
        page.setMessage(c.message);
        EXPECT_EQ(page.missingText(), c.said);
        QWidget* section = page.findChild<QWidget*>(u"errorSection"_s);
        ASSERT_TRUE(section);
        EXPECT_EQ(section->isVisible(), c.said.has_value());
        if (c.said) {
            QStringList texts;
            // The sentence may sit in any label of the section, so all label texts are collected
            // and searched. The joined list is printed when it is absent.
            for (const QLabel* label : section->findChildren<QLabel*>())
                texts << label->text();
            EXPECT_TRUE(texts.contains(*c.said)) << texts.join(u" | "_s).toStdString();
        }
    }
}

// Three pages show the order of the sources. The account name is used until a profile name is
// stored, the email wins over the phone, and the phone fills in when there is no email. A contact
// typed before prefill() stays as it is.
TEST_F(Feedback, PrefillPrefersTheProfileNameAndTheEmailAndKeepsTyping)
{
    AuthUser user;
    user.id = u"7"_s;
    user.displayName = u"Account Name"_s;
    user.email = u"mail@example.com"_s;
    user.phone = u"+15550100"_s;
    signInAs(user);
    {
        FeedbackPage page;
        page.prefill();
        EXPECT_EQ(page.name(), u"Account Name"_s);
        EXPECT_EQ(page.contact(), u"mail@example.com"_s);
    }
    // Set after the first page is done, so that page had just the account name to use.
    WyvraDataService::setProfileName(u"Profile Name"_s);
    FeedbackPage page;
    page.setContact(u"typed"_s);
    page.prefill();
    EXPECT_EQ(page.name(), u"Profile Name"_s);
    EXPECT_EQ(page.contact(), u"typed"_s);

    user.email.reset();
    // Drops the session that still holds the email before the user without one is signed in.
    AuthService::resetSharedForTesting();
    signInAs(user);
    FeedbackPage phone;
    phone.prefill();
    EXPECT_EQ(phone.contact(), u"+15550100"_s);
}

// Trimming removes spaces and tabs at the ends but keeps inner spaces and line breaks: " Asha  K "
// is sent as "Asha  K", and the message keeps its final "\n". The contact travels under the key
// "email", and the topic is "other".
TEST_F(Feedback, SendsTheTrimmedFieldsAndThanks)
{
    auto& contact = backend.on("POST", "/api/v1/contact").reply(201, "{}");
    signIn(u"token-9"_s);
    FeedbackPage page;
    page.setName(u" Asha  K "_s);
    page.setContact(u"\tasha@example.com "_s);
    page.setMessage(u"  The keys  lag\n"_s);
    send(page);
    ASSERT_EQ(contact.hits(), 1);
    const auto request = backend.lastRequest();
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer token-9");
    EXPECT_EQ(QJsonDocument::fromJson(request.body).object(),
              (QJsonObject{{u"name"_s, u"Asha  K"_s},
                           {u"email"_s, u"asha@example.com"_s},
                           {u"topic"_s, u"other"_s},
                           {u"message"_s, u"The keys  lag\n"_s}}));
    EXPECT_TRUE(page.submitted());
    EXPECT_EQ(seams.count(u"ActivityTracker.track:feedback_submitted"_s), 1);
}

// One page goes through all three failures in turn. That works only because each failure leaves
// the fields filled and the button enabled, so the next send starts without filling the form
// again.
TEST_F(Feedback, FailuresKeepTheFormAndSayWhy)
{
    const struct {
        int status;
        bool dropped;
        QString text;
    } cases[] = {
        {429, false, u"Too many submissions. Please try again later."_s},
        {500, false, u"Couldn't send your feedback. Please try again."_s},
        {0, true, u"Couldn't send your feedback. Please check your connection and try again."_s},
    };
    FeedbackPage page;
    fill(page);
    for (const auto& c : cases) {
        // Removes the previous case's route, so each send meets just the answer set up for it.
        backend.clearRoutes();
        if (c.dropped)
            backend.on("POST", "/api/v1/contact").closeWithoutAnswer();
        else
            backend.on("POST", "/api/v1/contact").reply(c.status, "{}");
        send(page);
        EXPECT_EQ(page.errorText(), c.text);
        EXPECT_FALSE(page.submitted());
        EXPECT_TRUE(page.canSubmit()) << "the button is enabled again";
        EXPECT_EQ(page.name(), u"Asha"_s);
    }
    EXPECT_FALSE(seams.called(u"ActivityTracker.track:feedback_submitted"_s));
}

// Feedback needs no account: without a session the request goes out with no Authorization header.
// A 200 counts as success here, just as the 201 does in the signed-in test.
TEST_F(Feedback, WithoutASessionItIsSentWithoutAuthorization)
{
    backend.on("POST", "/api/v1/contact").reply(200, "{}");
    FeedbackPage page;
    fill(page);
    send(page);
    EXPECT_FALSE(backend.lastRequest().hasHeader("Authorization"));
    EXPECT_TRUE(page.submitted());
}

TEST_F(Feedback, ThePlaceholderGoesWithTheFirstCharacter)
{
    FeedbackPage page;
    auto* placeholder = page.findChild<QLabel*>(u"messagePlaceholder"_s);
    // The page is never shown, so isVisible() would be false either way; isHidden() reads the
    // label's own flag.
    EXPECT_FALSE(placeholder->isHidden());
    // The placeholder depends on the raw text, not the trimmed one: a single space hides it
    // although that space doesn't count towards the five characters.
    page.setMessage(u" "_s);
    EXPECT_TRUE(placeholder->isHidden());
}

} // namespace
} // namespace wyvra
