// The release maker, run as docs/tools.md shows it: folders given relative to the working folder.
#include "WyvraTestPaths.h"
#include "Wyvra_Updater/ArchiveExtract.h"
#include "Wyvra_Updater/ReleaseFolder.h"
#include "tests/support/TestUpdateKey.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

using namespace wyvra::updater;

// Lays out a two-file program tree, runs the release maker on it as a separate process, and checks
// the outcome from both ends: the source folder as it stands, and the tree unpacked from the
// package. Both checks use the same test public key, which pairs with the maker's test-key switch.
// The maker has to finish first, as the folder's signed list, the package and the manifest are all
// its work.
TEST(MakeReleaseTest, RelativeFoldersMakeAReleaseWhoseFolderAndPackageVerify)
{
    QTemporaryDir work;
    ASSERT_TRUE(QDir(work.path()).mkpath(u"program/lib"_s));
    for (const auto& [path, bytes] : {std::pair{u"program/wyvra"_s, QByteArray("#!/bin/sh\n")},
                                     std::pair{u"program/lib/words.txt"_s, QByteArray("words")}}) {
        QFile file(work.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QProcess maker;
    // The relative "program" and "out/" in the arguments resolve against this folder, not the
    // test's own.
    maker.setWorkingDirectory(work.path());
    maker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    maker.start(QStringLiteral(WYVRA_MAKE_RELEASE),
                {u"program"_s, u"2.0"_s, u"200"_s, u"out/"_s, u"https://wyvra.app/download/linux/Wyvra-2.0.tar.xz"_s,
                 u"--test-key"_s});
    ASSERT_TRUE(maker.waitForFinished(60000));
    ASSERT_EQ(maker.exitCode(), 0);

    const auto release = ReleaseFolder::verify(work.filePath(u"program"_s), TestUpdateKey::publicKey());
    ASSERT_TRUE(release) << "the signed list names the files as the folder holds them";
    EXPECT_EQ(release->version, u"2.0"_s);

    const QString unpacked = work.filePath(u"unpacked"_s);
    ASSERT_TRUE(QDir().mkpath(unpacked));
    // extract() returns a failure when there is one, so an empty result means it was unpacked.
    ASSERT_FALSE(ArchiveExtract::extract(work.filePath(u"out/Wyvra-2.0.tar.xz"_s), unpacked));
    EXPECT_TRUE(ReleaseFolder::verify(unpacked, TestUpdateKey::publicKey())) << "the package holds the folder's tree";

    QFile manifest(work.filePath(u"out/latest"_s));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(manifest.readAll()).object().value(u"version"_s).toString(), u"2.0"_s);
}

} // namespace
} // namespace wyvra::testing
