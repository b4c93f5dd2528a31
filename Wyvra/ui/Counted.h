#pragma once

#include <QString>

namespace wyvra::ui {

// A count in words: `one` for exactly one, `many` for any other number, with the number in place
// of %1 (as `shown` writes it, else in plain digits). English needs no other forms.
QString counted(qint64 count, const QString& one, const QString& many, const QString& shown = {});

} // namespace wyvra::ui
