/*
 * Works out which profile kind a focused form field asks for, which stored values can still
 * complete what is typed there, and how a value is shortened for a chip. Detection runs from
 * strict refusals (role, subrole, sensitive or search words) to ever weaker hints: role
 * description, exact label, then identifier pattern. The kind it returns is a plain string that
 * fillValueFits(), fillCandidates() and fillChipTitle() compare, so the label table, the patterns
 * and those comparisons must spell kinds alike. The tables and patterns are built on first use and
 * not changed afterwards.
 */
#include "Wyvra_Assistant/FillKinds.h"

#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra_Assistant/HelperSharedState.h"
#include "platform/defaults/Defaults.h"
#include "platform/text/Characters.h"
#include "shared/IcuRegex.h"

#include <QHash>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <array>

using namespace Qt::StringLiterals;

namespace wyvra::assistant {

namespace {

bool switchOn(const HelperSharedState& shared, const char* key)
{
    // With no suite to read from, the switch counts as on, just like a key that was never stored.
    if (!shared.suite())
        return true;
    const QVariant stored = shared.suite()->object(QString::fromLatin1(key));
    // Numbers are off only at zero. A value of another type, even the text "false", lands in the
    // default case and reads as on.
    switch (stored.userType()) {
    case QMetaType::Bool:
        return stored.toBool();
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
        return stored.toDouble() != 0;
    default:
        return true;
    }
}

const QHash<QString, QString>& fillLabelKinds()
{
    // Keys are looked up after normalizedLabel(), so they must be lower case with single spaces
    // and without "*" or ":"; a key written otherwise would not be found.
    static const QHash<QString, QString> table = [] {
        struct Row {
            const char* kind;
            const char* labels;   // separated by "|"
        };
        const Row rows[] = {
            {"email", "email|e-mail|email address|e-mail address|your email|work email"},
            {"phone", "phone|phone number|mobile|mobile number|mobile no|contact number|phone no|telephone|whatsapp number"},
            {"url", "website|url|linkedin|linkedin url|linkedin profile|linkedin profile url|portfolio|github|github url|"
                    "personal website"},
            {"name", "name|full name|your name"},
            {"givenName", "first name|given name"},
            {"familyName", "last name|surname|family name"},
            {"organization", "company|company name|organisation|organization|employer|current company"},
            {"jobTitle", "job title|designation|current role|current designation"},
            {"location", "city|location|current location"},
            {"address", "address|street address|full address|address line 1"},
        };
        QHash<QString, QString> made;
        for (const Row& row : rows) {
            for (const QString& label : QString::fromLatin1(row.labels).split(u'|'))
                made.insert(label, QString::fromLatin1(row.kind));
        }
        return made;
    }();
    return table;
}

struct IdentifierPattern {
    IcuRegex pattern;
    QString kind;
};

const std::array<IdentifierPattern, 8>& fillIdentifierPatterns()
{
    // Tried in order, first match wins. Each pattern must begin at the start or after a space, "_"
    // or "-", and run to the end: "user_email" is an email, "useremail" and "email_2" are not.
    static const std::array<IdentifierPattern, 8> patterns{{
        {IcuRegex(uR"((?i)(^|[\s_-])(e-?mail)([\s_-]?address)?$)"), u"email"_s},
        {IcuRegex(uR"((?i)(^|[\s_-])(phone|mobile|tel)([\s_-]?(number|no))?$)"), u"phone"_s},
        {IcuRegex(uR"((?i)(^|[\s_-])(website|linkedin|github|portfolio)([\s_-]?url)?$)"), u"url"_s},
        {IcuRegex(uR"((?i)(^|[\s_-])(first|given)[\s_-]?name$)"), u"givenName"_s},
        {IcuRegex(uR"((?i)(^|[\s_-])(last|family|sur)[\s_-]?name$)"), u"familyName"_s},
        {IcuRegex(uR"((?i)(^|[\s_-])full[\s_-]?name$)"), u"name"_s},
        {IcuRegex(uR"((?i)(^|[\s_-])(company|organi[sz]ation|employer)([\s_-]?name)?$)"), u"organization"_s},
        {IcuRegex(uR"((?i)(^|[\s_-])job[\s_-]?title$)"), u"jobTitle"_s},
    }};
    return patterns;
}

const IcuRegex& sensitiveFieldPattern()
{
    // Only "pin" has to end a word, so "PIN" matches and "pincode" does not. The other words match
    // inside longer ones too, as in "passwordHint".
    static const IcuRegex pattern(uR"((?i)otp|one[- ]?time|verification|passcode|password|cvv|cvc|card number|pin\b|secret)");
    return pattern;
}

const IcuRegex& searchWord()
{
    // Whole word only: "Search jobs" matches, "research" does not.
    static const IcuRegex pattern(uR"((?i)\bsearch\b)");
    return pattern;
}

QString normalizedLabel(const QString& text)
{
    QString label = text;
    // Replaced by spaces rather than removed, so words on either side stay apart; "Email Address
    // *:" ends up as "email address".
    label.replace(u'*', u' ').replace(u':', u' ');
    label = label.simplified().toLower();   // runs of white space become one space, ends trimmed
    return label;
}

QString withoutScheme(const QString& text)
{
    static const QRegularExpression scheme(u"^https?://"_s, QRegularExpression::CaseInsensitiveOption);
    QString rest = text;
    rest.remove(scheme);
    return rest;
}

bool isNumericCharacter(char32_t c)
{
    return QChar::isDigit(c) || QChar::category(c) == QChar::Number_Letter || QChar::category(c) == QChar::Number_Other;
}

// The numeric characters of a text, in order; nothing when another character than "+ ().-" is in it
// and `strict` is set.
std::optional<QList<char32_t>> numbersOf(const QString& text, bool strict)
{
    QList<char32_t> found;
    for (const char32_t c : text.toUcs4()) {
        if (isNumericCharacter(c))
            found.append(c);
        else if (strict && !u"+ ().-"_s.contains(QChar(c)))
            return std::nullopt;
    }
    return found;
}

bool startsWithAndDiffers(const QString& text, const QString& start)
{
    return text.startsWith(start) && text != start;
}

} // namespace

bool isProfileFillEnabled(const HelperSharedState& shared)
{
    return switchOn(shared, WyvraDataService::macProfileFillKey);
}

bool isImageAskEnabled(const HelperSharedState& shared)
{
    return switchOn(shared, WyvraDataService::macImageAskKey);
}

std::optional<QString> detectFillKind(const FieldLabels& labels)
{
    // A field without a role differs from both names and is refused here as well.
    if (labels.role != u"AXTextField"_s && labels.role != u"AXComboBox"_s)
        return std::nullopt;
    if (labels.subrole
        && (*labels.subrole == u"AXSearchField"_s || *labels.subrole == u"AXSecureTextField"_s
            || labels.subrole->contains(u"password"_s, Qt::CaseInsensitive)))
        return std::nullopt;
    QStringList present;
    for (const auto* text : {&labels.roleDescription, &labels.description, &labels.title, &labels.placeholder, &labels.domIdentifier}) {
        if (*text)
            present.append(**text);
    }
    const QString joined = present.join(u' ');
    // One hit in any of the five attributes refuses the field, before any hint is weighed: an
    // identifier "otp_email" gives nothing although it ends like an email field.
    if (sensitiveFieldPattern().search(joined) || searchWord().search(joined))
        return std::nullopt;
    if (labels.roleDescription) {
        const QString described = labels.roleDescription->toLower();
        if (described.contains(u"email"_s))
            return u"email"_s;
        if (described.contains(u"phone"_s))
            return u"phone"_s;
    }
    for (const auto* text : {&labels.description, &labels.placeholder, &labels.title}) {
        if (!*text)
            continue;
        // The whole label has to equal a table entry, and the first of description, placeholder
        // and title to do so decides. "First name:" is found, "Enter your first name" is not.
        const QString label = normalizedLabel(**text);
        const qsizetype length = platform::characterCount(label);
        if (length >= 1 && length <= 40) {
            const auto kind = fillLabelKinds().constFind(label);
            if (kind != fillLabelKinds().cend())
                return *kind;
        }
    }
    if (labels.domIdentifier && platform::characterCount(*labels.domIdentifier) <= 40) {
        // The identifier is matched as it stands; the patterns themselves allow for case and
        // separators, so "firstName" and "first_name" both give givenName.
        for (const IdentifierPattern& pattern : fillIdentifierPatterns()) {
            if (pattern.pattern.search(*labels.domIdentifier))
                return pattern.kind;
        }
    }
    return std::nullopt;
}

bool fillValueFits(const QString& value, const QString& kind, const QString& typed)
{
    if (typed.isEmpty())
        return true;
    const QString v = value.toLower();
    const QString t = typed.toLower();
    // Must come before the prefix test, which equal texts would pass: a value already typed in
    // full has nothing left to offer.
    if (v == t)
        return false;
    if (v.startsWith(t))
        return true;
    if (kind == u"url"_s) {
        const QString u = withoutScheme(v);
        const QString w = u.startsWith(u"www."_s) ? u.sliced(4) : u;
        return startsWithAndDiffers(u, t) || startsWithAndDiffers(w, t);
    }
    if (kind == u"phone"_s) {
        // Compares digits alone, so formatting may differ: typed "+1 (55" gives 1, 5, 5 and fits
        // the value "1-555-0100". A letter in the typed text, or no digit at all, rules the value
        // out.
        const auto dt = numbersOf(t, true);
        if (!dt || dt->isEmpty())
            return false;
        // Without strict, numbersOf() has no path that returns nothing, so it can be dereferenced
        // unchecked.
        const QList<char32_t> dv = *numbersOf(v, false);
        // The size test also keeps std::equal from reading past the end of the value's digits.
        return dv.size() > dt->size() && std::equal(dt->begin(), dt->end(), dv.begin());
    }
    return false;
}

QStringList fillCandidates(const QList<FillValue>& values, const QString& kind, const QString& typed)
{
    QStringList result;
    for (const FillValue& value : values) {
        if (value.kind != kind)
            continue;
        QStringList strings{value.value};
        strings += value.alt;
        for (const QString& text : strings) {
            // The limit and the check for duplicates span all values of the kind. Duplicates are
            // compared exactly, so two spellings that differ in case both stay.
            if (result.size() < mostFillChips && !result.contains(text) && fillValueFits(text, kind, typed))
                result.append(text);
        }
    }
    return result;
}

QString fillChipTitle(const QString& kind, const QString& value)
{
    QString title = value;
    if (kind == u"url"_s) {
        title = withoutScheme(title);
        // Tested in lower case but cut from the original, which keeps its capitals.
        if (title.toLower().startsWith(u"www."_s))
            title = title.sliced(4);
        while (title.endsWith(u'/'))
            title.chop(1);
    }
    if (platform::characterCount(title) <= longestChipTitle)
        return title;
    // First 15 and last 14 user-perceived characters around an ellipsis.
    QList<qsizetype> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    for (qsizetype at = 0; at >= 0 && at < title.size(); at = finder.toNextBoundary())
        boundaries.append(at);
    // The list holds where each character begins. With 40 characters, entry 15 ends the first 15
    // and entry 26 starts the last 14; with the ellipsis that makes 30, the longest title allowed.
    const qsizetype head = boundaries.at(15);
    const qsizetype tail = boundaries.at(boundaries.size() - 14);
    return title.first(head) + u'…' + title.sliced(tail);
}

} // namespace wyvra::assistant
