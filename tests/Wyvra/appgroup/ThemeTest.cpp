/*
 * Checks how the keyboard theme is kept in two stores, a text file in the app group container and
 * a key in the shared suite. A read takes the file when it holds an id, then the key, then falls
 * back to classic, while a write goes to both stores and posts one change. The failure tests take
 * away descriptors, disk space, permissions, the suite or the container around a write and check
 * what the stores hold afterwards. A separate in-process cache keeps the last loaded id, so the
 * fixture resets it around each test.
 */
#include "Wyvra/appgroup/Theme.h"

#include "Wyvra/appgroup/ContainerFile.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/log/Log.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/ScopedPermissionsBindSuperuser.h"
#include "tests/Wyvra/appgroup/HeardNotifications.h"
#include "tests/Wyvra/appgroup/SharedFilesResourceLimits.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Data = WyvraDataService;

class ThemeTest : public testing::AppGroupFixture {
protected:
    // The cache outlives a fixture object, so an id loaded by one test would answer
    // cachedKeyboardTheme() in the next. Resetting on both sides also protects tests of other
    // fixtures in the same process.
    ThemeTest() { Data::resetThemeCacheForTesting(); }
    ~ThemeTest() override { Data::resetThemeCacheForTesting(); }

    // How often the theme change was posted so far.
    int themeChangesPosted() { return int(m_heard.settled().count(themeChanged)); }

    // Spelled out from the container path instead of taken from Data::themeFileURL(), so that the
    // comparison of the two is a real check.
    QString themeFile() const { return containerPath() + u"/wyvra_theme.txt"_s; }
    std::optional<QByteArray> themeFileBytes() const { return ContainerFile::read(u"wyvra_theme.txt"_s); }
    // Reads the key past the file-first rule, which shows what a write left there even while the
    // file decides.
    std::optional<QString> storedKey() { return suite().string(u"wyvra_keyboard_theme"_s); }

    // Must stay declared above m_heard: members are initialised in declaration order, and
    // m_heard's initialiser reads this string.
    const QString themeChanged = u"com.orvane.wyvra.theme.changed"_s;

private:
    testing::HeardNotifications m_heard{{themeChanged}};
};

TEST_F(ThemeTest, TheFileWinsOverTheKeyWhenItHoldsAnId)
{
    // nullopt leaves a store unset, which is not the same as storing an empty or blank value.
    struct Case {
        const char* name;
        std::optional<QByteArray> file;
        std::optional<QString> key;
        QString expected;
    };
    // The file is trimmed and the key is not: " midnight\n" gives midnight, but " carbon " keeps
    // its spaces. A blank or undecodable file counts as no file, whereas an empty key counts as a
    // stored id and gives an empty string instead of classic.
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, u"classic"_s},
        {"file trimmed, key ignored", " midnight\n", u"ocean"_s, u"midnight"_s},
        {"file alone", "aurora", std::nullopt, u"aurora"_s},
        {"blank file leaves it to the key", "  \r\n\t", u"ocean"_s, u"ocean"_s},
        {"blank file, no key", " \n", std::nullopt, u"classic"_s},
        {"empty key taken as stored", std::nullopt, u""_s, u""_s},
        {"key not trimmed", std::nullopt, u" carbon "_s, u" carbon "_s},
        {"file not UTF-8", QByteArray("\xff\xfe\xfd"), u"rose"_s, u"rose"_s},
        {"unknown ids are not checked", "neon", u"rose"_s, u"neon"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so both stores are cleared first. Otherwise "blank file, no
        // key" would find ocean left by the row before it and not reach classic.
        QFile::remove(themeFile());
        suite().remove(u"wyvra_keyboard_theme"_s);
        if (c.file)
            createFile(u"wyvra_theme.txt"_s, *c.file);
        if (c.key)
            suite().setString(u"wyvra_keyboard_theme"_s, *c.key);
        EXPECT_EQ(Data::keyboardTheme(), c.expected);
    }
}

