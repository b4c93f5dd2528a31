#pragma once

#include <QStringView>

// The updater's own version order (the application keeps the same rule): pieces between dots
// compare by their leading number; letters after it make a pre-release of that number, so 2.0b1
// is older than 2.0 and newer than 1.9, and b1 comes before b2. A missing piece counts as 0, so
// 1.2 equals 1.2.0.
namespace wyvra::updater::Versions {

// -1, 0 or 1 for a against b.
int compare(QStringView a, QStringView b);

} // namespace wyvra::updater::Versions
