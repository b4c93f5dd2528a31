/*
 * Pins down the text that each JSON date coding writes, the forms it reads back and the error
 * messages for what it refuses. Most checks are tables whose rows run encoded() or decoded() while
 * the table is built, and a loop then compares the results, naming the row that failed. The
 * codings are seconds since 2001 (the default), seconds or milliseconds since 1970, and ISO 8601
 * with or without a fraction. The last two tests take dates through encoding and decoding, inside
 * a record and on their own.
 */
#include "platform/json/Json.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

QDateTime utcMs(qint64 msSince1970)
{
    return QDateTime::fromMSecsSinceEpoch(msSince1970, Qt::UTC);
}

// 2024-05-01T12:30:00Z
constexpr qint64 mayDay = 1'714'566'600'000;

// The coding is a template parameter because each one is a type of its own; the value passed in
// merely selects it.
template <typename Coding>
std::string encoded(const QDateTime& date, Coding coding)
{
    return json::encode(date, coding).toStdString();
}

template <typename Coding>
json::DecodeResult<QDateTime> decoded(const char* bytes, Coding coding)
{
    return json::decode<QDateTime>(QByteArray(bytes), coding);
}

// Gives each member a different coding and a different shape (plain, optional, list), so a coding
// that got lost on the way into a container would show in the text.
struct Stamped {
    QDateTime createdAt;
    std::optional<QDateTime> expiresAt;
    QList<QDateTime> history;
    static constexpr auto jsonFields = std::tuple{
        json::field("createdAt", &Stamped::createdAt, json::iso8601),
        json::field("expiresAt", &Stamped::expiresAt, json::secondsSince1970),
        json::field("history", &Stamped::history, json::millisecondsSince1970)};
};

