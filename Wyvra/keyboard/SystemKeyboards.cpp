/*
 * Names the language of each input source by looking at its type. XKB layouts, whether configured
 * directly or wrapped in an IBus id, end up in fromXkb(), which tries the variant table before the
 * layout table; other IBus ids either carry the language themselves or are looked up by engine
 * name. An empty string stands for no known language throughout, and identifiers() drops it. The
 * lookup tables are built on first use and do not change afterwards.
 */
#include "Wyvra/keyboard/SystemKeyboards.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace wyvra::SystemKeyboards {

namespace {

// XKB layouts (mostly country codes) to the language they type.
const QHash<QString, QString>& xkbLanguages()
{
    // The keys are layout names and not language codes, which matters where the two collide: "be"
    // is the Belgian layout and gives French, while Belarusian is "by". A layout missing here
    // yields no language.
    static const QHash<QString, QString> languages = {
        {u"us"_s, u"en_US"_s}, {u"gb"_s, u"en_GB"_s}, {u"au"_s, u"en_AU"_s}, {u"ca"_s, u"fr_CA"_s}, {u"de"_s, u"de_DE"_s},
        {u"at"_s, u"de_AT"_s}, {u"ch"_s, u"de_CH"_s}, {u"fr"_s, u"fr_FR"_s}, {u"be"_s, u"fr_BE"_s}, {u"es"_s, u"es_ES"_s},
        {u"latam"_s, u"es"_s}, {u"it"_s, u"it_IT"_s}, {u"pt"_s, u"pt_PT"_s}, {u"br"_s, u"pt_BR"_s}, {u"nl"_s, u"nl_NL"_s},
        {u"se"_s, u"sv_SE"_s}, {u"dk"_s, u"da_DK"_s}, {u"no"_s, u"nb_NO"_s}, {u"fi"_s, u"fi_FI"_s}, {u"ee"_s, u"et_EE"_s},
        {u"cz"_s, u"cs_CZ"_s}, {u"hu"_s, u"hu_HU"_s}, {u"hr"_s, u"hr_HR"_s}, {u"ba"_s, u"bs_BA"_s}, {u"sk"_s, u"sk_SK"_s},
        {u"si"_s, u"sl_SI"_s}, {u"pl"_s, u"pl_PL"_s}, {u"ro"_s, u"ro_RO"_s}, {u"lv"_s, u"lv_LV"_s}, {u"lt"_s, u"lt_LT"_s},
        {u"is"_s, u"is_IS"_s}, {u"az"_s, u"az_AZ"_s}, {u"uz"_s, u"uz_UZ"_s}, {u"rs"_s, u"sr_RS"_s}, {u"me"_s, u"sr_ME"_s},
        {u"al"_s, u"sq_AL"_s}, {u"ie"_s, u"ga_IE"_s}, {u"mt"_s, u"mt_MT"_s}, {u"ru"_s, u"ru_RU"_s}, {u"ua"_s, u"uk_UA"_s},
        {u"by"_s, u"be_BY"_s}, {u"kz"_s, u"kk_KZ"_s}, {u"kg"_s, u"ky_KG"_s}, {u"bg"_s, u"bg_BG"_s}, {u"mk"_s, u"mk_MK"_s},
        {u"mn"_s, u"mn_MN"_s}, {u"ge"_s, u"ka_GE"_s}, {u"gr"_s, u"el_GR"_s}, {u"il"_s, u"he_IL"_s}, {u"ara"_s, u"ar"_s},
        {u"eg"_s, u"ar_EG"_s}, {u"iq"_s, u"ar_IQ"_s}, {u"sy"_s, u"ar_SY"_s}, {u"ma"_s, u"ar_MA"_s}, {u"ir"_s, u"fa_IR"_s},
        {u"af"_s, u"fa_AF"_s}, {u"pk"_s, u"ur_PK"_s}, {u"tr"_s, u"tr_TR"_s}, {u"kr"_s, u"ko_KR"_s}, {u"vn"_s, u"vi_VN"_s},
        {u"th"_s, u"th_TH"_s}, {u"la"_s, u"lo_LA"_s}, {u"kh"_s, u"km_KH"_s}, {u"lk"_s, u"si_LK"_s}, {u"np"_s, u"ne_NP"_s},
        {u"bd"_s, u"bn_BD"_s}, {u"in"_s, u"hi_IN"_s}, {u"id"_s, u"id_ID"_s}, {u"my"_s, u"ms_MY"_s}, {u"ph"_s, u"fil_PH"_s},
        {u"ke"_s, u"sw_KE"_s}, {u"tz"_s, u"sw_TZ"_s}, {u"za"_s, u"af_ZA"_s}, {u"jp"_s, u"ja_JP"_s}, {u"cn"_s, u"zh_CN"_s},
    };
    return languages;
}

// Variants that change the language of a layout: India's scripts, Serbian in Latin letters, ...
const QHash<QString, QString>& xkbVariants()
{
    // Keys are the layout and variant joined by a plus sign and must match in full. Only variants
    // that differ in language or script from their layout need a row; the others fall back to the
    // layout.
    static const QHash<QString, QString> variants = {
        {u"in+ben"_s, u"bn_IN"_s}, {u"in+ben_probhat"_s, u"bn_IN"_s}, {u"in+ben_inscript"_s, u"bn_IN"_s},
        {u"in+guj"_s, u"gu_IN"_s}, {u"in+guru"_s, u"pa_IN"_s}, {u"in+jhelum"_s, u"pa_IN"_s}, {u"in+kan"_s, u"kn_IN"_s},
        {u"in+mal"_s, u"ml_IN"_s}, {u"in+ori"_s, u"or_IN"_s}, {u"in+tam"_s, u"ta_IN"_s}, {u"in+tam_tamilnet"_s, u"ta_IN"_s},
        {u"in+tel"_s, u"te_IN"_s}, {u"in+urd-phonetic"_s, u"ur_IN"_s}, {u"in+marathi"_s, u"mr_IN"_s},
        {u"in+eng"_s, u"en_IN"_s}, {u"rs+latin"_s, u"sr_Latn_RS"_s}, {u"rs+latinyz"_s, u"sr_Latn_RS"_s},
        {u"me+latin"_s, u"sr_Latn_ME"_s}, {u"ca+eng"_s, u"en_CA"_s}, {u"be+nl"_s, u"nl_BE"_s}, {u"ch+fr"_s, u"fr_CH"_s},
    };
    return variants;
}

// "ch+fr" is found as a variant and gives fr_CH. "de+nodeadkeys" is not, so the part before the
// plus sign, "de", gives de_DE. An id without a plus sign is looked up whole, and an unknown
// layout gives an empty string.
QString fromXkb(const QString& layout)
{
    if (const auto variant = xkbVariants().constFind(layout); variant != xkbVariants().cend())
        return *variant;
    return xkbLanguages().value(layout.section(u'+', 0, 0));
}

} // namespace

