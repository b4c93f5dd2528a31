/*
 * Turns the raw value a store holds for a key into the type a caller asks for, and decides which
 * store a caller gets. The typed reads fetch through the virtual object(), classify the result
 * with PropertyList::kindOf(), then convert it or fall back to a neutral answer, so they do not
 * depend on how a store keeps its values. standard() caches one store for the process while
 * openSuite() opens a new one per call, and a replaceable opener can take the place of both. The
 * opener and the cached store share one mutex.
 */
#include "platform/defaults/Defaults.h"

#include "platform/defaults/MemoryDefaults.h"
#include "platform/defaults/PropertyList.h"
#include "platform/defaults/SqliteDefaults.h"
#include "platform/folders/AppIdentity.h"
#include "platform/folders/Folders.h"
#include "platform/log/Log.h"

#include <QLocale>

#include <cmath>
#include <limits>
#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

using PropertyList::Kind;

namespace {

// The mutex guards the other fields. standardLocation describes the store held in standard, so the
// two are set and cleared together under one lock.
struct Stores {
    std::mutex mutex;
    Defaults::Opener opener;
    // The standard store and the data root and program it was opened for.
    QString standardLocation;
    std::shared_ptr<Defaults> standard;
};

// A function-local static is built on first use, so a store can be asked for even while other
// static objects are still being initialized.
Stores& stores()
{
    static Stores instance;
    return instance;
}

// Casting a double outside the range of qint64 is undefined behaviour, so such values are settled
// before the cast: NaN gives 0, 1e300 the largest qint64 and -1e300 the smallest. Within the
// range, -2.9 gives -2.
qint64 clampedInteger(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    // Strictly less, unlike the upper test, because -2^63 itself is a valid qint64.
    if (value < -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(value); // toward zero, as a C cast of a number would
}

// A text that is a number as a whole (surrounding white space allowed).
std::optional<double> numberInText(const QString& text, std::optional<qint64>* integer = nullptr)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    if (const qint64 value = trimmed.toLongLong(&ok); ok) {
        if (integer)
            *integer = value;
        return double(value);
    }
    if (const double value = trimmed.toDouble(&ok); ok)
        return value;
    return std::nullopt;
}

// A failed open still yields a usable store, but what is written to it lasts no longer than the
// object. standard() caches it like any other, so the file is not tried again until the location
// changes or setOpener() runs.
std::shared_ptr<Defaults> openStandard()
{
    const std::optional<QString> folder = Folders::preferences();
    if (!folder) {
        log::error(log::core(), u"[Defaults] no preferences folder under %1; standard defaults kept in memory"_s
                                    .arg(Folders::dataRoot()));
        return std::make_shared<MemoryDefaults>();
    }
    const QString path = *folder + u'/' + AppIdentity::bundleId() + u".sqlite"_s;
    sqlite::Status failure;
    if (std::shared_ptr<SqliteDefaults> store = SqliteDefaults::open(path, &failure))
        return store;
    log::error(log::core(), u"[Defaults] cannot open %1 (%2); standard defaults kept in memory"_s
                                .arg(path, failure.toString()));
    return std::make_shared<MemoryDefaults>();
}

} // namespace

bool Defaults::boolValue(const QString& key) const
{
    const QVariant value = object(key);
    switch (PropertyList::kindOf(value)) {
    case Kind::boolean:
        return value.toBool();
    case Kind::integer:
        return value.toLongLong() != 0;
    case Kind::real:
        return value.toDouble() != 0.0;
    case Kind::text: {
        const QString text = value.toString().trimmed();
        if (text.compare("true"_L1, Qt::CaseInsensitive) == 0 || text.compare("yes"_L1, Qt::CaseInsensitive) == 0)
            return true;
        const std::optional<double> number = numberInText(text);
        // NaN compares unequal to 0.0, so without its own test a text that parses as NaN would
        // read as true.
        return number && *number != 0.0 && !std::isnan(*number);
    }
    default:
        return false;
    }
}

qint64 Defaults::integer(const QString& key) const
{
    const QVariant value = object(key);
    switch (PropertyList::kindOf(value)) {
    case Kind::boolean:
        return value.toBool() ? 1 : 0;
    case Kind::integer:
        return value.toLongLong();
    case Kind::real:
        return clampedInteger(value.toDouble());
    case Kind::text: {
        std::optional<qint64> exact;
        const std::optional<double> number = numberInText(value.toString(), &exact);
        // "9007199254740993" is returned exactly from here; "12.7" has no exact integer and goes
        // through clampedInteger() to 12.
        if (exact)
            return *exact;
        return number ? clampedInteger(*number) : 0;
    }
    default:
        return 0;
    }
}

