#pragma once

#include <QStringView>

// The updater's own version order; the application keeps the same rule in its own code (the two
// programs share none), and both tests hold the same table of cases. Pieces between dots, blanks
// around each trimmed: whatever precedes the first ASCII digit is dropped ("v2" is 2, "rc1" is 1),
// the ASCII digits that follow are the piece's number, and anything after them makes a
// pre-release of that number, so 2.0b1 is older than 2.0 and newer than 1.9, and b1 comes before
// b2. Only ASCII digits count as digits. A missing piece counts as 0, so 1.2 equals 1.2.0.
namespace wyvra::updater::Versions {

// -1, 0 or 1 for a against b.
int compare(QStringView a, QStringView b);

} // namespace wyvra::updater::Versions
