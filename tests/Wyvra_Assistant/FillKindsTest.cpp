/*
 * Table-driven tests that follow a profile value from a field's labels to the chip that offers it.
 * The kind that detectFillKind returns, such as "email", is the same string that fillValueFits,
 * fillCandidates and fillChipTitle take, so a renamed kind has to change in several tables here.
 * The first four tests call plain functions and share no state. The last one reads stored switches
 * through a HelperSharedState over in-memory defaults, where a missing value means on.
 */
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra_Assistant/FillKinds.h"
#include "Wyvra_Assistant/HelperSharedState.h"
#include "platform/defaults/MemoryDefaults.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra;
using namespace wyvra::assistant;

namespace {

// A null cell becomes nullopt, meaning the field lacks that label, which is not the same as an
// empty string. The expected column goes through here too, so nullptr there means that no kind may
// be found.
std::optional<QString> text(const char* value)
{
    return value ? std::optional(QString::fromUtf8(value)) : std::nullopt;
}

// Role and subrole can rule a field out whatever its labels say: the title "Email" gives nothing
// on a text area, without a role, or with a secure, password or search subrole.
TEST(FillKindsTest, KindOfAField)
{
    struct Case {
        const char* name;
        const char* role;
        const char* subrole;
        const char* roleDescription;
        const char* description;
        const char* title;
        const char* placeholder;
        const char* dom;
        const char* expected;
    };
    // Several rows pin precedence and word boundaries. With description "City", title "Phone" and
    // placeholder "Surname" the description wins and gives "location". "Research" must not trip
    // the search rule, so detection goes on to the dom identifier and finds "email". Identifiers
    // are split at underscores, hyphens and capitals, so "billing_first_name" and "firstName" both
    // give "givenName", while "username" gives nothing. The two padded identifiers differ by a
    // single x, and just the shorter one is still read.
    const Case cases[] = {
        {"placeholder with a colon", "AXTextField", nullptr, nullptr, nullptr, nullptr, "Email:", nullptr, "email"},
        {"description with a star", "AXTextField", nullptr, nullptr, "Work Email *", nullptr, nullptr, nullptr, "email"},
        {"combo box", "AXComboBox", nullptr, nullptr, nullptr, "Company", nullptr, nullptr, "organization"},
        {"text area never", "AXTextArea", nullptr, nullptr, nullptr, "Email", nullptr, nullptr, nullptr},
        {"no role", nullptr, nullptr, nullptr, nullptr, "Email", nullptr, nullptr, nullptr},
        {"secure", "AXTextField", "AXSecureTextField", nullptr, nullptr, "Email", nullptr, nullptr, nullptr},
        {"password subrole", "AXTextField", "AXPasswordField", nullptr, nullptr, "Email", nullptr, nullptr, nullptr},
        {"search subrole", "AXTextField", "AXSearchField", nullptr, nullptr, "Email", nullptr, nullptr, nullptr},
        {"verification code", "AXTextField", nullptr, nullptr, nullptr, "Verification code", nullptr, nullptr, nullptr},
        {"one-time code", "AXTextField", nullptr, nullptr, nullptr, "One-time code", nullptr, nullptr, nullptr},
        {"pin", "AXTextField", nullptr, nullptr, nullptr, "PIN", nullptr, nullptr, nullptr},
        {"card number", "AXTextField", nullptr, nullptr, nullptr, "Card number", nullptr, nullptr, nullptr},
        {"spin inside a word", "AXTextField", nullptr, nullptr, nullptr, "Spin", nullptr, nullptr, nullptr},
        {"footprint", "AXTextField", nullptr, nullptr, nullptr, "Footprint", nullptr, nullptr, nullptr},
        {"search word", "AXTextField", nullptr, nullptr, "Search people", nullptr, nullptr, nullptr, nullptr},
        {"research is no search", "AXTextField", nullptr, nullptr, nullptr, "Research", nullptr, "email", "email"},
        {"role description email", "AXTextField", nullptr, "Email field", nullptr, nullptr, nullptr, nullptr, "email"},
        {"role description telephone", "AXTextField", nullptr, "telephone entry", nullptr, nullptr, nullptr, nullptr, "phone"},
        {"description before placeholder", "AXTextField", nullptr, nullptr, "City", "Phone", "Surname", nullptr, "location"},
        {"dom billing first name", "AXTextField", nullptr, nullptr, nullptr, nullptr, nullptr, "billing_first_name", "givenName"},
        {"dom camel case", "AXTextField", nullptr, nullptr, nullptr, nullptr, nullptr, "firstName", "givenName"},
        {"dom username", "AXTextField", nullptr, nullptr, nullptr, nullptr, nullptr, "username", nullptr},
        {"dom 41 characters", "AXTextField", nullptr, nullptr, nullptr, nullptr, nullptr, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx_email", nullptr},
        {"dom 40 characters", "AXTextField", nullptr, nullptr, nullptr, nullptr, nullptr, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx_email", "email"},
        {"dom mobile no", "AXTextField", nullptr, nullptr, nullptr, nullptr, nullptr, "mobile-no", "phone"},
        {"dom job title", "AXTextField", nullptr, nullptr, nullptr, nullptr, nullptr, "JobTitle", "jobTitle"},
        {"nothing", "AXTextField", nullptr, nullptr, nullptr, "Notes", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // FieldLabels is filled by position, so these arguments must keep the order of its
        // members. Two swapped labels would still compile, since they share one type.
        const FieldLabels labels{text(c.role), text(c.subrole), text(c.roleDescription), text(c.description),
                                 text(c.title), text(c.placeholder), text(c.dom)};
        // Both sides are optionals: nullopt equals nothing but nullopt, so a row that expects no
        // kind fails on an empty string too.
        EXPECT_EQ(detectFillKind(labels), text(c.expected));
    }
}

TEST(FillKindsTest, WhichValuesStillFit)
{
    struct Case {
        const char* value;
        const char* kind;
        const char* typed;
        bool fits;
    };
    const Case cases[] = {
        {"ann@example.com", "email", "", true},
        {"ann@example.com", "email", "AN", true},
        {"ann@example.com", "email", "ANN@example.com", false},
        {"ann@example.com", "email", "bob", false},
        {"https://www.ann.dev/", "url", "ann.d", true},
        {"https://www.ann.dev/", "url", "www.ann", true},
        {"https://www.ann.dev/", "url", "https://www.ann.dev/", false},
        {"https://www.ann.dev/", "url", "ann.dev/", false},
        {"+44 20 7946 0958", "phone", "020", false},
        {"+44 20 7946 0958", "phone", "+44 (20) 79-46.0", true},
        {"+44 20 7946 0958", "phone", "4420", true},
        {"+44 20 7946 0958", "phone", "44 20 7946 0958", false},
        {"+44 20 7946 0958", "phone", "44a", false},
        {"+44 20 7946 0958", "phone", "+", true},
        {"+44 20 7946 0958", "phone", "(", false},
        {"Ann", "name", "Bo", false},
    };
    for (const Case& c : cases) {
        // These rows have no name, so value and typed text identify a failing one. The std::string
        // is needed because two char pointers can't be added.
        SCOPED_TRACE(std::string(c.value) + " / " + c.typed);
        EXPECT_EQ(fillValueFits(QString::fromUtf8(c.value), QString::fromUtf8(c.kind), QString::fromUtf8(c.typed)), c.fits);
    }
}

TEST(FillKindsTest, CandidatesAreDistinctFittingAndAtMostEight)
{
    const QList<FillValue> values{
        {u"email"_s, u"a1@x.io"_s, {u"a2@x.io"_s, u"a1@x.io"_s, u"b@x.io"_s}},
        {u"phone"_s, u"123"_s, {}},
        {u"email"_s, u"a3@x.io"_s, {u"a4@x.io"_s, u"a5@x.io"_s, u"a6@x.io"_s}},
        {u"email"_s, u"a7@x.io"_s, {u"a8@x.io"_s, u"a9@x.io"_s}},
    };
    EXPECT_EQ(fillCandidates(values, u"email"_s, u""_s),
              (QStringList{u"a1@x.io"_s, u"a2@x.io"_s, u"b@x.io"_s, u"a3@x.io"_s, u"a4@x.io"_s, u"a5@x.io"_s,
                           u"a6@x.io"_s, u"a7@x.io"_s}));
    EXPECT_EQ(fillCandidates(values, u"email"_s, u"A1@X.IO"_s), QStringList{});
    EXPECT_EQ(fillCandidates(values, u"email"_s, u"b"_s), QStringList{u"b@x.io"_s});
    EXPECT_EQ(fillCandidates(values, u"phone"_s, u"12"_s), QStringList{u"123"_s});
}

TEST(FillKindsTest, ChipTitles)
{
    EXPECT_EQ(fillChipTitle(u"url"_s, u"HTTPS://WWW.ann.dev//"_s), u"ann.dev"_s);
    EXPECT_EQ(fillChipTitle(u"email"_s, u"https://www.ann.dev/"_s), u"https://www.ann.dev/"_s);
    // 26 letters and 5 digits make 31 characters, one more than a title may hold. The first 15,
    // the ellipsis and the last 14 add up to 30, so "p" and "q" disappear. A text of exactly 30 is
    // left alone.
    const QString thirtyOne = u"abcdefghijklmnopqrstuvwxyz01234"_s;
    EXPECT_EQ(fillChipTitle(u"name"_s, thirtyOne), u"abcdefghijklmno…rstuvwxyz01234"_s);
    EXPECT_EQ(fillChipTitle(u"name"_s, thirtyOne.first(30)), thirtyOne.first(30));
    // Characters as the user sees them: a family emoji is one.
    const QString family = u"👨‍👩‍👧"_s;
    // One family is several code points held together by joiners. Counting or cutting by QChar
    // would shorten far too early and could split a family, so the expected title again has 15
    // whole ones before the ellipsis and 14 after it.
    const QString title = fillChipTitle(u"name"_s, family.repeated(31));
    EXPECT_EQ(title, family.repeated(15) + u'…' + family.repeated(14));
}

TEST(FillKindsTest, SwitchesAreOnUnlessFalseIsStored)
{
    auto suite = std::make_shared<platform::MemoryDefaults>();
    HelperSharedState shared(suite, nullptr, {}, {});
    const QString key = QString::fromLatin1(WyvraDataService::macProfileFillKey);
    struct Case {
        QVariant stored;
        bool on;
    };
    // An invalid QVariant stands for a missing value. A stored number 0 counts as false, but the
    // text "no" does not, so the switch stays on for it.
    for (const Case& c : {Case{{}, true}, Case{false, false}, Case{true, true}, Case{u"no"_s, true}, Case{qint64(0), false}}) {
        suite->set(key, c.stored);
        EXPECT_EQ(isProfileFillEnabled(shared), c.on) << c.stored.toString().toStdString();
    }
    // The profile switch is still off here from the last row, so this also shows that the two
    // switches don't share a key.
    EXPECT_TRUE(isImageAskEnabled(shared));
    // Without a suite there is nothing to read, and the default of on applies.
    HelperSharedState orphan(nullptr, nullptr, {}, {});
    EXPECT_TRUE(isProfileFillEnabled(orphan));
}

} // namespace
