// The value rules every defaults store shares: the typed reads, round trips of every value type,
// removal and the rejection of values that are not property-list values.
#include "platform/defaults/MemoryDefaults.h"
#include "platform/defaults/SqliteDefaults.h"
#include "tests/support/TestEnvironment.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using wyvra::platform::Defaults;
using wyvra::platform::MemoryDefaults;
using wyvra::platform::SqliteDefaults;

namespace {

// Pins down what each typed read returns for each kind of stored value, and which values a store
// accepts at all. The typed tests run once over a SQLite file and once in memory, so the two
// stores are held to the same results. Two tables drive the reads: a row's value is stored under
// one key, then read back through the getters and compared with the row's columns. The remaining
// tests cover round trips, removal, replacement and rejection, and the last one calls the static
// property-list check without a store.
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
constexpr qint64 int64Min = std::numeric_limits<qint64>::min();

// The same instant in UTC is 06:30:15.123 on 29 February 2024, a leap day.
QDateTime sampleDate()
{
    // Half past eight in UTC+2 with milliseconds: comes back as the same instant, in UTC.
    return QDateTime(QDate(2024, 2, 29), QTime(8, 30, 15, 123), Qt::OffsetFromUTC, 2 * 3600);
}

// Has no general body, so a store type added to the list below needs its own specialization or the
// tests will not link.
template <typename Store>
std::shared_ptr<Defaults> makeStore(const QString& folder);

template <>
std::shared_ptr<Defaults> makeStore<SqliteDefaults>(const QString& folder)
{
    return SqliteDefaults::open(folder + u"/values.sqlite"_s);
}

// Needs no folder; the parameter is there to match the declaration.
template <>
std::shared_ptr<Defaults> makeStore<MemoryDefaults>(const QString&)
{
    return std::make_shared<MemoryDefaults>();
}

// Derived tests must write this->store, because members of a dependent base class are not found by
// plain name.
template <typename Store>
class DefaultsValuesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = makeStore<Store>(root.path());
        // A fatal failure in SetUp() keeps the test body from running, so the bodies may use store
        // without checking it.
        ASSERT_TRUE(store);
    }

    // Stores the value under "k"; an invalid value leaves the key unset.
    void store_(const QVariant& value)
    {
        // Rows share one key, so without this the "unset" case could read the value of an earlier
        // row.
        store->remove(u"k"_s);
        if (value.isValid()) {
            // Returns from this helper alone; the calling loop goes on with its reads after a
            // failure.
            ASSERT_TRUE(store->set(u"k"_s, value)) << value.typeName();
        }
    }

    wyvra::testing::ScopedDataRoot root;
    std::shared_ptr<Defaults> store;
};

using Stores = ::testing::Types<SqliteDefaults, MemoryDefaults>;
TYPED_TEST_SUITE(DefaultsValuesTest, Stores);

// One stored value with the result expected from each of the four scalar reads. An empty asString
// means no text at all, which differs from an empty text.
struct ScalarReading {
    const char* what;
    QVariant stored;
    bool asBool;
    qint64 asInteger;
    double asDouble;
    std::optional<QString> asString;
};

