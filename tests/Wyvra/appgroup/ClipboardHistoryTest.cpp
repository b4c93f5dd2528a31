/*
 * Pins the clipboard history, a JSON list per user in the suite with pinned entries first and at
 * most 50 unpinned ones. Each save raises a version counter of the same user by one. Adding or
 * pinning saves only if the list changes, while a delete always saves. mergedClipboardHistory()
 * and clipboardHistoryWithPin() work out the new list from one passed in, so they can be checked
 * without the store. A manual clock gives the entries known, distinct times.
 */
#include "Wyvra/appgroup/ClipboardHistory.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/json/Json.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MalformedJson.h"

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using WyvraDataService::ClipboardEntry;

// Lists the texts in stored order with a star before the pinned ones, so one comparison covers
// order, content and pins.
QStringList textsOf(const QList<ClipboardEntry>& list)
{
    QStringList texts;
    for (const ClipboardEntry& e : list)
        texts.append(e.isPinned ? u"*"_s + e.text : e.text);
    return texts;
}

class ClipboardHistoryTest : public testing::AppGroupFixture {
protected:
    // The storage keys end in the user's id, here _u42, so a user is set before any test body
    // runs.
    ClipboardHistoryTest() { WyvraDataService::setCurrentUserId(u"42"_s); }

    static QList<ClipboardEntry> history() { return WyvraDataService::loadClipboardHistory(); }
    static qint64 version() { return WyvraDataService::clipboardHistoryVersion(); }

    // Copies each text in turn, a second apart.
    void copy(const QStringList& texts)
    {
        for (const QString& text : texts) {
            // Advanced before the add, so that no two entries share a createdAt and a later copy
            // is later by the clock as well.
            clock->advance(1);
            WyvraDataService::addClipboardText(text);
        }
    }

    QUuid idOf(const QString& text) const
    {
        // Gives the first entry with this very text, or a null id when there is none. QString
        // compares code units here, so another normalisation form of the text is not found.
        for (const ClipboardEntry& e : history()) {
            if (e.text == text)
                return e.id;
        }
        return {};
    }

    testing::ScopedManualClock clock;
};

TEST_F(ClipboardHistoryTest, JsonForm)
{
    const ClipboardEntry entry{QUuid(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s), u" Hi \n"_s,
                               QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC), false};
    // createdAt is in seconds since the start of 2001 in UTC. The start of 2025 is 8766 days
    // later, and 8766 times 86400 is 757382400. The id is written in upper case, unlike QUuid's
    // own text form.
    const QByteArray bytes = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","text":" Hi \n","createdAt":757382400,"isPinned":false})";
    EXPECT_EQ(json::encode(entry), bytes);
    EXPECT_EQ(json::decode<ClipboardEntry>(bytes).toOptional(), entry);

    // Half a second more gives .5, while a whole number of seconds is written without a decimal
    // point.
    const ClipboardEntry later{entry.id, u"x"_s, entry.createdAt.addMSecs(500), true};
    EXPECT_EQ(json::encode(later), R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","text":"x","createdAt":757382400.5,"isPinned":true})");

    // Entries of older versions have no isPinned.
    const auto older = json::decode<ClipboardEntry>(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","text":"x","createdAt":1})");
    ASSERT_TRUE(older);
    EXPECT_FALSE(older->isPinned);
}

TEST_F(ClipboardHistoryTest, StoredPerUserWithAVersionPerUser)
{
    EXPECT_TRUE(history().isEmpty());
    EXPECT_EQ(version(), 0);

    copy({u"a"_s});
    EXPECT_TRUE(suite().data(u"wyvra_clipboard_history_u42"_s).has_value());
    EXPECT_EQ(suite().integer(u"wyvra_clipboard_history_version_u42"_s), 1);
    EXPECT_EQ(textsOf(history()), QStringList{u"a"_s});

    // Another user starts with an empty history and version 0. The entries of user 42 stay stored
    // under their own keys and are back once that user is.
    WyvraDataService::setCurrentUserId(u"7"_s);
    EXPECT_TRUE(history().isEmpty());
    EXPECT_EQ(version(), 0);
    copy({u"b"_s, u"c"_s});
    EXPECT_EQ(version(), 2);

    WyvraDataService::setCurrentUserId(u"42"_s);
    EXPECT_EQ(textsOf(history()), QStringList{u"a"_s});
    EXPECT_EQ(version(), 1);
}

