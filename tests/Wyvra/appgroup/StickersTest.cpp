/*
 * Exercises one user's sticker storage: a JSON list file in the app-group container and a folder
 * of image files beside it. Tests either go through the data service and inspect the bytes on
 * disk, or plant files by hand and check what the service makes of them. The current user id
 * selects both the file and the folder, so it must be set before a path is used. Covered are the
 * JSON form, broken records, files that hold no list, image names pointing elsewhere, a full disk
 * and an absent container.
 */
#include "Wyvra/appgroup/Stickers.h"

#include "Wyvra/appgroup/ContainerFile.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/json/Json.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/ManualClock.h"
#include "tests/Wyvra/appgroup/SharedFilesResourceLimits.h"
#include "tests/support/MalformedJson.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Data = WyvraDataService;
using Data::StickerEntry;

// Written in lower case on purpose: the service stores ids in upper case, so the comparison of raw
// bytes shows the conversion.
const QUuid catId(u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);
const QUuid dogId(u"7c9e6679-7425-40de-944b-e07fc1f90ae7"_s);

using testing::since2001;

// Builds an entry whose fields are all fixed, so that whole entries can be compared after a round
// trip. The time is given in milliseconds: 10'500 shows up in the file as 10.5 seconds.
StickerEntry sticker(const QUuid& id, const QString& title, std::optional<QString> imagePath = std::nullopt)
{
    StickerEntry entry;
    entry.id = id;
    entry.title = title;
    entry.emoji = Data::defaultStickerEmoji.toString();
    entry.imagePath = std::move(imagePath);
    entry.createdAt = since2001(10'500);
    return entry;
}

class StickersTest : public testing::AppGroupFixture {
protected:
    // User 42 is set before each test body runs, which is why the helpers below can spell out
    // names ending in u42.
    StickersTest() { Data::setCurrentUserId(u"42"_s); }

    std::optional<QByteArray> stickersFile() const { return ContainerFile::read(u"wyvra_stickers_u42.json"_s); }
    void writeStickersFile(const QByteArray& bytes) const { createFile(u"wyvra_stickers_u42.json"_s, bytes); }
    QString imagesFolder() const { return containerPath() + u"/wyvra_sticker_images_u42"_s; }
    // An image written by hand into the current user's folder.
    QString putImage(const QString& name, const QByteArray& bytes = "image") const
    {
        // Goes around saveStickerPNG, because that picks its own file name and these tests need a
        // known one.
        createFile(u"wyvra_sticker_images_u42/"_s + name, bytes);
        return imagesFolder() + u'/' + name;
    }
};

TEST_F(StickersTest, SavedListIsCompactJsonWithUpperCaseIdsAndDatesSince2001)
{
    // One entry with an image and one without: the key imagePath is left out for the second
    // instead of being written as null.
    Data::saveStickers({sticker(catId, u"Cat"_s, u"A.png"_s), sticker(dogId, u"Dog"_s)});
    EXPECT_EQ(stickersFile(),
              QByteArray(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":"Cat","content":"","emoji":"⭐",)"
                         R"("imagePath":"A.png","createdAt":10.5},)"
                         R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","title":"Dog","content":"","emoji":"⭐",)"
                         R"("createdAt":10.5}])"));
    EXPECT_EQ(Data::loadStickers(), (QList<StickerEntry>{sticker(catId, u"Cat"_s, u"A.png"_s), sticker(dogId, u"Dog"_s)}));
}

TEST_F(StickersTest, ReadingTakesEveryRecordThatDecodes)
{
    // The closing brace is missing so that a case can append more keys before it closes the record
    // itself.
    const QByteArray cat = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"Cat","content":"","emoji":"⭐","createdAt":10.5)";
    struct Case {
        const char* name;
        std::optional<QByteArray> file;
        QList<StickerEntry> expected;
    };
    // Two kinds of damage are told apart: a file that is no list yields nothing, while a bad
    // record inside a list leaves its neighbours readable.
    const Case cases[] = {
        {"missing file", std::nullopt, {}},
        {"empty file", "", {}},
        {"not JSON", "{{{", {}},
        {"not a list", cat + "}", {}},
        {"empty list", "[]", {}},
        {"lower-case id, no image", "[" + cat + "}]", {sticker(catId, u"Cat"_s)}},
        {"null image", "[" + cat + R"(,"imagePath":null}])", {sticker(catId, u"Cat"_s)}},
        {"unknown keys ignored", "[" + cat + R"(,"tint":"red","imagePath":"A.png"}])", {sticker(catId, u"Cat"_s, u"A.png"_s)}},
        {"a record without emoji costs only itself",
         R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","title":"Dog","content":"","createdAt":1},)" + cat + "}]",
         {sticker(catId, u"Cat"_s)}},
        {"a record with a text date costs only itself", "[" + cat + R"(},{"id":"x","createdAt":"today"}])", {sticker(catId, u"Cat"_s)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one container, so the file of the previous case has to go first;
        // otherwise a case without a file would read the leftovers.
        QFile::remove(containerPath() + u"/wyvra_stickers_u42.json"_s);
        if (c.file)
            writeStickersFile(*c.file);
        EXPECT_EQ(Data::loadStickers(), c.expected);
    }
}

TEST_F(StickersTest, AddingPutsTheNewStickerFirstAndDropsOnlyUnreadableRecords)
{
    // The second record has a title but none of the other fields, so it does not decode. Adding
    // rewrites the file from the decoded records, and the broken one disappears with that.
    writeStickersFile(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":"Cat","content":"","emoji":"⭐","createdAt":10.5},)"
                      R"({"title":"broken"}])");
    Data::addSticker(sticker(dogId, u"Dog"_s));
    EXPECT_EQ(Data::loadStickers(), (QList<StickerEntry>{sticker(dogId, u"Dog"_s), sticker(catId, u"Cat"_s)}));
    EXPECT_FALSE(stickersFile()->contains("broken"));
}

TEST_F(StickersTest, AFileThatIsNotAListIsNeverReplaced)
{
    // This one is valid JSON, but an object where a list is expected. The malformed samples added
    // next do not even parse.
    QList<QByteArray> unreadable{R"({"stickers":[{"title":"kept by a newer keyboard"}]})"};
    unreadable += testing::malformedJson();
    for (const QByteArray& damaged : unreadable) {
        SCOPED_TRACE(damaged.toStdString());
        writeStickersFile(damaged);
        // Reading gives an empty list here, just as for a missing file, so a writer cannot rely on
        // the loaded list alone to decide whether it may replace the file.
        EXPECT_TRUE(Data::loadStickers().isEmpty());
        Data::addSticker(sticker(dogId, u"Dog"_s));
        Data::deleteSticker(catId);
        // Saving takes a complete list and needs no old records, yet it too has to leave the
        // damaged file as it is.
        Data::saveStickers({sticker(dogId, u"Dog"_s)});
        EXPECT_EQ(stickersFile(), damaged);
    }
}

TEST_F(StickersTest, DeletingRemovesEveryMatchAndTheFirstOnesImage)
{
    const QString catImage = putImage(u"CAT.png"_s);
    const QString otherImage = putImage(u"OTHER.png"_s);
    // Two records share catId but name different images, which shows whose image goes along with
    // the records.
    Data::saveStickers({sticker(catId, u"Cat"_s, u"CAT.png"_s), sticker(dogId, u"Dog"_s), sticker(catId, u"Cat again"_s, u"OTHER.png"_s)});

    Data::deleteSticker(catId);
    EXPECT_EQ(Data::loadStickers(), QList<StickerEntry>{sticker(dogId, u"Dog"_s)});
    EXPECT_FALSE(QFile::exists(catImage));
    // The second match is removed from the list, but its image stays: only the image of the first
    // match is deleted.
    EXPECT_TRUE(QFile::exists(otherImage));

    Data::deleteSticker(dogId); // no image: no image file touched
    EXPECT_EQ(Data::loadStickers(), QList<StickerEntry>{});
    EXPECT_EQ(QDir(imagesFolder()).entryList(QDir::Files), QStringList{u"OTHER.png"_s});
}

TEST_F(StickersTest, DeletingAnUnknownIdWritesTheListBack)
{
    // No file exists yet. The list reads as empty, nothing matches, and the empty result is still
    // written.
    Data::deleteSticker(catId);
    EXPECT_EQ(stickersFile(), QByteArray("[]")) << "a missing file becomes an empty list";

    Data::saveStickers({sticker(dogId, u"Dog"_s)});
    const auto before = stickersFile();
    Data::deleteSticker(catId);
    EXPECT_EQ(stickersFile(), before);
}

TEST_F(StickersTest, ImageNamesFromTheFileReachOnlyFilesInTheFolder)
{
    // These two files lie in the container but outside the images folder. Their contents are
    // compared at the end, so a deletion or an overwrite through an image name would show.
    createFile(u"wyvra_history_u42.json"_s, "history");
    createFile(u"secret.png"_s, "secret");
    putImage(u"own.png"_s);
    QDir().mkpath(imagesFolder() + u"/sub"_s);
    createFile(u"wyvra_sticker_images_u42/sub/deep.png"_s, "deep");
    // The first link sits in the folder but leads to a file outside it; the second leads to a
    // target that does not exist.
    ASSERT_TRUE(QFile::link(containerPath() + u"/secret.png"_s, imagesFolder() + u"/link.png"_s));
    ASSERT_TRUE(QFile::link(containerPath() + u"/gone.png"_s, imagesFolder() + u"/dangling.png"_s));

    // The names try a parent path, an absolute path, a subfolder, the folder itself and its
    // parent, an empty name, a backslash path, both links and a plain name without a file.
    const QString names[] = {
        u"../wyvra_history_u42.json"_s,
        containerPath() + u"/secret.png"_s,
        u"sub/deep.png"_s,
        u".."_s,
        u"."_s,
        u""_s,
        u"..\\secret.png"_s,
        u"link.png"_s,
        u"dangling.png"_s,
        u"missing.png"_s,
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(Data::loadStickerImage(name), std::nullopt);
        Data::deleteStickerImage(name);

        // The same name now arrives through a stored record, as deleteSticker also removes the
        // image that its record names.
        Data::saveStickers({sticker(catId, u"Cat"_s, name)});
        Data::deleteSticker(catId);
        EXPECT_EQ(Data::loadStickers(), QList<StickerEntry>{}) << "the sticker itself goes";
    }
    EXPECT_EQ(ContainerFile::read(u"wyvra_history_u42.json"_s), QByteArray("history"));
    EXPECT_EQ(ContainerFile::read(u"secret.png"_s), QByteArray("secret"));
    EXPECT_TRUE(QFile::exists(imagesFolder() + u"/sub/deep.png"_s));
    // Asks about the link itself, since QFile::exists would follow it and report on the target.
    EXPECT_TRUE(QFileInfo(imagesFolder() + u"/link.png"_s).isSymLink());
    // Guards against a check so strict that it refuses every name and would pass all cases above.
    EXPECT_EQ(Data::loadStickerImage(u"own.png"_s), QByteArray("image")) << "a plain name in the folder still works";
}

TEST_F(StickersTest, SavedImagesGetAFreshUpperCaseUuidName)
{
    const QRegularExpression uuidName(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.(png|jpg)$"_s);
    const auto png = Data::saveStickerPNG("png bytes");
    const auto jpeg = Data::saveStickerJPEG("jpeg bytes");
    ASSERT_TRUE(png && jpeg);
    // A UUID has 32 hex digits and 4 hyphens, 36 characters in all; the extension with its dot
    // adds 4.
    EXPECT_EQ(png->size(), 40);
    EXPECT_TRUE(png->endsWith(u".png"_s));
    EXPECT_TRUE(jpeg->endsWith(u".jpg"_s));
    EXPECT_TRUE(uuidName.match(*png).hasMatch()) << png->toStdString();
    EXPECT_TRUE(uuidName.match(*jpeg).hasMatch()) << jpeg->toStdString();
    // Only the 36 UUID characters are compared, because the extensions differ anyway and would
    // hide a reused UUID.
    EXPECT_NE(png->left(36), jpeg->left(36));

    EXPECT_EQ(Data::loadStickerImage(*png), QByteArray("png bytes"));
    EXPECT_EQ(Data::loadStickerImage(*jpeg), QByteArray("jpeg bytes"));
    Data::deleteStickerImage(*png);
    EXPECT_FALSE(QFile::exists(imagesFolder() + u'/' + *png));
    Data::deleteStickerImage(*png); // already gone: nothing happens
}

TEST_F(StickersTest, AnImageThatCannotBeWrittenWholeIsNotKept)
{
    // The folder is made while there is still room, so the failure below comes from writing the
    // image and not from creating its folder.
    ASSERT_TRUE(Data::stickerImagesDirectory());
    std::optional<QString> name;
    {
        // The inner block ends the full-disk state before the folder is inspected.
        const testing::ScopedFullDisk full;
        name = Data::saveStickerPNG("png bytes");
    }
    EXPECT_EQ(name, std::nullopt);
    // Hidden files are listed too, so a partly written temporary file with a leading dot would
    // also be noticed.
    EXPECT_EQ(QDir(imagesFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

TEST_F(StickersTest, TheImagesFolderIsCreatedOnRequest)
{
    // Setting the user and asking for the container do not create the folder; the request in the
    // next step does.
    EXPECT_FALSE(QFileInfo::exists(imagesFolder()));
    EXPECT_EQ(Data::stickerImagesDirectory(), imagesFolder());
    EXPECT_TRUE(QFileInfo(imagesFolder()).isDir());
}

TEST_F(StickersTest, ANewStickerHasAFreshIdAndTheCurrentTime)
{
    // Fixes the current time, so the creation date can be compared exactly. The 250 milliseconds
    // become the fraction .25 in the JSON checked at the end.
    const testing::ScopedManualClock clock(since2001(757'382'400'250));
    const StickerEntry first(u"Cat"_s, u""_s, Data::defaultStickerEmoji.toString(), u"A.png"_s);
    const StickerEntry second(u"Cat"_s, u""_s, Data::defaultStickerEmoji.toString(), std::nullopt);
    EXPECT_FALSE(first.id.isNull());
    // Both entries have the same title and the same frozen time, so the ids have to differ by
    // themselves.
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.createdAt, since2001(757'382'400'250));
    EXPECT_EQ(first.emoji, u"\u2B50"_s);
    EXPECT_TRUE(json::encode(first).endsWith(R"("createdAt":757382400.25})")) << json::encode(first).toStdString();
}

TEST_F(StickersTest, EachUserHasTheirOwnStickers)
{
    Data::addSticker(sticker(catId, u"Cat"_s));
    const auto catImage = Data::saveStickerPNG("cat");

    Data::setCurrentUserId(u"7"_s);
    EXPECT_EQ(Data::loadStickers(), QList<StickerEntry>{});
    // The name is valid and its file exists, but it is looked up in the folder of user 7.
    EXPECT_EQ(Data::loadStickerImage(*catImage), std::nullopt);
    Data::addSticker(sticker(dogId, u"Dog"_s));
    EXPECT_EQ(Data::stickersFileURL(), containerPath() + u"/wyvra_stickers_u7.json"_s);
    EXPECT_EQ(Data::stickerImagesDirectory(), containerPath() + u"/wyvra_sticker_images_u7"_s);

    Data::setCurrentUserId(u"42"_s);
    EXPECT_EQ(Data::loadStickers(), QList<StickerEntry>{sticker(catId, u"Cat"_s)});
    EXPECT_EQ(Data::loadStickerImage(*catImage), QByteArray("cat"));
}

TEST_F(StickersTest, WithoutAContainerNothingIsStored)
{
    // The parent of the container is replaced by a plain file, so the service cannot create the
    // directories again on demand.
    const QString groups = QFileInfo(containerPath()).path();
    ASSERT_TRUE(QDir(groups).removeRecursively());
    QFile blocker(groups);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    // Without this precondition the checks below could pass for another reason.
    ASSERT_EQ(Data::containerPath(), std::nullopt);

    EXPECT_EQ(Data::stickersFileURL(), std::nullopt);
    EXPECT_EQ(Data::stickerImagesDirectory(), std::nullopt);
    EXPECT_EQ(Data::saveStickerPNG("x"), std::nullopt);
    EXPECT_EQ(Data::saveStickerJPEG("x"), std::nullopt);
    EXPECT_EQ(Data::loadStickerImage(u"A.png"_s), std::nullopt);
    // Adding and deleting return nothing, so all that can be seen is that they come back and the
    // list stays empty.
    Data::addSticker(sticker(catId, u"Cat"_s));
    Data::deleteSticker(catId);
    EXPECT_EQ(Data::loadStickers(), QList<StickerEntry>{});
}

} // namespace
} // namespace wyvra
