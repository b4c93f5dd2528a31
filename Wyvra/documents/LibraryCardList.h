#pragma once

#include "Wyvra/documents/DocumentEntry.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QSet>
#include <QTimer>

#include <optional>

namespace wyvra {

// The cards of a library list, painted (not a widget per card), so that ten thousand entries
// scroll as smoothly as ten. Two looks: the documents list's card (type badge, title, type, word
// count, age, two lines of content) and the search result's smaller card (badge, title, one line).
// Section headers sit between cards. Every card has a trash button at its trailing edge; the
// Delete key on the selected card and the context menu ask for the same deletion.
class LibraryCardList final : public QListView {
    Q_OBJECT
public:
    enum class Look { document, result };
    struct Item {
        std::optional<QString> header; // a section title instead of a card
        DocumentEntry entry;
    };

    // A row of the list by index: a card shows entries[index], a header shows headers[index].
    struct Row {
        qsizetype index = 0;
        bool header = false;
    };

    explicit LibraryCardList(Look look, QWidget* parent = nullptr);

    void setItems(QList<Item> items);
    // The cards share `entries` (the library's own list, implicitly shared) and refer to them by
    // index: a keystroke that lists every document neither copies nor frees a single entry.
    void setRows(QList<DocumentEntry> entries, QStringList headers, QList<Row> rows);
    // The rows as items, copied (for tests and callers that keep them).
    QList<Item> items() const;
    int rowCount() const;
    // The card's entry at `row`; nullptr for a header or a row out of range.
    const DocumentEntry* entryAt(int row) const;
    const QString* headerAt(int row) const;
    // Cards busy with a share link show a spinner.
    void setBusy(const QUuid& id, bool busy);
    bool isBusy(const QUuid& id) const;

    // Where a card's trash button lies (view coordinates), for tests.
    QRect deleteButtonRect(int row) const;
    QRect cardRect(int row) const;
    // The word count a card shows, counted once per revision of its document.
    int wordCount(int row) const;

    // A document card's preview: at most two lines of `width`, each ending at a line break.
    static QStringList previewLines(const QString& content, const QFont& font, int width);
    // How many lines the preview takes (previewLines gives no more), without laying any text out:
    // a card's height is asked for every card of the list, not only the ones on screen.
    static int previewLineCount(const QString& content, const QFont& font, int width);
    // How many previews have been laid out so far, to measure or to paint (main thread).
    static qsizetype previewLayouts();
    // "3 minutes ago", "yesterday": the age of a change, counted on.
    static QString relativeDate(const QDateTime& date, const QDateTime& now);

Q_SIGNALS:
    void opened(const DocumentEntry& entry);
    void deleteRequested(const DocumentEntry& entry);
    void menuRequested(const DocumentEntry& entry, const QPoint& globalPosition);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Model;
    class Delegate;
    int wordsOf(const DocumentEntry& entry) const;

    Look m_look;
    Model* m_model;
    Delegate* m_delegate;
    QSet<QUuid> m_busy;
    // Counting words walks the whole content: a card repaints far more often than it changes.
    struct CountedWords {
        QDateTime updatedAt;
        qsizetype length = 0;
        int words = 0;
    };
    mutable QHash<QUuid, CountedWords> m_wordCounts;
    QTimer m_ageTimer; // ages keep counting while shown
    QTimer m_spinTimer;
    int m_spinPhase = 0;
};

} // namespace wyvra