// Types other than "xkb" and "ibus" give an empty string, as do ids that no branch recognises.
QString identifier(const platform::InputSource& source)
{
    if (source.type == u"xkb"_s)
        return fromXkb(source.id);
    if (source.type != u"ibus"_s)
        return {};
    // value() returns an empty string past the end of the list, but operator[] does not allow such
    // an index, so the branches below check the size before they read parts[1].
    const QStringList parts = source.id.split(u':');
    // "xkb:us::eng": an XKB layout through IBus; "m17n:hi:inscript2": the language is named.
    if (parts.value(0) == u"xkb"_s && parts.size() >= 2)
        return fromXkb(parts.value(2).isEmpty() ? parts[1] : parts[1] + u'+' + parts[2]);
    // Passed on as written in the id, without a table: the example above gives "hi".
    if (parts.value(0) == u"m17n"_s && parts.size() >= 2)
        return parts[1];
    // Matched against the complete id and with exact case, because an engine name may itself
    // contain a colon, as "table:thai" does.
    static const QHash<QString, QString> engines = {
        {u"hangul"_s, u"ko"_s}, {u"anthy"_s, u"ja"_s}, {u"mozc-jp"_s, u"ja"_s}, {u"kkc"_s, u"ja"_s}, {u"libpinyin"_s, u"zh"_s},
        {u"Unikey"_s, u"vi"_s}, {u"Bamboo"_s, u"vi"_s}, {u"table:thai"_s, u"th"_s},
    };
    return engines.value(source.id);
}

// Keeps the order of the sources, and two sources of the same language yield its identifier twice.
QStringList identifiers(const QList<platform::InputSource>& sources)
{
    QStringList found;
    for (const platform::InputSource& source : sources) {
        const QString id = identifier(source);
        if (!id.isEmpty())
            found.append(id);
    }
    return found;
}

// Asks for the enabled sources on every call; no result is kept here.
QStringList enabledIdentifiers()
{
    return identifiers(platform::InputSources::shared().enabled());
}

} // namespace wyvra::SystemKeyboards
