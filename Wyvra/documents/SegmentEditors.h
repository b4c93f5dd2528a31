#pragma once

#include "Wyvra/documents/DocumentEntry.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

namespace wyvra {

class LibraryNavigation;

// A page that its `leave` takes off `navigation` again; `make` is handed that leave.
QWidget* leavablePage(LibraryNavigation* navigation, const std::function<QWidget*(std::function<void()> leave)>& make);

// The editors a list of the library pushes onto the library's stack: one for a new entry and one
// for a stored entry, at most one of each. The menu's New command while a new entry's editor shows
// puts a fresh one (a new identity) in its place. `onLeft` runs each time the user has left one.
class SegmentEditors {
public:
    using Make = std::function<QWidget*(const std::optional<DocumentEntry>& entry, LibraryNavigation* navigation)>;
    SegmentEditors(QWidget* list, Make make, std::function<void()> onLeft);

    bool showsNew() const { return m_showsNew; }
    const QUuid& newEditorID() const { return m_newEditorID; }
    const std::optional<DocumentEntry>& pushed() const { return m_pushed; }

    void openNew();
    void open(const DocumentEntry& entry);
    void newCommand();

private:
    void left(bool isNew);

    QWidget* m_list;
    Make m_make;
    std::function<void()> m_onLeft;
    bool m_showsNew = false;
    QUuid m_newEditorID = QUuid::createUuid();
    std::optional<DocumentEntry> m_pushed;
};

} // namespace wyvra
