/*
 * Holds the built-in table of keyboard languages and the text forms of the enums that describe
 * them. The table is made of string views; languages() turns it once into owning specs, resolving
 * digit set names through nativeDigitSets() and splitting the space-separated columns. byCode()
 * then indexes those specs, and the single lookup, the default language and the visible codes are
 * all derived from the list or the index. Each derived collection is a function-local static,
 * built on first use in the order digits, list, index, and unchanged afterwards. The order of the
 * table rows therefore matters, while the hash has no order.
 */
#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"

#include <iterator>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using S = KeyboardScript;

// Pairs a script with its four-letter code. The view points into a string literal, which lives as
// long as the program, so the table can be constexpr and owns nothing.
struct ScriptName {
    KeyboardScript script;
    QStringView raw;
};

// Serves both directions, rawValue(KeyboardScript) and keyboardScript(), so each script needs
// exactly one row and each code may appear once. A new enum case without a row here would get an
// empty raw string and could not be parsed back. The order of the rows does not affect the result.
constexpr ScriptName scriptNames[] = {
    {S::arabic, u"Arab"}, {S::bengali, u"Beng"}, {S::cyrillic, u"Cyrl"}, {S::devanagari, u"Deva"},
    {S::georgian, u"Geor"}, {S::greek, u"Grek"}, {S::gujarati, u"Gujr"}, {S::gurmukhi, u"Guru"},
    {S::hangul, u"Hang"}, {S::hebrew, u"Hebr"}, {S::khmer, u"Khmr"}, {S::kannada, u"Knda"},
    {S::lao, u"Laoo"}, {S::latin, u"Latn"}, {S::malayalam, u"Mlym"}, {S::odia, u"Orya"},
    {S::sinhala, u"Sinh"}, {S::tamil, u"Taml"}, {S::telugu, u"Telu"}, {S::thai, u"Thai"},
};

} // namespace

// Scans the table for the case and copies its code into an owning string, so devanagari gives
// "Deva". The hash of a script is computed over this text, so changing a code also changes the
// hash.
QString rawValue(KeyboardScript script)
{
    for (const ScriptName& name : scriptNames)
        if (name.script == script)
            return name.raw.toString();
    // Reached only by a value that has no row in scriptNames.
    return {};
}

// Tests for rtl alone, so any other value comes out as "ltr".
QString rawValue(KeyboardTextDirection direction)
{
    return direction == KeyboardTextDirection::rtl ? u"rtl"_s : u"ltr"_s;
}

// Turns the policy into the text that keyboardAutocorrectPolicy() accepts; the two must be changed
// together or a value no longer survives the round trip. The switch has no default label, which
// lets a compiler warn when a new case is not handled.
QString rawValue(KeyboardAutocorrectPolicy policy)
{
    switch (policy) {
    case KeyboardAutocorrectPolicy::on:
        return u"on"_s;
    case KeyboardAutocorrectPolicy::offByDefault:
        return u"off-by-default"_s;
    case KeyboardAutocorrectPolicy::never:
        // Leaves the switch for the shared return below, which gives every path a value, even for
        // a number outside the enum.
        break;
    }
    return u"never"_s;
}

// Follows the same pattern as the policy above, with ga as the case that shares the final return.
// The status hash is computed over this text, and keyboardLanguageStatus() has to accept the same
// three words.
QString rawValue(KeyboardLanguageStatus status)
{
    switch (status) {
    case KeyboardLanguageStatus::hidden:
        return u"hidden"_s;
    case KeyboardLanguageStatus::beta:
        return u"beta"_s;
    case KeyboardLanguageStatus::ga:
        break;
    }
    return u"ga"_s;
}

// Searches the same table as rawValue, in the other direction: "Knda" gives kannada, while "knda"
// matches no row and gives nothing. The lower-case names in nativeDigitSets() are a separate set
// of keys and are not accepted here.
std::optional<KeyboardScript> keyboardScript(QStringView raw)
{
    for (const ScriptName& name : scriptNames)
        if (name.raw == raw)
            return name.script;
    return std::nullopt;
}

// Unlike rawValue, which maps everything but rtl to "ltr", parsing has no fallback: an empty or
// unknown text gives nothing and the caller has to choose a direction.
std::optional<KeyboardTextDirection> keyboardTextDirection(QStringView raw)
{
    if (raw == u"ltr")
        return KeyboardTextDirection::ltr;
    if (raw == u"rtl")
        return KeyboardTextDirection::rtl;
    return std::nullopt;
}

