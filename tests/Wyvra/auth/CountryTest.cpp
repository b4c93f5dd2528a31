/*
 * Checks the country list, its helpers and the sheet that picks from it. The CountryList tests
 * need no backend: they call the static functions of Country and the sheet's search on the
 * built-in list. The CountryFetch tests have the fake backend answer with a list and look at what
 * is accepted. The CountryPicker tests build the real widget, drive it by key events or direct
 * calls, and collect the chosen countries through the callback passed to its constructor.
 */
#include "Wyvra/auth/Country.h"
#include "Wyvra/auth/CountryPickerSheet.h"
#include "tests/Wyvra/core/BackendTestFixture.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Keeps the order, so comparing the result checks both which countries are there and how they are
// sorted.
QStringList ids(const QList<Country>& countries)
{
    QStringList result;
    for (const auto& country : countries)
        result << country.id;
    return result;
}

TEST(CountryList, TheBuiltInListHasEveryCountryOnceWithItsLengths)
{
    const auto& list = Country::builtIn();
    // Asserted, because first() and last() below need a list that isn't empty.
    ASSERT_EQ(list.size(), 219);
    EXPECT_EQ(list.first().id, u"AF"_s);
    EXPECT_EQ(list.last().id, u"ZW"_s);
    QSet<QString> seen;
    for (const auto& country : list) {
        EXPECT_FALSE(seen.contains(country.id)) << country.id.toStdString();
        seen.insert(country.id);
        EXPECT_TRUE(country.dial.startsWith(u'+'));
        EXPECT_TRUE(Country::nationalNumberLengths(country.id)) << country.id.toStdString();
    }
    // The pair holds the fewest and the most digits of a national number.
    EXPECT_EQ(Country::nationalNumberLengths(u"AT"_s), std::pair(7, 13));
    EXPECT_EQ(Country::nationalNumberLengths(u"AI"_s), std::pair(7, 7)); // +1264: the area code is in the dial
    // A country outside the table gives nothing here; the fallback is applied by
    // minimumNationalLength().
    EXPECT_FALSE(Country::nationalNumberLengths(u"AQ"_s));
}

TEST(CountryList, TheDefaultCountryIsTheRegionsElseIndia)
{
    EXPECT_EQ(Country::localeDefault(QLocale(QLocale::German, QLocale::Germany)).dial, u"+49"_s);
    EXPECT_EQ(Country::localeDefault(QLocale(u"en_001"_s)).id, u"IN"_s); // "World" is no country
    EXPECT_EQ(Country::localeDefault(QLocale::c()).id, u"IN"_s);
}

TEST(CountryList, Flags)
{
    // Each letter becomes the regional indicator at its distance from A, counted from U+1F1E6: G
    // is 6 further, U+1F1EC, and B is 1 further, U+1F1E7. Lower case works too.
    EXPECT_EQ(Country::flagEmoji(u"gb"_s), u"\U0001F1EC\U0001F1E7"_s);
    EXPECT_EQ(Country::flagEmoji(u"IN"_s), u"\U0001F1EE\U0001F1F3"_s);
    // GBR is too long and G1 contains a digit; the result is then empty, not half a flag.
    for (const QString& bad : {u"GBR"_s, u"G1"_s, u""_s, u"É1"_s})
        EXPECT_TRUE(Country::flagEmoji(bad).isEmpty()) << bad.toStdString();
}

