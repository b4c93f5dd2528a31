/*
 * Supplies the countries for entering a phone number, with dial codes, names, flags and the
 * allowed number lengths. A constant table holds the built-in data and is turned into Country
 * values once, on first use; the backend can deliver another list, and a failed download gives no
 * list rather than the built-in one. Length limits come from the Country itself if it has them and
 * otherwise from the table by id, so a downloaded entry without limits still gets them for a known
 * id. The digit helpers share one notion of a digit, which keeps counting and trimming in step.
 */
#include "Wyvra/auth/Country.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/core/BackendReachability.h"
#include "platform/json/Json.h"
#include "platform/network/Hosts.h"
#include "platform/network/UrlSession.h"

#include <QChar>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// One row of the table, made of literals so that the whole table can be constexpr. least and most
// are inclusive digit counts without the dial code: Germany's 10 and 11 accept both lengths.
struct BuiltInCountry {
    const char* id;
    const char16_t* name;
    const char* dial;
    int least;
    int most;
};

// The size must match the number of rows. An extra row does not compile, while a missing one
// leaves an entry whose pointers are null. Dial codes are not unique, since "+44" and "+7" appear
// in several rows, so rows are found by id. Where the dial code already includes an area code, as
// in "+1264", the length covers just the 7 digits after it; "+1" alone leaves 10.
constexpr std::array<BuiltInCountry, 219> builtInCountries{{
// The built-in countries, alphabetical by English name, with the lengths of their national numbers.
// Generated once from the list of calling codes; edit as data.
    {"AF", u"Afghanistan", "+93", 9, 9},
    {"AL", u"Albania", "+355", 9, 9},
    {"DZ", u"Algeria", "+213", 9, 9},
    {"AD", u"Andorra", "+376", 6, 9},
    {"AO", u"Angola", "+244", 9, 9},
    {"AI", u"Anguilla", "+1264", 7, 7},
    {"AG", u"Antigua and Barbuda", "+1268", 7, 7},
    {"AR", u"Argentina", "+54", 10, 11},
    {"AM", u"Armenia", "+374", 8, 8},
    {"AW", u"Aruba", "+297", 7, 7},
    {"AU", u"Australia", "+61", 9, 9},
    {"AT", u"Austria", "+43", 7, 13},
    {"AZ", u"Azerbaijan", "+994", 9, 9},
    {"BS", u"Bahamas", "+1242", 7, 7},
    {"BH", u"Bahrain", "+973", 8, 8},
    {"BD", u"Bangladesh", "+880", 10, 10},
    {"BB", u"Barbados", "+1246", 7, 7},
    {"BY", u"Belarus", "+375", 9, 9},
    {"BE", u"Belgium", "+32", 9, 9},
    {"BZ", u"Belize", "+501", 7, 7},
    {"BJ", u"Benin", "+229", 10, 10},
    {"BM", u"Bermuda", "+1441", 7, 7},
    {"BT", u"Bhutan", "+975", 8, 8},
    {"BO", u"Bolivia", "+591", 8, 8},
    {"BA", u"Bosnia and Herzegovina", "+387", 8, 9},
    {"BW", u"Botswana", "+267", 8, 8},
    {"BR", u"Brazil", "+55", 10, 11},
    {"VG", u"British Virgin Islands", "+1284", 7, 7},
    {"BN", u"Brunei", "+673", 7, 7},
    {"BG", u"Bulgaria", "+359", 8, 9},
    {"BF", u"Burkina Faso", "+226", 8, 8},
    {"BI", u"Burundi", "+257", 8, 8},
    {"KH", u"Cambodia", "+855", 8, 9},
    {"CM", u"Cameroon", "+237", 9, 9},
    {"CA", u"Canada", "+1", 10, 10},
    {"CV", u"Cape Verde", "+238", 7, 7},
    {"KY", u"Cayman Islands", "+1345", 7, 7},
    {"CF", u"Central African Republic", "+236", 8, 8},
    {"TD", u"Chad", "+235", 8, 8},
    {"CL", u"Chile", "+56", 9, 9},
    {"CN", u"China", "+86", 11, 11},
    {"CO", u"Colombia", "+57", 10, 10},
    {"KM", u"Comoros", "+269", 7, 7},
    {"CD", u"Congo, Democratic Republic of the", "+243", 7, 9},
    {"CG", u"Congo, Republic of the", "+242", 9, 9},
    {"CR", u"Costa Rica", "+506", 8, 8},
    {"CI", u"Côte d'Ivoire", "+225", 10, 10},
    {"HR", u"Croatia", "+385", 8, 9},
    {"CU", u"Cuba", "+53", 8, 8},
    {"CY", u"Cyprus", "+357", 8, 8},
    {"CZ", u"Czechia", "+420", 9, 9},
    {"DK", u"Denmark", "+45", 8, 8},
    {"DJ", u"Djibouti", "+253", 8, 8},
    {"DM", u"Dominica", "+1767", 7, 7},
    {"DO", u"Dominican Republic", "+1809", 7, 7},
    {"EC", u"Ecuador", "+593", 9, 9},
    {"EG", u"Egypt", "+20", 10, 10},
    {"SV", u"El Salvador", "+503", 8, 8},
    {"GQ", u"Equatorial Guinea", "+240", 9, 9},
    {"ER", u"Eritrea", "+291", 7, 7},
    {"EE", u"Estonia", "+372", 7, 8},
    {"SZ", u"Eswatini", "+268", 8, 8},
    {"ET", u"Ethiopia", "+251", 9, 9},
    {"FJ", u"Fiji", "+679", 7, 7},
    {"FI", u"Finland", "+358", 6, 10},
    {"FR", u"France", "+33", 9, 9},
    {"GF", u"French Guiana", "+594", 9, 9},
    {"PF", u"French Polynesia", "+689", 8, 8},
    {"GA", u"Gabon", "+241", 7, 8},
    {"GM", u"Gambia", "+220", 7, 7},
    {"GE", u"Georgia", "+995", 9, 9},
    {"DE", u"Germany", "+49", 10, 11},
    {"GH", u"Ghana", "+233", 9, 9},
    {"GI", u"Gibraltar", "+350", 8, 8},
    {"GR", u"Greece", "+30", 10, 10},
    {"GL", u"Greenland", "+299", 6, 6},
    {"GD", u"Grenada", "+1473", 7, 7},
    {"GP", u"Guadeloupe", "+590", 9, 9},
    {"GU", u"Guam", "+1671", 7, 7},
    {"GT", u"Guatemala", "+502", 8, 8},
    {"GG", u"Guernsey", "+44", 10, 10},
    {"GN", u"Guinea", "+224", 9, 9},
    {"GW", u"Guinea-Bissau", "+245", 9, 9},
    {"GY", u"Guyana", "+592", 7, 7},
    {"HT", u"Haiti", "+509", 8, 8},
    {"HN", u"Honduras", "+504", 8, 8},
    {"HK", u"Hong Kong", "+852", 8, 8},
    {"HU", u"Hungary", "+36", 9, 9},
    {"IS", u"Iceland", "+354", 7, 9},
    {"IN", u"India", "+91", 10, 10},
    {"ID", u"Indonesia", "+62", 9, 12},
    {"IR", u"Iran", "+98", 10, 10},
    {"IQ", u"Iraq", "+964", 10, 10},
    {"IE", u"Ireland", "+353", 9, 9},
    {"IM", u"Isle of Man", "+44", 10, 10},
    {"IL", u"Israel", "+972", 9, 9},
    {"IT", u"Italy", "+39", 9, 10},
    {"JM", u"Jamaica", "+1876", 7, 7},
    {"JP", u"Japan", "+81", 10, 10},
    {"JE", u"Jersey", "+44", 10, 10},
    {"JO", u"Jordan", "+962", 9, 9},
    {"KZ", u"Kazakhstan", "+7", 10, 10},
    {"KE", u"Kenya", "+254", 9, 9},
    {"KI", u"Kiribati", "+686", 8, 8},
    {"XK", u"Kosovo", "+383", 8, 8},
    {"KW", u"Kuwait", "+965", 8, 8},
    {"KG", u"Kyrgyzstan", "+996", 9, 9},
    {"LA", u"Laos", "+856", 9, 10},
    {"LV", u"Latvia", "+371", 8, 8},
    {"LB", u"Lebanon", "+961", 7, 8},
    {"LS", u"Lesotho", "+266", 8, 8},
    {"LR", u"Liberia", "+231", 7, 9},
    {"LY", u"Libya", "+218", 9, 9},
    {"LI", u"Liechtenstein", "+423", 7, 9},
    {"LT", u"Lithuania", "+370", 8, 8},
    {"LU", u"Luxembourg", "+352", 9, 9},
    {"MO", u"Macau", "+853", 8, 8},
    {"MG", u"Madagascar", "+261", 9, 9},
    {"MW", u"Malawi", "+265", 9, 9},
    {"MY", u"Malaysia", "+60", 9, 10},
    {"MV", u"Maldives", "+960", 7, 7},
    {"ML", u"Mali", "+223", 8, 8},
    {"MT", u"Malta", "+356", 8, 8},
    {"MH", u"Marshall Islands", "+692", 7, 7},
    {"MQ", u"Martinique", "+596", 9, 9},
    {"MR", u"Mauritania", "+222", 8, 8},
    {"MU", u"Mauritius", "+230", 8, 8},
    {"MX", u"Mexico", "+52", 10, 10},
    {"FM", u"Micronesia", "+691", 7, 7},
    {"MD", u"Moldova", "+373", 8, 8},
    {"MC", u"Monaco", "+377", 8, 9},
    {"MN", u"Mongolia", "+976", 8, 8},
    {"ME", u"Montenegro", "+382", 8, 8},
    {"MS", u"Montserrat", "+1664", 7, 7},
    {"MA", u"Morocco", "+212", 9, 9},
    {"MZ", u"Mozambique", "+258", 9, 9},
    {"MM", u"Myanmar", "+95", 7, 10},
    {"NA", u"Namibia", "+264", 9, 9},
    {"NR", u"Nauru", "+674", 7, 7},
    {"NP", u"Nepal", "+977", 10, 10},
    {"NL", u"Netherlands", "+31", 9, 11},
    {"NC", u"New Caledonia", "+687", 6, 6},
    {"NZ", u"New Zealand", "+64", 8, 10},
    {"NI", u"Nicaragua", "+505", 8, 8},
    {"NE", u"Niger", "+227", 8, 8},
    {"NG", u"Nigeria", "+234", 10, 10},
    {"KP", u"North Korea", "+850", 10, 10},
    {"MK", u"North Macedonia", "+389", 8, 8},
    {"NO", u"Norway", "+47", 8, 8},
    {"OM", u"Oman", "+968", 8, 8},
    {"PK", u"Pakistan", "+92", 10, 10},
    {"PW", u"Palau", "+680", 7, 7},
    {"PS", u"Palestine", "+970", 9, 9},
    {"PA", u"Panama", "+507", 7, 8},
    {"PG", u"Papua New Guinea", "+675", 8, 8},
    {"PY", u"Paraguay", "+595", 9, 9},
    {"PE", u"Peru", "+51", 9, 9},
    {"PH", u"Philippines", "+63", 10, 10},
    {"PL", u"Poland", "+48", 9, 9},
    {"PT", u"Portugal", "+351", 9, 9},
    {"PR", u"Puerto Rico", "+1787", 7, 7},
    {"QA", u"Qatar", "+974", 8, 8},
    {"RE", u"Réunion", "+262", 9, 9},
    {"RO", u"Romania", "+40", 9, 9},
    {"RU", u"Russia", "+7", 10, 10},
    {"RW", u"Rwanda", "+250", 9, 9},
    {"KN", u"Saint Kitts and Nevis", "+1869", 7, 7},
    {"LC", u"Saint Lucia", "+1758", 7, 7},
    {"VC", u"Saint Vincent and the Grenadines", "+1784", 7, 7},
    {"WS", u"Samoa", "+685", 7, 10},
    {"SM", u"San Marino", "+378", 8, 8},
    {"ST", u"São Tomé and Príncipe", "+239", 7, 7},
    {"SA", u"Saudi Arabia", "+966", 9, 9},
    {"SN", u"Senegal", "+221", 9, 9},
    {"RS", u"Serbia", "+381", 8, 10},
    {"SC", u"Seychelles", "+248", 7, 7},
    {"SL", u"Sierra Leone", "+232", 8, 8},
    {"SG", u"Singapore", "+65", 8, 8},
    {"SK", u"Slovakia", "+421", 9, 9},
    {"SI", u"Slovenia", "+386", 8, 8},
    {"SB", u"Solomon Islands", "+677", 5, 7},
    {"SO", u"Somalia", "+252", 7, 9},
    {"ZA", u"South Africa", "+27", 5, 9},
    {"KR", u"South Korea", "+82", 9, 10},
    {"SS", u"South Sudan", "+211", 9, 9},
    {"ES", u"Spain", "+34", 9, 9},
    {"LK", u"Sri Lanka", "+94", 9, 9},
    {"SD", u"Sudan", "+249", 9, 9},
    {"SR", u"Suriname", "+597", 7, 7},
    {"SE", u"Sweden", "+46", 9, 9},
    {"CH", u"Switzerland", "+41", 9, 9},
    {"SY", u"Syria", "+963", 9, 9},
    {"TW", u"Taiwan", "+886", 9, 9},
    {"TJ", u"Tajikistan", "+992", 9, 9},
    {"TZ", u"Tanzania", "+255", 9, 9},
    {"TH", u"Thailand", "+66", 9, 9},
    {"TL", u"Timor-Leste", "+670", 8, 8},
    {"TG", u"Togo", "+228", 8, 8},
    {"TO", u"Tonga", "+676", 7, 7},
    {"TT", u"Trinidad and Tobago", "+1868", 7, 7},
    {"TN", u"Tunisia", "+216", 8, 8},
    {"TR", u"Türkiye", "+90", 10, 10},
    {"TM", u"Turkmenistan", "+993", 8, 8},
    {"TC", u"Turks and Caicos Islands", "+1649", 7, 7},
    {"TV", u"Tuvalu", "+688", 6, 7},
    {"UG", u"Uganda", "+256", 9, 9},
    {"UA", u"Ukraine", "+380", 9, 9},
    {"AE", u"United Arab Emirates", "+971", 9, 9},
    {"GB", u"United Kingdom", "+44", 10, 10},
    {"US", u"United States", "+1", 10, 10},
    {"UY", u"Uruguay", "+598", 8, 8},
    {"UZ", u"Uzbekistan", "+998", 9, 9},
    {"VU", u"Vanuatu", "+678", 7, 7},
    {"VA", u"Vatican City", "+379", 8, 9},
    {"VE", u"Venezuela", "+58", 10, 10},
    {"VN", u"Vietnam", "+84", 9, 9},
    {"YE", u"Yemen", "+967", 9, 9},
    {"ZM", u"Zambia", "+260", 9, 9},
    {"ZW", u"Zimbabwe", "+263", 9, 9},
}};

