/*
 * Drives the step-up sheet, the passkey settings page and the offer card through their public
 * methods, then checks their state and child widgets. Most tests run against a scripted service
 * that replaces the shared one, while those for step-up codes and for withdrawing the offer use
 * scripted backend replies. Since the views work through coroutines and posted events, a test has
 * to wait for the work or deliver the posted events before it looks at the result. Child widgets
 * are found by object name, so those names are part of what the tests rely on.
 */
#include "Wyvra/passkeys/PasskeyOfferCard.h"
#include "Wyvra/passkeys/PasskeyStepUpSheet.h"
#include "Wyvra/passkeys/PasskeysView.h"
#include "Wyvra/ui/GroupedList.h"
#include "tests/Wyvra/passkeys/PasskeyTestFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QCoro/QCoroSignal>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;
using testing::deliverPosted;
using testing::waitUntil;
using Passkey = PasskeyWire::Passkey;

// Builds a passkey whose name follows from its id, so "a" becomes "Key a"; the other fields keep
// their defaults.
Passkey passkey(QString id, QString platform = u"mac"_s)
{
    Passkey made;
    made.id = std::move(id);
    made.name = u"Key "_s + made.id;
    made.platform = std::move(platform);
    return made;
}

// A passkey service whose answers the test scripts; a list can be held until released.
class ScriptedPasskeys final : public PasskeyService {
    Q_OBJECT
public:
    bool available = true;
    QList<Passkey> listed;
    // Read only when a listing starts. Clearing it does not wake a listing that is already
    // suspended; that takes the released signal.
    bool holdList = false;
    // Answers are used up from the front, one per call. A test must queue at least as many as it
    // causes, since taking from an empty list is not allowed.
    QList<PasskeyOutcome<int>> revokes;
    // One entry per revoke call, in call order. An empty optional marks an attempt made without a
    // step-up token.
    QList<std::optional<QString>> revokeTokens;
    QList<PasskeyOutcome<PasskeyWire::Passkey>> registrations;

    bool isAvailable() const override { return available; }
    QCoro::Task<void> loadCapabilities(bool) override { co_return; }
    QCoro::Task<PasskeyOutcome<QList<Passkey>>> listPasskeys() override
    {
        // Suspends until the signal is emitted, and reads the list only afterwards, so a held call
        // returns whatever is listed at release time.
        if (holdList)
            co_await qCoro(this, &ScriptedPasskeys::released);
        co_return PasskeyOutcome<QList<Passkey>>::done(listed);
    }
    QCoro::Task<PasskeyOutcome<int>> revoke(QString, std::optional<QString> token) override
    {
        revokeTokens << token;
        co_return revokes.takeFirst();
    }
    QCoro::Task<PasskeyOutcome<Passkey>> registerPasskey(std::optional<QString>) override { co_return registrations.takeFirst(); }

Q_SIGNALS:
    void released();
};

class PasskeyViews : public testing::PasskeyTestFixture {
protected:
    // Runs after the base fixture's setup and after the scripted member is built, so the service
    // being installed is already complete.
    PasskeyViews() { m_previous = PasskeyService::install(&scripted); }
    // Uninstalls the scripted service while it still exists: members are destroyed after this
    // body, and the base fixture's cleanup follows them.
    ~PasskeyViews() override { PasskeyService::install(m_previous); }
    ScriptedPasskeys scripted;

private:
    PasskeyService* m_previous = nullptr;
};

