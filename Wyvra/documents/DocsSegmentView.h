#pragma once

#include "Wyvra/documents/DocumentDeleteAlert.h"
#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/documents/SegmentEditors.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedWidget;

namespace wyvra {

class LibraryNavigation;

class CapsuleButton;
class LibraryCardList;

// The Docs segment of the library: filter chips by type over the cards of the user's typed
// documents, each card opening its editor; share links, export and deletion from the cards; and
// the empty state with "Create Document". The library owns the entries and reloads them through
// onUpdate after a delete and whenever an editor pushed from here is left.
class DocsSegmentView final : public QWidget {
    Q_OBJECT
public:
    // Set by the shell when a new document is asked for while another section shows; the list
    // clears it and opens a new document when it next comes on screen. Main thread only.
    static inline bool pendingNewDocument = false;
    static constexpr auto wyvraMacNewDocument = "wyvraMacNewDocument"; // the shell's name
    static inline const QStringList filters{QStringLiteral("all"), QStringLiteral("note"), QStringLiteral("essay"),
                                            QStringLiteral("summary"), QStringLiteral("code"), QStringLiteral("custom")};

    DocsSegmentView(QList<DocumentEntry> documents, std::function<void()> onUpdate, QWidget* parent = nullptr);

    // The library's entries after a reload; the rest of the state stays.
    void setDocuments(QList<DocumentEntry> documents);
    const QList<DocumentEntry>& documents() const { return m_documents; }

    const QString& selectedFilter() const { return m_selectedFilter; }
    void setSelectedFilter(const QString& filter);
    QList<DocumentEntry> filteredDocuments() const;
    static QList<DocumentEntry> filtered(const QList<DocumentEntry>& documents, const QString& filter);

    bool showNewDoc() const { return m_editors.showsNew(); }
    const QUuid& newDocEditorID() const { return m_editors.newEditorID(); }
    const std::optional<DocumentEntry>& macPushedDoc() const { return m_editors.pushed(); }
    const std::optional<DocumentEntry>& pendingDelete() const { return m_pendingDelete.entry(); }
    bool isCreatingShare(const QUuid& id) const { return m_creatingShare.contains(id); }
    LibraryCardList* cards() const { return m_cards; }

    // Actions.
    void openNewDocument();
    void openDocument(const DocumentEntry& entry);
    void requestDelete(const DocumentEntry& entry); // asks first
    void confirmPendingDelete();
    void cancelPendingDelete();
    void handleAppear();
    void handleMacNewDocument();
    void createShareLink(const DocumentEntry& entry);
    void showMenu(const DocumentEntry& entry, const QPoint& globalPosition);

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QWidget* makeEditor(const std::optional<DocumentEntry>& entry, LibraryNavigation* navigation);
    void refresh();
    void restyle();

    QList<DocumentEntry> m_documents;
    std::function<void()> m_onUpdate;
    QString m_selectedFilter = QStringLiteral("all");
    SegmentEditors m_editors{this, &DocsSegmentView::makeEditor, [this] {
        if (m_onUpdate)
            m_onUpdate();
    }};
    PendingDelete m_pendingDelete{this, [this] {
        if (m_onUpdate)
            m_onUpdate();
    }};
    QSet<QUuid> m_creatingShare;

    QStackedWidget* m_pages = nullptr;
    QWidget* m_listPage = nullptr;
    QList<CapsuleButton*> m_chips;
    QStackedWidget* m_listContent = nullptr;
    LibraryCardList* m_cards = nullptr;
    QWidget* m_noMatches = nullptr;
    QWidget* m_emptyState = nullptr;
};

} // namespace wyvra
