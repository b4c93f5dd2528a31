#pragma once

#include "platform/json/Field.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>
#include <tuple>
#include <utility>

namespace wyvra {

// A country of the phone sign-in: its calling code goes before the number, its flag and code show
// on the country button, and the lengths of its national numbers decide when a number may be sent
// and where typing stops. Decoded from the backend's list, never encoded.
struct Country {
    QString id;   // ISO 3166-1 alpha-2, "IN"
    QString name; // English, "India"
    QString dial; // "+" and the calling code, "+91"
    std::optional<int> nsnMin;
    std::optional<int> nsnMax;

    static constexpr auto jsonFields = std::tuple{
        json::field("iso2", &Country::id),
        json::field("name", &Country::name),
        json::field("dialCode", &Country::dial),
        json::field("nsnMin", &Country::nsnMin),
        json::field("nsnMax", &Country::nsnMax)};

    friend bool operator==(const Country&, const Country&) = default;

    // The 219 countries the application carries, alphabetical by English name.
    static const QList<Country>& builtIn();
    // The built-in country of the locale's region; India when there is none or it is not listed.
    static Country localeDefault(const QLocale& locale = QLocale::system());
    // The backend's list (GET /api/v1/countries), or nothing on any failure. Never throws.
    static QCoro::Task<std::optional<QList<Country>>> fetchRemote();
    // The same, telling apart a backend that could not be reached at all.
    struct Remote {
        std::optional<QList<Country>> countries;
        bool unreachable = false;
    };
    static QCoro::Task<Remote> fetchRemoteOrWhy();

    // Least and most digits of a national number for an ISO code of the built-in list.
    static std::optional<std::pair<int, int>> nationalNumberLengths(const QString& id);
    // The text cut right after its maxDigits-th digit (any Unicode numeric character counts);
    // unchanged without a most or when it starts with "+".
    static QString clampDigits(const QString& text, std::optional<int> maxDigits);
    // The two regional indicator symbols of a two-letter code; empty for anything else.
    static QString flagEmoji(const QString& isoCode);
    // The number of digits in a text, as clampDigits counts them.
    static int digitCount(const QString& text);

    // The country's name in the application's language; the English name in English or when the
    // system has none.
    QString localizedName() const;
    // nsnMin, else the table's least, else 6.
    int minimumNationalLength() const;
    // nsnMax, else the table's most, else no limit.
    std::optional<int> maximumNationalLength() const;
};

} // namespace wyvra