// Compares ids exactly, so "DE" is found and "de" is not. The pointer refers to the constant table
// and stays valid for the whole run; null means that the id is unknown.
const BuiltInCountry* builtInEntry(const QString& id)
{
    for (const auto& entry : builtInCountries) {
        if (id == QLatin1StringView(entry.id))
            return &entry;
    }
    return nullptr;
}

// Used by both clampDigits and digitCount. If they judged characters differently, a text cut to
// the limit could still count as too long.
bool isNumeric(char32_t character)
{
    // Digits of every script, and other numeric characters, count as digits.
    return QChar::isDigit(character) || QChar::category(character) == QChar::Number_Letter
        || QChar::category(character) == QChar::Number_Other;
}

// The language the interface is shown in: the first of the application's UI languages.
QString interfaceLanguage()
{
    // The fallback "en" makes localizedName return the stored name without asking ICU.
    const QStringList languages = QLocale().uiLanguages();
    return languages.isEmpty() ? u"en"_s : languages.constFirst();
}

// Asks ICU for a region's name in the given language. An empty result means there is no usable
// name, and localizedName then falls back to the stored one.
std::optional<QString> regionDisplayName(const QString& regionCode, const QString& language)
{
    // An empty language with a region code gives a locale that stands for the region alone.
    const icu::Locale region("", regionCode.toLatin1().constData());
    // ICU separates the parts of a locale with underscores, so "pt-BR" becomes "pt_BR". The copy
    // is needed because replace changes the string it is called on.
    const icu::Locale inLanguage(QString(language).replace(u'-', u'_').toLatin1().constData());
    icu::UnicodeString name;
    region.getDisplayCountry(inLanguage, name);
    // ICU answers with the code itself when it has no name for it.
    if (name.isBogus() || name.length() == 0)
        return std::nullopt;
    // The length is passed along because getBuffer does not promise a terminating null.
    const QString result = QString::fromUtf16(reinterpret_cast<const char16_t*>(name.getBuffer()), name.length());
    if (result == regionCode)
        return std::nullopt;
    return result;
}

} // namespace

