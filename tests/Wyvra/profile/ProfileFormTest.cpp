/*
 * Checks the rules of the profile form: which texts are valid, which fields are locked, how a
 * server answer merges with local state, and what a save sends and records. The form is used
 * without its page, by setting fields and calling its methods directly. Data comes from three
 * places, namely the signed-in account, the values stored on the device and the last server
 * answer, and many tests settle which of them wins. Tests that touch stored values use the
 * app-group fixture.
 */
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/profile/ProfileForm.h"
#include "Wyvra/profile/ProfileSummaryRow.h"
#include "tests/support/AppGroupFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace data = WyvraDataService;

class ProfileFormRules : public testing::AppGroupFixture {};

// Arguments left out stay empty rather than becoming empty strings, so a case can describe an
// account with no e-mail or no phone at all.
AuthUser account(std::optional<QString> email, std::optional<QString> phone = std::nullopt, std::optional<QString> name = std::nullopt)
{
    AuthUser user;
    user.id = u"42"_s;
    user.email = std::move(email);
    user.phone = std::move(phone);
    user.displayName = std::move(name);
    return user;
}

json::Value parsed(const char* text) { return json::Value::parse(text); }

TEST(ProfileEmailShape, AcceptsOnlyAddressesOfTheProfileShape)
{
    const std::pair<QString, bool> cases[] = {
        {u"a@b.co"_s, true},
        {u"a@b.c"_s, false},
        {u"a@b.x"_s, false},
        {u"ab@c.d"_s, false}, // 6 characters, one-letter last label
        {u"a@bc"_s, false},
        {u"someone.long@example.mail.x"_s, false},
        {u"a@@b.co"_s, false},
        {u"a@b@c.co"_s, false},
        {u"@b.com"_s, false},
        {u"a@.b.co"_s, false},
        {u"a@b.co."_s, false},
        {u"a b@c.co"_s, false},
        {u"  kim@example.com \n"_s, true},
        {u"k@"_s + QString(250, u'e') + u".com"_s, false}, // 256 characters
        {u"k@"_s + QString(249, u'e') + u".com"_s, true},  // 255
        {u"kim@mail..example.com"_s, true},
    };
    for (const auto& [address, valid] : cases)
        EXPECT_EQ(isValidEmail(address), valid) << address.toStdString();
}

TEST_F(ProfileFormRules, InitialsOfThePageComeFromTheNameOrTheAccountEmail)
{
    ProfileForm form;
    // Repeated spaces do not count as words, and only the first two words give a letter, in upper
    // case: "blue river stone" becomes "BR".
    form.displayName = u"  blue   river  stone "_s;
    EXPECT_EQ(form.initials(), u"BR"_s);
    form.displayName = u"ada"_s;
    EXPECT_EQ(form.initials(), u"A"_s);
    // From here the fallbacks are removed one after another: the page's name, the account's name,
    // its e-mail, and finally a question mark when there is no account.
    form.displayName.clear();
    form.account = account(u"zoe@example.com"_s, std::nullopt, u"Kim Lee"_s);
    EXPECT_EQ(form.initials(), u"KL"_s);
    form.account = account(u"zoe@example.com"_s);
    EXPECT_EQ(form.initials(), u"Z"_s);
    form.account.reset();
    EXPECT_EQ(form.initials(), u"?"_s);
}

