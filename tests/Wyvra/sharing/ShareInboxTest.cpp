/*
 * Checks the share inbox, a folder with one subfolder per shared item, named by time and id and
 * holding a manifest.json. The tests build such subfolders by hand and follow them through parsing
 * the name, decoding the manifest, listing what is pending, sweeping out what is stale and pruning
 * what belongs to one item. Others cover how shared text, links and files become the title and
 * content of a note. The inbox path and the current time are passed in as arguments, so a
 * temporary folder and a fixed clock make ages exact to the second.
 */
#include "Wyvra/sharing/ShareInboxItem.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

const QString idA = u"11111111-2222-3333-4444-555555555555"_s;
const QString idB = u"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"_s;

// The defaults give a manifest that decodes, so a test changes only the part it is about.
// createdAt is in seconds and written with one decimal, which is enough for the half second
// checked below.
QByteArray manifest(const QString& id, const char* action = "note", double createdAt = 1'700'000'000,
                    const QByteArray& extra = {})
{
    return "{\"id\":\"" + id.toUtf8() + "\",\"createdAt\":" + QByteArray::number(createdAt, 'f', 1) + ",\"action\":\""
           + action + "\",\"userId\":\"u1\",\"files\":[]" + extra + "}";
}

class ShareInboxTest : public ::testing::Test {
protected:
    // Names the folder from the time and id but writes the manifest as given, so the two may
    // disagree. Without a value there is no manifest.json at all, as in an item still being
    // written.
    QString item(qint64 time, const QString& id, const std::optional<QByteArray>& manifestBytes)
    {
        const QString name = QString::number(time) + u'-' + id;
        QDir(inbox()).mkpath(name);
        const QString path = QDir(inbox()).filePath(name);
        if (manifestBytes) {
            QFile file(QDir(path).filePath(u"manifest.json"_s));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*manifestBytes);
        }
        return path;
    }
    QString inbox() const { return folder.path(); }
    // Sorted by name, which is also oldest first as long as the times have the same number of
    // digits.
    QStringList names() const { return QDir(inbox()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name); }

    QTemporaryDir folder;
    // Equals the default createdAt of manifest(), so in the sweep tests only the time in the
    // folder name makes an item old.
    const qint64 now = 1'700'000'000;
    QDateTime nowTime() const { return QDateTime::fromSecsSinceEpoch(now, Qt::UTC); }
};