const QList<Country>& Country::builtIn()
{
    // Built on the first call and then shared. C++ makes the initialisation of a local static
    // thread-safe, and the returned reference stays valid until the program ends.
    static const QList<Country> list = [] {
        QList<Country> countries;
        countries.reserve(qsizetype(builtInCountries.size()));
        // The length limits stay empty here; minimumNationalLength and maximumNationalLength read
        // them from the table by id.
        for (const auto& entry : builtInCountries)
            countries.append(Country{QString::fromLatin1(entry.id), QString::fromUtf16(entry.name),
                                     QString::fromLatin1(entry.dial), std::nullopt, std::nullopt});
        return countries;
    }();
    return list;
}

// Picks the country of the locale's territory: a German locale gives "DE" and so Germany with
// "+49". A locale without a territory, or with one that is not in the built-in list, gets the
// entry for India.
Country Country::localeDefault(const QLocale& locale)
{
    if (locale.territory() != QLocale::AnyTerritory) {
        const QString region = QLocale::territoryToCode(locale.territory());
        for (const auto& country : builtIn()) {
            if (country.id == region)
                return country;
        }
    }
    return Country{u"IN"_s, u"India"_s, u"+91"_s, std::nullopt, std::nullopt};
}

// For callers that need just the list; the reason for a failure is dropped.
QCoro::Task<std::optional<QList<Country>>> Country::fetchRemote()
{
    Remote remote = co_await fetchRemoteOrWhy();
    co_return std::move(remote.countries);
}

