#pragma once

#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/ui/GroupedList.h"

#include <QList>
#include <QWidget>

#include <functional>

class QStackedLayout;

namespace wyvra {

// The "Add to Notebook or Document" sheet: the user's notes, documents and notebooks (sketches
// left out), newest change first, read from the document database each time it is shown; the
// chosen one is reported before the sheet closes. "Cancel" closes it without a choice.
class DocumentPickerSheet final : public QWidget {
    Q_OBJECT
public:
    explicit DocumentPickerSheet(std::function<void(const DocumentEntry&)> onSelect, QWidget* parent = nullptr);

    // Reads the documents again (also on every show).
    void loadDocs();
    const QList<DocumentEntry>& docs() const { return m_docs; }
    bool showsNothingToAddTo() const;
    // A press on a row: reports the entry, then closes the sheet.
    void choose(qsizetype index);

    // "Notebook" for a notebook, "Doc" for every other type.
    static QString badgeText(const QString& type);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    std::function<void(const DocumentEntry&)> m_onSelect;
    QList<DocumentEntry> m_docs;
    QStackedLayout* m_stack;
    QWidget* m_empty;
    ui::GroupedPage* m_list = nullptr;
    ui::Tints m_tints;
};

} // namespace wyvra
