#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <QList>

// Cutting text into runs of whole user-perceived characters (see Characters.h), for budgets that
// count characters or UTF-16 units but must never split a character.
namespace wyvra::platform {

// The UTF-16 offsets at which the text's characters end, in order; empty for the empty text.
QList<qsizetype> characterEnds(QStringView text);
// The text split into its characters.
QStringList characters(QStringView text);
// The longest run of whole characters from the start (or, for trailingUnits, from the end) whose
// UTF-16 length is at most maxUnits.
QString leadingUnits(QStringView text, qsizetype maxUnits);
QString trailingUnits(QStringView text, qsizetype maxUnits);

} // namespace wyvra::platform
