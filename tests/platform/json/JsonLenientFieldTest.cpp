/*
 * Tests record fields marked json::orDefault, which take the member's own initial value when their
 * JSON is missing, null or of the wrong form, where a strict field makes the whole record fail.
 * Tile mixes one strict field with lenient ones of many types, and the tests decode short JSON
 * texts into it and compare the result with defaultTile() or with single members. The last test
 * shows that leniency has no effect on encoding.
 */
#include "platform/json/Json.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Both fields are strict, so a Size with one bad or missing part fails as a whole, and it is the
// lenient field in Tile that catches this.
struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
    static constexpr auto jsonFields = std::tuple{
        json::field("width", &Size::width),
        json::field("height", &Size::height)};
};

// Strict `id`, lenient everything else; `depth` and `tag` have initialisers of their own.
struct Tile {
    // The tests fill Tile by position, so a member added or moved here shifts the values in their
    // initialiser lists.
    QString id;
    QString title;
    int width = 0;
    int depth = 7;
    QString tag = u"plain"_s;
    std::optional<int> likes;
    Size size;
    QStringList labels;
    std::optional<QDateTime> shownAt;
    bool operator==(const Tile&) const = default;
    // A date needs its format as well as leniency, so shownAt names the ISO 8601 coding inside
    // OrDefault.
    static constexpr auto jsonFields = std::tuple{
        json::field("id", &Tile::id),
        json::field("title", &Tile::title, json::orDefault),
        json::field("width", &Tile::width, json::orDefault),
        json::field("depth", &Tile::depth, json::orDefault),
        json::field("tag", &Tile::tag, json::orDefault),
        json::field("likes", &Tile::likes, json::orDefault),
        json::field("size", &Tile::size, json::orDefault),
        json::field("labels", &Tile::labels, json::orDefault),
        json::field("shownAt", &Tile::shownAt, json::OrDefault<json::Iso8601>{})};
};

Tile defaultTile()
{
    Tile tile;
    tile.id = u"t1"_s;
    return tile;
}

TEST(JsonLenientField, AFullValueDecodesAsAStrictFieldWould)
{
    const auto tile = json::decode<Tile>(
        R"({"id":"t1","title":"Hi","width":3,"depth":4,"tag":"x","likes":5,"size":{"width":1,"height":2},)"
        R"("labels":["a"],"shownAt":"2025-01-01T12:00:00Z"})");
    ASSERT_TRUE(tile) << tile.error().toStdString();
    const Tile expected{u"t1"_s, u"Hi"_s, 3, 4, u"x"_s, 5, {1, 2}, {u"a"_s},
                        QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC)};
    EXPECT_EQ(*tile, expected);
}

TEST(JsonLenientField, MissingNullOrUndecodableValuesGiveTheMembersDefault)
{
    // Cut down to 32 bits, 9007199254740993 would become 1 and -4294967296 would become 0, so
    // these rows also show that a number too large is refused, not shortened.
    const char* const bodies[] = {
        R"({"id":"t1"})",
        R"({"id":"t1","title":null,"width":null,"depth":null,"tag":null,"likes":null,"size":null,"labels":null,"shownAt":null})",
        R"({"id":"t1","title":5,"width":"3","depth":true,"tag":[],"likes":"5","size":[1,2],"labels":"a","shownAt":1})",
        // Numbers that are no int, a record that fails halfway, a list with one wrong element,
        // a date text in another format.
        R"({"id":"t1","width":3.5,"depth":9007199254740993,"likes":-4294967296,"size":{"width":1,"height":"2"},)"
        R"("labels":["a",1],"shownAt":"yesterday"})",
        R"({"id":"t1","width":{},"likes":{"n":1},"size":{"width":1}})",
    };
    for (const char* body : bodies) {
        const auto tile = json::decode<Tile>(QByteArray(body));
        ASSERT_TRUE(tile) << body << ": " << tile.error().toStdString();
        // Comparing the whole tile also catches halves left behind, such as a size with width 1 or
        // labels with just "a".
        EXPECT_EQ(*tile, defaultTile()) << body;
    }
}

TEST(JsonLenientField, EachLenientFieldFallsBackAlone)
{
    const auto tile = json::decode<Tile>(R"({"id":"t1","title":"Hi","width":"wide","likes":2})");
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->title, u"Hi"_s);
    EXPECT_EQ(tile->width, 0);
    EXPECT_EQ(tile->likes, 2);
}

TEST(JsonLenientField, AStrictFieldStillFailsTheRecord)
{
    // The strict field in its three failing forms: missing, null and of the wrong type. The error
    // begins with the field's name.
    for (const char* body : {R"({"title":"Hi"})", R"({"id":null})", R"({"id":1,"title":"Hi"})"}) {
        const auto tile = json::decode<Tile>(QByteArray(body));
        EXPECT_FALSE(tile) << body;
        EXPECT_TRUE(tile.error().startsWith(u"id: "_s)) << tile.error().toStdString();
    }
    EXPECT_FALSE(json::decode<Tile>("[]")) << "the record itself must still be an object";
}

TEST(JsonLenientField, LenientRecordsInsideAListFallBackPerElement)
{
    const auto tiles = json::decode<QList<Tile>>(R"([{"id":"a","width":"x"},{"id":"b","width":2}])");
    ASSERT_TRUE(tiles);
    ASSERT_EQ(tiles->size(), 2);
    EXPECT_EQ(tiles->at(0).width, 0);
    EXPECT_EQ(tiles->at(1).width, 2);
    // A strict failure in one element fails the whole list, unlike the bad width above, which
    // costs that element its width alone.
    EXPECT_FALSE(json::decode<QList<Tile>>(R"([{"id":"a"},{"title":"no id"}])"));
}

TEST(JsonLenientField, EncodingIsUnchanged)
{
    Tile tile{u"t1"_s, u"Hi"_s, 3, 4, u"x"_s, std::nullopt, {1, 2}, {u"a"_s},
              QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC)};
    EXPECT_EQ(json::encode(tile),
              R"({"id":"t1","title":"Hi","width":3,"depth":4,"tag":"x","size":{"width":1,"height":2},)"
              R"("labels":["a"],"shownAt":"2025-01-01T12:00:00Z"})");
    // A likes of 0 is a value and gets written, whereas an empty optional leaves its key out, as
    // the text above does for likes.
    tile.likes = 0;
    tile.shownAt.reset();
    EXPECT_TRUE(json::encode(tile).contains(R"("likes":0)"));
    EXPECT_FALSE(json::encode(tile).contains("shownAt"));
}

} // namespace
} // namespace wyvra
