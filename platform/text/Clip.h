#pragma once

#include <QString>
#include <QStringList>

// Cutting prompt texts to budgets counted in user-perceived characters.
namespace wyvra::platform {

// At most `max` characters: the text as it is, or its start ending in "…", cut after a space or
// line break when one lies past the middle. A max below 2 leaves the text as it is.
QString clip(const QString& text, qsizetype max);
// The newest turns that fit: each clipped to perTurn, each costing its characters + 1 of `total`;
// oldest first.
QStringList clipTurns(const QStringList& turns, qsizetype total, qsizetype perTurn);

} // namespace wyvra::platform
