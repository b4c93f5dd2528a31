#pragma once

#include "Wyvra/documents/DocumentDeleteAlert.h"
#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/documents/SegmentEditors.h"
#include "Wyvra/documents/LibrarySlots.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace wyvra {

class LibraryNavigation;

class Drawing;
class SketchSegmentView;

// One sketch of the grid: its thumbnail (or the scribble placeholder), title and the time since
// its last change; a press opens it, the trash button and the Delete key ask to delete it, the
// context menu exports and deletes.
class SketchThumbnailCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr int boxHeight = 120;
    static constexpr double maximumPixels = 480;

    SketchThumbnailCard(DocumentEntry doc, SketchSegmentView* list, QWidget* parent = nullptr);
    const DocumentEntry& doc() const { return m_doc; }
    void setDoc(DocumentEntry doc);
    const QImage& thumbnail() const { return m_thumbnail; }
    void renderThumbnail();
    QString displayTitle() const;
    // The scale of a drawing's thumbnail: 480 pixels on the longer side of its bounds with 10
    // points around, no more than the screen shows, at least 0.05.
    static double thumbnailScale(const QRectF& bounds, double screenScale);
    void showMenu(const QPoint& globalPosition);

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();

    DocumentEntry m_doc;
    QPointer<SketchSegmentView> m_list;
    QImage m_thumbnail;
    bool m_thumbnailDark = false;
    size_t m_renderedInk = 0;   // the hash of the ink the thumbnail shows
    bool m_inkToCheck = false;  // listed again: the stored ink is compared before the next paint
    QLabel* m_title = nullptr;
    QLabel* m_date = nullptr;
    QToolButton* m_trash = nullptr;
};

// The sketch grid of the library: a card per sketch in as many columns of at least 150 points as
// fit, or "No Sketches" with "New Sketch". It pushes the sketch editor onto the library's stack,
// deletes after a confirmation, answers the shell's new-sketch command, and asks the library to
// reload whenever its content may have changed.
class SketchSegmentView final : public LibrarySegmentList {
    Q_OBJECT
public:
    // Set by the shell when a new sketch is asked for while the list is not on screen; the list
    // clears it and opens a new sketch when it next comes on screen. Main thread only.
    static inline bool pendingNewSketch = false;
    static constexpr auto wyvraMacNewSketch = "wyvraMacNewSketch";
    static constexpr int minimumColumnWidth = 150;
    static constexpr int spacing = 14;

    SketchSegmentView(QList<DocumentEntry> documents, std::function<void()> onUpdate, QWidget* parent = nullptr);

    void setDocuments(QList<DocumentEntry> documents) override;
    void openNew() override { openNewSketch(); }
    const QList<DocumentEntry>& documents() const { return m_documents; }
    bool showNewSketch() const { return m_editors.showsNew(); }
    const std::optional<DocumentEntry>& macPushedDoc() const { return m_editors.pushed(); }
    const std::optional<DocumentEntry>& pendingDelete() const { return m_pendingDelete.entry(); }
    QList<SketchThumbnailCard*> cards() const;
    int columnCount() const { return m_columns; }
    static int columnsFor(int width);

    void openNewSketch();
    void openSketch(const DocumentEntry& doc);
    void requestDelete(const DocumentEntry& doc);
    void confirmPendingDelete();
    void cancelPendingDelete();
    void handleMacNewSketch();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QWidget* makeEditor(const std::optional<DocumentEntry>& entry, LibraryNavigation* navigation);
    void refresh();
    void layOutCards();

    QList<DocumentEntry> m_documents;
    std::function<void()> m_onUpdate;
    SegmentEditors m_editors{this, &SketchSegmentView::makeEditor, [this] {
        if (m_onUpdate)
            m_onUpdate();
    }};
    PendingDelete m_pendingDelete{this, [this] {
        if (m_onUpdate)
            m_onUpdate();
    }};
    int m_columns = 0;

    QStackedWidget* m_pages = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_gridHost = nullptr;
    QGridLayout* m_grid = nullptr;
    QHash<QUuid, QPointer<SketchThumbnailCard>> m_cards;
    QWidget* m_emptyState = nullptr;
};

} // namespace wyvra
