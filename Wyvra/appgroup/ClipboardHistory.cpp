/*
 * Keeps the user's copied texts as one list in the suite, next to a counter that tells readers it
 * changed. mergedClipboardHistory and clipboardHistoryWithPin work out a new list from a given one
 * without storing it; the functions around them load the list, apply the change and save the whole
 * list again. Both build their result through Groups, which keeps pinned entries in front and
 * limits the rest.
 */
#include "Wyvra/appgroup/ClipboardHistory.h"

#include "Wyvra/appgroup/SuiteRecords.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/time/Clock.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

QString historyKey()
{
    return perUserKey(QString::fromLatin1(clipboardHistoryKey));
}

// Exact apart from Unicode normalisation: canonically equivalent texts are the same text.
bool sameText(const QString& a, const QString& b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Splitting keeps the relative order within each group, and joined() puts the pinned ones first
// again whatever order the list came in.
struct Groups {
    QList<ClipboardEntry> pinned;
    QList<ClipboardEntry> unpinned;

    explicit Groups(const QList<ClipboardEntry>& list)
    {
        for (const ClipboardEntry& entry : list)
            (entry.isPinned ? pinned : unpinned).append(entry);
    }

    // Cuts from the end, where the oldest entries stand. Pinned ones do not count: 3 pinned and 51
    // unpinned entries become 53 in all.
    void limitUnpinned()
    {
        if (unpinned.size() > clipboardHistoryLimit)
            unpinned.resize(clipboardHistoryLimit);
    }

    QList<ClipboardEntry> joined() const { return pinned + unpinned; }
};

} // namespace

QList<ClipboardEntry> loadClipboardHistory()
{
    return readRecordList<ClipboardEntry>(historyKey());
}

void saveClipboardHistory(const QList<ClipboardEntry>& list)
{
    const QByteArray data = json::encode(list);
    if (data.isEmpty())
        return;
    const auto defaults = sharedDefaults();
    if (!defaults)
        return;
    // One scope for the list and its counter, even if the user changes meanwhile.
    const QString scope = userScope();
    // Spelled out with the scope taken above; the key must equal the one historyKey() builds, or
    // loading would not find the list.
    defaults->setData(QString::fromLatin1(clipboardHistoryKey) + u'_' + scope, data);
    const QString versionKey = QString::fromLatin1(clipboardHistoryVersionKey) + u'_' + scope;
    // Raised after the list is set, so the new number does not go ahead of the list it announces.
    defaults->setInteger(versionKey, defaults->integer(versionKey) + 1);
    defaults->synchronize();
}

qint64 clipboardHistoryVersion()
{
    const auto defaults = sharedDefaults();
    return defaults ? defaults->integer(perUserKey(QString::fromLatin1(clipboardHistoryVersionKey))) : 0;
}

void addClipboardText(const QString& text)
{
    if (text.trimmed().isEmpty())
        return;
    if (const auto merged = mergedClipboardHistory(text, loadClipboardHistory()))
        saveClipboardHistory(*merged);
}

std::optional<QList<ClipboardEntry>> mergedClipboardHistory(const QString& text, const QList<ClipboardEntry>& list)
{
    Groups groups(list);
    const auto hasText = [&](const ClipboardEntry& entry) { return sameText(entry.text, text); };
    if (std::any_of(groups.pinned.cbegin(), groups.pinned.cend(), hasText))
        return std::nullopt;
    // Only the newest unpinned entry stops the capture; an older one with the same text moves up
    // instead. With A, B, C stored, copying A changes nothing and copying B gives B, A, C.
    if (!groups.unpinned.isEmpty() && hasText(groups.unpinned.first()))
        return std::nullopt;
    // Removing before limiting matters in a full list: a repeated text takes the place of its old
    // entry and nothing else is lost, while a new text makes 51 and drops the last.
    groups.unpinned.removeIf(hasText);
    groups.unpinned.prepend(ClipboardEntry{QUuid::createUuid(), text, platform::Clock::now(), false});
    groups.limitUnpinned();
    return groups.joined();
}

void setClipboardPinned(const QUuid& id, bool pinned)
{
    const QList<ClipboardEntry> loaded = loadClipboardHistory();
    const QList<ClipboardEntry> changed = clipboardHistoryWithPin(pinned, id, loaded);
    // Saving an unchanged list would still raise the version and make readers load it again for
    // nothing.
    if (changed != loaded)
        saveClipboardHistory(changed);
}

QList<ClipboardEntry> clipboardHistoryWithPin(bool pinned, const QUuid& id, const QList<ClipboardEntry>& list)
{
    const auto found = std::find_if(list.cbegin(), list.cend(), [&](const ClipboardEntry& e) { return e.id == id; });
    // An entry already in the wanted group keeps its place, so pinning a pinned entry does not
    // move it to the top.
    if (found == list.cend() || found->isPinned == pinned)
        return list;

    ClipboardEntry entry = *found;
    entry.isPinned = pinned;
    QList<ClipboardEntry> rest = list;
    // The position found in list holds for rest as well, which is still an unchanged copy here.
    rest.removeAt(found - list.cbegin());

    Groups groups(rest);
    if (pinned) {
        groups.pinned.prepend(entry);
    } else {
        groups.unpinned.prepend(entry);
        // Only unpinning lengthens this group. As the entry goes in at the front, it survives the
        // cut, and with 50 others already there the last of them is dropped.
        groups.limitUnpinned();
    }
    return groups.joined();
}

void deleteClipboardEntry(const QUuid& id)
{
    QList<ClipboardEntry> list = loadClipboardHistory();
    list.removeIf([&](const ClipboardEntry& e) { return e.id == id; });
    saveClipboardHistory(list);
}

void clearClipboardHistory()
{
    // Saves even when nothing was unpinned, so the version advances on every clear that gets
    // stored.
    saveClipboardHistory(Groups(loadClipboardHistory()).pinned);
}

} // namespace wyvra::WyvraDataService