// Downloads the country list and does not throw when the request fails. A thrown request error
// leaves the list empty and sets unreachable if it was a connectivity problem. A status other than
// 200 or a body that cannot be decoded also leaves the list empty, but does not touch unreachable.
QCoro::Task<Country::Remote> Country::fetchRemoteOrWhy()
{
    QUrl url = platform::Hosts::backend();
    // Appended to the existing path, so a backend address with a path prefix keeps it.
    url.setPath(url.path() + u"/api/v1/countries"_s);
    platform::UrlRequest request(url);
    request.cachePolicy = platform::UrlCachePolicy::UseProtocolCachePolicy;
    request.timeout = std::chrono::seconds(60);
    WyvraDataService::applyBackendHeaders(request);
    // This is the timeout the request goes out with. It is set after applyBackendHeaders, so a
    // value set there would not last.
    request.timeout = std::chrono::seconds(12);
    std::optional<platform::UrlDataResult> answer;
    Remote remote;
    try {
        answer = co_await platform::UrlSession::shared().data(request);
    } catch (...) {
        // current_exception has to be called inside the handler; after it the exception is no
        // longer available.
        remote.unreachable = BackendReachability::isConnectivityError(std::current_exception());
        co_return remote;
    }
    if (answer->response.statusCode != 200)
        co_return remote;
    auto decoded = json::decode<QList<Country>>(answer->body);
    // A list that decodes but has no entries still counts as an answer, unlike the empty optional
    // of a failure.
    if (decoded)
        remote.countries = std::move(*decoded);
    co_return remote;
}