// Accepts the hyphenated "off-by-default", not the spelling of the enum case; "offByDefault" gives
// nothing.
std::optional<KeyboardAutocorrectPolicy> keyboardAutocorrectPolicy(QStringView raw)
{
    if (raw == u"on")
        return KeyboardAutocorrectPolicy::on;
    if (raw == u"off-by-default")
        return KeyboardAutocorrectPolicy::offByDefault;
    if (raw == u"never")
        return KeyboardAutocorrectPolicy::never;
    return std::nullopt;
}

// An unknown word gives nothing instead of a guessed status, so a caller can tell it from a real
// "hidden".
std::optional<KeyboardLanguageStatus> keyboardLanguageStatus(QStringView raw)
{
    if (raw == u"hidden")
        return KeyboardLanguageStatus::hidden;
    if (raw == u"beta")
        return KeyboardLanguageStatus::beta;
    if (raw == u"ga")
        return KeyboardLanguageStatus::ga;
    return std::nullopt;
}

namespace KeyboardLanguageRegistry {

namespace {

using D = KeyboardTextDirection;
using A = KeyboardAutocorrectPolicy;
using St = KeyboardLanguageStatus;

// One language as written in the table, in views so that the table itself allocates no strings.
// The rows are filled by position, so the field order here is the column order there. Neighbouring
// fields of one type, such as layoutID and keyLabel or hasCase and usesSpaces, can be swapped
// without a compile error. A new field needs a value in each row and a line in languages() that
// copies it to the spec.
struct Row {
    // The key of byCode(), so it has to be unique in the table and is matched exactly, including
    // the capital in "sr-Latn".
    QStringView code;
    QStringView englishName;
    QStringView nativeName;
    KeyboardScript script;
    // Several languages may share a layout: Croatian and Bosnian both use "latin-qwertz-hr", and
    // all Devanagari rows use "devanagari-inscript".
    QStringView layoutID;
    QStringView keyLabel;
    KeyboardTextDirection direction;
    // True for the rows in Latin, Cyrillic and Greek script and false for all others, Georgian
    // included.
    bool hasCase;
    // False only for Thai, Lao and Khmer, which are written without spaces between words.
    bool usesSpaces;
    // "indic-translit" stands in exactly the rows whose script isIndicScript() accepts. Korean has
    // "hangul", Vietnamese has "telex", and the remaining rows have "none".
    QStringView engine;
    QStringView digits; // a numbering system of nativeDigitSets, or empty
    // On for English only; every other row says never.
    KeyboardAutocorrectPolicy autocorrect;
    QStringView wordList;
    // Since a space separates the entries, a single wake word cannot contain one. The rows in
    // Latin script leave this empty, the others give at least one spelling.
    QStringView wakeWords; // separated by spaces
    // Anything but hidden puts the language into defaultVisibleCodes(), so editing this column
    // changes what is offered by default.
    KeyboardLanguageStatus status;
    // English leaves this empty and so ends up with an empty region list.
    QStringView regions; // separated by spaces
};

// The languages in their fixed order. English and Hindi are released; every other language is
// offered only while hidden languages are shown. The wake words spell the product's name the way
// speakers of each language write it.
const Row languageTable[] = {
    {u"en", u"English", u"English", S::latin, u"latin-qwerty", u"EN", D::ltr, true, true, u"none", u"", A::on, u"bundled", u"", St::ga, u""},
    {u"hi", u"Hindi", u"हिन्दी", S::devanagari, u"devanagari-inscript", u"हि", D::ltr, false, true, u"indic-translit", u"deva", A::never, u"own", u"वाइव्रा वायव्रा", St::ga, u"IN"},
    {u"ru", u"Russian", u"Русский", S::cyrillic, u"cyrillic-ru", u"РУ", D::ltr, true, true, u"none", u"", A::never, u"download", u"Вайвра", St::hidden, u"RU BY KZ KG"},
    {u"uk", u"Ukrainian", u"Українська", S::cyrillic, u"cyrillic-uk", u"УК", D::ltr, true, true, u"none", u"", A::never, u"download", u"Вайвра", St::hidden, u"UA"},
    {u"de", u"German", u"Deutsch", S::latin, u"latin-qwertz-de", u"DE", D::ltr, true, true, u"none", u"", A::never, u"bundled", u"", St::hidden, u"DE AT CH LU LI"},
    {u"fr", u"French", u"Français", S::latin, u"latin-azerty-fr", u"FR", D::ltr, true, true, u"none", u"", A::never, u"bundled", u"", St::hidden, u"FR BE CH LU MC SN CI CM ML BF NE TD GA CG CD BJ MG HT"},
    {u"es", u"Spanish", u"Español", S::latin, u"latin-es", u"ES", D::ltr, true, true, u"none", u"", A::never, u"bundled", u"", St::hidden, u"ES MX AR CO CL PE VE EC BO PY UY CR PA DO GT HN NI SV"},
    {u"tr", u"Turkish", u"Türkçe", S::latin, u"latin-tr", u"TR", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"TR CY"},
    {u"sv", u"Swedish", u"Svenska", S::latin, u"latin-nordic-sv", u"SV", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"SE FI"},
    {u"el", u"Greek", u"Ελληνικά", S::greek, u"greek", u"ΕΛ", D::ltr, true, true, u"none", u"", A::never, u"download", u"Γουάιβρα Βάιβρα", St::hidden, u"GR CY"},
    {u"he", u"Hebrew", u"עברית", S::hebrew, u"hebrew", u"עב", D::rtl, false, true, u"none", u"", A::never, u"download", u"וייברה", St::hidden, u"IL"},
    {u"it", u"Italian", u"Italiano", S::latin, u"latin-qwerty", u"IT", D::ltr, true, true, u"none", u"", A::never, u"bundled", u"", St::hidden, u"IT SM VA"},
    {u"pt", u"Portuguese", u"Português", S::latin, u"latin-qwerty", u"PT", D::ltr, true, true, u"none", u"", A::never, u"bundled", u"", St::hidden, u"BR PT AO MZ CV GW ST"},
    {u"nl", u"Dutch", u"Nederlands", S::latin, u"latin-qwerty", u"NL", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"NL BE SR"},
    {u"id", u"Indonesian", u"Bahasa Indonesia", S::latin, u"latin-qwerty", u"ID", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"ID"},
    {u"ms", u"Malay", u"Bahasa Melayu", S::latin, u"latin-qwerty", u"MS", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"MY BN"},
    {u"fil", u"Filipino", u"Filipino", S::latin, u"latin-qwerty", u"FIL", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"PH"},
    {u"sw", u"Swahili", u"Kiswahili", S::latin, u"latin-qwerty", u"SW", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"KE TZ UG"},
    {u"ar", u"Arabic", u"العربية", S::arabic, u"arabic", u"عر", D::rtl, false, true, u"none", u"arab", A::never, u"download", u"وايفرا", St::hidden, u"SA AE EG IQ JO KW LB LY MA OM QA BH DZ TN YE MR TD"},
    {u"fa", u"Persian", u"فارسی", S::arabic, u"persian", u"فا", D::rtl, false, true, u"none", u"arabext", A::never, u"download", u"وایورا", St::hidden, u"AF"},
    {u"ur", u"Urdu", u"اردو", S::arabic, u"urdu", u"ار", D::rtl, false, true, u"none", u"arabext", A::never, u"download", u"وائیورا", St::hidden, u"PK IN"},
    {u"be", u"Belarusian", u"Беларуская", S::cyrillic, u"cyrillic-be", u"БЕ", D::ltr, true, true, u"none", u"", A::never, u"download", u"Вайўра", St::hidden, u"BY"},
    {u"kk", u"Kazakh", u"Қазақ тілі", S::cyrillic, u"cyrillic-kk", u"ҚА", D::ltr, true, true, u"none", u"", A::never, u"download", u"Уайвра", St::hidden, u"KZ"},
    {u"ky", u"Kyrgyz", u"Кыргызча", S::cyrillic, u"cyrillic-ky", u"КЫ", D::ltr, true, true, u"none", u"", A::never, u"download", u"Вайвра", St::hidden, u"KG"},
    {u"bg", u"Bulgarian", u"Български", S::cyrillic, u"cyrillic-bg", u"БГ", D::ltr, true, true, u"none", u"", A::never, u"download", u"Уайвра", St::hidden, u"BG"},
    {u"sr", u"Serbian", u"Српски", S::cyrillic, u"cyrillic-sr", u"СР", D::ltr, true, true, u"none", u"", A::never, u"download", u"Вајвра", St::hidden, u"RS ME BA XK"},
    {u"mk", u"Macedonian", u"Македонски", S::cyrillic, u"cyrillic-mk", u"МК", D::ltr, true, true, u"none", u"", A::never, u"download", u"Вајвра", St::hidden, u"MK"},
    {u"mn", u"Mongolian", u"Монгол", S::cyrillic, u"cyrillic-mn", u"МН", D::ltr, true, true, u"none", u"", A::never, u"download", u"Вайвра", St::hidden, u"MN"},
    {u"ka", u"Georgian", u"ქართული", S::georgian, u"georgian", u"ქა", D::ltr, false, true, u"none", u"", A::never, u"download", u"ვაივრა", St::hidden, u"GE"},
    {u"da", u"Danish", u"Dansk", S::latin, u"latin-nordic-da", u"DA", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"DK"},
    {u"nb", u"Norwegian Bokmål", u"Norsk bokmål", S::latin, u"latin-nordic-nb", u"NB", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"NO"},
    {u"fi", u"Finnish", u"Suomi", S::latin, u"latin-nordic-fi", u"FI", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"FI"},
    {u"et", u"Estonian", u"Eesti", S::latin, u"latin-nordic-et", u"ET", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"EE"},
    {u"cs", u"Czech", u"Čeština", S::latin, u"latin-qwertz-cs", u"CS", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"CZ"},
    {u"hu", u"Hungarian", u"Magyar", S::latin, u"latin-qwertz-hu", u"HU", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"HU"},
    {u"hr", u"Croatian", u"Hrvatski", S::latin, u"latin-qwertz-hr", u"HR", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"HR BA"},
    {u"bs", u"Bosnian", u"Bosanski", S::latin, u"latin-qwertz-hr", u"BS", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"BA"},
    {u"sk", u"Slovak", u"Slovenčina", S::latin, u"latin-qwerty-sk", u"SK", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"SK"},
    {u"sl", u"Slovenian", u"Slovenščina", S::latin, u"latin-qwerty-sl", u"SL", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"SI"},
    {u"pl", u"Polish", u"Polski", S::latin, u"latin-qwerty-pl", u"PL", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"PL"},
    {u"ro", u"Romanian", u"Română", S::latin, u"latin-qwerty-ro", u"RO", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"RO MD"},
    {u"lv", u"Latvian", u"Latviešu", S::latin, u"latin-qwerty-lv", u"LV", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"LV"},
    {u"lt", u"Lithuanian", u"Lietuvių", S::latin, u"latin-qwerty-lt", u"LT", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"LT"},
    {u"is", u"Icelandic", u"Íslenska", S::latin, u"latin-qwerty-is", u"IS", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"IS"},
    {u"az", u"Azerbaijani", u"Azərbaycan", S::latin, u"latin-qwerty-az", u"AZ", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"AZ"},
    {u"uz", u"Uzbek", u"Oʻzbek", S::latin, u"latin-uz", u"UZ", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"UZ"},
    {u"sr-Latn", u"Serbian (Latin)", u"Srpski (latinica)", S::latin, u"latin-qwertz-sr", u"SR", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"RS ME BA"},
    {u"sq", u"Albanian", u"Shqip", S::latin, u"latin-qwerty", u"SQ", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"AL XK MK"},
    {u"ca", u"Catalan", u"Català", S::latin, u"latin-qwerty", u"CA", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"ES"},
    {u"gl", u"Galician", u"Galego", S::latin, u"latin-qwerty", u"GL", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"ES"},
    {u"eu", u"Basque", u"Euskara", S::latin, u"latin-qwerty", u"EU", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"ES"},
    {u"cy", u"Welsh", u"Cymraeg", S::latin, u"latin-qwerty", u"CY", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"GB"},
    {u"ga", u"Irish", u"Gaeilge", S::latin, u"latin-qwerty", u"GA", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"IE"},
    {u"af", u"Afrikaans", u"Afrikaans", S::latin, u"latin-qwerty", u"AF", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"ZA NA"},
    {u"zu", u"Zulu", u"isiZulu", S::latin, u"latin-qwerty", u"ZU", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"ZA"},
    {u"xh", u"Xhosa", u"isiXhosa", S::latin, u"latin-qwerty", u"XH", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"ZA"},
    {u"mt", u"Maltese", u"Malti", S::latin, u"latin-qwerty", u"MT", D::ltr, true, true, u"none", u"", A::never, u"download", u"", St::hidden, u"MT"},
    {u"mr", u"Marathi", u"मराठी", S::devanagari, u"devanagari-inscript", u"म", D::ltr, false, true, u"indic-translit", u"deva", A::never, u"download", u"वाइव्रा वायव्रा", St::hidden, u"IN"},
    {u"ne", u"Nepali", u"नेपाली", S::devanagari, u"devanagari-inscript", u"ने", D::ltr, false, true, u"indic-translit", u"deva", A::never, u"download", u"वाइव्रा वायव्रा", St::hidden, u"NP IN BT"},
    {u"mai", u"Maithili", u"मैथिली", S::devanagari, u"devanagari-inscript", u"मै", D::ltr, false, true, u"indic-translit", u"deva", A::never, u"download", u"वाइव्रा वायव्रा", St::hidden, u"IN NP"},
    {u"doi", u"Dogri", u"डोगरी", S::devanagari, u"devanagari-inscript", u"डो", D::ltr, false, true, u"indic-translit", u"deva", A::never, u"none", u"वाइव्रा वायव्रा", St::hidden, u"IN"},
    {u"brx", u"Bodo", u"बड़ो", S::devanagari, u"devanagari-inscript", u"ब", D::ltr, false, true, u"indic-translit", u"deva", A::never, u"none", u"वाइव्रा वायव्रा", St::hidden, u"IN"},
    {u"sa", u"Sanskrit", u"संस्कृतम्", S::devanagari, u"devanagari-inscript", u"सं", D::ltr, false, true, u"indic-translit", u"deva", A::never, u"download", u"वाइव्रा वायव्रा", St::hidden, u"IN"},
    {u"kok", u"Konkani", u"कोंकणी", S::devanagari, u"devanagari-inscript", u"को", D::ltr, false, true, u"indic-translit", u"deva", A::never, u"download", u"वाइव्रा वायव्रा", St::hidden, u"IN"},
    {u"bn", u"Bengali", u"বাংলা", S::bengali, u"bengali-inscript", u"বা", D::ltr, false, true, u"indic-translit", u"beng", A::never, u"download", u"ওয়াইভ্রা ওয়াইভরা ভাইভ্রা", St::hidden, u"IN"},
    {u"as", u"Assamese", u"অসমীয়া", S::bengali, u"assamese-inscript", u"অ", D::ltr, false, true, u"indic-translit", u"beng", A::never, u"download", u"ৱাইভ্ৰা ৱাইভৰা ভাইভ্ৰা", St::hidden, u"IN"},
    {u"pa", u"Punjabi", u"ਪੰਜਾਬੀ", S::gurmukhi, u"gurmukhi-inscript", u"ਪੰ", D::ltr, false, true, u"indic-translit", u"guru", A::never, u"download", u"ਵਾਈਵਰਾ ਵਾਇਵ੍ਰਾ", St::hidden, u"IN"},
    {u"gu", u"Gujarati", u"ગુજરાતી", S::gujarati, u"gujarati-inscript", u"ગુ", D::ltr, false, true, u"indic-translit", u"gujr", A::never, u"download", u"વાઇવ્રા વાયવ્રા", St::hidden, u"IN"},
    {u"or", u"Odia", u"ଓଡ଼ିଆ", S::odia, u"odia-inscript", u"ଓ", D::ltr, false, true, u"indic-translit", u"orya", A::never, u"download", u"ୱାଇଭ୍ରା ୱାଇଭରା", St::hidden, u"IN"},
    {u"ta", u"Tamil", u"தமிழ்", S::tamil, u"tamil", u"த", D::ltr, false, true, u"indic-translit", u"tamldec", A::never, u"download", u"வைவ்ரா", St::hidden, u"IN LK SG MY"},
    {u"te", u"Telugu", u"తెలుగు", S::telugu, u"telugu-inscript", u"తె", D::ltr, false, true, u"indic-translit", u"telu", A::never, u"download", u"వైవ్రా వాయ్వ్రా", St::hidden, u"IN"},
    {u"kn", u"Kannada", u"ಕನ್ನಡ", S::kannada, u"kannada-inscript", u"ಕ", D::ltr, false, true, u"indic-translit", u"knda", A::never, u"download", u"ವೈವ್ರಾ ವಾಯ್ವ್ರಾ", St::hidden, u"IN"},
    {u"ml", u"Malayalam", u"മലയാളം", S::malayalam, u"malayalam-inscript", u"മ", D::ltr, false, true, u"indic-translit", u"mlym", A::never, u"download", u"വൈവ്രാ വായ്വ്രാ", St::hidden, u"IN"},
    {u"ko", u"Korean", u"한국어", S::hangul, u"hangul-2set", u"한", D::ltr, false, true, u"hangul", u"", A::never, u"download", u"와이브라", St::hidden, u"KR"},
    {u"vi", u"Vietnamese", u"Tiếng Việt", S::latin, u"latin-qwerty", u"VI", D::ltr, true, true, u"telex", u"", A::never, u"download", u"", St::hidden, u"VN"},
    {u"th", u"Thai", u"ไทย", S::thai, u"thai", u"ก", D::ltr, false, false, u"none", u"thai", A::never, u"download", u"ไวฟ์รา ไววรา", St::hidden, u"TH"},
    {u"lo", u"Lao", u"ລາວ", S::lao, u"lao", u"ກ", D::ltr, false, false, u"none", u"laoo", A::never, u"download", u"ວາຍວຣາ", St::hidden, u"LA"},
    {u"km", u"Khmer", u"ខ្មែរ", S::khmer, u"khmer", u"ក", D::ltr, false, false, u"none", u"khmr", A::never, u"download", u"វ៉ាយវ្រា", St::hidden, u"KH"},
    {u"si", u"Sinhala", u"සිංහල", S::sinhala, u"sinhala", u"සි", D::ltr, false, true, u"none", u"", A::never, u"download", u"වයිව්රා", St::hidden, u"LK"},
};

// Skipping empty parts matters for the empty columns: splitting an empty text would otherwise give
// a list holding one empty string. "RU BY KZ KG" gives four entries.
QStringList words(QStringView text)
{
    return text.toString().split(u' ', Qt::SkipEmptyParts);
}

// Builds the ten digits of a numbering system from its zero, relying on Unicode placing the
// decimal digits of a set next to each other in ascending order. From 0x0966 it runs through
// 0x096F. The position in the list is the digit's value, so entry 7 is the native seven.
QStringList digitRun(char32_t zero)
{
    QStringList digits;
    for (char32_t digit = zero; digit < zero + 10; ++digit)
        digits.append(QString::fromUcs4(&digit, 1));
    return digits;
}

} // namespace

// Maps the names used in the table's digits column to their ten digits. A name used there has to
// exist here, or the language ends up without native digits. Arabic uses "arab", while Persian and
// Urdu share its script but use "arabext", which is why the digits are keyed by numbering system
// and not by script.
const QHash<QString, QStringList>& nativeDigitSets()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. C++ runs the initialiser once even when several threads arrive together.
    static const QHash<QString, QStringList> sets = {
        {u"deva"_s, digitRun(0x0966)}, {u"arab"_s, digitRun(0x0660)}, {u"arabext"_s, digitRun(0x06F0)},
        {u"beng"_s, digitRun(0x09E6)}, {u"guru"_s, digitRun(0x0A66)}, {u"gujr"_s, digitRun(0x0AE6)},
        {u"orya"_s, digitRun(0x0B66)}, {u"tamldec"_s, digitRun(0x0BE6)}, {u"telu"_s, digitRun(0x0C66)},
        {u"knda"_s, digitRun(0x0CE6)}, {u"mlym"_s, digitRun(0x0D66)}, {u"thai"_s, digitRun(0x0E50)},
        {u"laoo"_s, digitRun(0x0ED0)}, {u"khmr"_s, digitRun(0x17E0)},
    };
    return sets;
}

