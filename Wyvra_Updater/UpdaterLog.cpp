/*
 * Builds the whole line first, then writes it in one call and flushes it.
 */
#include "Wyvra_Updater/UpdaterLog.h"

#include <cstdio>

namespace wyvra::updater {

void logLine(const QString& text)
{
    const QByteArray line = "[WyvraUpdater] " + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace wyvra::updater
