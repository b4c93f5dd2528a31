/*
 * Picks the singular or plural template, then fills in the given or plain number.
 */
#include "Wyvra/ui/Counted.h"

namespace wyvra::ui {

QString counted(qint64 count, const QString& one, const QString& many, const QString& shown)
{
    return (count == 1 ? one : many).arg(shown.isEmpty() ? QString::number(count) : shown);
}

} // namespace wyvra::ui
