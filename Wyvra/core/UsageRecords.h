#pragma once

#include "platform/json/Field.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <tuple>
#include <utility>

// What the backend counts of the user's AI use, and the providers its AI proxy offers.
namespace wyvra::BackendClient {

// Requests and tokens of one provider (and, in a day list, of one day).
struct UsageRow {
    QString provider;
    qint64 requestsCount = 0;
    qint64 tokensCount = 0;
    QString dayBucket;                   // "2025-01-31"; empty when the backend gave none
    std::optional<qint64> imageRequests;
    std::optional<qint64> imageTokens;

    static constexpr auto jsonFields = std::tuple{
        json::field("provider", &UsageRow::provider),
        json::field("requestsCount", &UsageRow::requestsCount),
        json::field("tokensCount", &UsageRow::tokensCount),
        json::field("dayBucket", &UsageRow::dayBucket, json::orDefault),
        json::field("imageRequests", &UsageRow::imageRequests, json::orDefault),
        json::field("imageTokens", &UsageRow::imageTokens, json::orDefault)};

    friend bool operator==(const UsageRow&, const UsageRow&) = default;
};

struct ModelUsageRow {
    QString provider;
    QString model;
    qint64 requestsCount = 0;
    qint64 tokensCount = 0;

    QString id() const { return provider + u'/' + model; }

    static constexpr auto jsonFields = std::tuple{
        json::field("provider", &ModelUsageRow::provider),
        json::field("model", &ModelUsageRow::model),
        json::field("requestsCount", &ModelUsageRow::requestsCount),
        json::field("tokensCount", &ModelUsageRow::tokensCount)};

    friend bool operator==(const ModelUsageRow&, const ModelUsageRow&) = default;
};

// The body of the usage call.
struct UsageResponse {
    QList<UsageRow> usage;
    std::optional<QList<ModelUsageRow>> models;

    static constexpr auto jsonFields = std::tuple{
        json::field("usage", &UsageResponse::usage),
        json::field("models", &UsageResponse::models)};
};

// What the usage cache holds and hands out.
struct UsageSnapshot {
    QList<UsageRow> usage;
    QList<ModelUsageRow> models; // empty when the backend sent none

    friend bool operator==(const UsageSnapshot&, const UsageSnapshot&) = default;
};

// The outcome of one usage fetch; the snapshot only for a success.
struct UsageResult {
    enum class Kind {
        success,
        unavailable,  // the backend answered 500 or more
        unauthorized, // the backend answered 401
        networkError, // the request failed for want of a connection
        otherError,
    };

    Kind kind = Kind::otherError;
    UsageSnapshot snapshot;

    static UsageResult success(UsageSnapshot snapshot) { return {Kind::success, std::move(snapshot)}; }
    static UsageResult failure(Kind kind) { return {kind, {}}; }
    bool isSuccess() const { return kind == Kind::success; }

    friend bool operator==(const UsageResult&, const UsageResult&) = default;
};

// The ranges of the usage page, in the order it offers them.
enum class UsageRange { day, week, month };

inline constexpr std::array<UsageRange, 3> usageRanges{UsageRange::day, UsageRange::week, UsageRange::month};

QString queryValue(UsageRange range); // "day", "week", "month"
QString label(UsageRange range);      // "Today", "This week", "This month", localised
int dayCount(UsageRange range);       // 1, 7, 30

// The first and last day of a range, as day texts, and how many days it spans.
struct RangeMeta {
    QString from;
    QString to;
    qint64 days = 0;

    static constexpr auto jsonFields = std::tuple{
        json::field("from", &RangeMeta::from),
        json::field("to", &RangeMeta::to),
        json::field("days", &RangeMeta::days)};

    friend bool operator==(const RangeMeta&, const RangeMeta&) = default;
};

struct DailyUsageRow {
    QString dayBucket;
    qint64 requestsCount = 0;
    qint64 tokensCount = 0;
    std::optional<qint64> imageRequests;

    static constexpr auto jsonFields = std::tuple{
        json::field("dayBucket", &DailyUsageRow::dayBucket),
        json::field("requestsCount", &DailyUsageRow::requestsCount),
        json::field("tokensCount", &DailyUsageRow::tokensCount),
        json::field("imageRequests", &DailyUsageRow::imageRequests)};

    friend bool operator==(const DailyUsageRow&, const DailyUsageRow&) = default;
};

struct RangeTotals {
    qint64 requests = 0;
    qint64 tokens = 0;
    qint64 imageRequests = 0;
    qint64 imageTokens = 0;
    qint64 textRequests = 0;
    qint64 textTokens = 0;

    static constexpr auto jsonFields = std::tuple{
        json::field("requests", &RangeTotals::requests),
        json::field("tokens", &RangeTotals::tokens),
        json::field("imageRequests", &RangeTotals::imageRequests),
        json::field("imageTokens", &RangeTotals::imageTokens),
        json::field("textRequests", &RangeTotals::textRequests),
        json::field("textTokens", &RangeTotals::textTokens)};

    friend bool operator==(const RangeTotals&, const RangeTotals&) = default;
};

// The body of the range call.
struct RangeUsageResponse {
    RangeMeta range;
    QList<UsageRow> providers;
    QList<ModelUsageRow> models;
    QList<DailyUsageRow> daily;
    std::optional<RangeTotals> totals;

    static constexpr auto jsonFields = std::tuple{
        json::field("range", &RangeUsageResponse::range),
        json::field("providers", &RangeUsageResponse::providers),
        json::field("models", &RangeUsageResponse::models),
        json::field("daily", &RangeUsageResponse::daily),
        json::field("totals", &RangeUsageResponse::totals)};

    friend bool operator==(const RangeUsageResponse&, const RangeUsageResponse&) = default;
};

// The body of the providers call: the provider ids the AI proxy offers.
struct ProvidersResponse {
    QStringList providers;

    static constexpr auto jsonFields = std::tuple{json::field("providers", &ProvidersResponse::providers)};
};

} // namespace wyvra::BackendClient
