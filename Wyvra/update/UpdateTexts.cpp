/*
 * Turns fixed English sentences into messages in the user's language. The functions pass their
 * sentence through one helper, which looks it up in Qt's installed translators when called, so a
 * change of translator shows at the next call. They keep no state and can be called in any order.
 */
#include "Wyvra/update/UpdateTexts.h"

#include <QCoreApplication>

namespace wyvra::UpdateTexts {

namespace {

QString text(const char* english)
{
    // Qt finds a translation by this context together with the exact English text, so changing
    // either one loses the existing translations and shows the English.
    return QCoreApplication::translate("MacUpdateService", english);
}

} // namespace

QString rejected()
{
    return text("This update didn't pass Wyvra's security checks, so it wasn't installed. Wyvra will offer the next "
                "version when it's ready.");
}

QString cannotDownload() { return text("The update couldn't be downloaded. Please try again."); }
QString cannotSave() { return text("The update couldn't be saved. Please try again."); }
QString cannotVerify() { return text("This update can't be verified, so it wasn't installed. Please try again later."); }

QString integrityFailed()
{
    return text("The downloaded update didn't pass its integrity check, so it wasn't installed. Please try again.");
}

QString cannotOpen()
{
    return text("The update couldn't be opened. You can install it by opening the downloaded file yourself.");
}

QString fromDiskImage() { return text("Wyvra is running from a disk image rather than an installed copy."); }
QString fromMountedVolume() { return text("Wyvra is running from a mounted volume."); }
QString folderNotWritable() { return text("Wyvra's folder isn't writable by this account."); }
QString updaterMissing() { return text("The updater component is missing from this build."); }

QString availableWithoutUpdater(const QString& version)
{
    // The version goes in after translation, because the lookup needs the literal %1 and a
    // translator may move it within the sentence.
    return text("Wyvra %1 is available.").arg(version) + u' ' + updaterMissing();
}

} // namespace wyvra::UpdateTexts