TEST_F(ClipboardHistoryTest, UndecodableHistoryReadsAsEmptyAndOneBadEntryCostsOnlyItself)
{
    const QString key = u"wyvra_clipboard_history_u42"_s;
    // Besides broken JSON these are an object where a list is due, a list stored as text instead
    // of data, and a number.
    QVariantList unreadable{QByteArray("nope"), QByteArray("{}"), u"[]"_s, qint64(3)};
    for (const QByteArray& bytes : testing::malformedJson())
        unreadable.append(bytes);
    for (const QVariant& stored : unreadable) {
        SCOPED_TRACE(stored.toString().toStdString());
        suite().set(key, stored);
        EXPECT_TRUE(history().isEmpty());
    }

    suite().setData(key, R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","text":"good","createdAt":1},)"
                         R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","text":7,"createdAt":1},)"
                         R"({"id":"7F9619FF-8B86-D011-B42D-00C04FC964FF","text":"also good","createdAt":2,"isPinned":true}])");
    // The middle entry is dropped because its text is a number. Reading does not sort: the pinned
    // entry stays last, as it was stored.
    EXPECT_EQ(textsOf(history()), (QStringList{u"good"_s, u"*also good"_s}));

    // The next save replaces what could not be read.
    suite().setData(key, "nope");
    copy({u"fresh"_s});
    EXPECT_EQ(textsOf(history()), QStringList{u"fresh"_s});
}

TEST_F(ClipboardHistoryTest, AddingPutsTheTextOnTopAsANewEntry)
{
    copy({u"a"_s, u"b"_s, u"c"_s});
    EXPECT_EQ(textsOf(history()), (QStringList{u"c"_s, u"b"_s, u"a"_s}));
    EXPECT_EQ(version(), 3);

    // The list runs c, b, a at this point, so the last entry is the a copied first. Copying a
    // again does not move that entry but replaces it with one that has a new id and time, and the
    // list still holds three.
    const ClipboardEntry oldA = history().last();
    copy({u"a"_s});
    const QList<ClipboardEntry> after = history();
    EXPECT_EQ(textsOf(after), (QStringList{u"a"_s, u"c"_s, u"b"_s}));
    EXPECT_NE(after.first().id, oldA.id);
    EXPECT_GT(after.first().createdAt, oldA.createdAt);
    EXPECT_EQ(after.first().createdAt, clock->currentTime());
    EXPECT_EQ(version(), 4);
}

TEST_F(ClipboardHistoryTest, AddingWhatChangesNothingStoresNothing)
{
    copy({u"pinned"_s, u"older"_s, u"newest"_s});
    // The order is now pinned, newest, older. The first entry is therefore not the one a new text
    // is compared with; that is the first unpinned one.
    WyvraDataService::setClipboardPinned(idOf(u"pinned"_s), true);
    const QList<ClipboardEntry> before = history();
    const qint64 versionBefore = version();

    const struct {
        const char* name;
        QString text;
    } unchanged[] = {
        {"white space only", u" \n\t "_s},
        {"empty", u""_s},
        {"the newest unpinned text", u"newest"_s},
        {"a pinned text", u"pinned"_s},
        {"the newest text in another normalisation form", u"newest"_s.normalized(QString::NormalizationForm_D)},
    };
    for (const auto& c : unchanged) {
        SCOPED_TRACE(c.name);
        copy({c.text});
        EXPECT_EQ(history(), before);
        EXPECT_EQ(version(), versionBefore);
        // Texts are turned away in two places. For a pinned text or the newest one the merge
        // itself gives nothing, but for a blank text it does return a list, so it is
        // addClipboardText() that stops blanks. A caller that uses the merge directly has to check
        // for them itself.
        EXPECT_EQ(WyvraDataService::mergedClipboardHistory(c.text, before).has_value(), c.text.trimmed().isEmpty());
    }
}

TEST_F(ClipboardHistoryTest, TextsAreComparedExactlyUpToCanonicalEquivalence)
{
    // The first and the third text look the same but are spelled with one code point and with two.
    // The third replaces the first, so the later spelling is the one kept.
    copy({u"caf\u00E9"_s, u"x"_s, u"cafe\u0301"_s});
    EXPECT_EQ(history().size(), 2) << "the two spellings of café are one text";

    // Case and outer spaces do count, so each of these becomes an entry of its own. White space is
    // stored as copied, not trimmed.
    copy({u"Café"_s, u" x"_s, u"x "_s});
    EXPECT_EQ(textsOf(history()), (QStringList{u"x "_s, u" x"_s, u"Café"_s, u"cafe\u0301"_s, u"x"_s}));
}

