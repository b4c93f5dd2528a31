#pragma once

#include "Wyvra/documents/DocumentDeleteAlert.h"
#include "Wyvra/documents/DocumentEntry.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedWidget;

namespace wyvra {

class LibraryCardList;

// The library's search results: sections by kind ("Notebook", "Documents", "Sketches"), a card per
// entry that opens its editor, the trash button and menu on each, and "No matches".
class UnifiedSearchResultsList final : public QWidget {
    Q_OBJECT
public:
    struct Section {
        QString title;
        QList<DocumentEntry> entries;
        friend bool operator==(const Section&, const Section&) = default;
    };

    // `open` pushes an entry's editor; `onUpdate` reloads the library after a deletion.
    UnifiedSearchResultsList(std::function<void(const DocumentEntry&)> open, std::function<void()> onUpdate,
                             QWidget* parent = nullptr);

    void setResults(const QList<DocumentEntry>& results);
    // The entries of `all` at `matches`: the cards share `all` and copy none of them.
    void setResults(const QList<DocumentEntry>& all, const QList<qsizetype>& matches);
    // The results in the order shown.
    QList<DocumentEntry> results() const;
    // The results by kind in the order above, empty sections left out.
    static QList<Section> sections(const QList<DocumentEntry>& results);

    const std::optional<DocumentEntry>& pendingDelete() const { return m_pendingDelete.entry(); }
    void requestDelete(const DocumentEntry& entry);
    void confirmPendingDelete();
    void cancelPendingDelete();
    LibraryCardList* cards() const { return m_cards; }

private:
    void showMenu(const DocumentEntry& entry, const QPoint& globalPosition);

    std::function<void(const DocumentEntry&)> m_open;
    std::function<void()> m_onUpdate;
    PendingDelete m_pendingDelete{this, [this] {
        if (m_onUpdate)
            m_onUpdate();
    }};
    QStackedWidget* m_pages;
    LibraryCardList* m_cards;
    QWidget* m_noMatches;
};

} // namespace wyvra
