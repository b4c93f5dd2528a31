#pragma once

#include <QString>

namespace wyvra::updater {

// Every way an installation fails; its text is the user's sentence in the result file.
struct InstallError {
    enum class Kind {
        mountFailed,       // the package could not be unpacked
        signatureRejected, // the release key does not vouch for it
        notNewer,
        copyFailed,
        swapFailed,
        staleJob,
        dmgMissing,
        hashMismatch,
        appNotOnImage,
        targetNotWritable,
        targetNotWyvra,
        stillRunning,
        noSpace,      // the disk or a quota is full: the package itself may be fine
        notPermitted, // a folder the run writes to is not writable: the package may be fine
        system, // a file or folder operation of the system failed; detail is its description
    };
    Kind kind;
    QString detail;
    QString installed; // notNewer: the installed version and build

    QString text() const;
};

} // namespace wyvra::updater
