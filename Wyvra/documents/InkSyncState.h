#pragma once

#include <QString>

#include <optional>

namespace wyvra {

// The ink synchronisation bookkeeping of one drawing; only the library sync gives it meaning.
struct InkSyncState {
    qint64 syncedRev = 0;
    std::optional<QString> syncedHash;
    std::optional<QString> cleanRawHash;
    std::optional<double> refWidth;
    double localScale = 1;
    std::optional<QString> blockedHash;
    std::optional<QString> sentHash;
    qint64 tooLargeBytes = 0;
    qint64 newerVersion = 0;

    friend bool operator==(const InkSyncState&, const InkSyncState&) = default;
};

} // namespace wyvra