TEST_F(ProfileFormRules, SummaryRowTitleSubtitleAndInitials)
{
    struct Case {
        std::optional<QString> stored;
        std::optional<AuthUser> account;
        QString title;
        std::optional<QString> subtitle;
        QString initials;
    };
    // The title prefers the stored name, then the account's name, then the e-mail. The subtitle
    // shows an e-mail or phone that the title has not already used, so an account known only by
    // its e-mail gets none.
    const Case cases[] = {
        {std::nullopt, std::nullopt, u"Signed in"_s, std::nullopt, u"?"_s},
        {u"ada lovelace"_s, account(u"ada@example.com"_s), u"ada lovelace"_s, u"ada@example.com"_s, u"AL"_s},
        {std::nullopt, account(u"zed@example.com"_s), u"zed@example.com"_s, std::nullopt, u"Z"_s},
        {u"one two three"_s, account(std::nullopt, u"+919876543210"_s), u"one two three"_s, u"+919876543210"_s, u"OT"_s},
        {std::nullopt, account(std::nullopt, u"+919876543210"_s, u"Kim"_s), u"Kim"_s, u"+919876543210"_s, u"K"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        EXPECT_EQ(ProfileSummaryRow::title(c.stored, c.account), c.title);
        EXPECT_EQ(ProfileSummaryRow::subtitle(c.stored, c.account), c.subtitle);
        EXPECT_EQ(ProfileSummaryRow::initials(c.stored, c.account), c.initials);
    }
}

TEST_F(ProfileFormRules, LockRulesAndAccountFootersFollowTheSignInMethod)
{
    struct Case {
        const char* details; // nothing: before the first load
        std::optional<AuthUser> account;
        bool emailLocked;
        bool phoneLocked;
        QString footerStart;
    };
    // Before loading, an e-mail in the account locks that field, while a phone locks nothing.
    // After loading, the provider decides: "phone" locks the phone, and "google" locks the e-mail
    // only if it is verified. Provider names are matched with regard to case, so "Google" gets the
    // footer for an unknown provider.
    const Case cases[] = {
        {nullptr, account(u"kim@example.com"_s), true, false, u"Email is your sign-in method"_s},
        {nullptr, account(std::nullopt, u"+91"_s), false, false, u"These details are only used"_s},
        {R"({"authProvider":"phone","phone":"+919876543210","email":"kim@example.com"})", std::nullopt, false, true,
         u"Phone is your sign-in method"_s},
        {R"({"authProvider":"google","email":"kim@example.com","emailVerified":true})", std::nullopt, true, false,
         u"Email is your sign-in method"_s},
        {R"({"authProvider":"google","email":"kim@example.com","emailVerified":false})", std::nullopt, false, false,
         u"These details are only used"_s},
        {R"({"authProvider":"apple"})", std::nullopt, false, false, u"Apple didn't share your email with Wyvra."_s},
        {R"({"authProvider":"facebook"})", std::nullopt, false, false, u"Facebook didn't share"_s},
        {R"({})", std::nullopt, false, false, u"Your sign-in provider didn't share"_s},
        {R"({"authProvider":"Google"})", std::nullopt, false, false, u"Your sign-in provider didn't share"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.details ? c.details : "before loading");
        ProfileForm form;
        form.account = c.account;
        // Without details the form is left as constructed, which is how the state before the first
        // load is tested.
        if (c.details)
            form.applyDetails(parsed(c.details));
        EXPECT_EQ(form.emailIsLocked(), c.emailLocked);
        EXPECT_EQ(form.phoneIsLocked(), c.phoneLocked);
        // Only the beginning is compared, so the rest of the footer can be reworded without
        // touching these cases.
        EXPECT_TRUE(form.accountFooter().startsWith(c.footerStart)) << form.accountFooter().toStdString();
    }
}

TEST_F(ProfileFormRules, LoadTakesServerValuesButKeepsTheDevicesNameBioAndUnsavedEdits)
{
    // The bio has to be stored before the form is created, because the initial form takes its name
    // and bio from the device.
    data::setProfileBio(u"my own bio"_s);
    ProfileForm form = ProfileForm::initial(account(u"acct@example.com"_s));
    form.editableEmail = u"typing@example.com"_s; // an edit not yet saved
    form.applyDetails(parsed(R"({"age":28,"gender":"Female","displayName":"Server Name","bio":"  server bio \n",
                                 "email":"new@example.com","emailVerified":false,"authProvider":"google"})"));
    // The age arrives as a number but is kept as the text of the input field.
    EXPECT_EQ(form.age, u"28"_s);
    EXPECT_EQ(form.gender, u"Female"_s);
    EXPECT_EQ(form.displayName, u"Server Name"_s); // the page's name was empty
    // Filling an empty name from the server also writes it to the device, so other readers of the
    // stored name see it too.
    EXPECT_EQ(data::profileName(), u"Server Name"_s);
    EXPECT_EQ(form.bio, u"my own bio"_s);
    // The server's bio is trimmed and kept as a separate baseline, even though the device's own
    // text stays in the field.
    EXPECT_EQ(form.serverBio, u"server bio"_s);
    EXPECT_EQ(form.editableEmail, u"typing@example.com"_s);
    // The answer does not mention sharing, which counts as off both in the form and on the device.
    EXPECT_FALSE(form.shareInformation);
    EXPECT_FALSE(data::shareInformation());

    // A string age leaves the age; an absent e-mail falls back to the account's and counts as verified.
    form.applyDetails(parsed(R"({"age":"31","shareInformation":true})"));
    EXPECT_EQ(form.age, u"28"_s);
    EXPECT_TRUE(data::shareInformation());
    EXPECT_EQ(form.serverEmail, u"acct@example.com"_s);
    EXPECT_TRUE(form.serverEmailVerified);
}

TEST_F(ProfileFormRules, HasChangesComparesNameAndBioWithTheDeviceAndTheRestWithTheBaselines)
{
    data::setProfileName(u"Kim"_s);
    data::setProfileBio(u"bio"_s);
    ProfileForm form = ProfileForm::initial(std::nullopt);
    // A form fresh from the device must count as unchanged, or the page would offer a save as soon
    // as it opened.
    EXPECT_FALSE(form.hasChanges());
    // The name is compared after trimming, so trailing spaces are no change. The bio further down
    // is compared exactly, and there a single extra space is one.
    form.displayName = u"Kim  "_s;
    EXPECT_FALSE(form.hasChanges());
    form.age = u"30"_s;
    EXPECT_TRUE(form.hasChanges());
    form.age.clear();
    form.bio = u"bio "_s;
    EXPECT_TRUE(form.hasChanges());
}

TEST_F(ProfileFormRules, SaveSendsOnlyWhatChangedAndWhatCanBeSent)
{
    ProfileForm form;
    form.applyDetails(parsed(R"({"gender":"Male","bio":"old","authProvider":"phone","phone":"+91"})"));
    // Builds the request anew on each call from the form's current fields, so the same helper
    // serves every step below.
    const auto body = [&form] { return QString::fromUtf8(*json::compactObject(form.saveRequest().body)); };
    // Comparing parsed objects instead of text keeps the order of the members out of the test.
    const auto object = [](const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); };
    // The gender and the sharing choice are sent even when unchanged, so they appear in the
    // smallest possible body.
    EXPECT_EQ(object(body()), object(uR"({"gender":"Male","shareInformation":false})"_s));

    // The bio is trimmed before it is compared with the server's "old", so this edit sends
    // nothing. The age "028" goes out as the number 28, and the name and e-mail lose their outer
    // spaces.
    form.bio = u"old  "_s;
    form.age = u"028"_s;
    form.displayName = u"  Kim "_s;
    form.editableEmail = u" kim@example.com "_s;
    form.editablePhone = u"+44"_s; // the phone is the sign-in identity: never sent
    EXPECT_EQ(object(body()), object(uR"({"age":28,"displayName":"Kim","email":"kim@example.com","gender":"Male","shareInformation":false})"_s));

    // The empty first option clears a gender the backend holds.
    form.gender.clear();
    EXPECT_TRUE(body().contains(uR"("gender":"")"_s));
    // After an answer without a gender there is nothing left to clear, so an empty choice is now
    // omitted instead of being sent as "".
    form.applyDetails(parsed(R"({"authProvider":"phone","phone":"+91"})"));
    form.gender.clear();
    EXPECT_FALSE(body().contains(u"gender"_s));
}

