/*
 * Checks the two accent colours of each theme id and how a stored theme reaches the shared
 * BrandTheme object. The current accents follow the theme kept by WyvraDataService. A change is
 * announced by a notification, after which the object reads the theme again and emits
 * themeIDChanged. That happens through the event loop, so the tests wait for the signal before
 * they compare.
 */
#include "Wyvra/appgroup/ContainerFile.h"
#include "Wyvra/appgroup/Theme.h"
#include "Wyvra/ui/BrandTheme.h"
#include "platform/notify/NotifyCenter.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

class BrandThemeTest : public testing::AppGroupFixture {};

TEST_F(BrandThemeTest, EveryThemeIdHasItsTwoAccentsAndAnyOtherIdTheFallbackBlues)
{
    struct Case {
        const char* id;
        QRgb accent;
        QRgb deep;
    };
    // Ids are matched exactly: "Wyvra" with a capital, the empty id and an unknown one all get the
    // blues of "classic".
    const Case cases[] = {
        {"wyvra", 0x7B6BFF, 0x5B4DD9},    {"midnight", 0x60A5FA, 0x2A66D6}, {"aurora", 0xC77DFF, 0x8B3FE0},
        {"coral", 0xFF6B6B, 0xD43838},    {"forest", 0x34D399, 0x10A074},   {"ocean", 0x06B6D4, 0x067D94},
        {"sunset", 0xFB923C, 0xDA6F1A},   {"rose", 0xF472B6, 0xDB3D89},     {"carbon", 0x94A3B8, 0x5C6B7B},
        {"mocha", 0xC29176, 0x8A5E45},    {"pistachio", 0xA3C77D, 0x557A38}, {"gold", 0xEBA823, 0xA87508},
        {"cherry", 0xFF4D6D, 0xB5163F},   {"classic", 0x0A84FF, 0x0066D6},  {"Wyvra", 0x0A84FF, 0x0066D6},
        {"", 0x0A84FF, 0x0066D6},         {"neon", 0x0A84FF, 0x0066D6},
    };
    for (const Case& c : cases) {
        const QString id = QString::fromLatin1(c.id);
        // The table holds only red, green and blue; the top byte is added to make a full opaque
        // QRgb.
        EXPECT_EQ(BrandTheme::accentColor(id), QColor::fromRgb(c.accent | 0xFF000000)) << c.id;
        EXPECT_EQ(BrandTheme::deepAccentColor(id), QColor::fromRgb(c.deep | 0xFF000000)) << c.id;
    }
}

TEST_F(BrandThemeTest, TheCurrentAccentsFollowTheStoredThemeAtEveryRead)
{
    EXPECT_EQ(BrandTheme::accent(), QColor::fromRgb(0x0A, 0x84, 0xFF)); // nothing stored: classic
    WyvraDataService::setKeyboardTheme(u"forest"_s);
    // Read straight after the setter without running the event loop: the new accent must not
    // depend on the notification having arrived.
    EXPECT_EQ(BrandTheme::accent(), QColor::fromRgb(0x34, 0xD3, 0x99));
    EXPECT_EQ(BrandTheme::deepAccent(), QColor::fromRgb(0x10, 0xA0, 0x74));
}

TEST_F(BrandThemeTest, AChangeAnnouncedByAnyProgramIsReadAgainAndPublishedEvenWhenUnchanged)
{
    auto& theme = BrandTheme::shared();
    QSignalSpy published(&theme, &BrandTheme::themeIDChanged);
    WyvraDataService::setKeyboardTheme(u"ocean"_s); // posts com.orvane.wyvra.theme.changed
    ASSERT_TRUE(testing::waitUntil([&] { return published.count() >= 1; }));
    EXPECT_EQ(theme.themeID(), u"ocean"_s);

    // A theme card sets the id at once; its own notification still reloads once more.
    theme.setThemeID(u"ocean"_s);
    // Counted after setThemeID(), which may publish too. The post below must then add one signal
    // although the id stays "ocean".
    const auto before = published.count();
    platform::NotifyCenter::shared().post(QString::fromLatin1(WyvraDataService::themeChangedName));
    ASSERT_TRUE(testing::waitUntil([&] { return published.count() == before + 1; }));
    EXPECT_EQ(theme.themeID(), u"ocean"_s);
}

TEST_F(BrandThemeTest, AThemeStoredByAnotherProgramReachesTheAccentBeforeTheViewsDrawAgain)
{
    auto& theme = BrandTheme::shared();
    EXPECT_EQ(BrandTheme::accent(), QColor::fromRgb(0x0A, 0x84, 0xFF)); // classic, now remembered
    // Another program writes the file and announces it; this process's own setter never ran.
    ASSERT_TRUE(ContainerFile::write(QString::fromLatin1(WyvraDataService::themeFileName), "coral"));
    std::optional<QColor> drawnWith;
    QObject view; // the connection goes with it
    // Reads the accent inside the handler, as a view would when it draws again. If the remembered
    // colour were renewed only after the signal, this would still get the classic blue 0A84FF
    // instead of FF6B6B.
    QObject::connect(&theme, &BrandTheme::themeIDChanged, &view, [&] { drawnWith = BrandTheme::accent(); });
    platform::NotifyCenter::shared().post(QString::fromLatin1(WyvraDataService::themeChangedName));
    ASSERT_TRUE(testing::waitUntil([&] { return drawnWith.has_value(); }));
    EXPECT_EQ(*drawnWith, QColor::fromRgb(0xFF, 0x6B, 0x6B));
    EXPECT_EQ(BrandTheme::deepAccent(), QColor::fromRgb(0xD4, 0x38, 0x38));
}

} // namespace
} // namespace wyvra
