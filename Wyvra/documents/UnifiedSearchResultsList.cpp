/*
 * Shows search matches as cards grouped under headings, or a "No matches" page when there are
 * none. Each setResults() call turns the matches into a flat list of heading and entry rows and
 * hands it to the card list, whose signals come back here to open an entry, show its menu or ask
 * for its deletion. A deletion is first held as pending and then confirmed or cancelled.
 */
#include "Wyvra/documents/UnifiedSearchResultsList.h"

#include "Wyvra/documents/DocumentDeleteAlert.h"
#include "Wyvra/documents/LibraryCardList.h"
#include "Wyvra/documents/LibraryExport.h"
#include "Wyvra/documents/LibraryStates.h"
#include "Wyvra/ui/SymbolIcon.h"

#include <QCoreApplication>
#include <QMenu>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <numeric>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString resultsText(const char* text)
{
    return QCoreApplication::translate("UnifiedSearchResultsList", text);
}

} // namespace

UnifiedSearchResultsList::UnifiedSearchResultsList(std::function<void(const DocumentEntry&)> open,
                                                   std::function<void()> onUpdate, QWidget* parent)
    : QWidget(parent)
    , m_open(std::move(open))
    , m_onUpdate(std::move(onUpdate))
{
    setObjectName(u"UnifiedSearchResultsList"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages);
    m_cards = new LibraryCardList(LibraryCardList::Look::result, m_pages);
    // Called without a check, so `open` must be set; `onUpdate` may be empty.
    connect(m_cards, &LibraryCardList::opened, this, [this](const DocumentEntry& entry) { m_open(entry); });
    connect(m_cards, &LibraryCardList::deleteRequested, this, &UnifiedSearchResultsList::requestDelete);
    connect(m_cards, &LibraryCardList::menuRequested, this, &UnifiedSearchResultsList::showMenu);
    m_pages->addWidget(m_cards);
    m_noMatches = LibraryStates::nothingFound(resultsText("No matches"), m_pages);
    m_noMatches->setObjectName(u"noMatches"_s);
    m_pages->addWidget(m_noMatches);
    setResults({});
}

QList<UnifiedSearchResultsList::Section> UnifiedSearchResultsList::sections(const QList<DocumentEntry>& results)
{
    Section notebooks{resultsText("Notebook"), {}};
    Section documents{resultsText("Documents"), {}};
    Section sketches{resultsText("Sketches"), {}};
    // An entry of any other type counts as a document, so none is dropped. setResults() repeats
    // this sorting by index, and the two must stay in step.
    for (const DocumentEntry& entry : results) {
        if (entry.type == u"notebook"_s)
            notebooks.entries.append(entry);
        else if (entry.type == u"sketch"_s)
            sketches.entries.append(entry);
        else
            documents.entries.append(entry);
    }
    QList<Section> out;
    for (Section* section : {&notebooks, &documents, &sketches})
        if (!section->entries.isEmpty())
            out.append(std::move(*section));
    return out;
}

void UnifiedSearchResultsList::setResults(const QList<DocumentEntry>& results)
{
    QList<qsizetype> matches(results.size());
    // Every entry matches, in its own order: three results give 0, 1, 2.
    std::iota(matches.begin(), matches.end(), 0);
    setResults(results, matches);
}

// Each match must be a valid index into `all`. With the types sketch, notebook, text and matches
// 0, 1, 2, sectionOf becomes 2, 0, 1 and the rows are heading 0, entry 1, heading 1, entry 2,
// heading 2, entry 0.
void UnifiedSearchResultsList::setResults(const QList<DocumentEntry>& all, const QList<qsizetype>& matches)
{
    QList<LibraryCardList::Row> rows;
    // Room for the matches and at most three headings.
    rows.reserve(matches.size() + 3);
    // The sections' order straight from the matches: a keystroke can list every document, and
    // copying them into sections first would cost as much as the search itself. The cards share
    // `all` and keep the matches' indices.
    const QStringList titles{resultsText("Notebook"), resultsText("Documents"), resultsText("Sketches")};
    QList<qint8> sectionOf(matches.size());
    for (qsizetype i = 0; i < matches.size(); ++i) {
        const QString& type = all[matches[i]].type;
        sectionOf[i] = type == u"notebook"_s ? 0 : type == u"sketch"_s ? 2 : 1;
    }
    // One pass per section keeps the matches' order within it; the heading is added at the first
    // hit, so an empty section gets none.
    for (qint8 section = 0; section < 3; ++section) {
        bool headed = false;
        for (qsizetype i = 0; i < matches.size(); ++i) {
            if (sectionOf[i] != section)
                continue;
            // In a heading row the number is an index into `titles`, in an entry row an index into
            // `all`.
            if (!headed)
                rows.append({section, true});
            headed = true;
            rows.append({matches[i], false});
        }
    }
    m_cards->setRows(all, titles, std::move(rows));
    m_pages->setCurrentWidget(matches.isEmpty() ? m_noMatches : static_cast<QWidget*>(m_cards));
}

QList<DocumentEntry> UnifiedSearchResultsList::results() const
{
    QList<DocumentEntry> out;
    for (int row = 0; row < m_cards->rowCount(); ++row)
        if (const DocumentEntry* entry = m_cards->entryAt(row))
            out.append(*entry);
    return out;
}

void UnifiedSearchResultsList::requestDelete(const DocumentEntry& entry)
{
    m_pendingDelete.request(entry);
}

void UnifiedSearchResultsList::confirmPendingDelete()
{
    m_pendingDelete.confirm();
}

void UnifiedSearchResultsList::cancelPendingDelete()
{
    m_pendingDelete.cancel();
}

void UnifiedSearchResultsList::showMenu(const DocumentEntry& entry, const QPoint& globalPosition)
{
    // popup() returns at once, so the menu lives on the heap and deletes itself when closed.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    LibraryExport::addMenuItems(*menu, entry);
    // The entry is captured by value, since the reference may no longer be valid when the action
    // is chosen.
    menu->addAction(symbolIcon(u"trash"_s), resultsText("Delete"), this, [this, entry] { requestDelete(entry); });
    menu->popup(globalPosition);
}

} // namespace wyvra