TEST_F(ShareInboxTest, EntryNames)
{
    // A name is a number, a hyphen and a UUID with nothing after it. A plus sign is accepted; the
    // number of twenty digits doesn't fit into 64 bits and is refused, not wrapped.
    struct Case {
        QString name;
        bool parses;
    } cases[] = {
        {u"1700000000-"_s + idA, true},
        {u"+5-"_s + idA.toLower(), true},
        {u"-"_s + idA, false},
        {u"x-"_s + idA, false},
        {u"99999999999999999999-"_s + idA, false},
        {u"1700000000_"_s + idA, false},
        {u"1700000000-"_s + idA + u"x"_s, false},
        {u"1700000000"_s, false},
        {u"manifest.json"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(ShareInbox::parseEntryName(c.name).has_value(), c.parses);
    }
}

TEST_F(ShareInboxTest, Manifests)
{
    // userId may be null, but files has to be an array, even an empty one, and createdAt a number.
    // One bad file entry makes the whole manifest unreadable: the first one tried lacks only
    // byteCount, the second is complete but of the kind "video".
    struct Case {
        const char* what;
        QByteArray bytes;
        bool readable;
    } cases[] = {
        {"minimal", manifest(idA), true},
        {"ask", manifest(idA, "ask"), true},
        {"null user", R"({"id":")" + idA.toUtf8() + R"(","createdAt":1,"action":"note","userId":null,"files":[]})", true},
        {"other action", manifest(idA, "share"), false},
        {"no files", R"({"id":")" + idA.toUtf8() + R"(","createdAt":1,"action":"note"})", false},
        {"files null", R"({"id":")" + idA.toUtf8() + R"(","createdAt":1,"action":"note","files":null})", false},
        {"createdAt text", R"({"id":")" + idA.toUtf8() + R"(","createdAt":"1","action":"note","files":[]})", false},
        {"id not a UUID", manifest(u"not-a-uuid"_s), false},
        {"file without byteCount", manifest(idA).replace(R"("files":[])", R"("files":[{"fileName":"a","displayName":"a","kind":"image","mimeType":"image/png"}])"), false},
        {"file of another kind", manifest(idA).replace(R"("files":[])", R"("files":[{"fileName":"a","displayName":"a","kind":"video","mimeType":"v","byteCount":1}])"), false},
        {"not JSON", "{", false},
        {"array", "[]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ShareInbox::decodeManifest(c.bytes).has_value(), c.readable);
    }
    const auto item = ShareInbox::decodeManifest(manifest(idA, "ask", 1'700'000'000.5));
    ASSERT_TRUE(item);
    // The half second has to survive as 500 milliseconds.
    EXPECT_EQ(item->createdAt.toMSecsSinceEpoch(), 1'700'000'000'500);
    EXPECT_EQ(item->userId.value_or(QString()), u"u1"_s);
}

TEST_F(ShareInboxTest, ListingSkipsMismatchedLinkedAndUnreadableItems)
{
    // The folders share one time, so the order has to come from createdAt: the item with 5 is
    // listed before this one with 20, although its name sorts later.
    item(now, idA, manifest(idA, "note", 20));
    item(now, idB, manifest(idA, "note", 10)); // the id inside differs from the name
    const QString third = u"CCCCCCCC-BBBB-CCCC-DDDD-EEEEEEEEEEEE"_s;
    item(now, third, manifest(third, "ask", 5));
    const QString fourth = u"DDDDDDDD-BBBB-CCCC-DDDD-EEEEEEEEEEEE"_s;
    const QString linked = item(now, fourth, std::nullopt);
    // The linked manifest carries the right id for its folder, so it would be listed if links were
    // followed. The folder with the real file is skipped as well, because its name holds another
    // id.
    ASSERT_TRUE(QFile::link(QDir(item(now, u"EEEEEEEE-BBBB-CCCC-DDDD-EEEEEEEEEEEE"_s, manifest(fourth))).filePath(u"manifest.json"_s),
                            QDir(linked).filePath(u"manifest.json"_s)));
    const QString fifo = u"FFFFFFFF-BBBB-CCCC-DDDD-EEEEEEEEEEEE"_s;
    // Opening a pipe without a writer in the ordinary way would block the listing.
    ASSERT_EQ(mkfifo(QFile::encodeName(QDir(item(now, fifo, std::nullopt)).filePath(u"manifest.json"_s)).constData(), 0600), 0);

    const auto items = ShareInbox::pendingItems(inbox());
    // Fatal, since entries 0 and 1 are read next.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].first.id, QUuid::fromString(third)) << "oldest first";
    EXPECT_EQ(items[1].first.id, QUuid::fromString(idA));
    // No inbox at all and a folder that doesn't exist both count as an empty inbox.
    EXPECT_TRUE(ShareInbox::pendingItems(std::nullopt).isEmpty());
    EXPECT_TRUE(ShareInbox::pendingItems(inbox() + u"/missing"_s).isEmpty());
}

TEST_F(ShareInboxTest, SweepRemovesWhatCanNeverBeImported)
{
    // Neither this file nor the folder made below has a valid entry name, so both have to go.
    QFile stray(QDir(inbox()).filePath(u"stray.txt"_s));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    QDir(inbox()).mkdir(u"not-an-item"_s);
    const QString fresh = u"10000000-0000-0000-0000-000000000001"_s;
    const QString unfinished = u"10000000-0000-0000-0000-000000000002"_s;
    const QString oldNote = u"10000000-0000-0000-0000-000000000003"_s;
    const QString oldAsk = u"10000000-0000-0000-0000-000000000004"_s;
    const QString oldBroken = u"10000000-0000-0000-0000-000000000005"_s;
    // An item without a manifest gets an hour to be finished: at 3,600 seconds it stays, at 3,601
    // it goes.
    item(now - 3'600, fresh, std::nullopt);
    item(now - 3'601, unfinished, std::nullopt);
    // A readable note stays even past seven days, which are 604,800 seconds. An ask goes at
    // 604,801, while a broken manifest at exactly 604,800 is still kept.
    item(now - 700'000, oldNote, manifest(oldNote));
    item(now - 604'801, oldAsk, manifest(oldAsk, "ask"));
    item(now - 604'800, oldBroken, QByteArray("{"));

    ShareInbox::sweep(nowTime(), inbox());
    EXPECT_EQ(names(), (QStringList{QString::number(now - 700'000) + u'-' + oldNote, QString::number(now - 604'800) + u'-' + oldBroken,
                                    QString::number(now - 3'600) + u'-' + fresh}));
}

TEST_F(ShareInboxTest, SweepKeepsTheTenNewestCandidates)
{
    // Twelve asks, from now - 100 to now - 89. The counter is padded with zeros to twelve digits
    // to make the last group of a valid UUID.
    for (int i = 0; i < 12; ++i) {
        const QString id = u"20000000-0000-0000-0000-%1"_s.arg(i, 12, 10, QLatin1Char('0'));
        item(now - 100 + i, id, manifest(id, "ask"));
    }
    const QString note = u"30000000-0000-0000-0000-000000000000"_s;
    // Older than all the asks and still kept, because notes don't count towards the ten. Thirteen
    // items therefore leave 10 + 1 = 11, and the two missing ones are the oldest asks, 0 and 1.
    item(now - 1'000, note, manifest(note));
    ShareInbox::sweep(nowTime(), inbox());
    const QStringList left = names();
    EXPECT_EQ(left.size(), 11);
    EXPECT_FALSE(left.contains(QString::number(now - 100) + u"-20000000-0000-0000-0000-000000000000"_s));
    EXPECT_FALSE(left.contains(QString::number(now - 99) + u"-20000000-0000-0000-0000-000000000001"_s));
}

TEST_F(ShareInboxTest, PruneRemovesEveryFolderOfTheItem)
{
    item(1, idA, std::nullopt);
    item(2, idA.toLower(), std::nullopt);
    item(3, idB, std::nullopt);
    // These folders have no manifest, so the id is matched by folder name alone, whatever the time
    // in front of it.
    ShareInbox::pruneFiles(QUuid::fromString(idA), inbox());
    EXPECT_EQ(names(), QStringList{u"3-"_s + idB});
}

TEST_F(ShareInboxTest, NoteTitlesAndContent)
{
    using A = ShareInbox::NoteAttachment;
    // Sixty characters is the longest title kept whole; with sixty-one it is cut to 57 and an
    // ellipsis.
    const QString sixty(60, u'a');
    // The title is the first line of the text where there is one, otherwise the link's host or the
    // file's name, and "Shared note" when nothing was shared. A link already inside the text isn't
    // added again. Parts of the content are separated by a blank line: a file with text puts it,
    // trimmed, under its name, and one without is only named.
    struct Case {
        const char* what;
        std::optional<QString> text;
        std::optional<QString> link;
        QList<A> files;
        QString title;
        QString content;
    } cases[] = {
        {"two lines", u"  First line\nSecond  \n"_s, {}, {}, u"First line"_s, u"First line\nSecond"_s},
        {"link inside the text", u"See https://x.org/a"_s, u"https://x.org/a"_s, {}, u"See https://x.org/a"_s, u"See https://x.org/a"_s},
        {"link alone", {}, u"https://x.org/a"_s, {}, u"x.org"_s, u"https://x.org/a"_s},
        {"image alone", {}, {}, {A{u"cat.png"_s, true, {}}}, u"cat.png"_s, u"Shared photo: cat.png"_s},
        {"file with text", u"Hi"_s, {}, {A{u"a.txt"_s, false, u" text "_s}, A{u"b.pdf"_s, false, {}}}, u"Hi"_s,
         u"Hi\n\nFrom a.txt:\ntext\n\nShared file: b.pdf"_s},
        {"nothing", {}, {}, {}, u"Shared note"_s, QString()},
        {"sixty", sixty, {}, {}, sixty, sixty},
        {"sixty-one", sixty + u'b', {}, {}, QString(57, u'a') + u"\u2026"_s, sixty + u'b'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [title, content] = ShareInbox::noteText(c.text, c.link, c.files);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(content, c.content);
    }
}

TEST_F(ShareInboxTest, TextExtractionIsBounded)
{
    const QString big = QDir(inbox()).filePath(u"big.txt"_s);
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1'000'000, 'x'));
    // Closed first, so the buffered bytes are on disk before the file is read by its path.
    file.close();
    const auto text = ShareInbox::extractText(big, u"text/plain"_s);
    ASSERT_TRUE(text);
    // Of the million characters 20,000 are kept, and the ellipsis adds one.
    EXPECT_EQ(text->size(), 20'001);
    EXPECT_TRUE(text->endsWith(u"\u2026"_s));

    const QString fifo = QDir(inbox()).filePath(u"pipe.txt"_s);
    // The pipe has no writer, so the extraction has to turn it down without waiting for data.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(ShareInbox::extractText(fifo, u"text/plain"_s));
    const QString link = QDir(inbox()).filePath(u"link.txt"_s);
    // Points to the text file that was just read, so the refusal can only be due to the link.
    ASSERT_TRUE(QFile::link(big, link));
    EXPECT_FALSE(ShareInbox::extractText(link, u"text/plain"_s));
    EXPECT_FALSE(ShareInbox::extractText(QDir(inbox()).filePath(u"photo.png"_s), u"image/png"_s));
}

} // namespace
} // namespace wyvra
