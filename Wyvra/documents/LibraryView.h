#pragma once

#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/documents/LibraryNavigation.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QThreadPool;
class QToolButton;

namespace wyvra {

class DocsSegmentView;
class LibrarySegmentList;
class UnifiedSearchResultsList;

// The library: notebooks, documents and sketches, with a search over them. Fixed to one segment
// (the sidebar's three libraries) it shows and searches that kind only; unfixed it has a picker
// and searches everything. Editors open on the library's own navigation stack; the library
// reloads every row when one is left, after a deletion, and when the sync or the share inbox
// changed the database.
class LibraryView final : public QWidget, public LibraryNavigation {
    Q_OBJECT
public:
    enum class Segment { notes, docs, sketch };
    static QString rawValue(Segment segment); // "Notebook", "Docs", "Sketch"
    static std::optional<Segment> segmentFromRawValue(const QString& raw);
    static QString title(Segment segment);

    // What other screens ask of the next library (main thread only).
    static inline std::optional<Segment> pendingSegment;
    static inline std::optional<QUuid> pendingOpenDocumentID;
    static constexpr auto wyvraOpenLibraryDocument = "wyvraOpenLibraryDocument";
    // The shell's names.
    static constexpr auto wyvraMacNewNote = "wyvraMacNewNote";
    static constexpr auto wyvraLibraryDidChange = "wyvraLibraryDidChange";

    explicit LibraryView(std::optional<Segment> fixedSegment, QWidget* parent = nullptr);
    ~LibraryView() override;

    // State.
    const std::optional<Segment>& fixedSegment() const { return m_fixedSegment; }
    Segment segment() const { return m_segment; }
    const QList<DocumentEntry>& allDocuments() const { return m_allDocuments; }
    const QString& searchText() const { return m_searchText; }
    // A query whose texts are too long to search before they are folded waits for the fold; the
    // results then show what was typed last.
    bool searchPending() const { return m_searchWaitsForFold; }
    // Characters of text a key searches unfolded (case-insensitively) at most, rather than wait.
    static inline qsizetype unfoldedSearchLimit = 1'000'000;
    // The one thread the texts are folded on (tests hold it to type before a fold is in).
    static QThreadPool& foldingPool();
    const std::optional<DocumentEntry>& macSearchPushedDoc() const { return m_macSearchPushedDoc; }
    int depth() const;
    QWidget* topPage() const;
    DocsSegmentView* docsSegment() const { return m_docs; }
    LibrarySegmentList* segmentList() const { return m_list; }
    UnifiedSearchResultsList* results() const { return m_results; }

    // Actions.
    void setSearchText(const QString& text);
    void setSegment(Segment segment);
    void reload();
    void handleAppear();
    void openPendingDocument();
    void handleMacNewNote();
    void openEntry(const DocumentEntry& entry);
    void dismissNotice();
    // A sync pass asked by the user (F5, Ctrl+R), with "Syncing…" beside the title meanwhile.
    void syncNow();
    static constexpr int syncingShownMs = 600;

    // The kind an entry is listed under, the entries of a segment, and a search's matches: the
    // query as typed, in title or content, case-insensitive, accents significant, scope order.
    static Segment segmentOf(const DocumentEntry& entry);
    static QList<DocumentEntry> segmentEntries(const QList<DocumentEntry>& all, Segment segment);
    static QList<DocumentEntry> searchResults(const QList<DocumentEntry>& all, const QString& query,
                                              const std::optional<Segment>& fixedSegment);
    // An entry's title and content case-folded, so that a search compares them as they are; kept
    // as UTF-8, half the size of the texts for most writing, and matched as such.
    struct Folded {
        QByteArray title;
        QByteArray content;
    };
    static Folded folded(const DocumentEntry& entry);
    // Where searchResults' matches lie in `all`, over entries folded beforehand (`folded` holds
    // one per entry of `all`; without them the texts are searched as they are, more slowly); with
    // `within`, only those places are tried.
    static QList<qsizetype> searchMatches(const QList<DocumentEntry>& all, const QList<Folded>& folded,
                                          const QString& query, const std::optional<Segment>& fixedSegment,
                                          const QList<qsizetype>* within = nullptr);

    // The navigation stack.
    void push(QWidget* page, std::function<void()> onLeft) override;
    void replaceTop(QWidget* page) override;
    void leave(QWidget* page) override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildRoot();
    void showContent();
    void refreshSegmentView();
    void refreshBanner();
    void restyle();

    std::optional<Segment> m_fixedSegment;
    Segment m_segment = Segment::docs;
    QList<DocumentEntry> m_allDocuments;
    // m_allDocuments folded for searching, made on a worker after each reload.
    QFuture<QList<Folded>> m_folding;
    const QList<Folded>& foldedDocuments();
    QList<Folded> m_folded;
    bool m_foldedReady = false;
    QString m_searchText;
    QFutureWatcher<QList<Folded>> m_foldWatcher;
    bool m_searchWaitsForFold = false;
    // Shows the query's results, or leaves what is shown until the fold is in.
    void refreshResults();
    // The last query (folded) and its matches: a query typed on from it can only match among them.
    std::optional<QList<qsizetype>> currentMatches();
    std::optional<std::pair<QString, QList<qsizetype>>> m_lastSearch;
    std::optional<DocumentEntry> m_macSearchPushedDoc;

    struct Pushed {
        QPointer<QWidget> page;
        std::function<void()> onLeft;
    };
    QList<Pushed> m_pushed;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_root = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_syncing = nullptr;
    bool m_syncRunning = false;
    QToolButton* m_newButton = nullptr;
    QLineEdit* m_searchField = nullptr;
    QToolButton* m_clearButton = nullptr;
    QWidget* m_picker = nullptr;
    QWidget* m_banner = nullptr;
    QLabel* m_bannerText = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_segmentView = nullptr;
    DocsSegmentView* m_docs = nullptr;
    LibrarySegmentList* m_list = nullptr;
    UnifiedSearchResultsList* m_results = nullptr;
};

} // namespace wyvra
