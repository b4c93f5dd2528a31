/*
 * Keeps a capped per-user list of answers in a shared file. Appending changes the list under the
 * file's lock, so the cap is applied to what the file holds at that moment, entries from other
 * processes included.
 */
#include "Wyvra/appgroup/SharedFilesHistory.h"

#include "Wyvra/appgroup/SharedFiles.h"
#include "platform/time/Clock.h"

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

QString historyFile()
{
    return SharedFiles::perUserName(QString::fromLatin1(historyFilePrefix), u".json"_s);
}

} // namespace

HistoryEntry::HistoryEntry(QString input, QString output, QString intent)
    : id(QUuid::createUuid())
    , input(std::move(input))
    , output(std::move(output))
    , intent(std::move(intent))
    , timestamp(platform::Clock::now())
{
}

void appendHistory(const QString& input, const QString& output, const QString& intent)
{
    if (input.isEmpty() || output.isEmpty())
        return;
    // Built before the lock is taken, so the timestamp does not include the wait for it.
    const HistoryEntry entry(input, output, intent);
    SharedFiles::change<HistoryEntry>(historyFile(), [&entry](QList<HistoryEntry>& history) {
        history.prepend(entry);
        // A full list of 100 becomes 101 after the prepend, and the resize drops the last, oldest
        // entry.
        if (history.size() > historyLimit)
            history.resize(historyLimit);
    });
}

QList<HistoryEntry> loadHistory()
{
    return SharedFiles::load<HistoryEntry>(historyFile());
}

void clearHistory()
{
    SharedFiles::remove(historyFile());
}

} // namespace wyvra::WyvraDataService