TEST_F(ThemeTest, AFileThatCannotBeReadLeavesItToTheKey)
{
    // A folder at the file's path exists but cannot be read as a file, whatever rights the user
    // running the tests has.
    ASSERT_TRUE(QDir().mkpath(themeFile()));
    suite().setString(u"wyvra_keyboard_theme"_s, u"gold"_s);
    EXPECT_EQ(Data::keyboardTheme(), u"gold"_s);
}

TEST_F(ThemeTest, SettingStoresBothAndPostsOnce)
{
    // An older id is in place first, so the checks prove replacement and not just creation.
    createFile(u"wyvra_theme.txt"_s, "midnight");
    Data::setKeyboardTheme(u"forest"_s);
    EXPECT_EQ(themeFileBytes(), QByteArray("forest"));
    EXPECT_EQ(storedKey(), u"forest"_s);
    EXPECT_EQ(Data::keyboardTheme(), u"forest"_s);
    EXPECT_EQ(themeChangesPosted(), 1);
    EXPECT_EQ(Data::themeFileURL(), themeFile());
}

TEST_F(ThemeTest, SigningOutKeepsTheTheme)
{
    Data::setCurrentUserId(u"42"_s);
    Data::setKeyboardTheme(u"ocean"_s);
    Data::wipeUserData(false);
    Data::setCurrentUserId(std::nullopt);
    EXPECT_EQ(Data::keyboardTheme(), u"ocean"_s);
    EXPECT_EQ(storedKey(), u"ocean"_s);
}

TEST_F(ThemeTest, AnOlderFileDoesNotOutliveAFailedWrite)
{
    createFile(u"wyvra_theme.txt"_s, "midnight");
    log::Capture logged;
    {
        // Deleting a file needs no descriptor, so the older file can still go while the new one
        // cannot be opened. The scope ends before the checks, which may need to open files again.
        const testing::ScopedNoSpareFileDescriptors noFiles;
        Data::setKeyboardTheme(u"forest"_s);
    }
    EXPECT_FALSE(QFile::exists(themeFile())) << "the keyboard extension reads the file first";
    EXPECT_EQ(storedKey(), u"forest"_s);
    EXPECT_EQ(Data::keyboardTheme(), u"forest"_s);
    EXPECT_EQ(themeChangesPosted(), 1);
    EXPECT_EQ(logged.count(u"[WyvraDataService] theme file not written; removed the older one so the key decides"_s), 1);
}

// Qt 6.4 commits a save file whose buffered bytes never reached the disk, so without a check of
// flush() a full disk leaves an empty file that the keyboard would read as the theme.
TEST_F(ThemeTest, AFullDiskKeepsTheOlderFileFromDeciding)
{
    createFile(u"wyvra_theme.txt"_s, "midnight");
    {
        // Removing the older file takes no free space, so it can succeed where writing the new
        // bytes cannot.
        const testing::ScopedFullDisk full;
        Data::setKeyboardTheme(u"forest"_s);
    }
    EXPECT_FALSE(QFile::exists(themeFile()));
    EXPECT_EQ(Data::keyboardTheme(), u"forest"_s);
}

TEST_F(ThemeTest, AFolderInPlaceOfTheFileIsLeftAndTheKeyDecides)
{
    ASSERT_TRUE(QDir().mkpath(themeFile()));
    Data::setKeyboardTheme(u"forest"_s);
    // The write must not clear away a folder to make room. It cannot be read as a theme either, so
    // forest comes from the key.
    EXPECT_TRUE(QFileInfo(themeFile()).isDir());
    EXPECT_EQ(Data::keyboardTheme(), u"forest"_s);
    EXPECT_EQ(themeChangesPosted(), 1);
}