TEST_F(ProfileFormRules, AnAgeThatIsNotAWholeNumberOrABadEmailStopsTheSave)
{
    // An empty age is allowed and means none was given. A sign and leading zeros pass, and there
    // is no check of the range, so "-3" is accepted. The last value is too large for a 64-bit
    // integer and is refused, as are digits of other scripts, unlike in the step-up code.
    const std::pair<QString, bool> ages[] = {{u""_s, true}, {u"28"_s, true}, {u"+28"_s, true}, {u"-3"_s, true}, {u"028"_s, true},
                                             {u"2 8"_s, false}, {u"28a"_s, false}, {u"28.5"_s, false}, {u"+"_s, false},
                                             {u"٢٨"_s, false}, {u"99999999999999999999"_s, false}};
    for (const auto& [age, accepted] : ages) {
        ProfileForm form;
        form.age = age;
        EXPECT_EQ(!form.validationError().has_value(), accepted) << age.toStdString();
        if (!accepted) {
            EXPECT_EQ(*form.validationError(), u"That age doesn't look right. Use digits only."_s);
        }
    }
    ProfileForm form;
    form.editableEmail = u"not-an-address"_s;
    EXPECT_EQ(form.validationError(), u"That email address doesn't look right. Check it and try again."_s);
    // A locked e-mail is neither checked nor sent.
    form.account = account(u"kim@example.com"_s);
    EXPECT_FALSE(form.validationError());
    EXPECT_FALSE(form.saveRequest().body.contains("email"));
}