// Gives the smallest and largest digit count of a built-in country, such as 7 and 13 for "AT", and
// nothing for an unknown id.
std::optional<std::pair<int, int>> Country::nationalNumberLengths(const QString& id)
{
    if (const auto* entry = builtInEntry(id))
        return std::pair{entry->least, entry->most};
    return std::nullopt;
}

// Cuts the text after maxDigits digits and keeps the spaces and signs between them. With a limit
// of 10, "98765 43210 9" becomes "98765 43210". Text without a limit, or with a leading plus sign,
// is returned unchanged, since a number with its own dial code does not follow the chosen
// country's length.
QString Country::clampDigits(const QString& text, std::optional<int> maxDigits)
{
    if (!maxDigits || text.startsWith(u'+'))
        return text;
    QString result;
    int taken = 0;
    for (const char32_t character : text.toUcs4()) {
        // Tested before the next character is appended, so separators after the last allowed digit
        // are dropped too. A limit of 0 gives an empty string.
        if (taken == *maxDigits)
            break;
        if (isNumeric(character))
            ++taken;
        result.append(QString::fromUcs4(&character, 1));
    }
    return result;
}

// Counts digits and ignores separators, so "98765 43210" gives 10. The result can be compared
// directly with the national length limits.
int Country::digitCount(const QString& text)
{
    int count = 0;
    for (const char32_t character : text.toUcs4()) {
        if (isNumeric(character))
            ++count;
    }
    return count;
}

