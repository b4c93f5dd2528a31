#pragma once

#include <QString>

#include <optional>

// Unpacks a program folder's package (tar, usually xz-compressed) with libarchive into an empty
// folder. Refused, with nothing kept: absolute paths, ".." pieces, links that lead out of the
// tree, hard links to anything but an earlier file of the archive, devices, pipes and sockets,
// and set-user-id, set-group-id or sticky bits.
namespace wyvra::updater::ArchiveExtract {

// Nothing on success; otherwise why the package could not be used.
std::optional<QString> extract(const QString& package, const QString& folder);

} // namespace wyvra::updater::ArchiveExtract
