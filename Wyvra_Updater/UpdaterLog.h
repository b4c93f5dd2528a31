#pragma once

#include <QString>

namespace wyvra::updater {

// One line on standard error, beginning "[WyvraUpdater] ".
void logLine(const QString& text);

} // namespace wyvra::updater