TEST_F(ThemeTest, AReadOnlyContainerKeepsTheOlderFile)
{
    createFile(u"wyvra_theme.txt"_s, "midnight");
    QFile container(containerPath());
    const auto permissions = container.permissions();
    // Without write permission on the folder, entries can be neither created, replaced nor
    // removed, so both the new write and the removal of the older file fail. The file itself stays
    // readable.
    ASSERT_TRUE(container.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    log::Capture logged;
    {
        // Permission bits do not normally hold back a superuser on POSIX, and the write would then
        // succeed and the test prove nothing.
        const testing::ScopedPermissionsBindSuperuser bound;
        Data::setKeyboardTheme(u"forest"_s);
    }
    // Put back before the checks, because a folder without write permission would also resist
    // clean-up of its contents.
    container.setPermissions(permissions);

    EXPECT_EQ(storedKey(), u"forest"_s);
    EXPECT_EQ(themeFileBytes(), QByteArray("midnight"));
    EXPECT_EQ(logged.count(u"[WyvraDataService] theme file not written and the older one could not be removed"_s), 1);
}

TEST_F(ThemeTest, WithoutASuiteTheFileStillCarriesTheTheme)
{
    withoutSuite();
    Data::setKeyboardTheme(u"coral"_s);
    EXPECT_EQ(themeFileBytes(), QByteArray("coral"));
    EXPECT_EQ(Data::keyboardTheme(), u"coral"_s);
    EXPECT_EQ(themeChangesPosted(), 1);
}

TEST_F(ThemeTest, WithoutAContainerTheKeyCarriesTheTheme)
{
    ASSERT_TRUE(QDir(containerPath()).removeRecursively());
    // The parent folder's path is turned into a plain file, so the container cannot simply be
    // created again on demand. The assertion on Data::containerPath() confirms this before
    // anything is tested.
    QFile blocker(QFileInfo(containerPath()).path());
    ASSERT_TRUE(QDir(blocker.fileName()).removeRecursively());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)) << "a file where the container's folder would go";
    ASSERT_EQ(Data::containerPath(), std::nullopt);

    EXPECT_EQ(Data::themeFileURL(), std::nullopt);
    Data::setKeyboardTheme(u"sunset"_s);
    EXPECT_EQ(storedKey(), u"sunset"_s);
    EXPECT_EQ(Data::keyboardTheme(), u"sunset"_s);
    EXPECT_EQ(themeChangesPosted(), 1);
}

TEST_F(ThemeTest, TheCacheKeepsTheLoadedIdUntilReloadedOrSet)
{
    createFile(u"wyvra_theme.txt"_s, "mocha");
    // The first call finds the cache empty and loads it from the stores, which is why the later
    // change to gold goes unseen until the reload.
    EXPECT_EQ(Data::cachedKeyboardTheme(), u"mocha"_s);

    createFile(u"wyvra_theme.txt"_s, "gold"); // the keyboard page of another process
    EXPECT_EQ(Data::cachedKeyboardTheme(), u"mocha"_s);
    EXPECT_EQ(Data::keyboardTheme(), u"gold"_s) << "the plain read never uses the cache";
    EXPECT_EQ(Data::reloadCachedKeyboardTheme(), u"gold"_s);
    EXPECT_EQ(Data::cachedKeyboardTheme(), u"gold"_s);

    Data::setKeyboardTheme(u"cherry"_s);
    EXPECT_EQ(Data::cachedKeyboardTheme(), u"cherry"_s);
}

TEST_F(ThemeTest, CatalogueListsTheFourteenThemesInOrder)
{
    const QList<Data::KeyboardTheme> expected = {
        {u"wyvra"_s, u"Wyvra"_s},         {u"classic"_s, u"Classic"_s}, {u"midnight"_s, u"Midnight"_s},
        {u"aurora"_s, u"Aurora"_s},       {u"coral"_s, u"Coral"_s},     {u"forest"_s, u"Forest"_s},
        {u"ocean"_s, u"Ocean"_s},         {u"sunset"_s, u"Sunset"_s},   {u"rose"_s, u"Rose"_s},
        {u"carbon"_s, u"Carbon"_s},       {u"mocha"_s, u"Mocha"_s},     {u"pistachio"_s, u"Pistachio"_s},
        {u"gold"_s, u"Gold"_s},           {u"cherry"_s, u"Cherry"_s},
    };
    // List equality compares ids, display names and positions, so adding, renaming or moving a
    // theme needs the same change here.
    EXPECT_EQ(Data::keyboardThemes(), expected);
}

} // namespace
} // namespace wyvra