double Defaults::doubleValue(const QString& key) const
{
    const QVariant value = object(key);
    switch (PropertyList::kindOf(value)) {
    case Kind::boolean:
        return value.toBool() ? 1.0 : 0.0;
    case Kind::integer:
        return double(value.toLongLong());
    case Kind::real:
        return value.toDouble();
    case Kind::text:
        return numberInText(value.toString()).value_or(0.0);
    default:
        return 0.0;
    }
}

std::optional<QString> Defaults::string(const QString& key) const
{
    const QVariant value = object(key);
    switch (PropertyList::kindOf(value)) {
    case Kind::text:
        return value.toString();
    case Kind::boolean: // a boolean is a number elsewhere too: 1 or 0
        return value.toBool() ? u"1"_s : u"0"_s;
    case Kind::integer:
        return QString::number(value.toLongLong());
    case Kind::real:
        // Writes the fewest digits that still read back as the same double, so 0.1 gives "0.1"
        // without a tail of rounding digits.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return std::nullopt;
    }
}

std::optional<QStringList> Defaults::stringArray(const QString& key) const
{
    const QVariant value = object(key);
    if (PropertyList::kindOf(value) != Kind::array)
        return std::nullopt;
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    QStringList texts;
    for (const QVariant& element : value.toList()) {
        // One element of another kind refuses the whole array: {"a", 1} gives nothing, not {"a"}.
        // An empty array passes and gives an empty list.
        if (PropertyList::kindOf(element) != Kind::text)
            return std::nullopt;
        texts.append(element.toString());
    }
    return texts;
}

std::optional<QByteArray> Defaults::data(const QString& key) const
{
    const QVariant value = object(key);
    if (PropertyList::kindOf(value) != Kind::data)
        return std::nullopt;
    return value.toByteArray();
}

std::optional<QDateTime> Defaults::date(const QString& key) const
{
    const QVariant value = object(key);
    if (PropertyList::kindOf(value) != Kind::date)
        return std::nullopt;
    return value.toDateTime().toUTC();
}

std::optional<QVariantList> Defaults::array(const QString& key) const
{
    const QVariant value = object(key);
    if (PropertyList::kindOf(value) != Kind::array)
        return std::nullopt;
    return value.toList();
}

std::optional<QVariantMap> Defaults::dictionary(const QString& key) const
{
    const QVariant value = object(key);
    if (PropertyList::kindOf(value) != Kind::dictionary)
        return std::nullopt;
    return value.toMap();
}

bool Defaults::isPropertyListValue(const QVariant& value)
{
    return PropertyList::isValid(value);
}

std::shared_ptr<Defaults> Defaults::standard()
{
    Stores& s = stores();
    std::unique_lock lock(s.mutex);
    if (s.opener) {
        // The opener is copied and called with the lock released: the mutex is not recursive, so
        // an opener that came back to one of these functions would otherwise block on it.
        const Opener opener = s.opener;
        lock.unlock();
        std::shared_ptr<Defaults> store = opener(QString());
        return store ? store : std::make_shared<MemoryDefaults>();
    }
    // One store per process; opened again only when the data root moves, as it does between tests.
    const QString location = Folders::dataRoot() + u'/' + AppIdentity::bundleId();
    // The lock stays held while the store opens, so two threads asking at once share one store.
    // Callers that kept an earlier pointer still own the earlier store.
    if (!s.standard || s.standardLocation != location) {
        s.standard = openStandard();
        s.standardLocation = location;
    }
    return s.standard;
}

std::shared_ptr<Defaults> Defaults::openSuite(const QString& suiteName)
{
    {
        Stores& s = stores();
        std::unique_lock lock(s.mutex);
        // To an opener an empty name means the standard defaults, so an empty suite name is not
        // passed on and takes the container lookup instead.
        if (s.opener && !suiteName.isEmpty()) {
            const Opener opener = s.opener;
            lock.unlock();
            return opener(suiteName);
        }
    }

    const std::optional<QString> container = Folders::appGroupContainer(suiteName);
    const std::optional<QString> folder =
        container ? Folders::ensure(*container + u"/Library/Preferences"_s) : std::nullopt;
    if (!folder) {
        log::error(log::appgroup(), u"[Defaults] no container folder for suite %1"_s.arg(suiteName));
        return nullptr;
    }
    const QString path = *folder + u'/' + suiteName + u".sqlite"_s;
    sqlite::Status failure;
    std::shared_ptr<SqliteDefaults> store = SqliteDefaults::open(path, &failure);
    if (!store)
        log::error(log::appgroup(), u"[Defaults] cannot open suite %1 at %2 (%3)"_s
                                        .arg(suiteName, path, failure.toString()));
    return store;
}

// Only the cached reference is dropped; a store that a caller still holds stays alive.
void Defaults::setOpener(Opener opener)
{
    Stores& s = stores();
    std::lock_guard guard(s.mutex);
    s.opener = std::move(opener);
    // The next standard() opens its store again, under the data root of that moment.
    s.standard.reset();
    s.standardLocation.clear();
}

} // namespace wyvra::platform
