#pragma once

class QWidget;

namespace wyvra::ui {

// Whether `widget` draws its focus ring: it has the focus, and the focus in its window last moved
// by keyboard (Tab), as Qt's own styles do. Qt never forgets a Tab, so a mouse press in a window
// ends the rings there until the next Tab.
bool showsFocusRing(const QWidget& widget);

} // namespace wyvra::ui