// Converts the table to owning specs on the first call and returns the same list from then on. The
// row order is kept, and both defaultLanguage() and defaultVisibleCodes() depend on it.
const QList<KeyboardLanguageSpec>& languages()
{
    static const QList<KeyboardLanguageSpec> table = [] {
        QList<KeyboardLanguageSpec> list;
        // std::size gives an unsigned count, while Qt containers take the signed qsizetype.
        list.reserve(qsizetype(std::size(languageTable)));
        for (const Row& row : languageTable) {
            KeyboardLanguageSpec spec;
            spec.code = row.code.toString();
            spec.englishName = row.englishName.toString();
            spec.nativeName = row.nativeName.toString();
            spec.script = row.script;
            spec.layoutID = row.layoutID.toString();
            spec.keyLabel = row.keyLabel.toString();
            spec.direction = row.direction;
            spec.hasCase = row.hasCase;
            spec.usesSpaces = row.usesSpaces;
            spec.engine = row.engine.toString();
            // Without a digit set nativeDigits stays unset, which differs from an empty list.
            // Russian has no name here and gets none; Hindi names "deva" and gets the ten digits
            // from 0x0966.
            if (!row.digits.isEmpty()) {
                // Calls into another lazily built static. That works because nativeDigitSets()
                // never calls back into languages(); entering a static's initialiser again while
                // it is still running is undefined behaviour.
                const auto found = nativeDigitSets().constFind(row.digits.toString());
                if (found != nativeDigitSets().cend())
                    spec.nativeDigits = *found;
            }
            spec.autocorrect = row.autocorrect;
            spec.wordList = row.wordList.toString();
            // Hindi's column gives two wake words; an empty column gives an empty list.
            spec.wakeWords = words(row.wakeWords);
            spec.status = row.status;
            spec.regions = words(row.regions);
            list.append(spec);
        }
        return list;
    }();
    return table;
}

