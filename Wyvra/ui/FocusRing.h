#pragma once

class QPainter;
class QRectF;
class QWidget;

namespace wyvra::ui {

// Whether `widget` draws its focus ring: it has the focus, and the focus in its window last moved
// by keyboard (Tab), as Qt's own styles do. Qt never forgets a Tab, so a mouse press in a window
// ends the rings there until the next Tab.
bool showsFocusRing(const QWidget& widget);
// Draws the ring around `shape` (the control's own outline, `radius` at its corners) when the
// widget shows one: for controls that paint themselves.
void paintFocusRing(QPainter& painter, const QWidget& widget, const QRectF& shape, double radius);
// For a Tab stop that does not paint itself whole (a scroll area, whose viewport covers it): draws
// the ring over its edge, above its children, while it shows one.
void ringOnFocus(QWidget* stop, double radius = 6);

} // namespace wyvra::ui
