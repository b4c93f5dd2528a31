/*
 * Turns the kind of a failed installation into the sentence the user reads, adding the
 * untranslated detail where a kind carries one.
 */
#include "Wyvra_Updater/InstallError.h"

#include <QCoreApplication>

namespace wyvra::updater {

namespace {

// The English literal is the lookup key in the WyvraUpdater context; Qt hands it back when no
// translation matches, so rewording a sentence loses its translation.
QString tr(const char* english)
{
    return QCoreApplication::translate("WyvraUpdater", english);
}

} // namespace

QString InstallError::text() const
{
    switch (kind) {
    case Kind::mountFailed: return tr("The update image couldn't be opened. ") + detail;
    case Kind::signatureRejected: return tr("The update wasn't signed by Wyvra, so it was not installed. ") + detail;
    case Kind::notNewer:
        // One arg call fills both places, so a %1 inside a label isn't replaced again. Labels 1.2
        // (34) and 1.3 (40) land in that order.
        return tr("The update (%1) isn't newer than the installed version (%2).").arg(detail, installed);
    case Kind::copyFailed: return tr("The update couldn't be prepared. ") + detail;
    case Kind::swapFailed: return tr("The update couldn't replace the installed app. ") + detail;
    case Kind::staleJob: return tr("The update request expired before it could be installed.");
    case Kind::dmgMissing: return tr("The downloaded update was no longer on disk.");
    case Kind::hashMismatch: return tr("The downloaded update didn't match its expected contents.");
    case Kind::appNotOnImage: return tr("The update image didn't contain Wyvra.");
    case Kind::targetNotWritable: return tr("Wyvra's location isn't writable, so it couldn't update itself.");
    case Kind::targetNotWyvra: return tr("The installed copy of Wyvra couldn't be verified, so it wasn't replaced.");
    case Kind::stillRunning: return tr("Wyvra was still running, so the update was postponed.");
    case Kind::noSpace:
        return tr("There isn't enough disk space to install the update. Free some space and try again.");
    case Kind::notPermitted: return tr("The update couldn't be unpacked because a folder isn't writable.");
    case Kind::system: return detail;
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // about a new kind without a sentence.
    return detail;
}

} // namespace wyvra::updater