// Indexes copies of the specs by code, built once from languages(). The hash has no defined order,
// so code that needs the languages in sequence has to walk languages() instead.
const QHash<QString, KeyboardLanguageSpec>& byCode()
{
    static const QHash<QString, KeyboardLanguageSpec> index = [] {
        QHash<QString, KeyboardLanguageSpec> map;
        // Makes room for all entries at once, so the hash does not grow while it is filled.
        map.reserve(languages().size());
        for (const KeyboardLanguageSpec& spec : languages()) {
            // Catches a code entered twice in the table, but only in debug builds, as Q_ASSERT
            // compiles to nothing when QT_NO_DEBUG is set. There insert would replace the earlier
            // entry, so the later row would win in the index while languages() still listed both.
            Q_ASSERT(!map.contains(spec.code));
            map.insert(spec.code, spec);
        }
        return map;
    }();
    return index;
}

// Returns a copy of the spec, which the caller may change without affecting the registry. The code
// must match exactly and is not shortened: "en" is found, "en-US" gives nothing.
std::optional<KeyboardLanguageSpec> language(const QString& code)
{
    const auto& index = byCode();
    const auto found = index.constFind(code);
    if (found == index.cend())
        return std::nullopt;
    return *found;
}

// Takes the first row, at present English, so putting another row on top of the table changes the
// default. constFirst requires a list that is not empty, which means the table must keep at least
// one row.
KeyboardLanguageSpec defaultLanguage()
{
    return languages().constFirst();
}