// Doubles are cut toward zero and clamped when read as integers: 2.75 gives 2, -0.5 gives 0 but is
// still true, and 1e300 gives the largest qint64. Text must be a number as a whole, with outer
// spaces allowed: " 3.9 " gives 3 and 3.9, "12abc" gives 0. The text 9007199254740993, which is
// 2^53 + 1, keeps its last digit as an integer but becomes ...992 as a double, so the integer read
// must not go through double. Data, dates and containers give zero and no text.
const ScalarReading scalarReadings[] = {
    {"unset", QVariant(), false, 0, 0.0, std::nullopt},
    {"true", true, true, 1, 1.0, u"1"_s},
    {"false", false, false, 0, 0.0, u"0"_s},
    {"integer", 42, true, 42, 42.0, u"42"_s},
    {"zero", 0, false, 0, 0.0, u"0"_s},
    {"negative integer", -7, true, -7, -7.0, u"-7"_s},
    {"largest integer", int64Max, true, int64Max, 9223372036854775807.0, u"9223372036854775807"_s},
    {"double", 2.75, true, 2, 2.75, u"2.75"_s},
    {"small negative double", -0.5, true, 0, -0.5, u"-0.5"_s},
    {"double zero", 0.0, false, 0, 0.0, u"0"_s},
    {"double beyond integers", 1e300, true, int64Max, 1e300, u"1e+300"_s},
    {"double below integers", -1e300, true, int64Min, -1e300, u"-1e+300"_s},
    {"text YES", u"YES"_s, true, 0, 0.0, u"YES"_s},
    {"text True", u"True"_s, true, 0, 0.0, u"True"_s},
    {"text no", u"no"_s, false, 0, 0.0, u"no"_s},
    {"text yes with more", u"yes please"_s, false, 0, 0.0, u"yes please"_s},
    {"text integer", u"12"_s, true, 12, 12.0, u"12"_s},
    {"text double with spaces", u" 3.9 "_s, true, 3, 3.9, u" 3.9 "_s},
    {"text zero", u"0"_s, false, 0, 0.0, u"0"_s},
    {"text large integer", u"9007199254740993"_s, true, 9007199254740993, 9007199254740992.0, u"9007199254740993"_s},
    {"text number then letters", u"12abc"_s, false, 0, 0.0, u"12abc"_s},
    {"empty text", u""_s, false, 0, 0.0, u""_s},
    {"data", QByteArray("1"), false, 0, 0.0, std::nullopt},
    {"date", sampleDate(), false, 0, 0.0, std::nullopt},
    {"array", QStringList{u"1"_s}, false, 0, 0.0, std::nullopt},
    {"dictionary", QVariantMap{{u"a"_s, 1}}, false, 0, 0.0, std::nullopt},
};

TYPED_TEST(DefaultsValuesTest, ScalarReadsFollowThePlatformRules)
{
    for (const ScalarReading& row : scalarReadings) {
        // Names the row in each failure message, since the same four checks repeat for the whole
        // table.
        SCOPED_TRACE(row.what);
        this->store_(row.stored);
        const Defaults& d = *this->store;
        EXPECT_EQ(d.boolValue(u"k"_s), row.asBool);
        EXPECT_EQ(d.integer(u"k"_s), row.asInteger);
        // Exact comparison is intended; the expected numbers are the nearest doubles, not
        // approximations.
        EXPECT_EQ(d.doubleValue(u"k"_s), row.asDouble);
        EXPECT_EQ(d.string(u"k"_s), row.asString);
    }
}

// One stored value with the result of each non-scalar read. arraySize is empty for values that are
// not arrays, while 0 means an array without elements.
struct ContainerReading {
    const char* what;
    QVariant stored;
    std::optional<QStringList> asStringArray;
    std::optional<qsizetype> arraySize;
    bool isData;
    bool isDate;
    bool isDictionary;
};

// A list counts as a string array only if its elements are all texts: {"a", 1} is an array of size
// 2 but no string array, and a list inside a list does not qualify either. An empty list passes as
// both. Text in date form is not parsed into a date.
const ContainerReading containerReadings[] = {
    {"unset", QVariant(), std::nullopt, std::nullopt, false, false, false},
    {"string list", QStringList{u"a"_s, u"b"_s}, QStringList{u"a"_s, u"b"_s}, 2, false, false, false},
    {"list of texts", QVariantList{u"a"_s, u""_s}, QStringList{u"a"_s, u""_s}, 2, false, false, false},
    {"mixed list", QVariantList{u"a"_s, 1}, std::nullopt, 2, false, false, false},
    {"list holding a list of texts", QVariantList{QStringList{u"a"_s}}, std::nullopt, 1, false, false, false},
    {"empty list", QVariantList{}, QStringList{}, 0, false, false, false},
    {"text", u"a"_s, std::nullopt, std::nullopt, false, false, false},
    {"data", QByteArray("a"), std::nullopt, std::nullopt, true, false, false},
    {"date", sampleDate(), std::nullopt, std::nullopt, false, true, false},
    {"date as text", u"2024-02-29T08:30:15Z"_s, std::nullopt, std::nullopt, false, false, false},
    {"dictionary", QVariantMap{{u"a"_s, u"b"_s}}, std::nullopt, std::nullopt, false, false, true},
    {"empty dictionary", QVariantMap{}, std::nullopt, std::nullopt, false, false, true},
};