// Only digits count towards the limit, but separators before the last allowed one stay. "(030)
// 1234" with a limit of 3 keeps "(030" and loses the closing bracket. A text that starts with a
// plus is left whole, as is one without a limit.
TEST(CountryList, TypingStopsRightAfterTheLastAllowedDigit)
{
    struct Case {
        QString text;
        std::optional<int> most;
        QString kept;
    };
    const Case cases[] = {
        {u"98765 43210 12"_s, 10, u"98765 43210"_s},
        {u"98765 43210 12"_s, std::nullopt, u"98765 43210 12"_s},
        {u"+98765 43210 12"_s, 4, u"+98765 43210 12"_s},
        {u"(030) 1234"_s, 3, u"(030"_s},
        {u"\u0669\u0668\u0667\u0666"_s, 2, u"\u0669\u0668"_s}, // Arabic-Indic digits count
        {u"123"_s, 0, u""_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Country::clampDigits(c.text, c.most), c.kept) << c.text.toStdString();
}

TEST(CountryList, SearchPutsAnExactDialCodeFirstAndOtherwiseKeepsTheListOrder)
{
    const auto& all = Country::builtIn();
    struct Case {
        QString query;
        QStringList expected;
    };
    // +91 is India's own code, while +591, +291 and +691 merely contain its digits and follow in
    // list order. Four countries share +44 exactly, so they come before +244 and +1441. Letters
    // get no such priority: "de" finds Germany by its id, yet leaves it at its place in the list.
    const Case cases[] = {
        {u"+91"_s, {u"IN"_s, u"BO"_s, u"ER"_s, u"FM"_s}},
        {u"91"_s, {u"IN"_s, u"BO"_s, u"ER"_s, u"FM"_s}},
        {u"+44"_s, {u"GG"_s, u"IM"_s, u"JE"_s, u"GB"_s, u"AO"_s, u"BM"_s}},
        {u"  ind\t"_s, {u"IN"_s, u"ID"_s}},
        {u"1264"_s, {u"AI"_s}},
        {u"+"_s, {}},
        {u"de"_s, {u"BD"_s, u"CV"_s, u"CD"_s, u"DK"_s, u"DE"_s, u"GP"_s, u"SE"_s}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(CountryPickerSheet::filtered(all, c.query)), c.expected) << c.query.toStdString();
    // A query of blanks alone filters nothing, whereas the lone plus above matches nothing.
    EXPECT_EQ(CountryPickerSheet::filtered(all, u" "_s).size(), all.size());
}

class CountryFetch : public testing::BackendTestFixture {};

TEST_F(CountryFetch, TheBackendListIsTakenWholeOrNotAtAll)
{
    struct Case {
        int status;
        QByteArray body;
        std::optional<QStringList> expected;
    };
    // One entry without a dialCode voids the whole list, including the valid entry before it,
    // while an unknown member does no harm. An empty array is a valid answer and differs from
    // nullopt. Even status 201 is refused, with a body that is accepted under 200.
    const Case cases[] = {
        {200, R"([{"iso2":"IN","name":"India","dialCode":"+91","extra":1},{"iso2":"DE","name":"Germany","dialCode":"+49"}])",
         QStringList{u"IN"_s, u"DE"_s}},
        {200, "[]", QStringList{}},
        {200, R"([{"iso2":"IN","name":"India","dialCode":"+91"},{"iso2":"DE","name":"Germany"}])", std::nullopt},
        {200, R"({"countries":[]})", std::nullopt},
        {500, "[]", std::nullopt},
        {201, "[]", std::nullopt},
    };
    for (const Case& c : cases) {
        backend.clearRoutes();
        backend.on("GET", "/api/v1/countries").reply(c.status, c.body);
        const auto fetched = testing::await(Country::fetchRemote());
        // Both optionals must agree before going on, because *c.expected is read below whenever a
        // list was fetched.
        ASSERT_EQ(fetched.has_value(), c.expected.has_value()) << c.body.constData();
        if (fetched) {
            EXPECT_EQ(ids(*fetched), *c.expected);
        }
    }
    // This is the request of the last case. It carries no Authorization header, so fetching the
    // list doesn't depend on a session.
    const auto sent = backend.lastRequest();
    EXPECT_FALSE(sent.hasHeader("Authorization"));
    EXPECT_EQ(sent.header("X-Wyvra-Messages"), "1");
}

// Each bound falls back by itself: the 8 from the backend is used, while the null leaves the
// table's 10 in force.
TEST_F(CountryFetch, LengthsFromTheBackendWinOverTheTable)
{
    backend.on("GET", "/api/v1/countries")
        .reply(200, R"([{"iso2":"IN","name":"India","dialCode":"+91","nsnMin":8,"nsnMax":null}])");
    const auto fetched = testing::await(Country::fetchRemote());
    ASSERT_TRUE(fetched && fetched->size() == 1);
    EXPECT_EQ(fetched->first().minimumNationalLength(), 8);
    EXPECT_EQ(fetched->first().maximumNationalLength(), 10); // null: the table's
    // QQ has no lengths of its own and none in the table. The minimum then falls back to 6, and
    // there is no maximum, for which clampDigits() cuts nothing.
    const Country unknown{u"QQ"_s, u"Nowhere"_s, u"+999"_s, std::nullopt, std::nullopt};
    EXPECT_EQ(unknown.minimumNationalLength(), 6);
    EXPECT_FALSE(unknown.maximumNationalLength());
}

// The keyboard of the search field: Up and Down move the highlight, Enter chooses it.
TEST(CountryPicker, TheSearchFieldsKeysMoveTheHighlightAndEnterChoosesIt)
{
    // Declared before the sheet, because the callback holds a reference to it and must not outlive
    // it.
    QList<Country> chosen;
    const Country germany = Country::localeDefault(QLocale(QLocale::German, QLocale::Germany));
    CountryPickerSheet picker(Country::builtIn(), germany, [&](const Country& country) { chosen << country; });
    picker.show();
    auto* search = picker.findChild<QLineEdit*>(u"countrySearch"_s);
    ASSERT_TRUE(search);
    EXPECT_EQ(picker.focusWidget(), search); // typing searches at once

    // The current country is marked and highlighted when the sheet opens.
    auto* list = picker.findChild<QListView*>(u"countryList"_s);
    // value() returns a default Country for row -1, so a missing highlight fails the comparison
    // instead of reading out of range.
    ASSERT_EQ(picker.shown().value(picker.highlightedRow()).id, u"DE"_s);
    const QModelIndex germanyRow = list->model()->index(picker.highlightedRow(), 0);
    // The mark is part of the accessible text, so a screen reader announces it too.
    EXPECT_EQ(germanyRow.data(Qt::AccessibleTextRole).toString(), u"Germany, selected"_s);
    EXPECT_EQ(list->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(), u"Afghanistan"_s);

    QTest::keyClicks(search, u"+91"_s);
    // The search has moved the highlight from Germany to the first row kept, the exact match.
    EXPECT_EQ(picker.shown().value(picker.highlightedRow()).id, u"IN"_s);
    QTest::keyClick(search, Qt::Key_Down);
    QTest::keyClick(search, Qt::Key_Down);
    QTest::keyClick(search, Qt::Key_Up);
    // The rows are IN, BO, ER and FM, so Down, Down, Up goes through 1 and 2 back to 1.
    EXPECT_EQ(picker.shown().value(picker.highlightedRow()).id, u"BO"_s);
    EXPECT_EQ(search->text(), u"+91"_s);
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().id, u"BO"_s);

    // Nothing kept: Enter chooses nothing.
    CountryPickerSheet empty(Country::builtIn(), [&](const Country& country) { chosen << country; });
    empty.setSearch(u"zzz"_s);
    EXPECT_EQ(empty.highlightedRow(), -1);
    QTest::keyClick(empty.findChild<QLineEdit*>(u"countrySearch"_s), Qt::Key_Return);
    // The one entry is still the choice from the first sheet.
    EXPECT_EQ(chosen.size(), 1);
}

TEST(CountryPicker, ARowReportsItsCountryOnceAndDoneReportsNothing)
{
    QList<Country> chosen;
    CountryPickerSheet picker(Country::builtIn(), [&](const Country& country) { chosen << country; });
    picker.setSearch(u"germ"_s);
    ASSERT_EQ(picker.shown().size(), 1);
    // The row counts within the filtered list; in the full list row 0 would be Afghanistan.
    picker.choose(0);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().id, u"DE"_s);
    picker.findChild<QAbstractButton*>(u"doneButton"_s)->click();
    // A report from the Done button would have made this 2.
    EXPECT_EQ(chosen.size(), 1);
}

} // namespace
} // namespace wyvra
