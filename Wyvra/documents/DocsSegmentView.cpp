/*
 * Builds the document list with its filter chips and routes what the user does on the cards. New
 * entries and a new filter both end in refresh(), which derives the chips, the visible page and
 * the card rows from m_documents and m_selectedFilter. Opening goes to m_editors and deletion to
 * m_pendingDelete; this view never edits m_documents itself, so a change shows once the owner
 * passes a new list to setDocuments(). Share links are made asynchronously, with m_creatingShare
 * holding the ids still in progress.
 */
#include "Wyvra/documents/DocsSegmentView.h"

#include "Wyvra/documents/CapsuleButton.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/DocumentDeleteAlert.h"
#include "Wyvra/documents/DocumentEditorView.h"
#include "Wyvra/documents/LibraryCardList.h"
#include "Wyvra/documents/LibraryExport.h"
#include "Wyvra/documents/LibraryNavigation.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/documents/LibraryStates.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/sharing/ShareService.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "platform/notify/NotificationCenter.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Looks texts up under a fixed context, so translations must be filed under this bare name and not
// under the namespace-qualified one that tr() would use.
QString docsText(const char* text)
{
    return QCoreApplication::translate("DocsSegmentView", text);
}

} // namespace

DocsSegmentView::DocsSegmentView(QList<DocumentEntry> documents, std::function<void()> onUpdate, QWidget* parent)
    : QWidget(parent)
    , m_documents(std::move(documents))
    , m_onUpdate(std::move(onUpdate))
{
    setObjectName(u"DocsSegmentView"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages);

    // The list: the chips, a divider, then the cards or "No documents found".
    m_listPage = new QWidget(m_pages);
    auto* listColumn = new QVBoxLayout(m_listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* chips = new QWidget;
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(16, 10, 16, 10);
    chipRow->setSpacing(8);
    for (const QString& key : filters) {
        const QString title = key == u"all"_s ? docsText("All") : DocumentEntry::typeDisplayName(key);
        // The key is captured by copy, since the press comes long after the loop. Chips are added
        // in the order of filters, which refresh() relies on to pair them by index.
        auto* chip = CapsuleButton::filterChip(title, [this, key] { setSelectedFilter(key); }, chips);
        chip->setObjectName(u"filter_"_s + key);
        m_chips << chip;
        chipRow->addWidget(chip);
    }
    chipRow->addStretch();
    auto* chipScroll = LibraryStates::sidewaysRow(chips, m_listPage);
    chipScroll->setObjectName(u"filterChips"_s);
    listColumn->addWidget(chipScroll);
    listColumn->addWidget(LibraryStates::divider(m_listPage));
    m_listContent = new QStackedWidget(m_listPage);
    m_cards = new LibraryCardList(LibraryCardList::Look::document, m_listContent);
    connect(m_cards, &LibraryCardList::opened, this, &DocsSegmentView::openDocument);
    connect(m_cards, &LibraryCardList::deleteRequested, this, &DocsSegmentView::requestDelete);
    connect(m_cards, &LibraryCardList::menuRequested, this, &DocsSegmentView::showMenu);
    m_listContent->addWidget(m_cards);
    m_noMatches = LibraryStates::nothingFound(docsText("No documents found"), m_listContent);
    m_noMatches->setObjectName(u"noDocumentsFound"_s);
    m_listContent->addWidget(m_noMatches);
    listColumn->addWidget(m_listContent, 1);
    m_pages->addWidget(m_listPage);

    m_emptyState = LibraryStates::documentsEmptyState([this] { openNewDocument(); }, m_pages);
    m_pages->addWidget(m_emptyState);

    platform::NotificationCenter::shared().observe(QString::fromLatin1(wyvraMacNewDocument), this,
                                                   [this](const auto&) { handleMacNewDocument(); });
    ui::followAppearance(this, [this] { restyle(); });
    // Comes last because refresh() uses the chips, both stacks and their pages, which must exist
    // by then.
    refresh();
}

void DocsSegmentView::restyle()
{
    update();
}

// The chosen filter survives a reload, so a new list without that type leads to the "No documents
// found" page.
void DocsSegmentView::setDocuments(QList<DocumentEntry> documents)
{
    m_documents = std::move(documents);
    refresh();
}

void DocsSegmentView::setSelectedFilter(const QString& filter)
{
    m_selectedFilter = filter;
    refresh();
}

// Matches the type exactly and keeps the order of the list. An entry whose type has no chip, such
// as "sketch", can be reached only through "all".
QList<DocumentEntry> DocsSegmentView::filtered(const QList<DocumentEntry>& documents, const QString& filter)
{
    if (filter == u"all"_s)
        return documents;
    QList<DocumentEntry> out;
    for (const DocumentEntry& entry : documents)
        if (entry.type == filter)
            out.append(entry);
    return out;
}

QList<DocumentEntry> DocsSegmentView::filteredDocuments() const
{
    return filtered(m_documents, m_selectedFilter);
}

void DocsSegmentView::refresh()
{
    for (qsizetype i = 0; i < m_chips.size(); ++i)
        m_chips[i]->setSelected(filters[i] == m_selectedFilter);
    // Tests the whole list, not the filtered one. With three notes and the filter "code" the list
    // page stays up, so the chips remain there to choose another filter; only a library without
    // any entries hides them.
    if (m_documents.isEmpty()) {
        m_pages->setCurrentWidget(m_emptyState);
        return;
    }
    m_pages->setCurrentWidget(m_listPage);
    const QList<DocumentEntry> shown = filteredDocuments();
    QList<LibraryCardList::Row> rows(shown.size());
    // The index points into shown, not into m_documents: for note, code, note under the filter
    // "note", the rows are 0 and 1, although the second note is entry 2 of the full list.
    for (qsizetype i = 0; i < shown.size(); ++i)
        rows[i].index = i;
    m_cards->setRows(shown, {}, std::move(rows));
    m_listContent->setCurrentWidget(shown.isEmpty() ? m_noMatches : static_cast<QWidget*>(m_cards));
}

// Runs at every show, not just the first, so a request left while the view was hidden is picked up
// on return.
void DocsSegmentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    handleAppear();
}