TEST_F(ClipboardHistoryTest, The51stTextDropsTheOldestUnpinnedEntry)
{
    QStringList texts;
    for (int i = 0; i < 53; ++i)
        texts.append(u"t"_s + QString::number(i));
    // With t0 and t1 pinned, t2 is the oldest unpinned text. The remaining copies bring the
    // unpinned ones to 51, one above the limit, so t2 goes and 50 unpinned plus 2 pinned make 52.
    copy(texts.mid(0, 3));
    WyvraDataService::setClipboardPinned(idOf(u"t0"_s), true);
    WyvraDataService::setClipboardPinned(idOf(u"t1"_s), true);
    copy(texts.mid(3));

    const QStringList stored = textsOf(history());
    ASSERT_EQ(stored.size(), 52);
    // t1 stands before t0 because it was pinned later.
    EXPECT_EQ(stored.mid(0, 2), (QStringList{u"*t1"_s, u"*t0"_s}));
    EXPECT_EQ(stored[2], u"t52"_s);
    EXPECT_EQ(stored.last(), u"t3"_s) << "t2, the oldest unpinned text, is gone";
}

TEST_F(ClipboardHistoryTest, PinningMovesTheEntryToTheTopOfItsGroup)
{
    copy({u"a"_s, u"b"_s, u"c"_s, u"d"_s});
    // Index 2 of d, c, b, a.
    const ClipboardEntry b = history()[2];
    WyvraDataService::setClipboardPinned(b.id, true);
    EXPECT_EQ(textsOf(history()), (QStringList{u"*b"_s, u"d"_s, u"c"_s, u"a"_s}));
    WyvraDataService::setClipboardPinned(idOf(u"a"_s), true);
    EXPECT_EQ(textsOf(history()), (QStringList{u"*a"_s, u"*b"_s, u"d"_s, u"c"_s}));

    const ClipboardEntry pinnedB = history()[1];
    EXPECT_EQ(pinnedB.id, b.id);
    EXPECT_EQ(pinnedB.createdAt, b.createdAt);

    // b lands above d although d was copied later: a change of pin puts an entry on top of its new
    // group, and createdAt, which stays the same, plays no part in the order.
    WyvraDataService::setClipboardPinned(b.id, false);
    EXPECT_EQ(textsOf(history()), (QStringList{u"*a"_s, u"b"_s, u"d"_s, u"c"_s}));
    EXPECT_EQ(history()[1].createdAt, b.createdAt);
}

TEST_F(ClipboardHistoryTest, UnpinningCanPushOutTheOldestUnpinnedEntry)
{
    QStringList texts;
    for (int i = 0; i < 51; ++i)
        texts.append(u"t"_s + QString::number(i));
    // Of the 51 copies t0 is dropped at once, leaving t50 down to t1. Pinning t50 makes room for
    // one more, so t51 then fits without loss: 50 unpinned and 1 pinned.
    copy(texts);
    WyvraDataService::setClipboardPinned(idOf(u"t50"_s), true);
    copy({u"t51"_s});
    EXPECT_EQ(history().size(), 51);

    // t50 comes back as the 51st unpinned entry, on top, and the limit takes t1 from the end.
    WyvraDataService::setClipboardPinned(idOf(u"t50"_s), false);
    const QStringList stored = textsOf(history());
    ASSERT_EQ(stored.size(), 50);
    EXPECT_EQ(stored.mid(0, 3), (QStringList{u"t50"_s, u"t51"_s, u"t49"_s}));
    EXPECT_EQ(stored.last(), u"t2"_s) << "t1 was pushed out";
}

TEST_F(ClipboardHistoryTest, PinningThatChangesNothingStoresNothing)
{
    copy({u"a"_s, u"b"_s});
    WyvraDataService::setClipboardPinned(idOf(u"a"_s), true);
    const qint64 versionBefore = version();

    // An entry already pinned, one already unpinned and an id that is not in the list: none of
    // them may raise the version.
    WyvraDataService::setClipboardPinned(idOf(u"a"_s), true);
    WyvraDataService::setClipboardPinned(idOf(u"b"_s), false);
    WyvraDataService::setClipboardPinned(QUuid::createUuid(), true);
    EXPECT_EQ(version(), versionBefore);
    EXPECT_EQ(textsOf(history()), (QStringList{u"*a"_s, u"b"_s}));
}