// Builds the flag from two regional indicator symbols, which fonts draw as one flag. Lower case is
// accepted; a code that is not two letters from A to Z gives an empty string.
QString Country::flagEmoji(const QString& isoCode)
{
    const QString code = isoCode.toUpper();
    if (code.size() != 2)
        return {};
    QString flag;
    for (const QChar letter : code) {
        if (letter < u'A' || letter > u'Z')
            return {};
        // Shifts the letter to its regional indicator: "A" is 65, and 65 + 127397 = 127462, which
        // is U+1F1E6. "IN" becomes U+1F1EE and U+1F1F3. The symbols lie outside the basic plane,
        // so each takes two QChars in the result.
        const char32_t indicator = char32_t(letter.unicode()) + 127397;
        flag.append(QString::fromUcs4(&indicator, 1));
    }
    return flag;
}

// The built-in names are English already, so an English interface uses the stored name as it is.
// Other languages ask ICU by id and return to the stored name if it has none.
QString Country::localizedName() const
{
    const QString language = interfaceLanguage();
    if (language.startsWith(u"en"_s))
        return name;
    return regionDisplayName(id, language).value_or(name);
}

// The country's own limit comes first, then the table's, then 6. "DE" without its own limit gives
// 10; an id missing from the table gives 6.
int Country::minimumNationalLength() const
{
    if (nsnMin)
        return *nsnMin;
    if (const auto lengths = nationalNumberLengths(id))
        return lengths->first;
    return 6;
}

// Follows the same order as minimumNationalLength but has no final default. An empty result means
// no upper limit, which clampDigits understands in the same way.
std::optional<int> Country::maximumNationalLength() const
{
    if (nsnMax)
        return *nsnMax;
    if (const auto lengths = nationalNumberLengths(id))
        return lengths->second;
    return std::nullopt;
}

} // namespace wyvra