// Digits of other scripts are converted to ASCII, other characters are dropped, and the result is
// cut at eight. "12ab34" becomes "1234", and ten digits lose their last two.
TEST(PasskeyStepUpCode, TheCodeKeepsAtMostEightDigitsOfAnyScriptAsASCII)
{
    const std::pair<QString, QString> cases[] = {
        {u"12ab34"_s, u"1234"_s},
        {u"1234567890"_s, u"12345678"_s},
        {u"١٢٣٤٥"_s, u"12345"_s},   // Arabic-Indic
        {u"१२३४"_s, u"1234"_s},     // Devanagari
        {u"１２３４"_s, u"1234"_s}, // full width
        {u"½ 7"_s, u"7"_s},         // a number that is no digit
        {u""_s, u""_s},
    };
    for (const auto& [typed, kept] : cases)
        EXPECT_EQ(PasskeyStepUpSheet::cleanedCode(typed), kept) << typed.toStdString();
}

TEST_F(PasskeyViews, TheSheetOffersTheMethodsItKnowsInItsOwnOrder)
{
    // Each case pairs the server's methods with the widgets expected. Only an empty list brings up
    // signing in again; a list holding just "apple" shows none of the four. Unknown names are
    // skipped, and "otp" before "passkey" still puts the passkey first.
    const std::pair<QList<QString>, QStringList> cases[] = {
        {{}, {u"signInAgain"_s}},
        {{u"apple"_s}, {}},
        {{u"otp"_s, u"passkey"_s}, {u"passkeyMethod"_s, u"codeMethod"_s}},
        {{u"google"_s, u"carrier-pigeon"_s}, {u"googleMethod"_s}},
    };
    for (const auto& [methods, shown] : cases) {
        PasskeyStepUpSheet sheet(methods, [](std::optional<QString>) {});
        QStringList found;
        // Looks the names up in a fixed order, so the found list can be compared directly with the
        // expected one.
        for (const QString& name : {u"passkeyMethod"_s, u"googleMethod"_s, u"codeMethod"_s, u"signInAgain"_s}) {
            if (sheet.findChild<QWidget*>(name))
                found << name;
        }
        EXPECT_EQ(found, shown) << methods.join(u',').toStdString();
    }
}

TEST_F(PasskeyViews, CancelAnswersNothingOnceAndLateProofsAreDropped)
{
    int finishes = 0;
    // Starts with a value the sheet would not send, so an empty result proves that the callback
    // ran and delivered nothing.
    std::optional<QString> token = u"unset"_s;
    PasskeyStepUpSheet sheet({u"google"_s}, [&](std::optional<QString> answer) {
        ++finishes;
        token = answer;
    });
    sheet.cancel();
    sheet.cancel();
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(token, std::nullopt);
    sheet.confirmWithGoogle(); // a proof started after closing reaches nobody
    // Lets work queued by the late proof run first; without this the count could look right merely
    // because nothing had happened yet.
    deliverPosted();
    EXPECT_EQ(finishes, 1);
}