// Collects the codes whose built-in status is beta or ga, in table order; with the present table
// that is "en", then "hi". The result is computed once and rests on the table alone.
const QStringList& defaultVisibleCodes()
{
    static const QStringList codes = [] {
        QStringList visible;
        for (const KeyboardLanguageSpec& spec : languages())
            if (spec.status != KeyboardLanguageStatus::hidden)
                visible.append(spec.code);
        return visible;
    }();
    return codes;
}

// A list kept by hand, not derived from scripts or the table, so a language added to the table
// does not appear here by itself. The four codes are Tamil, Telugu, Kannada and Malayalam, each of
// which also counts as Indic in isIndicScript().
const QSet<QString>& dravidianCodes()
{
    static const QSet<QString> codes = {u"ta"_s, u"te"_s, u"kn"_s, u"ml"_s};
    return codes;
}

// Decides by script and not by language, so Hindi, Marathi and Nepali share one case, as do
// Bengali and Assamese. Adding a script here also changes the answer of hasIndicLanguage(), which
// asks this for each code it finds.
bool isIndicScript(KeyboardScript script)
{
    switch (script) {
    case KeyboardScript::devanagari:
    case KeyboardScript::bengali:
    case KeyboardScript::gurmukhi:
    case KeyboardScript::gujarati:
    case KeyboardScript::odia:
    case KeyboardScript::tamil:
    case KeyboardScript::telugu:
    case KeyboardScript::kannada:
    case KeyboardScript::malayalam:
        return true;
    // Takes in Sinhala as well, whose row uses no transliteration engine. Because of this label a
    // script added to the enum counts as not Indic without a compiler warning, so it has to be
    // considered here by hand.
    default:
        return false;
    }
}

} // namespace KeyboardLanguageRegistry

} // namespace wyvra
