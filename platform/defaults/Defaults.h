#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace wyvra::platform {

// A defaults store: the program's standard defaults or a suite shared by several programs.
// Values are property-list values held in a QVariant: bool, integer (qint64), double, QString,
// QDateTime (years 1 to 9999; kept to the millisecond, given back in UTC), QByteArray, and
// QVariantList / QVariantMap of these (a QStringList is stored as an array of strings).
// Several processes may read and write one store at once; no write is lost, and a change made
// elsewhere is visible at the latest after synchronize().
class Defaults {
public:
    virtual ~Defaults() = default;

    // The raw value, or an invalid QVariant when the key is unset.
    virtual QVariant object(const QString& key) const = 0;
    // Stores a property-list value; an invalid QVariant removes the key. False when the value is
    // not a property-list value or could not be stored.
    virtual bool set(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual bool synchronize() = 0;

    // Typed reads with the platform's rules.
    bool boolValue(const QString& key) const;           // false when unset; numbers: non-zero; texts: "true"/"yes"/a non-zero number
    qint64 integer(const QString& key) const;           // 0 when unset or not a number
    double doubleValue(const QString& key) const;       // 0 when unset or not a number
    std::optional<QString> string(const QString& key) const;         // texts; numbers as their text (a bool as "1"/"0")
    std::optional<QStringList> stringArray(const QString& key) const; // only an array made of texts alone
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QDateTime> date(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;

    bool setBool(const QString& key, bool value) { return set(key, value); }
    bool setInteger(const QString& key, qint64 value) { return set(key, value); }
    bool setDouble(const QString& key, double value) { return set(key, value); }
    bool setString(const QString& key, const QString& value) { return set(key, value); }
    bool setStringArray(const QString& key, const QStringList& value) { return set(key, value); }
    bool setDate(const QString& key, const QDateTime& value) { return set(key, value); }
    bool setData(const QString& key, const QByteArray& value) { return set(key, value); }

    // True for the values set() accepts.
    static bool isPropertyListValue(const QVariant& value);

    // This program's own defaults, one store per process (never null: an in-memory store when
    // the file cannot be opened).
    static std::shared_ptr<Defaults> standard();
    // The named suite, opened anew on each call; null when it cannot be opened.
    static std::shared_ptr<Defaults> openSuite(const QString& suiteName);

    // Tests replace how stores are opened; an empty name asks for the standard defaults.
    using Opener = std::function<std::shared_ptr<Defaults>(const QString& suiteName)>;
    // An empty function restores the real stores; either way the next standard() opens its store anew.
    static void setOpener(Opener opener);
};

} // namespace wyvra::platform