TEST(JsonDates, eachCodingWritesItsForm)
{
    struct Case {
        const char* name;
        std::string actual;
        const char* expected;
    };
    const QDateTime whole = utcMs(mayDay);
    const QDateTime fraction = utcMs(mayDay + 250);
    // The same instant on a clock 5 h 30 min ahead, 19800 seconds, where it reads 18:00. The
    // encoder has to turn it back into 12:30 UTC.
    const QDateTime elsewhere = whole.toOffsetFromUtc(5 * 3600 + 1800);
    // 2001 began 978307200 seconds after 1970, so mayDay becomes 1714566600 - 978307200 =
    // 736259400. The instant 978307199500 ms lies 500 ms before that start, hence -0.5.
    const Case cases[] = {
        {"2001 seconds, default", encoded(whole, json::DefaultCoding{}), "736259400"},
        {"2001 seconds, fraction", encoded(fraction, json::secondsSince2001), "736259400.25"},
        {"2001 seconds, before 2001", encoded(utcMs(978'307'199'500), json::secondsSince2001), "-0.5"},
        {"1970 seconds", encoded(whole, json::secondsSince1970), "1714566600"},
        {"1970 seconds, fraction", encoded(fraction, json::secondsSince1970), "1714566600.25"},
        {"1970 seconds, epoch", encoded(utcMs(0), json::secondsSince1970), "0"},
        {"1970 milliseconds", encoded(fraction, json::millisecondsSince1970), "1714566600250"},
        {"ISO 8601", encoded(whole, json::iso8601), R"("2024-05-01T12:30:00Z")"},
        {"ISO 8601 drops milliseconds", encoded(fraction, json::iso8601), R"("2024-05-01T12:30:00Z")"},
        {"ISO 8601 always in UTC", encoded(elsewhere, json::iso8601), R"("2024-05-01T12:30:00Z")"},
        {"ISO 8601 fractional", encoded(fraction, json::iso8601Fractional), R"("2024-05-01T12:30:00.250Z")"},
        {"ISO 8601 fractional, whole second", encoded(whole, json::iso8601Fractional), R"("2024-05-01T12:30:00.000Z")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(JsonDates, eachCodingReadsItsForm)
{
    struct Case {
        const char* name;
        json::DecodeResult<QDateTime> actual;
        qint64 expectedMs;
    };
    // Reading is more tolerant than writing: either ISO coding takes text with or without a
    // fraction, and digits finer than a millisecond are rounded away. Offsets are applied, so
    // 18:00 at +05:30 and 10:30 at -0200 both give 12:30 UTC.
    const Case cases[] = {
        {"2001 seconds", decoded("736259400", json::secondsSince2001), mayDay},
        {"2001 seconds, fraction", decoded("736259400.25", json::DefaultCoding{}), mayDay + 250},
        {"2001 seconds, exponent", decoded("7.362594e8", json::DefaultCoding{}), mayDay},
        {"1970 seconds", decoded("1714566600", json::secondsSince1970), mayDay},
        {"1970 seconds, fraction", decoded("1714566600.25", json::secondsSince1970), mayDay + 250},
        {"1970 milliseconds", decoded("1714566600250", json::millisecondsSince1970), mayDay + 250},
        {"1970 milliseconds, integral float", decoded("1714566600250.0", json::millisecondsSince1970), mayDay + 250},
        {"ISO 8601", decoded(R"("2024-05-01T12:30:00Z")", json::iso8601), mayDay},
        {"ISO 8601 with a fraction", decoded(R"("2024-05-01T12:30:00.25Z")", json::iso8601), mayDay + 250},
        {"ISO 8601 with nanoseconds", decoded(R"("2024-05-01T12:30:00.250000001Z")", json::iso8601Fractional), mayDay + 250},
        {"ISO 8601 fractional without a fraction", decoded(R"("2024-05-01T12:30:00Z")", json::iso8601Fractional), mayDay},
        {"ISO 8601 with an offset", decoded(R"("2024-05-01T18:00:00+05:30")", json::iso8601), mayDay},
        {"ISO 8601 with a negative offset", decoded(R"("2024-05-01T10:30:00-0200")", json::iso8601), mayDay},
        {"ISO 8601 in lower case", decoded(R"("2024-05-01t12:30:00z")", json::iso8601), mayDay},
    };
    for (const Case& c : cases) {
        // Has to stop the test on failure, because the lines below dereference the decoded date.
        ASSERT_TRUE(c.actual.ok()) << c.name << ": " << c.actual.error().toStdString();
        EXPECT_EQ(c.actual->toMSecsSinceEpoch(), c.expectedMs) << c.name;
        // Checked apart from the instant: a date still carrying its +05:30 offset would have the
        // same milliseconds since 1970.
        EXPECT_EQ(c.actual->timeSpec(), Qt::UTC) << c.name;
    }
}

TEST(JsonDates, formsThatDoNotMatchTheCodingFail)
{
    struct Case {
        const char* name;
        json::DecodeResult<QDateTime> actual;
        const char* error;
    };
    // The last three texts are well formed, but their instant leaves the years 1 to 9999. Rounding
    // .9999 to milliseconds carries into year 10000, 00:00 at +01:00 on the first day falls in the
    // day before year 1, and 23:30 at -01:00 is 00:30 UTC of year 10000.
    const Case cases[] = {
        {"text for seconds", decoded(R"("736259400")", json::secondsSince2001), "expected a number, found a string"},
        {"bool for seconds", decoded("true", json::secondsSince1970), "expected a number, found a boolean"},
        {"seconds too far out", decoded("1e300", json::secondsSince2001), "date out of range: 1e+300"},
        {"milliseconds with a fraction", decoded("1.5", json::millisecondsSince1970), "expected a whole number, found 1.5"},
        {"number for ISO 8601", decoded("736259400", json::iso8601), "expected a string, found a number"},
        {"ISO 8601 without a zone", decoded(R"("2024-05-01T12:30:00")", json::iso8601), R"(not an ISO 8601 date: "2024-05-01T12:30:00")"},
        {"ISO 8601 date alone", decoded(R"("2024-05-01")", json::iso8601), R"(not an ISO 8601 date: "2024-05-01")"},
        {"ISO 8601 impossible day", decoded(R"("2024-02-30T12:30:00Z")", json::iso8601), R"(not an ISO 8601 date: "2024-02-30T12:30:00Z")"},
        {"ISO 8601 hour 24", decoded(R"("2024-05-01T24:00:00Z")", json::iso8601Fractional), R"(not an ISO 8601 date: "2024-05-01T24:00:00Z")"},
        {"ISO 8601 impossible offset", decoded(R"("2024-05-01T12:30:00+25:00")", json::iso8601), R"(not an ISO 8601 date: "2024-05-01T12:30:00+25:00")"},
        {"ISO 8601 with spaces", decoded(R"(" 2024-05-01T12:30:00Z")", json::iso8601), R"(not an ISO 8601 date: " 2024-05-01T12:30:00Z")"},
        {"ISO 8601 rounded past the last year", decoded(R"("9999-12-31T23:59:59.9999Z")", json::iso8601Fractional),
         R"(date out of range for ISO 8601: "9999-12-31T23:59:59.9999Z")"},
        {"ISO 8601 offset before the first year", decoded(R"("0001-01-01T00:00:00+01:00")", json::iso8601),
         R"(date out of range for ISO 8601: "0001-01-01T00:00:00+01:00")"},
        {"ISO 8601 offset past the last year", decoded(R"("9999-12-31T23:30:00-01:00")", json::iso8601),
         R"(date out of range for ISO 8601: "9999-12-31T23:30:00-01:00")"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.actual.ok()) << c.name;
        // The whole message is compared, so rewording an error in the decoder means changing this
        // table too.
        EXPECT_EQ(c.actual.error().toStdString(), c.error) << c.name;
    }
}

TEST(JsonDates, aFieldsCodingAppliesInsideOptionalsAndLists)
{
    // The 500 ms become .5 in the field coded as seconds, while the list holds its milliseconds as
    // whole numbers.
    const Stamped stamped{utcMs(mayDay), utcMs(mayDay + 500), {utcMs(1), utcMs(2)}};
    const QByteArray bytes = json::encode(stamped);
    EXPECT_EQ(bytes.toStdString(),
              R"({"createdAt":"2024-05-01T12:30:00Z","expiresAt":1714566600.5,"history":[1,2]})");

    const auto back = json::decode<Stamped>(bytes);
    ASSERT_TRUE(back.ok()) << back.error().toStdString();
    EXPECT_EQ(back->createdAt, stamped.createdAt);
    EXPECT_EQ(back->expiresAt, stamped.expiresAt);
    EXPECT_EQ(back->history, stamped.history);
}

TEST(JsonDates, millisecondsSurviveTheDefaultCoding)
{
    // Seconds with a fraction go through a double: every millisecond must come back exactly.
    for (const qint64 ms : {mayDay + 1, mayDay + 999, qint64(978'307'200'001), qint64(-1), qint64(4'102'444'800'123)}) {
        // Neither call names a coding, so both use seconds since 2001. A value such as
        // 736259400.001 has no exact double, so decoding must round to the nearest millisecond;
        // cutting off could lose one. The values lie on both sides of 2001, where the sign
        // changes.
        const auto back = json::decode<QDateTime>(json::encode(utcMs(ms)));
        ASSERT_TRUE(back.ok()) << ms;
        EXPECT_EQ(back->toMSecsSinceEpoch(), ms);
    }
}

} // namespace
} // namespace wyvra
