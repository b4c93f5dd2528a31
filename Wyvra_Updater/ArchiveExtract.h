#pragma once

#include <QString>

#include <optional>

// Unpacks a program folder's package (tar, usually xz-compressed) with libarchive into an empty
// folder. Refused, with nothing kept: absolute paths, ".." pieces, links that lead out of the
// tree, a link whose target passes through another link of the package (two links that each stay
// inside can add up to one that leaves), hard links to anything but an earlier file of the
// archive, devices, pipes and sockets, set-user-id, set-group-id or sticky bits, sparse entries,
// and more bytes or entries than the limits allow.
namespace wyvra::updater::ArchiveExtract {

struct Limits {
    qint64 maxBytes = qint64(1) << 30; // every file's size added up
    qint64 maxEntries = 200'000;
};

struct Failure {
    enum class Kind {
        badPackage,   // the package is unusable
        noSpace,      // the disk (or a quota) is full: the package may be fine
        notPermitted, // the folder could not be written: the package may be fine
    };
    Kind kind = Kind::badPackage;
    QString text;
};

// Nothing on success; otherwise why the package could not be unpacked. `folder` may be reached
// through links: the package goes into its real path.
std::optional<Failure> extract(const QString& package, const QString& folder, const Limits& limits = {});

// What a failed file operation's errno says about the fault: the disk's, the rights', or nobody's
// in particular (badPackage).
Failure::Kind kindOfError(int error);

} // namespace wyvra::updater::ArchiveExtract