// --- Editors

QWidget* DocsSegmentView::makeEditor(const std::optional<DocumentEntry>& entry, LibraryNavigation* navigation)
{
    return LibraryStates::editorPage(entry, navigation);
}

void DocsSegmentView::openNewDocument()
{
    m_editors.openNew();
}

void DocsSegmentView::openDocument(const DocumentEntry& entry)
{
    m_editors.open(entry);
}

void DocsSegmentView::handleAppear()
{
    if (!pendingNewDocument)
        return;
    // Cleared before the editor opens, so that another show event cannot open a second one. The
    // flag is static: with several views, the first one shown takes the request.
    pendingNewDocument = false;
    openNewDocument();
}

void DocsSegmentView::handleMacNewDocument()
{
    m_editors.newCommand();
}

// --- Deleting

void DocsSegmentView::requestDelete(const DocumentEntry& entry)
{
    m_pendingDelete.request(entry);
}

void DocsSegmentView::confirmPendingDelete()
{
    m_pendingDelete.confirm();
}

void DocsSegmentView::cancelPendingDelete()
{
    m_pendingDelete.cancel();
}

// --- The card's menu and share link

void DocsSegmentView::showMenu(const DocumentEntry& entry, const QPoint& globalPosition)
{
    // Made on the heap because popup() returns at once and the menu has to outlive this call; it
    // deletes itself when closed.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The entry is captured by value: the action runs after this method has returned, when a
    // reload may have replaced the list.
    menu->addAction(symbolIcon(u"square.and.arrow.up"_s), docsText("Share"), this, [this, entry] { createShareLink(entry); });
    // QUuid writes lower case; the upper-case text without braces is the form the document
    // database uses for its ids.
    const QString clientUuid = entry.id.toString(QUuid::WithoutBraces).toUpper();
    if (ShareService::shared().hasActiveLink(clientUuid))
        menu->addAction(symbolIcon(u"xmark.circle"_s), docsText("Stop Sharing"), this,
                        [this, clientUuid] { StopSharingFlow::shared().present(this, clientUuid); });
    LibraryExport::addMenuItems(*menu, entry);
    QAction* remove = menu->addAction(symbolIcon(u"trash"_s), docsText("Delete"), this, [this, entry] { requestDelete(entry); });
    remove->setObjectName(u"deleteAction"_s);
    menu->popup(globalPosition);
}

void DocsSegmentView::createShareLink(const DocumentEntry& entry)
{
    // One link at a time for each document: a second request is dropped while the first is
    // running, but other documents can be shared meanwhile.
    if (m_creatingShare.contains(entry.id))
        return;
    m_creatingShare.insert(entry.id);
    m_cards->setBusy(entry.id, true);
    // With this view as the context, the callback is not run if the view is destroyed before the
    // link arrives.
    QCoro::connect(LibraryStates::makeShareLink(entry), this, [this, id = entry.id](const std::optional<QString>& link) {
        // The mark and the busy state go on success and failure alike, otherwise the document
        // could not be shared again from this view.
        m_creatingShare.remove(id);
        m_cards->setBusy(id, false);
        if (link)
            LibraryStates::presentShareText(this, docsText("I shared a document with you on Wyvra:") + u'\n' + *link);
        else
            LibraryStates::presentShareFailure(this);
    });
}

} // namespace wyvra