TYPED_TEST(DefaultsValuesTest, ContainerReadsGiveOnlyTheirOwnType)
{
    for (const ContainerReading& row : containerReadings) {
        SCOPED_TRACE(row.what);
        this->store_(row.stored);
        const Defaults& d = *this->store;
        EXPECT_EQ(d.stringArray(u"k"_s), row.asStringArray);
        const std::optional<QVariantList> array = d.array(u"k"_s);
        // Reduced to an optional size, so "not an array" and "empty array" stay apart in the
        // comparison.
        EXPECT_EQ(array ? std::optional(array->size()) : std::nullopt, row.arraySize);
        EXPECT_EQ(d.data(u"k"_s).has_value(), row.isData);
        EXPECT_EQ(d.date(u"k"_s).has_value(), row.isDate);
        EXPECT_EQ(d.dictionary(u"k"_s).has_value(), row.isDictionary);
    }
}

TYPED_TEST(DefaultsValuesTest, EveryValueTypeComesBackAsStored)
{
    Defaults& d = *this->store;
    // The length is given because the array starts with a zero byte, where a plain C string would
    // end. The bytes fe and ff are not valid UTF-8, so data handled as text would be damaged.
    const QByteArray bytes("\0\x01\xfe\xff", 4);
    ASSERT_TRUE(d.setBool(u"bool"_s, true));
    ASSERT_TRUE(d.setInteger(u"min"_s, int64Min));
    ASSERT_TRUE(d.setInteger(u"max"_s, int64Max));
    // 0.1 has no exact binary form, so the equality below holds only if no digits are lost on the
    // way.
    ASSERT_TRUE(d.setDouble(u"double"_s, 0.1));
    ASSERT_TRUE(d.setDouble(u"whole double"_s, 2.0));
    // The fox lies outside the 16-bit range and takes two QString units; quotes and the line break
    // test escaping.
    ASSERT_TRUE(d.setString(u"text"_s, u"Grüße 🦊 \"quoted\"\n"_s));
    ASSERT_TRUE(d.setData(u"data"_s, bytes));
    ASSERT_TRUE(d.setDate(u"date"_s, sampleDate()));
    ASSERT_TRUE(d.setStringArray(u"texts"_s, {u"x"_s, u"y"_s}));
    ASSERT_TRUE(d.setString(u"ключ 🔑"_s, u"unicode key"_s));

    // The type is checked besides the value, because boolValue() would also be true for a stored
    // integer 1.
    EXPECT_EQ(d.object(u"bool"_s).typeId(), QMetaType::Bool);
    EXPECT_TRUE(d.boolValue(u"bool"_s));
    EXPECT_EQ(d.object(u"min"_s).typeId(), QMetaType::LongLong);
    EXPECT_EQ(d.integer(u"min"_s), int64Min);
    EXPECT_EQ(d.integer(u"max"_s), int64Max);
    EXPECT_EQ(d.object(u"double"_s).typeId(), QMetaType::Double);
    EXPECT_EQ(d.doubleValue(u"double"_s), 0.1);
    // A whole double stays a double, not an integer.
    EXPECT_EQ(d.object(u"whole double"_s).typeId(), QMetaType::Double);
    EXPECT_EQ(d.string(u"text"_s), u"Grüße 🦊 \"quoted\"\n"_s);
    EXPECT_EQ(d.data(u"data"_s), bytes);
    const std::optional<QDateTime> date = d.date(u"date"_s);
    ASSERT_TRUE(date);
    // QDateTime compares instants, so 08:30 at UTC+2 equals 06:30 UTC; the time spec needs its own
    // check below.
    EXPECT_EQ(*date, sampleDate());
    EXPECT_EQ(date->timeSpec(), Qt::UTC);
    EXPECT_EQ(date->time().msec(), 123);
    EXPECT_EQ(d.stringArray(u"texts"_s), (QStringList{u"x"_s, u"y"_s}));
    // Stored as a QStringList but returned as a general list, so callers of object() must not
    // expect the type they put in.
    EXPECT_EQ(d.object(u"texts"_s).typeId(), QMetaType::QVariantList);
    EXPECT_EQ(d.string(u"ключ 🔑"_s), u"unicode key"_s);
}

