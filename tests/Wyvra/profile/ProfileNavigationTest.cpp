/*
 * Drives the profile's navigation through real widgets: from the settings' first row to the
 * profile page, on to the pages it links to, and to the sign-out question. The passkey service is
 * shared by the whole program, so the fixture swaps in its own for the length of a test and puts
 * the earlier one back afterwards. Tests sign in through the auth fixture, find widgets by object
 * name, then look at the stack, the page or the session.
 */
#include "Wyvra/auth/SignedInDevicesView.h"
#include "Wyvra/passkeys/PasskeysView.h"
#include "Wyvra/profile/ProfilePage.h"
#include "Wyvra/profile/ProfileSummaryRow.h"
#include "Wyvra/profile/UserInformationPage.h"
#include "Wyvra/settings/SettingsSlots.h"
#include "Wyvra/settings/SettingsStack.h"
#include "Wyvra/settings/SettingsView.h"
#include "Wyvra/shell/Screens.h"
#include "tests/Wyvra/auth/AuthTestFixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

class ProfileNavigation : public testing::AuthTestFixture {
protected:
    // A passkey service that can make passkeys here, so that the profile shows their link.
    struct Available final : PasskeyService {
        bool isAvailable() const override { return true; }
        QCoro::Task<void> loadCapabilities(bool) override { co_return; }
    } passkeys;

    // install() hands back the service it replaces. The destructor's body runs before the members
    // go, so `passkeys` is no longer installed when it is destroyed.
    ProfileNavigation() { m_previous = PasskeyService::install(&passkeys); }
    ~ProfileNavigation() override { PasskeyService::install(m_previous); }

    // The ASSERT leaves this helper alone, not the test that called it: after a missing button the
    // test goes on with nothing pressed.
    static void press(QWidget* from, const QString& name)
    {
        auto* button = from->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
    }

private:
    PasskeyService* m_previous = nullptr;
};

TEST_F(ProfileNavigation, TheSettingsFirstRowLeadsToTheProfileAndOnToItsPages)
{
    Screens::shared(); // the program's screens fill the settings' profile slot
    signInAs(account(), u"session"_s);
    SettingsStack stack(new SettingsView, u"Settings"_s);
    stack.resize(860, 680);
    stack.show();
    auto* row = stack.findChild<ProfileSummaryRow*>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>(u"profileTitle"_s)->text(), u"Kim Lee"_s);
    EXPECT_EQ(row->findChild<QLabel*>(u"profileSubtitle"_s)->text(), u"kim@example.com"_s);

    row->click();
    auto* profile = qobject_cast<ProfilePage*>(stack.top());
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(stack.title(), u"Profile"_s);
    ASSERT_TRUE(profile->passkeysLinkShown());

    const std::pair<QString, std::function<bool(QWidget*)>> links[] = {
        {u"userInformationRow"_s, [](QWidget* top) { return qobject_cast<UserInformationPage*>(top) != nullptr; }},
        {u"signedInDevicesRow"_s, [](QWidget* top) { return qobject_cast<SignedInDevicesView*>(top) != nullptr; }},
        {u"passkeysRow"_s, [](QWidget* top) { return qobject_cast<PasskeysView*>(top) != nullptr; }},
    };
    // Each round pops back to the same profile page, because the next press looks for its row
    // there.
    for (const auto& [name, opened] : links) {
        press(profile, name);
        EXPECT_TRUE(opened(stack.top())) << name.toStdString();
        stack.pop();
        EXPECT_EQ(stack.top(), profile);
    }
}

TEST_F(ProfileNavigation, ThePasskeysLinkShowsOnlyWhereTheyCanBeMadeOrSomeAreKnown)
{
    // Leaves isAvailable() to the base class, so that the link can appear here only because of a
    // known passkey.
    struct Unavailable final : PasskeyService {
        QCoro::Task<void> loadCapabilities(bool) override { co_return; }
    } unavailable;
    PasskeyService::install(&unavailable);
    ProfilePage page;
    page.setAppearsQuietly(true);
    EXPECT_FALSE(page.passkeysLinkShown());
    backend.on("GET", "/api/v1/auth/passkeys/list").reply(200, R"({"passkeys":[{"id":"a","name":"Key"}]})");
    signInAs(account(), u"session"_s);
    testing::await(page.refreshPasskeyRow());
    EXPECT_TRUE(page.passkeysLinkShown());
    // The page is not shown in this test, so isVisible() would be false whatever the row does;
    // isHidden() tells the row's own state.
    EXPECT_FALSE(page.findChild<QWidget*>(u"passkeysRow"_s)->isHidden());
    // `unavailable` is a local, so the fixture's service has to be back in place before this scope
    // ends.
    PasskeyService::install(&passkeys);
}

TEST_F(ProfileNavigation, TheSignOutQuestionSpeaksOfTheCloudFeaturesAndCancelKeepsTheSession)
{
    signInAs(account(), u"session"_s);
    ProfilePage page;
    page.setAppearsQuietly(true);
    press(&page, u"logoutButton"_s);
    // The click has already returned while the box is still open, so the question must not wait in
    // a loop of its own, or this line would not be reached.
    auto* box = page.findChild<QMessageBox*>(u"signOutConfirm"_s);
    ASSERT_NE(box, nullptr);
    // What the server lacks is asked about after the upload that the sign-out starts with.
    EXPECT_EQ(box->text(), u"You'll need to sign in again to use the keyboard's cloud AI features."_s);
    box->reject();
    EXPECT_TRUE(auth().isAuthenticated());
}

} // namespace
} // namespace wyvra
