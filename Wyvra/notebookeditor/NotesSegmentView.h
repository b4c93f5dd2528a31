#pragma once

#include "Wyvra/documents/DocumentDeleteAlert.h"
#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/documents/SegmentEditors.h"
#include "Wyvra/documents/LibrarySlots.h"
#include "Wyvra/notebooks/NotePage.h"

#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace wyvra {

class LibraryNavigation;

class NotesSegmentView;

// One notebook of the list: a card with the book tile, the title, the paper style, the page count
// and the time since its last change; a press opens it, the trash button and the Delete key ask to
// delete it, the context menu shares a link, stops sharing, exports and deletes.
class NoteListRow final : public QWidget {
    Q_OBJECT
public:
    NoteListRow(DocumentEntry doc, NotesSegmentView* list, QWidget* parent = nullptr);

    const DocumentEntry& doc() const { return m_doc; }
    void setDoc(DocumentEntry doc);
    bool isCreatingShare() const { return m_creatingShare; }

    static QString displayTitle(const DocumentEntry& doc);
    static PaperStyle displayPaperStyle(const DocumentEntry& doc);
    // The number of pages when the pages text reads; nothing otherwise.
    static std::optional<qsizetype> pageCount(const DocumentEntry& doc);
    // The subtitle after the chip: " · 3 pages" when more than one, then " · " and the date.
    static QString subtitle(const DocumentEntry& doc, const QDateTime& now);

    // The context menu's entries by name, in order.
    QStringList menuItems() const;
    void showMenu(const QPoint& globalPosition);
    void createShareLink();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refresh();
    void restyle();

    DocumentEntry m_doc;
    QPointer<NotesSegmentView> m_list;
    bool m_creatingShare = false;
    std::optional<std::optional<QString>> m_pagesRead;
    QLabel* m_title = nullptr;
    QLabel* m_chip = nullptr;
    QLabel* m_details = nullptr;
    QToolButton* m_trash = nullptr;
    QWidget* m_spinner = nullptr;
};

// The notebook list of the library: a card per notebook, newest first as the library gives them,
// or "No Notebooks" with "New Notebook". It pushes the notebook editor onto the library's stack for
// a new or a stored notebook, deletes after a confirmation, answers the shell's new-notebook
// command, and asks the library to reload whenever its content may have changed.
class NotesSegmentView final : public LibrarySegmentList {
    Q_OBJECT
public:
    // Set by the shell when a new notebook is asked for while the list is not on screen; the list
    // clears it and opens a new notebook when it next comes on screen. Main thread only.
    static inline bool pendingNewNote = false;
    static constexpr auto wyvraMacNewNote = "wyvraMacNewNote";

    NotesSegmentView(QList<DocumentEntry> documents, std::function<void()> onUpdate, QWidget* parent = nullptr);

    void setDocuments(QList<DocumentEntry> documents) override;
    void openNew() override { openNewNotebook(); }
    const QList<DocumentEntry>& documents() const { return m_documents; }

    bool showNewNote() const { return m_editors.showsNew(); }
    const QUuid& newNoteEditorID() const { return m_editors.newEditorID(); }
    const std::optional<DocumentEntry>& macPushedDoc() const { return m_editors.pushed(); }
    const std::optional<DocumentEntry>& pendingDelete() const { return m_pendingDelete.entry(); }
    QList<NoteListRow*> rows() const;

    // Actions.
    void openNewNotebook();
    void openNotebook(const DocumentEntry& doc);
    void requestDelete(const DocumentEntry& doc); // asks first
    void confirmPendingDelete();
    void cancelPendingDelete();
    // Deletes without asking (several at once), then reloads once.
    void deleteNotebooks(const QList<qsizetype>& offsets);
    void consumePendingNewNote();
    void handleMacNewNote();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QWidget* makeEditor(const std::optional<DocumentEntry>& entry, LibraryNavigation* navigation);
    void refresh();
    void restyle();

    QList<DocumentEntry> m_documents;
    std::function<void()> m_onUpdate;
    SegmentEditors m_editors{this, &NotesSegmentView::makeEditor, [this] {
        if (m_onUpdate)
            m_onUpdate();
    }};
    PendingDelete m_pendingDelete{this, [this] {
        if (m_onUpdate)
            m_onUpdate();
    }};

    QStackedWidget* m_pages = nullptr;
    QWidget* m_rowsHost = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QHash<QUuid, QPointer<NoteListRow>> m_rows;
    QWidget* m_emptyState = nullptr;
};

} // namespace wyvra
