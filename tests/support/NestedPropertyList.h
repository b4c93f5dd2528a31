#pragma once

#include <QByteArray>

namespace wyvra::testing {

// A well-formed property list of `levels` nested values, the innermost an empty array: arrays,
// and a dict at every third level. Both programs' readers bound the nesting at the same depth.
inline QByteArray nestedPropertyList(int levels)
{
    QByteArray open;
    QByteArray close;
    for (int level = 1; level <= levels; ++level) {
        const bool dict = level % 3 == 0 && level < levels;
        open += dict ? "<dict><key>k</key>" : "<array>";
        close.prepend(dict ? "</dict>" : "</array>");
    }
    return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + open + close + "</plist>";
}

} // namespace wyvra::testing
