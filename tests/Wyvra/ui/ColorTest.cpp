#include "Wyvra/ui/Color.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct Case {
    QString text;
    int red, green, blue, alpha;
};

const Case cases[] = {
    {u"7B6BFF"_s, 123, 107, 255, 255},
    {u"#7B6BFF"_s, 123, 107, 255, 255},
    {u"  #7B6BFF \n"_s, 123, 107, 255, 255},
    {u"F80"_s, 255, 136, 0, 255},
    {u"80FF0000"_s, 255, 0, 0, 128},
    {u"0x123456"_s, 18, 52, 86, 0},          // 8 characters: the prefix counts, the number is 123456
    {u"FF00ZZ"_s, 0, 255, 0, 255},           // digits up to the first non-digit, as low-order digits
    {u"##FFF##"_s, 255, 255, 255, 255},
    {u"FF#FFF"_s, 0, 0, 255, 255},           // inner characters stay: 6 characters, read as FF
    {u"0a0818"_s, 10, 8, 24, 255},
    {u"12345"_s, 168, 134, 255, 255},        // any other length: the fallback
    {u"1234567"_s, 168, 134, 255, 255},
    {u""_s, 168, 134, 255, 255},
    {u"###"_s, 168, 134, 255, 255},
    {u"ÄÖÜ"_s, 0, 0, 0, 255},                // letters of any script count; no digit reads as 0
    {u"ZZZZZZ"_s, 0, 0, 0, 255},
};

} // namespace

TEST(ColorFromHex, ReadsEachTextAsTheTableSays)
{
    for (const Case& c : cases) {
        const QColor color = wyvra::Color::fromHex(c.text);
        EXPECT_EQ(color.red(), c.red) << c.text.toStdString();
        EXPECT_EQ(color.green(), c.green) << c.text.toStdString();
        EXPECT_EQ(color.blue(), c.blue) << c.text.toStdString();
        EXPECT_EQ(color.alpha(), c.alpha) << c.text.toStdString();
        EXPECT_EQ(color.spec(), QColor::Rgb) << c.text.toStdString();
    }
}
