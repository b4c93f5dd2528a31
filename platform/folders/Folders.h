#pragma once

#include <QString>

#include <optional>

namespace wyvra::platform {

// Where our files live. Everything sits under one data root and one cache root:
//   $WYVRA_DATA_ROOT/data and $WYVRA_DATA_ROOT/cache when the variable is set (tests, side-by-side installs),
//   else $XDG_DATA_HOME/wyvra and $XDG_CACHE_HOME/wyvra.
// Folders are created on request; a folder that cannot be created gives nothing.
namespace Folders {

inline constexpr auto dataRootVariable = "WYVRA_DATA_ROOT";

QString dataRoot();
QString cacheRoot();

// The container shared by our programs and the keyboard extension; only its owner may enter it (0700).
std::optional<QString> appGroupContainer(const QString& groupId);

// This program's own folders (named by AppIdentity::bundleId()).
std::optional<QString> applicationSupport();
std::optional<QString> documents();
std::optional<QString> caches();
std::optional<QString> preferences();

// Creates the folder with its parents, each made only for its owner (0700); the folder itself and
// any below the data or cache root that others may enter are closed to them. Nothing when that fails.
std::optional<QString> ensure(const QString& path);

// Copies `source` over `target` with the source's permissions; what was at `target` is replaced only
// once the whole copy is written. False when anything failed (the target is then as it was).
bool copyReplacing(const QString& source, const QString& target);

} // namespace Folders
} // namespace wyvra::platform