TEST_F(ClipboardHistoryTest, WithPinOrdersAnUnorderedList)
{
    const auto make = [](const QString& text, bool pinned) {
        return ClipboardEntry{QUuid::createUuid(), text, QDateTime::currentDateTimeUtc(), pinned};
    };
    // The pinned entry stands between two unpinned ones, an order that adding and pinning do not
    // produce, to show that the results are grouped anew.
    const QList<ClipboardEntry> list{make(u"u1"_s, false), make(u"p1"_s, true), make(u"u2"_s, false)};
    EXPECT_EQ(textsOf(WyvraDataService::clipboardHistoryWithPin(true, list[2].id, list)),
              (QStringList{u"*u2"_s, u"*p1"_s, u"u1"_s}));
    // When the pin would not change, the list comes back just as given, even though it is out of
    // order.
    EXPECT_EQ(WyvraDataService::clipboardHistoryWithPin(true, list[1].id, list), list);
    // Pinned entries go first, then the new text, then the other unpinned ones in their old order.
    EXPECT_EQ(textsOf(WyvraDataService::mergedClipboardHistory(u"new"_s, list).value()),
              (QStringList{u"*p1"_s, u"new"_s, u"u1"_s, u"u2"_s}));
}

TEST_F(ClipboardHistoryTest, DeletingSavesEvenWhenNothingMatched)
{
    copy({u"a"_s, u"b"_s});
    const qint64 versionBefore = version();
    // An unknown id still leads to a save: the version goes up by one although the list stays the
    // same.
    WyvraDataService::deleteClipboardEntry(QUuid::createUuid());
    EXPECT_EQ(version(), versionBefore + 1);
    EXPECT_EQ(textsOf(history()), (QStringList{u"b"_s, u"a"_s}));

    WyvraDataService::deleteClipboardEntry(idOf(u"b"_s));
    EXPECT_EQ(textsOf(history()), QStringList{u"a"_s});
    EXPECT_EQ(version(), versionBefore + 2);
}

TEST_F(ClipboardHistoryTest, ClearingKeepsThePinnedEntriesInOrder)
{
    copy({u"a"_s, u"b"_s, u"c"_s, u"d"_s});
    // Pinned in the order a, c, so c stands on top, and clearing must not turn that round.
    WyvraDataService::setClipboardPinned(idOf(u"a"_s), true);
    WyvraDataService::setClipboardPinned(idOf(u"c"_s), true);
    WyvraDataService::clearClipboardHistory();
    EXPECT_EQ(textsOf(history()), (QStringList{u"*c"_s, u"*a"_s}));
}

TEST_F(ClipboardHistoryTest, TheSignOutWipeRemovesTheHistoryAndItsVersion)
{
    copy({u"a"_s});
    // The version goes with the history. It was 1 before the wipe and is 1 again after the next
    // copy, so equal versions stand for the same history only between two wipes.
    WyvraDataService::wipeUserData(true);
    EXPECT_TRUE(history().isEmpty());
    EXPECT_EQ(version(), 0);
    copy({u"b"_s});
    EXPECT_EQ(version(), 1) << "the counter starts again from 0";
}

TEST_F(ClipboardHistoryTest, WithoutASuiteNothingIsReadOrStored)
{
    copy({u"a"_s});
    withoutSuite();
    EXPECT_TRUE(history().isEmpty());
    EXPECT_EQ(version(), 0);
    copy({u"b"_s});
    // Either call would have removed the stored a if it had reached the suite.
    WyvraDataService::saveClipboardHistory({});
    WyvraDataService::clearClipboardHistory();
    // Decoded straight from the store, because history() reads as empty without a suite whatever
    // is stored.
    const auto stored = json::decodeEach<ClipboardEntry>(suite().data(u"wyvra_clipboard_history_u42"_s).value_or(""));
    ASSERT_TRUE(stored);
    EXPECT_EQ(textsOf(stored->values), QStringList{u"a"_s});
    EXPECT_EQ(suite().integer(u"wyvra_clipboard_history_version_u42"_s), 1);
}

} // namespace
} // namespace wyvra