TEST_F(ProfileFormRules, RefusedFieldsKeepTheirChangeAndSaySo)
{
    struct Case {
        QByteArray answer;
        std::optional<QString> error;
        bool emailStored;
        bool phoneStored;
    };
    // An empty or unreadable answer counts as complete success. Without a stated reason, a refused
    // e-mail is reported as already taken. Messages put the e-mail first whatever the order of
    // "skipped". One entry that is not text voids the whole list, so the last case behaves as if
    // nothing had been refused.
    const Case cases[] = {
        {"", std::nullopt, true, true},
        {"not json", std::nullopt, true, true},
        {R"({"skipped":["email"]})", u"That email address is already linked to another Wyvra account. The rest of your profile was saved."_s, false, true},
        {R"({"skipped":["phone"],"skippedReasons":{"phone":"invalid"}})", u"That phone number doesn't look right. The rest of your profile was saved."_s, true, false},
        {R"({"skipped":["phone","email"],"skippedReasons":{"email":"invalid","phone":"taken"}})",
         u"That email address doesn't look right. That phone number is already linked to another Wyvra account. The rest of your profile was saved."_s,
         false, false},
        {R"({"skipped":["email",3]})", std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        // Clears what the previous case stored; otherwise a refused field could seem to have been
        // saved.
        data::setProfileEmail({});
        data::setProfilePhone({});
        ProfileForm form;
        form.editableEmail = u"kim@example.com"_s;
        form.editablePhone = u"+4477"_s;
        // The request is kept and handed back with the answer, so the form can record what was
        // actually sent.
        const ProfileForm::SaveRequest request = form.saveRequest();
        form.applySaved(request, c.answer);
        EXPECT_EQ(form.saveError, c.error);
        // A partial refusal does not count as saved, even though the other fields were stored and
        // become the new baseline.
        EXPECT_EQ(form.saved, !c.error.has_value());
        EXPECT_EQ(data::profileEmail(), c.emailStored ? u"kim@example.com"_s : QString());
        EXPECT_EQ(data::profilePhone(), c.phoneStored ? u"+4477"_s : QString());
        EXPECT_EQ(form.editableEmail != form.originalEmail, !c.emailStored); // a refused field stays a pending change
    }
}

} // namespace
} // namespace wyvra
