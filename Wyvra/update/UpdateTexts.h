#pragma once

#include <QString>

// Every sentence the self-update shows, in one place.
namespace wyvra::UpdateTexts {

QString rejected();          // the updater or an earlier check refused this build
QString cannotDownload();    // the server did not send the package
QString cannotSave();        // the package could not be written into place
QString cannotVerify();      // no SHA-256 or no valid signature to check against
QString integrityFailed();   // the package is not the one the manifest signed
QString cannotOpen();        // the package could not be opened by hand

// Why this installation cannot update itself without the user; the first that applies.
QString fromDiskImage();     // a read-only or AppImage mount
QString fromMountedVolume(); // removable media
QString folderNotWritable(); // a system install
QString updaterMissing();    // no updater, no signed file list, or no release key

// A release was found that this copy has no updater to install.
QString availableWithoutUpdater(const QString& version);

} // namespace wyvra::UpdateTexts
