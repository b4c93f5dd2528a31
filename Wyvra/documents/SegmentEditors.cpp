/*
 * Tracks which editors a list has put on the library's navigation stack: opening one sets a flag
 * or an entry, and the callback handed to push() clears it again through left().
 */
#include "Wyvra/documents/SegmentEditors.h"

#include "Wyvra/documents/LibraryNavigation.h"

#include <memory>

namespace wyvra {

QWidget* leavablePage(LibraryNavigation* navigation, const std::function<QWidget*(std::function<void()> leave)>& make)
{
    // The leave is needed before its page exists, so both share a pointer filled in after make()
    // returns; a leave called before that, or after the page is deleted, does nothing.
    auto page = std::make_shared<QPointer<QWidget>>();
    QWidget* made = make([navigation, page] {
        if (*page && navigation)
            navigation->leave(*page);
    });
    *page = made;
    return made;
}

SegmentEditors::SegmentEditors(QWidget* list, Make make, std::function<void()> onLeft)
    : m_list(list)
    , m_make(std::move(make))
    , m_onLeft(std::move(onLeft))
{
}

void SegmentEditors::openNew()
{
    if (m_showsNew)
        return;
    auto* navigation = LibraryNavigation::of(m_list);
    if (!navigation)
        return;
    m_showsNew = true;
    navigation->push(m_make(std::nullopt, navigation), [this, list = QPointer<QWidget>(m_list)] {
        if (list)
            left(true);
    });
}

void SegmentEditors::open(const DocumentEntry& entry)
{
    auto* navigation = LibraryNavigation::of(m_list);
    if (!navigation || m_pushed)
        return;
    m_pushed = entry;
    navigation->push(m_make(entry, navigation), [this, list = QPointer<QWidget>(m_list)] {
        if (list)
            left(false);
    });
}

void SegmentEditors::newCommand()
{
    if (m_showsNew) {
        // Renewed before m_make runs, so a page built there can already read the new identity.
        m_newEditorID = QUuid::createUuid();
        if (auto* navigation = LibraryNavigation::of(m_list))
            navigation->replaceTop(m_make(std::nullopt, navigation));
        return;
    }
    openNew();
}

void SegmentEditors::left(bool isNew)
{
    // Cleared first, so m_onLeft already sees the editor as gone.
    if (isNew)
        m_showsNew = false;
    else
        m_pushed.reset();
    if (m_onLeft)
        m_onLeft();
}

} // namespace wyvra
