#pragma once

#include "Wyvra/core/UsageRecords.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Read-only views of the backend for the settings: the user's AI usage (behind UsageCache), the
// same usage over a range of days, and the providers of the backend's AI proxy. Nothing here
// throws or shows anything; failures are a UsageResult case, nothing or an empty list.
namespace wyvra::BackendClient {

inline constexpr auto usagePath = "/api/v1/usage/me";
inline constexpr auto usageRangePath = "/api/v1/usage/me/range";
inline constexpr auto proxyProvidersPath = "/api/v1/proxy/providers";

// Through the cache: a success younger than 20 s unless forced, else the fetch in flight or a new
// one. These continue on the main thread, where the cache lives.
QCoro::Task<UsageResult> fetchUsage(bool force = false);
QCoro::Task<std::optional<UsageSnapshot>> usageSnapshot(bool force = false); // a success's snapshot
QCoro::Task<QList<UsageRow>> usageRows(bool force = false);                  // a success's rows, else none
// Drops the cached snapshot (called after the user spent usage); any thread.
void invalidateUsage();

// The network fetch behind the cache: GET of the usage with 15 s, the token when one is stored,
// reported to BackendReachability. Its answers skip the revocation check.
QCoro::Task<UsageResult> requestUsage();

// GET with 10 s; every answer passes the revocation check. Nothing for any failure.
QCoro::Task<std::optional<RangeUsageResponse>> rangeUsage(UsageRange range);
QCoro::Task<std::optional<ProvidersResponse>> getProviders(QString path);
QCoro::Task<QStringList> proxyProviders(); // empty when getProviders gives nothing

} // namespace wyvra::BackendClient
