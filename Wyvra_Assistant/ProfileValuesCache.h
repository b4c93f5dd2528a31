#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace wyvra::assistant {

class HelperSharedState;

// One of the user's own values offered in form fields of other programs.
struct FillValue {
    QString kind;
    QString value;
    QStringList alt;

    friend bool operator==(const FillValue&, const FillValue&) = default;

    // A value object as the app group and the backend give it; nothing when it breaks a rule.
    static std::optional<FillValue> fromJson(const nlohmann::json& object);
};

inline constexpr qsizetype longestFillValue = 256;
inline constexpr qsizetype mostFillAlternatives = 3;

bool isFillKind(const QString& kind);
QList<FillValue> parseFillValues(const nlohmann::json& items);
// The "values" array of the backend's answer when it is an array of objects.
std::optional<nlohmann::json> profileValuesFromAnswer(const QByteArray& body);

// "u" + the signed-in user's id, or "anon".
QString currentUserScope(const HelperSharedState& shared);

// The signed-in user's profile values: the app group's copy when the user changes, refreshed from
// the backend at most every 300 s into memory (nothing here is ever written back). Main thread only.
class ProfileValuesCache final : public std::enable_shared_from_this<ProfileValuesCache> {
public:
    static constexpr int refreshSeconds = 300;

    // Asks GET /api/v1/keyboard/profile with the token; `done` runs on the main thread with the
    // answer's "values" array, or nothing for any failure.
    using Done = std::function<void(std::optional<nlohmann::json>)>;
    using Fetch = std::function<void(const QString& token, Done done)>;

    ProfileValuesCache(HelperSharedState& shared, Fetch fetch);

    // The values now; may start a fetch, after which onChange runs only when the values changed.
    QList<FillValue> currentValues(std::function<void()> onChange);
    QList<FillValue> storedValues() const;
    void applyFetched(std::optional<nlohmann::json> items, const QString& scope, const std::function<void()>& onChange);

    const QString& scope() const { return m_scope; }
    bool inFlight() const { return m_inFlight; }

private:
    HelperSharedState& m_shared;
    Fetch m_fetch;
    QList<FillValue> m_values;
    QString m_scope;
    QDateTime m_fetchedAt;
    bool m_inFlight = false;
};

} // namespace wyvra::assistant
