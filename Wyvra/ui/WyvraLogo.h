#pragma once

#include <QRectF>

class QPainter;

namespace wyvra::ui {

// The application's logo in its own colours (never tinted), fitted into `box` with its square
// shape kept.
void paintWyvraLogo(QPainter& painter, const QRectF& box);

} // namespace wyvra::ui
