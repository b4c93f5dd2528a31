/*
 * Pins down the JSON text that records, enumerations, lists and maps turn into, and the exact
 * errors that bad values or bad input give. The types at the top describe themselves through a
 * jsonFields tuple or a jsonNames table, and the json functions work from those. fullRecord()
 * builds one valid Everything; the encoding tests spoil a field of that struct, while the
 * JsonDecoding fixture turns it into a JSON tree, changes it there and decodes the dumped text.
 * Expected errors carry the path to the offending value, such as path[1].x, so they depend on what
 * fullRecord() puts in.
 */
#include "platform/json/JsonValue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Qt::StringLiterals;
using ::testing::StartsWith;

namespace wyvra {
namespace {

// The table below gives sleepy a name that differs from its identifier, so a test can tell a
// lookup in the table from a use of the identifier: "very-sleepy" is accepted and "sleepy" is
// refused.
enum class Mood { calm, excited, sleepy };
// The parameter has no name because only its type matters: it lets argument-dependent lookup find
// this overload from inside the json functions. The function therefore has to stay in the
// namespace of the enumeration.
constexpr auto jsonNames(Mood)
{
    using enum Mood;
    return json::enumNames<Mood>({
        {calm, "calm"},
        {excited, "excited"},
        {sleepy, "very-sleepy"},
    });
}

// Neither field is optional, so an object without "x" or "y" does not decode. Records that hold a
// Point rely on this for errors such as "focus.y: missing".
struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
    // The tuple must come after the members it points to, because the initializer of a static
    // member sees only names declared above it. Its order is the order of the keys in the encoded
    // text.
    static constexpr auto jsonFields = std::tuple{
        json::field("x", &Point::x),
        json::field("y", &Point::y)};
};

// A record with a field of every supported kind.
struct Everything {
    QString title;
    QByteArray data;
    QStringList tags;
    QList<int> counts;
    std::vector<Point> path;
    QUuid id;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> seenAt;
    bool pinned = false;
    int score = 0;
    qint64 big = 0;
    quint16 small = 0;
    double ratio = 0;
    Point origin;
    std::optional<Point> focus;
    std::optional<QString> note;
    QMap<QString, int> totals;
    std::map<QString, QStringList> groups;
    Mood mood = Mood::calm;
    std::optional<Mood> nextMood;
    QList<std::optional<int>> gaps;
    // The round-trip test compares whole records with this, so a field that is added to the struct
    // but left out of jsonFields shows up as a difference once fullRecord() gives it a value other
    // than its default.
    bool operator==(const Everything&) const = default;
    // The three dates use three forms: createdAt takes the default, seconds since 2001; updatedAt
    // asks for ISO 8601 text; seenAt asks for whole milliseconds since 1970. The form belongs to
    // the field, not to the type QDateTime, so changing a third argument here changes the wire
    // format.
    static constexpr auto jsonFields = std::tuple{
        json::field("title", &Everything::title),
        json::field("data", &Everything::data),
        json::field("tags", &Everything::tags),
        json::field("counts", &Everything::counts),
        json::field("path", &Everything::path),
        json::field("id", &Everything::id),
        json::field("createdAt", &Everything::createdAt),
        json::field("updatedAt", &Everything::updatedAt, json::iso8601),
        json::field("seenAt", &Everything::seenAt, json::millisecondsSince1970),
        json::field("pinned", &Everything::pinned),
        json::field("score", &Everything::score),
        json::field("big", &Everything::big),
        json::field("small", &Everything::small),
        json::field("ratio", &Everything::ratio),
        json::field("origin", &Everything::origin),
        json::field("focus", &Everything::focus),
        json::field("note", &Everything::note),
        json::field("totals", &Everything::totals),
        json::field("groups", &Everything::groups),
        json::field("mood", &Everything::mood),
        json::field("nextMood", &Everything::nextMood),
        json::field("gaps", &Everything::gaps)};
};

// The shape of the records the keyboard and the application exchange.
enum class RequestType { wordPrediction, rephrase };
constexpr auto jsonNames(RequestType)
{
    using enum RequestType;
    return json::enumNames<RequestType>({
        {wordPrediction, "wordPrediction"},
        {rephrase, "rephrase"},
    });
}

// An aggregate without constructors: the tests fill it by position, so the order of the members
// matters to them as well as to the encoded text.
struct Request {
    QString text;
    RequestType type = RequestType::wordPrediction;
    QDateTime timestamp;
    static constexpr auto jsonFields = std::tuple{
        json::field("text", &Request::text),
        json::field("type", &Request::type),
        json::field("timestamp", &Request::timestamp)};
};

struct Response {
    QStringList suggestions;
    std::optional<QString> correctedSentence;
    std::optional<QString> context;
    QDateTime timestamp;
    static constexpr auto jsonFields = std::tuple{
        json::field("suggestions", &Response::suggestions),
        json::field("correctedSentence", &Response::correctedSentence),
        json::field("context", &Response::context),
        json::field("timestamp", &Response::timestamp)};
};

// An enumeration declared inside a class finds its table through a friend.
struct Holder {
    enum class Kind { one, two };
    // As a friend the function belongs to the enclosing namespace, yet argument-dependent lookup
    // still finds it, because Holder is an associated class of Kind. A static member function of
    // the same name would not be found that way.
    friend constexpr auto jsonNames(Kind)
    {
        return json::enumNames<Kind>({{Kind::one, "one"}, {Kind::two, "two"}});
    }
    Kind kind = Kind::one;
    static constexpr auto jsonFields = std::tuple{json::field("kind", &Holder::kind)};
};

// Qt::ISODateWithMs reads text with or without a fraction, so both "12:30:00Z" and "12:30:00.250Z"
// work. The text should carry its zone; without one Qt takes it as local time and the result
// depends on the machine.
QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

// 978'307'200'000 is the number of milliseconds from 1970 to the start of 2001 in UTC.
// reference(10'000) is thus ten seconds into 2001, which the default date form writes as 10.
QDateTime reference(qint64 msAfter2001)
{
    return QDateTime::fromMSecsSinceEpoch(978'307'200'000 + msAfter2001, Qt::UTC);
}

std::string text(const QByteArray& bytes)
{
    return bytes.toStdString();
}

// The decoding tests reach into this record by position and key: path needs a second point, tags a
// first entry, totals the key "beta" and groups the key "g" with one entry. Changing these values
// means changing the cases that name them.
Everything fullRecord()
{
    Everything e;
    e.title = u"Grüße \"quoted\" ✓"_s;
    // The length is given because the first byte is zero; without it the constructor would stop
    // there and the field would be empty.
    e.data = QByteArray("\x00\x01\xfe\xff", 4);
    e.tags = {u"a"_s, u"b"_s};
    e.counts = {1, -2, 3};
    e.path = {{1, 2}, {3, 4}};
    e.id = QUuid::fromString(u"3f2504e0-4f89-11d3-9a0c-0305e82c3301"_s);
    e.createdAt = reference(123'456);
    e.updatedAt = utc("2024-05-01T12:30:00Z");
    e.seenAt = utc("2024-05-01T12:30:00.250Z");
    e.pinned = true;
    e.score = -7;
    // The largest qint64, 9223372036854775807, has no exact double, so a coder that passed
    // integers through double would change it and fail the round trip.
    e.big = std::numeric_limits<qint64>::max();
    // The top of the range of quint16; the decoding cases check that 65536, one more, is refused.
    e.small = 65535;
    e.ratio = 0.1;
    e.origin = {5, 6};
    e.focus = Point{7, 8};
    e.note = u""_s;
    e.totals = {{u"alpha"_s, 1}, {u"beta"_s, 2}};
    e.groups = {{u"g"_s, {u"x"_s}}};
    e.mood = Mood::sleepy;
    e.nextMood = Mood::excited;
    // The gap sits in the middle, so dropping it instead of writing null would move the 3 to
    // another index.
    e.gaps = {1, std::nullopt, 3};
    return e;
}

TEST(JsonRecord, everyKindOfFieldSurvivesARoundTrip)
{
    const Everything original = fullRecord();
    const QByteArray bytes = json::encode(original);
    // encode() reports failure by returning no bytes, so this separates a record that could not be
    // encoded from one that could not be read back.
    ASSERT_FALSE(bytes.isEmpty());

    const auto decoded = json::decode<Everything>(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().toStdString();
    EXPECT_EQ(*decoded, original);
}

TEST(JsonRecord, emptyOptionalsAndEmptyCollectionsSurviveARoundTrip)
{
    // The two dates have to be set: a default QDateTime is invalid, and an invalid date in a
    // required field makes the whole encoding fail. The other members keep their defaults.
    const auto decoded = json::decode<Everything>(json::encode(Everything{.createdAt = reference(0),
                                                                          .updatedAt = reference(0)}));
    ASSERT_TRUE(decoded.ok()) << decoded.error().toStdString();
    EXPECT_FALSE(decoded->focus.has_value());
    EXPECT_FALSE(decoded->note.has_value());
    EXPECT_FALSE(decoded->seenAt.has_value());
    EXPECT_TRUE(decoded->tags.isEmpty());
    EXPECT_TRUE(decoded->totals.isEmpty());
    // id is not optional, so a null UUID is written like any other and has to come back as null
    // rather than count as missing.
    EXPECT_TRUE(decoded->id.isNull());
}

TEST(JsonRecord, encodesCompactlyInDeclarationOrderWithDatesAsSecondsSince2001)
{
    const Request request{u"hi"_s, RequestType::rephrase, reference(10'000)};
    EXPECT_EQ(text(json::encode(request)), R"({"text":"hi","type":"rephrase","timestamp":10})");
}

// An empty optional in a record loses its key altogether: correctedSentence does not appear, not
// even as null. Inside a list the same emptiness is written as null, since leaving it out would
// shift the elements after it.
TEST(JsonRecord, leavesAbsentOptionalsOut)
{
    const Response response{{u"word"_s}, std::nullopt, u"ctx"_s, reference(0)};
    EXPECT_EQ(text(json::encode(response)), R"({"suggestions":["word"],"context":"ctx","timestamp":0})");
}

TEST(JsonRecord, writesLeafValuesInTheirDefaultForms)
{
    struct Case {
        const char* name;
        QByteArray encoded;
        const char* expected;
    };
    // The encoding runs while this table is built, so a value that fails to encode shows up below
    // as empty text against the expected one. In the zone case 02:00:10 at +02:00 is 00:00:10 UTC,
    // hence 10. The map is filled with "b" first and comes out with "a" first, because QMap sorts
    // its keys.
    const Case cases[] = {
        {"date ten seconds after 2001", json::encode(reference(10'000)), "10"},
        {"date at the 1970 epoch", json::encode(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)), "-978307200"},
        {"date with a fraction", json::encode(reference(10'500)), "10.5"},
        {"date in another zone", json::encode(QDateTime::fromString(u"2001-01-01T02:00:10+02:00"_s, Qt::ISODate)), "10"},
        {"UUID upper-case without braces", json::encode(QUuid::fromString(u"{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"_s)),
         R"("3F2504E0-4F89-11D3-9A0C-0305E82C3301")"},
        {"data as Base64", json::encode(QByteArray("hello")), R"("aGVsbG8=")"},
        {"enumeration by its table name", json::encode(Mood::sleepy), R"("very-sleepy")"},
        {"double", json::encode(0.1), "0.1"},
        {"text stays UTF-8", json::encode(u"é\n"_s), "\"\xc3\xa9\\n\""},
        {"optional inside a list is null", json::encode(QList<std::optional<int>>{1, std::nullopt}), "[1,null]"},
        {"map", json::encode(QMap<QString, bool>{{u"b"_s, true}, {u"a"_s, false}}), R"({"a":false,"b":true})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(c.encoded), c.expected) << c.name;
}

// encode() answers a failure with empty bytes alone, while toJson() also says where and why. Each
// record starts from fullRecord() and has one field spoiled, so the path in the error can name
// just that field.
TEST(JsonRecord, valuesThatCannotBeCodedGiveNoBytesAndSayWhere)
{
    Everything invalidDate = fullRecord();
    invalidDate.createdAt = QDateTime();
    EXPECT_TRUE(json::encode(invalidDate).isEmpty());
    EXPECT_EQ(json::toJson(invalidDate).error().toStdString(), "createdAt: invalid date");

    Everything notFinite = fullRecord();
    notFinite.ratio = std::nan("");
    EXPECT_EQ(json::toJson(notFinite).error().toStdString(), "ratio: number is not finite");

    Everything unnamed = fullRecord();
    // The cast is well defined because a scoped enumeration has int beneath it and can hold 42. No
    // entry of the table matches, and the encoder gives an error instead of writing the number.
    unnamed.mood = static_cast<Mood>(42);
    EXPECT_EQ(json::toJson(unnamed).error().toStdString(), "mood: enumeration value 42 has no name");

    Everything invalidOptional = fullRecord();
    // The optional is filled, but with an invalid date. That is an error, unlike an empty
    // optional, which would be left out without complaint.
    invalidOptional.seenAt = QDateTime();
    EXPECT_EQ(json::toJson(invalidOptional).error().toStdString(), "seenAt: invalid date");

    // With a list at the top level the path starts at the index, so the error reads "[1]: ..."
    // with no field name before it.
    const QList<double> numbers{1.0, std::numeric_limits<double>::infinity()};
    EXPECT_EQ(json::toJson(numbers).error().toStdString(), "[1]: number is not finite");
}

// Decoding: a valid record, changed in one place per case.
class JsonDecoding : public ::testing::Test {
protected:
    // Builds a fresh tree on each call, so one case cannot affect the next. value() relies on
    // fullRecord() being encodable.
    json::Value valid() const
    {
        return json::toJson(fullRecord()).value();
    }

    // Applies the change to the tree, then decodes from dumped text instead of from the tree, so
    // the parser takes part as it does for real input.
    json::DecodeResult<Everything> decodeChanged(const std::function<void(json::Value&)>& change) const
    {
        json::Value value = valid();
        change(value);
        return json::decode<Everything>(QByteArray::fromStdString(value.dump()));
    }
};

TEST_F(JsonDecoding, rejectsTheWholeRecordWhenOneFieldIsWrong)
{
    struct Case {
        const char* name;
        std::function<void(json::Value&)> change;
        std::string error;
    };
    // The numbers sit just past a limit: 2147483648 is one more than the largest int, 65536 one
    // more than the largest quint16, and 9223372036854775808.0 is 2^63, one more than the largest
    // qint64. The UUID without hyphens is padded to 36 characters, the length of a proper one, so
    // a check of the length alone would let it through. In the long case 100 asterisks are cut to
    // 63, which makes 64 characters with the opening quote; the ellipsis then stands in place of
    // the closing quote.
    const Case cases[] = {
        {"required field missing", [](json::Value& v) { v.erase("title"); }, "title: missing"},
        {"required field null", [](json::Value& v) { v["title"] = nullptr; }, "title: expected a string, found null"},
        {"number for text", [](json::Value& v) { v["title"] = 5; }, "title: expected a string, found a number"},
        {"text for integer", [](json::Value& v) { v["score"] = "5"; }, "score: expected a whole number, found a string"},
        {"fraction for integer", [](json::Value& v) { v["score"] = 3.5; }, "score: expected a whole number, found 3.5"},
        {"integer too large", [](json::Value& v) { v["score"] = 2147483648LL; }, "score: number out of range: 2147483648"},
        {"negative for unsigned", [](json::Value& v) { v["small"] = -1; }, "small: number out of range: -1"},
        {"unsigned too large", [](json::Value& v) { v["small"] = 65536; }, "small: number out of range: 65536"},
        {"beyond 64 bits", [](json::Value& v) { v["big"] = 9223372036854775808.0; }, "big: number out of range: 9.223372036854776e+18"},
        {"one for bool", [](json::Value& v) { v["pinned"] = 1; }, "pinned: expected a boolean, found a number"},
        {"text for double", [](json::Value& v) { v["ratio"] = "0.5"; }, "ratio: expected a number, found a string"},
        {"text for date", [](json::Value& v) { v["createdAt"] = "2024-01-01T00:00:00Z"; }, "createdAt: expected a number, found a string"},
        {"UUID with braces", [](json::Value& v) { v["id"] = "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"; }, R"(id: not a UUID: "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}")"},
        {"UUID not hexadecimal", [](json::Value& v) { v["id"] = "3F2504E0-4F89-11D3-9A0C-0305E82C330G"; }, R"(id: not a UUID: "3F2504E0-4F89-11D3-9A0C-0305E82C330G")"},
        {"UUID without hyphens", [](json::Value& v) { v["id"] = "3F2504E04F8911D39A0C0305E82C33010000"; }, R"(id: not a UUID: "3F2504E04F8911D39A0C0305E82C33010000")"},
        {"data not Base64", [](json::Value& v) { v["data"] = "***"; }, R"(data: not Base64: "***")"},
        {"long value cut short", [](json::Value& v) { v["data"] = std::string(100, '*'); },
         "data: not Base64: \"" + std::string(63, '*') + "\u2026"},
        {"unknown enumeration name", [](json::Value& v) { v["mood"] = "sleepy"; }, R"(mood: unknown name "sleepy")"},
        {"enumeration as number", [](json::Value& v) { v["mood"] = 0; }, "mood: expected a string, found a number"},
        {"bad optional present", [](json::Value& v) { v["nextMood"] = "angry"; }, R"(nextMood: unknown name "angry")"},
        {"nested record field", [](json::Value& v) { v["path"][1]["x"] = "1"; }, "path[1].x: expected a whole number, found a string"},
        {"nested record missing field", [](json::Value& v) { v["focus"].erase("y"); }, "focus.y: missing"},
        {"nested record not an object", [](json::Value& v) { v["origin"] = json::Value::array(); }, "origin: expected an object, found an array"},
        {"list element", [](json::Value& v) { v["tags"][0] = true; }, "tags[0]: expected a string, found a boolean"},
        {"list not an array", [](json::Value& v) { v["counts"] = "1,2"; }, "counts: expected an array, found a string"},
        {"map value", [](json::Value& v) { v["totals"]["beta"] = "2"; }, "totals.beta: expected a whole number, found a string"},
        {"map of lists", [](json::Value& v) { v["groups"]["g"][0] = 1; }, "groups.g[0]: expected a string, found a number"},
        {"date in milliseconds with a fraction", [](json::Value& v) { v["seenAt"] = 1.5; }, "seenAt: expected a whole number, found 1.5"},
    };
    for (const Case& c : cases) {
        const auto result = decodeChanged(c.change);
        // Both checks are EXPECTs, so a wrong message in one case does not hide the results of the
        // cases after it; the case name tells them apart.
        EXPECT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().toStdString(), c.error) << c.name;
    }
}

// The changes are made together in one record, since none of them may cause an error. The checks
// then look at the values that came out: 3.0 becomes the integer 3, and 12 becomes twelve seconds
// after 2001.
TEST_F(JsonDecoding, acceptsWhatTheDefaultDecoderAccepts)
{
    const auto result = decodeChanged([](json::Value& v) {
        v["score"] = 3.0;                                    // integral float for an integer
        v["ratio"] = 3;                                      // integer for a double
        v["id"] = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";    // lower-case UUID
        v["createdAt"] = 12;                                 // whole seconds as an integer
        v["note"] = nullptr;                                 // null optional
        v.erase("focus");                                    // missing optional
        v["somethingNew"] = json::Value::object();           // unknown key
        v["origin"]["z"] = "ignored";                        // unknown key in a nested record
    });
    ASSERT_TRUE(result.ok()) << result.error().toStdString();
    EXPECT_EQ(result->score, 3);
    EXPECT_EQ(result->ratio, 3.0);
    EXPECT_EQ(result->id, fullRecord().id);
    EXPECT_EQ(result->createdAt, reference(12'000));
    EXPECT_FALSE(result->note.has_value());
    // fullRecord() fills focus, so finding it empty shows that a missing key yields an empty
    // optional rather than some leftover value.
    EXPECT_FALSE(result->focus.has_value());
    EXPECT_EQ(result->origin, (Point{5, 6}));
}

TEST(JsonRecord, rejectsBytesThatAreNotARecord)
{
    // This is valid JSON of the wrong shape, so the error has no "invalid JSON" prefix; and since
    // the fault is at the top level, no path stands before it.
    EXPECT_EQ(json::decode<Point>(R"([1,2])").error().toStdString(), "expected an object, found an array");
    EXPECT_THAT(json::decode<Point>("").error().toStdString(), StartsWith("invalid JSON: "));
    EXPECT_THAT(json::decode<Point>(R"({"x":1,"y":2)").error().toStdString(), StartsWith("invalid JSON: "));
    // The byte 0xFF cannot occur in UTF-8. It sits in a key that Point does not have, and the
    // input is refused all the same.
    EXPECT_THAT(json::decode<Point>("{\"x\":1,\"y\":2,\"n\":\"\xff\"}").error().toStdString(), StartsWith("invalid JSON: "));
    // nlohmann reports these as out_of_range, not as a parse error.
    EXPECT_THAT(json::decode<Point>(R"({"x":1E400,"y":2})").error().toStdString(), StartsWith("invalid JSON: "));
    // 1e999 is beyond the range of double. The list and decodeEach() are tried as well because
    // both have to hand the parser's exception back as an error.
    EXPECT_THAT(json::decode<std::vector<double>>("[1e999]").error().toStdString(), StartsWith("invalid JSON: "));
    EXPECT_THAT(json::decodeEach<Point>("[-1e999]").error().toStdString(), StartsWith("invalid JSON: "));
}

TEST(JsonRecord, decodesTopLevelListsAndMaps)
{
    // The second object has its keys the other way round, which shows that fields are found by
    // name and not by position.
    const auto points = json::decode<QList<Point>>(R"([{"x":1,"y":2},{"y":4,"x":3}])");
    ASSERT_TRUE(points.ok()) << points.error().toStdString();
    EXPECT_EQ(*points, (QList<Point>{{1, 2}, {3, 4}}));

    const auto byName = json::decode<std::map<std::string, Point>>(R"({"a":{"x":1,"y":2}})");
    ASSERT_TRUE(byName.ok()) << byName.error().toStdString();
    EXPECT_EQ(byName->at("a"), (Point{1, 2}));
}

TEST(JsonRecord, composesWithHandBuiltJson)
{
    json::Value body = {{"deviceId", "ABC"}};
    // The expected text keeps "type" before "timestamp". Sorted keys would swap them, so
    // json::Value has to keep the order in which keys were added, also when one tree is placed
    // inside another.
    body["request"] = json::toJson(Request{u"hi"_s, RequestType::wordPrediction, reference(0)}).value();
    EXPECT_EQ(body.dump(), R"({"deviceId":"ABC","request":{"text":"hi","type":"wordPrediction","timestamp":0}})");

    const auto request = json::fromJson<Request>(body["request"]);
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(request->text.toStdString(), "hi");
}

// Going from value to name, a value without an entry gives an empty string; going from name to
// value, an unknown name gives an empty optional. Neither direction reports an error text; the
// record decoder adds that, as the last check shows.
TEST(JsonEnumNames, codeEachCaseByItsTableName)
{
    EXPECT_EQ(json::rawValue(Mood::sleepy).toStdString(), "very-sleepy");
    EXPECT_EQ(json::fromRawValue<Mood>(u"excited"), Mood::excited);
    EXPECT_EQ(json::fromRawValue<Mood>(u"sleepy"), std::nullopt);
    EXPECT_EQ(json::fromRawValue<Mood>(u"Calm"), std::nullopt); // names are case-sensitive
    EXPECT_TRUE(json::rawValue(static_cast<Mood>(9)).isEmpty());

    EXPECT_EQ(text(json::encode(Holder{Holder::Kind::two})), R"({"kind":"two"})");
    EXPECT_EQ(json::decode<Holder>(R"({"kind":"one"})")->kind, Holder::Kind::one);
    EXPECT_EQ(json::decode<Holder>(R"({"kind":"three"})").error().toStdString(), R"(kind: unknown name "three")");
}

TEST(JsonDecodeEach, keepsTheGoodElementsAndCountsTheBadOnes)
{
    // Elements 0 and 4 are good, the unknown key "z" included. Element 1 has text for x, element 2
    // is a number and element 3 is null, which makes three skipped. The error keeps the index from
    // the input, so it says [1] although just one element had been kept by then.
    const auto result = json::decodeEach<Point>(R"([{"x":1,"y":2},{"x":"1","y":2},5,null,{"x":3,"y":4,"z":0}])");
    ASSERT_TRUE(result.ok()) << result.error().toStdString();
    EXPECT_EQ(result->values, (QList<Point>{{1, 2}, {3, 4}}));
    EXPECT_EQ(result->skipped, 3);
    EXPECT_EQ(result->firstError.toStdString(), "[1].x: expected a whole number, found a string");
}

// An empty array is a success with nothing kept and nothing skipped. Errors are for input that
// does not parse and for a top level of another kind, such as a single object.
TEST(JsonDecodeEach, failsOnlyWhenTheBytesAreNotAnArray)
{
    const auto empty = json::decodeEach<Point>("[]");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->values.isEmpty());
    EXPECT_EQ(empty->skipped, 0);

    EXPECT_EQ(json::decodeEach<Point>(R"({"x":1,"y":2})").error().toStdString(), "expected an array, found an object");
    EXPECT_THAT(json::decodeEach<Point>("[{\"x\":1,").error().toStdString(), StartsWith("invalid JSON: "));
    EXPECT_THAT(json::decodeEach<Point>("").error().toStdString(), StartsWith("invalid JSON: "));
}

} // namespace
} // namespace wyvra
