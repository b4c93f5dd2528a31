/*
 * Follows one temporary home folder through the choices DialogFolders makes for a dialog's
 * starting place: the last used folder of that kind, then the desktop's own folder for it, then
 * home. The steps build on each other, since folders are remembered and then deleted along the
 * way.
 */
#include "platform/folders/DialogFolders.h"

#include "tests/support/ScopedSetting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::platform {
namespace {

using Kind = DialogFolders::Kind;

TEST(DialogFolders, ADialogOpensInTheDesktopsFolderForItsKindThenWhereTheLastOneWasUsed)
{
    QTemporaryDir home;
    const QString root = home.path();
    testing::ScopedSetting homeSetting("HOME", root.toUtf8());
    testing::ScopedSetting config("XDG_CONFIG_HOME", (root + u"/config"_s).toUtf8());
    // The folder names differ from the usual English ones, so a result such as Bilder has to come
    // from the user-dirs file written below.
    for (const QString& folder : {u"config"_s, u"Bilder"_s, u"Dokumente"_s, u"Elsewhere"_s})
        ASSERT_TRUE(QDir(root).mkpath(folder));
    QFile dirs(root + u"/config/user-dirs.dirs"_s);
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    // Closing flushes the buffered text to disk before the first lookup reads it.
    dirs.close();

    DialogFolders::remember(Kind::pictures, root + u"/gone/x.png"_s); // a folder that is not there counts for nothing
    EXPECT_EQ(DialogFolders::start(Kind::pictures), root + u"/Bilder"_s);
    EXPECT_EQ(DialogFolders::start(Kind::documents), root + u"/Dokumente"_s);
    EXPECT_EQ(DialogFolders::startFor(Kind::documents, u"export.json"_s), root + u"/Dokumente/export.json"_s);

    DialogFolders::remember(Kind::pictures, root + u"/Elsewhere/photo.png"_s);
    EXPECT_EQ(DialogFolders::start(Kind::pictures), root + u"/Elsewhere"_s);
    EXPECT_EQ(DialogFolders::start(Kind::documents), root + u"/Dokumente"_s) << "each kind keeps its own";

    // The remembered path now leads nowhere, so start() falls back to the desktop's folder, and
    // once that is gone too, to home.
    ASSERT_TRUE(QDir(root + u"/Elsewhere"_s).removeRecursively());
    EXPECT_EQ(DialogFolders::start(Kind::pictures), root + u"/Bilder"_s);
    ASSERT_TRUE(QDir(root + u"/Bilder"_s).removeRecursively());
    EXPECT_EQ(DialogFolders::start(Kind::pictures), root) << "nothing else: the home folder";
}

} // namespace
} // namespace wyvra::platform
