#pragma once

#include "Wyvra/documents/DocumentEntry.h"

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

    bool showNewDoc() const { return m_showNewDoc; }
    const QUuid& newDocEditorID() const { return m_newDocEditorID; }
    const std::optional<DocumentEntry>& macPushedDoc() const { return m_macPushedDoc; }
    const std::optional<DocumentEntry>& pendingDelete() const { return m_pendingDelete; }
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
    void refresh();
    void restyle();
    void editorLeft(bool newDocument);

    QList<DocumentEntry> m_documents;
    std::function<void()> m_onUpdate;
    QString m_selectedFilter = QStringLiteral("all");
    bool m_showNewDoc = false;
    QUuid m_newDocEditorID = QUuid::createUuid();
    std::optional<DocumentEntry> m_macPushedDoc;
    std::optional<DocumentEntry> m_pendingDelete;
    QSet<QUuid> m_creatingShare;
    QPointer<QWidget> m_deleteAlert;

    QStackedWidget* m_pages = nullptr;
    QWidget* m_listPage = nullptr;
    QList<CapsuleButton*> m_chips;
    QStackedWidget* m_listContent = nullptr;
    LibraryCardList* m_cards = nullptr;
    QWidget* m_noMatches = nullptr;
    QWidget* m_emptyState = nullptr;
};

} // namespace wyvra
