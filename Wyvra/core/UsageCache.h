#pragma once

#include "Wyvra/core/UsageRecords.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <chrono>
#include <memory>
#include <optional>

namespace wyvra {

// Keeps the settings views, which ask for the usage several times while they appear, to one
// request at a time and to none within 20 s of a success. One per process, on the main thread:
// its state is touched only there, and a caller waiting for the fetch lets others in meanwhile.
class UsageCache final {
public:
    static constexpr std::chrono::seconds freshness{20};

    static UsageCache& shared();

    // A cached success younger than `freshness` unless forced; otherwise joins the fetch in
    // flight (forced or not) or starts one. Only successes are kept. Main thread only.
    QCoro::Task<BackendClient::UsageResult> snapshot(bool force);

    // Drops the cached snapshot; a fetch in flight goes on and stores its success. Main thread only.
    void invalidate();

    // Forgets the snapshot and any fetch in flight, as a new process would.
    void resetForTesting();

private:
    class Fetch;
    struct Cached {
        BackendClient::UsageSnapshot snapshot;
        QDateTime storedAt;
    };

    UsageCache() = default;
    QCoro::Task<> run(std::shared_ptr<Fetch> fetch);

    std::optional<Cached> m_cached;
    std::shared_ptr<Fetch> m_inFlight;
};

} // namespace wyvra
