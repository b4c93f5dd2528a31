#pragma once

#include "Wyvra/ui/TextStyle.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <exception>

class QAbstractButton;
class QLabel;
class QWidget;

// Small pieces the GitHub views share.
namespace wyvra::github {

// A wrapping label in a text style and colour.
QLabel* textLabel(const QString& text, ui::TextStyle style, const QColor& colour, QWidget* parent = nullptr,
                  QFont::Weight weight = QFont::Normal);
// A failure's sentence: a user-facing error's own, else `fallback`.
QString errorText(const std::exception_ptr& error, const QString& fallback);
// A segment of a segmented choice: the chosen one tinted with the accent, so it stands out in
// dark as in light (the desktop style's checked button barely differs there).
void styleSegment(QAbstractButton* segment);
// The green of merge actions.
QColor mergeGreen();
// The first seven characters of a commit id (all of a shorter one).
QString shortSha(const QString& sha);

} // namespace wyvra::github