TYPED_TEST(DefaultsValuesTest, NestedArraysAndDictionariesComeBackWhole)
{
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'456, Qt::UTC);
    // Built from the types a store hands back, such as qint64, QVariantList and a UTC date. It
    // covers empty containers, an empty key and a zero byte two levels down.
    const QVariantMap nested{
        {u"list"_s, QVariantList{qint64(1), u"two"_s, 3.5, false, QVariantMap{{u"deep"_s, QByteArray("\0", 1)}}}},
        {u"texts"_s, QVariantList{u"a"_s}},
        {u"when"_s, date},
        {u"empty map"_s, QVariantMap{}},
        {u"empty list"_s, QVariantList{}},
        {u""_s, u"empty key"_s},
    };
    ASSERT_TRUE(this->store->set(u"nested"_s, nested));

    const std::optional<QVariantMap> back = this->store->dictionary(u"nested"_s);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, nested);
    const QVariantList list = back->value(u"list"_s).toList();
    ASSERT_EQ(list.size(), 5);
    // QVariant treats equal numbers of different types as equal, so comparing the maps would not
    // notice an int in place of the qint64.
    EXPECT_EQ(list[0].typeId(), QMetaType::LongLong);
    EXPECT_EQ(list[4].toMap().value(u"deep"_s).toByteArray(), QByteArray("\0", 1));
    // Checked apart from the map comparison for the same reason: equal instants in another time
    // spec compare equal.
    EXPECT_EQ(back->value(u"when"_s).toDateTime().timeSpec(), Qt::UTC);
}

TYPED_TEST(DefaultsValuesTest, EmptyValuesAreStoredNotMissing)
{
    Defaults& d = *this->store;
    ASSERT_TRUE(d.setString(u"empty"_s, u""_s));
    // A null string is a value here, not a request to unset; it reads back as empty text instead
    // of nullopt.
    ASSERT_TRUE(d.setString(u"null text"_s, QString()));
    ASSERT_TRUE(d.setData(u"no bytes"_s, QByteArray()));
    ASSERT_TRUE(d.setStringArray(u"no texts"_s, {}));

    EXPECT_EQ(d.string(u"empty"_s), u""_s);
    EXPECT_EQ(d.string(u"null text"_s), u""_s);
    // The getter returns an optional, so this passes only when a value is present and empty.
    EXPECT_EQ(d.data(u"no bytes"_s), QByteArray());
    EXPECT_EQ(d.stringArray(u"no texts"_s), QStringList());
    EXPECT_EQ(d.string(u"missing"_s), std::nullopt);
    EXPECT_FALSE(d.object(u"missing"_s).isValid());
}