TEST_F(PasskeyViews, ACodeIsSentThenConfirmedAndAWrongOneStaysToBeCorrected)
{
    signIn(u"session"_s);
    backend.on("POST", "/api/v1/auth/passkeys/step-up/otp/request").reply(200, "{}");
    // Limited to one use, so the first confirmation gets the refusal and the second falls through
    // to the success registered after it.
    backend.on("POST", "/api/v1/auth/passkeys/step-up/otp/verify").reply(400, R"({"message":"That code isn't right."})").times(1);
    backend.on("POST", "/api/v1/auth/passkeys/step-up/otp/verify").reply(200, R"({"stepUpToken":"tok"})");
    std::optional<QString> token;
    PasskeyStepUpSheet sheet({u"otp"_s}, [&](std::optional<QString> answer) { token = answer; });
    sheet.sendCode();
    // Waits for both conditions, because a sent code alone does not show that the sheet is ready
    // for the next action.
    ASSERT_TRUE(waitUntil([&] { return sheet.codeSent() && !sheet.isWorking(); }));
    auto* confirm = sheet.findChild<QWidget*>(u"confirmCode"_s);
    ASSERT_NE(confirm, nullptr);
    // The letter is filtered out, which leaves "123". Three digits are too few to enable the
    // button; the four Arabic-Indic digits further down are enough.
    sheet.setCode(u"12a3"_s);
    EXPECT_EQ(sheet.code(), u"123"_s);
    EXPECT_FALSE(confirm->isEnabled());
    sheet.setCode(u"١٢٣٤"_s);
    EXPECT_TRUE(confirm->isEnabled());

    sheet.confirmCode();
    ASSERT_TRUE(waitUntil([&] { return !sheet.isWorking(); }));
    EXPECT_EQ(sheet.errorText(), u"That code isn't right."_s);
    // The refusal keeps the converted code in the field, and the request checked next carried
    // those same ASCII digits rather than the typed ones.
    EXPECT_EQ(sheet.code(), u"1234"_s);
    EXPECT_EQ(backend.lastRequest().json().object().value(u"code"_s).toString(), u"1234"_s);
    EXPECT_FALSE(token);

    sheet.confirmCode();
    // Checked before any waiting, so the old error has to vanish as soon as the new attempt
    // starts, not when its answer arrives.
    EXPECT_FALSE(sheet.errorText());
    ASSERT_TRUE(waitUntil([&] { return token.has_value(); }));
    EXPECT_EQ(token, u"tok"_s);
}

TEST_F(PasskeyViews, ARemovalThatNeedsStepUpIsRepeatedWithTheTokenEvenWhileTheFailedAttemptReloads)
{
    scripted.listed = {passkey(u"a"_s)};
    // The first attempt is told to step up and the repeated one succeeds; the 2 is the number that
    // appears in the final notice.
    scripted.revokes = {PasskeyOutcome<int>::stepUpRequired({u"otp"_s}), PasskeyOutcome<int>::done(2)};
    PasskeysView view;
    view.setAppearsQuietly(true);
    // Holds the reload that follows the refused attempt, which keeps the page busy while the
    // step-up is being completed.
    scripted.holdList = true;
    view.beginRemove(passkey(u"a"_s));
    view.confirmRemove();
    ASSERT_TRUE(waitUntil([&] { return view.stepUp().has_value(); }));
    EXPECT_TRUE(view.isWorking()); // the list is still reloading after the demand

    // The token arrives while the page is still working. The retry must be remembered rather than
    // dropped because another operation is in progress.
    view.finishStepUp(u"step-token"_s);
    EXPECT_FALSE(view.stepUp());
    // Cleared before the signal, so that the listing after the repeated removal does not suspend
    // with nobody left to release it.
    scripted.holdList = false;
    Q_EMIT scripted.released();
    // Two recorded tokens only show that the retry started. Waiting for the page to go idle as
    // well makes the notice below final.
    ASSERT_TRUE(waitUntil([&] { return scripted.revokeTokens.size() == 2 && !view.isWorking(); }));
    EXPECT_EQ(scripted.revokeTokens[0], std::nullopt);
    EXPECT_EQ(scripted.revokeTokens[1], u"step-token"_s);
    EXPECT_EQ(view.notice(), u"Passkey removed. 2 device(s) that signed in with it were signed out."_s);
}

// Rebuilding the rows for a change that alters nothing visible would destroy the focused widget
// and throw a keyboard user out of the list. Each case makes such a change and expects the very
// same row object to keep its focus.
TEST_F(PasskeyViews, ChangesTheRowsDoNotShowLeaveTheFocusedRowInPlace)
{
    struct Case {
        const char* change;
        std::function<void(PasskeysView&)> make;
    };
    const Case cases[] = {
        {"the service announces a change", [this](PasskeysView&) { Q_EMIT scripted.changed(); }},
        {"a reload lists the same passkeys", [](PasskeysView& view) { await(view.load()); }},
        {"a rename is begun and cancelled",
         [](PasskeysView& view) {
             view.beginRename(passkey(u"a"_s));
             view.cancelRename();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        scripted.listed = {passkey(u"a"_s), passkey(u"b"_s)};
        PasskeysView view;
        view.setAppearsQuietly(true);
        view.show();
        await(view.load());
        ASSERT_TRUE(deliverPosted()); // rows added to a shown page show once posted work runs
        // A guarded pointer turns null if the row is deleted, so the checks after the change can
        // detect a replaced row instead of touching freed memory.
        QPointer<QWidget> row = view.findChild<QWidget*>(u"passkeyRow:b"_s);
        ASSERT_NE(row, nullptr);
        row->setFocus();
        // These preconditions matter: if the row were hidden or unfocused to begin with, the
        // checks after the change would prove nothing.
        ASSERT_TRUE(row->isVisible());
        ASSERT_EQ(view.focusWidget(), row);

        c.make(view);
        ASSERT_TRUE(deliverPosted());
        EXPECT_EQ(view.focusWidget(), row);
        EXPECT_TRUE(row && row->isVisible());
    }

    // A change the rows show still reaches them.
    scripted.listed = {passkey(u"a"_s)};
    // The opposite case: a changed name has to reach the labels, so keeping rows in place must not
    // mean ignoring their new contents.
    PasskeysView view;
    view.setAppearsQuietly(true);
    await(view.load());
    scripted.listed[0].name = u"Renamed"_s;
    await(view.load());
    const auto names = view.findChildren<QLabel*>(u"name"_s); // the replaced row's too, until deleted
    // Looks for one matching label instead of checking them all, because the label with the old
    // name may still be waiting for deletion.
    EXPECT_TRUE(std::ranges::any_of(names, [](QLabel* name) { return name->text() == u"Renamed"_s; }));
}

TEST_F(PasskeyViews, TheCardsAreAsWideAsThoseOfTheOtherPages)
{
    scripted.listed = {passkey(u"a"_s)};
    // One wide and one narrow window, so that the widths are compared both with room to spare and
    // with little room.
    for (const int width : {1200, 500}) {
        SCOPED_TRACE(width);
        PasskeysView view;
        view.setAppearsQuietly(true);
        view.resize(width, 700);
        view.show();
        await(view.load());
        ASSERT_TRUE(deliverPosted());
        // A plain grouped page of the same size serves as the reference, so the test holds no
        // pixel width of its own.
        ui::GroupedPage other;
        other.resize(width, 700);
        ui::GroupedSection* section = other.addSection(u"Other"_s);
        other.show();
        // Lets the layouts settle before widths are read; until then a widget may still report its
        // size from before the layout.
        QCoreApplication::processEvents();
        auto* column = view.findChild<QWidget*>(u"pageColumn"_s);
        ASSERT_TRUE(column);
        EXPECT_EQ(column->width(), section->width());
        // Only direct children are compared, since a card nested inside another would rightly be
        // narrower. Hidden ones are skipped because a layout gives them no up-to-date width.
        for (const ui::GroupedCard* card : column->findChildren<ui::GroupedCard*>(Qt::FindDirectChildrenOnly)) {
            if (card->isVisible()) {
                EXPECT_EQ(card->width(), section->width());
            }
        }
    }
}

TEST_F(PasskeyViews, RowsDescribeEachPasskey)
{
    // A fixed current time keeps the relative wording independent of the day on which the test
    // runs.
    const QDateTime now = QDateTime::fromString(u"2026-03-01T12:00:00Z"_s, Qt::ISODate);
    Passkey key = passkey(u"a"_s);
    // The warning takes the place of the whole description, and clearing the flag brings back the
    // ordinary text.
    key.flagged = true;
    EXPECT_EQ(PasskeysView::detailText(key, now), u"Blocked a suspicious sign-in — remove it if this wasn't you"_s);
    key.flagged = false;
    EXPECT_EQ(PasskeysView::detailText(key, now), u"This device only"_s);
    key.backedUp = true;
    key.createdAt = u"2026-01-05T10:00:00Z"_s;
    EXPECT_TRUE(PasskeysView::detailText(key, now).startsWith(u"Synced · Added "_s));
    // A last use that cannot be read as a date is treated as missing, so the row falls back to the
    // date the passkey was added.
    key.lastUsedAt = u"not a date"_s;
    EXPECT_TRUE(PasskeysView::detailText(key, now).startsWith(u"Synced · Added "_s));
    // Timestamps with and without fractional seconds must both parse; if one did not, its row
    // would show the added date instead.
    for (const QString& used : {u"2026-03-01T09:00:00.250Z"_s, u"2026-03-01T09:00:00Z"_s}) {
        key.lastUsedAt = used;
        EXPECT_TRUE(PasskeysView::detailText(key, now).startsWith(u"Synced · Last used "_s)) << used.toStdString();
    }
    // The last pair shows the fallback: a platform without a symbol of its own gets the generic
    // key badge.
    const std::pair<QString, QString> symbols[] = {{u"ios"_s, u"iphone"_s},          {u"mac"_s, u"laptopcomputer"_s},
                                                   {u"android"_s, u"candybarphone"_s}, {u"web"_s, u"globe"_s},
                                                   {u"browser"_s, u"globe"_s},         {u"unknown"_s, u"person.badge.key"_s}};
    for (const auto& [platform, symbol] : symbols)
        EXPECT_EQ(PasskeysView::platformSymbol(platform), symbol);
}

TEST_F(PasskeyViews, TheOfferCardShowsWhileOfferedAndNotNowWithdrawsItForTheUser)
{
    // Takes the scripted service out, so this test runs the real offer logic against the fake
    // backend. The destructor still restores the earlier service.
    PasskeyService::install(nullptr);
    signIn(u"session"_s);
    makeAvailable();
    // An account with no passkeys yet, the situation in which the card is offered.
    backend.on("GET", "/api/v1/auth/passkeys/list").reply(200, R"({"passkeys":[]})");
    signedInUser = u"42"_s;
    PasskeyOfferCard card;
    EXPECT_TRUE(card.isHidden());
    await(service().prepareOfferAfterSignIn(u"42"_s));
    EXPECT_FALSE(card.isHidden());
    EXPECT_EQ(card.subtitle(), u"Use your security key instead of waiting for a code."_s);
    card.dismiss();
    EXPECT_TRUE(card.isHidden());
    // The refusal is stored under a key that ends in the user id, so it applies to this user and
    // not to another one signing in on the same device.
    EXPECT_TRUE(standardDefaults().boolValue(u"wyvra_passkey_offer_dismissed_42"_s));
}

TEST_F(PasskeyViews, TheOfferCardShowsTheRegistrationsOutcome)
{
    // Four outcomes, taken in this order by the four calls below.
    scripted.registrations = {PasskeyOutcome<Passkey>::failed(u"The key said no."_s), PasskeyOutcome<Passkey>::cancelled(),
                              PasskeyOutcome<Passkey>::stepUpRequired({u"otp"_s}), PasskeyOutcome<Passkey>::done(passkey(u"n"_s))};
    PasskeyOfferCard card;
    await(card.turnOn());
    EXPECT_EQ(card.subtitle(), u"The key said no."_s);
    await(card.turnOn());
    // Cancelling is not reported as an error: the text from the previous failure stays as it was.
    EXPECT_EQ(card.subtitle(), u"The key said no."_s);
    await(card.turnOn());
    // The card does not do the step-up itself but points to the settings page, so the demanded
    // methods are not shown here.
    EXPECT_EQ(card.subtitle(), u"Open Settings › Profile › Passkeys to finish turning this on."_s);
    await(card.turnOn());
    EXPECT_TRUE(card.added());
    EXPECT_EQ(card.title(), u"Passkey added"_s);
    EXPECT_EQ(card.subtitle(), u"Next time, sign in with your security key."_s);
    EXPECT_FALSE(card.isWorking());
}

} // namespace
} // namespace wyvra

#include "PasskeyViewsTest.moc"