TYPED_TEST(DefaultsValuesTest, RemoveAndSettingNothingUnsetTheKey)
{
    Defaults& d = *this->store;
    ASSERT_TRUE(d.setString(u"a"_s, u"1"_s));
    ASSERT_TRUE(d.setString(u"b"_s, u"2"_s));

    d.remove(u"a"_s);
    EXPECT_FALSE(d.object(u"a"_s).isValid());
    // An invalid QVariant is the one value that set() takes as removal, and it reports success.
    EXPECT_TRUE(d.set(u"b"_s, QVariant()));
    EXPECT_FALSE(d.object(u"b"_s).isValid());
    d.remove(u"never set"_s); // nothing to remove is not a failure
    EXPECT_TRUE(d.synchronize());
}

TYPED_TEST(DefaultsValuesTest, LaterWriteReplacesValueOfAnotherType)
{
    Defaults& d = *this->store;
    ASSERT_TRUE(d.setInteger(u"k"_s, 5));
    ASSERT_TRUE(d.setString(u"k"_s, u"five"_s));
    // Compared as an object, so leftovers of the earlier integer type would show as well as a
    // wrong value.
    EXPECT_EQ(d.object(u"k"_s), QVariant(u"five"_s));
}

TYPED_TEST(DefaultsValuesTest, ValueThatIsNoPropertyListIsRejectedAndOldValueKept)
{
    Defaults& d = *this->store;
    ASSERT_TRUE(d.setString(u"k"_s, u"kept"_s));
    // Each entry breaks the rules in another way: a foreign type, an unsigned number above the
    // qint64 range, an invalid date, a date in year 12000, and two containers whose fault sits
    // inside. A bare invalid QVariant is left out because set() would unset the key.
    const QVariant rejected[] = {
        QUrl(u"https://example.org"_s),
        QVariant::fromValue(std::numeric_limits<quint64>::max()),
        QDateTime(),
        QDateTime(QDate(12000, 1, 1), QTime(0, 0), Qt::UTC),
        QVariantList{u"fine"_s, QUrl()},
        QVariantMap{{u"a"_s, QVariantList{QVariant()}}},
    };
    for (const QVariant& value : rejected) {
        SCOPED_TRACE(value.typeName());
        EXPECT_FALSE(d.set(u"k"_s, value));
        // Checked after each attempt, so a rejected write that had already cleared or changed the
        // key is tied to its row.
        EXPECT_EQ(d.string(u"k"_s), u"kept"_s);
    }
}

// The whole tree has to qualify: one URL three containers down makes the outer list unacceptable.
TEST(DefaultsPropertyListValue, AcceptsOnlyPropertyListsAllTheWayDown)
{
    // The unsigned limit is exact: 9223372036854775807 is accepted and one more is refused. A
    // QVariantMap qualifies but a QVariantHash with the same content does not. An invalid QVariant
    // is no property-list value, even though set() accepts it to unset a key.
    const struct {
        const char* what;
        QVariant value;
        bool accepted;
    } cases[] = {
        {"bool", true, true},
        {"int", 1, true},
        {"unsigned", 1u, true},
        {"qint64", int64Min, true},
        {"quint64 that fits", quint64(int64Max), true},
        {"quint64 beyond", quint64(int64Max) + 1, false},
        {"float", 1.5f, true},
        {"text", u"x"_s, true},
        {"bytes", QByteArray("x"), true},
        {"date", sampleDate(), true},
        {"invalid date", QDateTime(), false},
        {"string list", QStringList{u"x"_s}, true},
        {"nested", QVariantList{QVariantMap{{u"a"_s, QVariantList{1, u"b"_s}}}}, true},
        {"nothing", QVariant(), false},
        {"url", QUrl(u"https://example.org"_s), false},
        {"hash", QVariantHash{{u"a"_s, 1}}, false},
        {"url deep inside", QVariantList{QVariantMap{{u"a"_s, QVariantList{QUrl()}}}}, false},
    };
    for (const auto& row : cases)
        EXPECT_EQ(Defaults::isPropertyListValue(row.value), row.accepted) << row.what;
}

} // namespace
