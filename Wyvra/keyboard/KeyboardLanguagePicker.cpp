/*
 * Works out which languages a screen lists, which of them start ticked, and what is stored once
 * the user has chosen. offered filters the registry by a Context and the stored codes;
 * initialSelection and stateToSave each run that filter again, so both need the same context and
 * the same original state to agree. Between the two, a Selection changes through toggle and
 * resetMode. Nothing is kept between calls apart from constant tables.
 */
#include "Wyvra/keyboard/KeyboardLanguagePicker.h"

#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {

QString rawValue(KeyboardLanguageMode mode)
{
    switch (mode) {
    case KeyboardLanguageMode::native:
        return u"native"_s;
    case KeyboardLanguageMode::phonetic:
        return u"phonetic"_s;
    case KeyboardLanguageMode::both:
        break;
    }
    return u"both"_s;
}

// Inverse of rawValue for its three names. The comparison is exact, so "Native" or an empty string
// gives nothing.
std::optional<KeyboardLanguageMode> keyboardLanguageMode(QStringView raw)
{
    if (raw == u"native")
        return KeyboardLanguageMode::native;
    if (raw == u"phonetic")
        return KeyboardLanguageMode::phonetic;
    if (raw == u"both")
        return KeyboardLanguageMode::both;
    return std::nullopt;
}

namespace KeyboardLanguagePicker {

namespace {

const QString english = u"en"_s;

const QStringList& indiaOrder()
{
    // suggested keeps the first twelve of these that it finds, so with every language present its
    // list ends at "as"; later codes appear only when earlier ones are missing.
    static const QStringList order = {u"hi"_s, u"bn"_s, u"mr"_s, u"te"_s, u"ta"_s, u"gu"_s, u"ur"_s, u"kn"_s, u"or"_s,
                                      u"ml"_s, u"pa"_s, u"as"_s, u"mai"_s, u"sa"_s, u"kok"_s, u"ne"_s, u"doi"_s, u"brx"_s};
    return order;
}

// Case and diacritics folded away, no locale: decomposed, combining marks dropped, case-folded.
QString folded(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    // Decomposition turns "é" into "e" plus a mark, and only non-spacing marks are dropped. "ø"
    // has no decomposition and stays, as do the spacing vowel signs of Indian scripts.
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    return out.toCaseFolded();
}

QSet<QString> offeredCodes(const Context& context, const QStringList& stored)
{
    QSet<QString> codes;
    for (const KeyboardLanguageSpec& language : offered(context, stored))
        codes.insert(language.code);
    return codes;
}

} // namespace

bool State::isFresh() const
{
    // all_of is true for an empty list, so a state with nothing stored is fresh too.
    return !phoneticOn && std::all_of(stored.cbegin(), stored.cend(), [](const QString& code) { return code == english; });
}

void Selection::toggle(const QString& code)
{
    if (code == english)
        return;
    // codes holds the order and modes the membership that contains reads, so both have to change
    // together.
    if (modes.contains(code)) {
        codes.removeAll(code);
        modes.remove(code);
        return;
    }
    codes.append(code);
    modes.insert(code, KeyboardLanguageMode::native);
}

std::optional<QString> Selection::firstPhoneticCode() const
{
    for (const QString& code : codes) {
        const KeyboardLanguageMode m = mode(code);
        if (m == KeyboardLanguageMode::phonetic || m == KeyboardLanguageMode::both)
            return code;
    }
    return std::nullopt;
}

void Selection::resetMode(const QString& code)
{
    // Without this check an unselected code would gain a mode, and contains would report it as
    // selected though codes lacks it.
    if (modes.contains(code))
        modes.insert(code, KeyboardLanguageMode::native);
}

QList<KeyboardLanguageSpec> offered(const Context& context, const QStringList& stored)
{
    if (context.languagesKilled)
        return {};
    const QSet<QString> storedCodes(stored.cbegin(), stored.cend());
    const std::optional<QString> region = context.region ? std::optional(context.region->toUpper()) : std::nullopt;
    QList<KeyboardLanguageSpec> kept;
    for (const KeyboardLanguageSpec& language : KeyboardLanguageRegistry::languages()) {
        if (language.code == english)
            continue;
        // Being stored does not bring a hidden language back; only showHidden does, and that has
        // no effect on the server check below.
        if (language.status == KeyboardLanguageStatus::hidden && !context.showHidden)
            continue;
        if (context.serverStatus.value(language.code) == u"hidden"_s)
            continue;
        // An Indian language passes if offersIndian is set, if it is already stored, or if the
        // region is one it lists other than India. Region "in" becomes "IN" and does not count,
        // even when the language lists it.
        if (isIndic(language) && !context.offersIndian && !storedCodes.contains(language.code)
            && (!region || *region == u"IN"_s || !language.regions.contains(*region)))
            continue;
        kept.append(language);
    }
    return kept;
}

bool hasOffered(const Context& context, const QStringList& stored)
{
    return !offered(context, stored).isEmpty();
}

Selection initialSelection(const Context& context, const State& state, const std::optional<Signals>& deviceSignals)
{
    const QSet<QString> offeredSet = offeredCodes(context, state.stored);
    Selection selection(context.phoneticCodes);
    if (!state.isFresh()) {
        // toggle removes a code that is already selected, so the contains test keeps a duplicate
        // in the stored list from unticking its language.
        for (const QString& code : state.stored)
            if (code != english && offeredSet.contains(code) && !selection.contains(code))
                selection.toggle(code);
        return selection;
    }
    if (!deviceSignals)
        return selection;
    for (const QString& identifier : deviceSignals->keyboards + deviceSignals->preferred) {
        const auto code = languageCode(identifier);
        if (code && *code != english && offeredSet.contains(*code) && !selection.contains(*code))
            selection.toggle(*code);
    }
    if (deviceSignals->region && deviceSignals->region->toUpper() != u"IN"_s) {
        const QString region = deviceSignals->region->toUpper();
        for (const KeyboardLanguageSpec& language : offered(context, state.stored)) {
            if (isIndic(language))
                continue;
            if (language.regions.contains(region)) {
                if (!selection.contains(language.code))
                    selection.toggle(language.code);
                // At most one language is added for the region: the loop ends at the first match,
                // even when that one was already selected.
                break;
            }
        }
    }
    return selection;
}

State stateToSave(const Selection& selection, const Context& context, const State& original)
{
    // This takes the original stored list, as initialSelection does: an Indian language offered
    // only because it was stored then counts as offered, so unticking it removes it.
    const QSet<QString> offeredSet = offeredCodes(context, original.stored);
    QStringList list{english};
    QSet<QString> listed{english};
    for (const QString& code : selection.codes) {
        // A language typed only phonetically stays out of the stored list; native and both go in.
        if (selection.mode(code) == KeyboardLanguageMode::phonetic || listed.contains(code))
            continue;
        list.append(code);
        listed.insert(code);
    }
    // Stored codes that were not offered are carried over at the end, since their absence from the
    // selection is no choice. With en, de and xx stored, xx not offered and only fr selected, the
    // result is en, fr, xx.
    for (const QString& code : original.stored) {
        if (code == english || offeredSet.contains(code) || listed.contains(code))
            continue;
        list.append(code);
        listed.insert(code);
    }
    return State{list, original.phoneticOn, original.phoneticTarget};
}

QList<KeyboardLanguageSpec> suggested(const QList<KeyboardLanguageSpec>& languages, const std::optional<QString>& region)
{
    if (!region)
        return {};
    const QString upper = region->toUpper();
    QList<KeyboardLanguageSpec> taken;
    if (upper == u"IN"_s) {
        QHash<QString, KeyboardLanguageSpec> index;
        for (const KeyboardLanguageSpec& language : languages)
            index.insert(language.code, language);
        for (const QString& code : indiaOrder())
            if (const auto found = index.constFind(code); found != index.cend())
                taken.append(*found);
    } else {
        for (const KeyboardLanguageSpec& language : languages)
            if (language.regions.contains(upper))
                taken.append(language);
    }
    return taken.mid(0, maximumSuggestions);
}

bool matches(const KeyboardLanguageSpec& language, const QString& query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return true;
    const QString needle = folded(trimmed);
    return folded(language.code) == needle || folded(language.englishName).contains(needle)
        || folded(language.nativeName).contains(needle);
}

std::optional<QString> languageCode(const QString& identifier)
{
    const QStringList atPieces = identifier.split(u'@', Qt::SkipEmptyParts);
    QString text = atPieces.isEmpty() ? identifier : atPieces.constFirst();
    text.replace(u'_', u'-');
    const QStringList pieces = text.split(u'-', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    QString language = pieces.constFirst().toLower();
    std::optional<QString> script;
    // The search starts after the language and takes the first four-character piece as the script,
    // so "sr_LATN_RS" gives "Latn".
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        if (pieces[i].size() == 4) {
            script = pieces[i].left(1).toUpper() + pieces[i].mid(1).toLower();
            break;
        }
    }
    static const QHash<QString, QString> aliases = {
        {u"no"_s, u"nb"_s}, {u"nn"_s, u"nb"_s}, {u"tl"_s, u"fil"_s}, {u"iw"_s, u"he"_s}, {u"in"_s, u"id"_s}, {u"gom"_s, u"kok"_s},
    };
    language = aliases.value(language, language);
    // The script matters only here: "sr-Latn" is a code of its own, returned without a registry
    // lookup. For other identifiers the script is ignored.
    if (language == u"sr"_s && script == u"Latn"_s)
        return u"sr-Latn"_s;
    const auto& index = KeyboardLanguageRegistry::byCode();
    if (const auto found = index.constFind(language); found != index.cend())
        return found->code;
    return std::nullopt;
}

QString phoneticTarget(const QStringList& codes, const std::optional<QString>& current, const QSet<QString>& phoneticCodes)
{
    // A current target survives only while it is still a phonetic code. After that the order of
    // codes decides, and "hi" is the answer when neither yields one.
    if (current && phoneticCodes.contains(*current))
        return *current;
    for (const QString& code : codes)
        if (phoneticCodes.contains(code))
            return code;
    return u"hi"_s;
}

bool isIndic(const KeyboardLanguageSpec& language)
{
    return KeyboardLanguageRegistry::isIndicScript(language.script);
}

bool containsIndic(const QStringList& codes)
{
    return hasIndicLanguage(codes);
}

} // namespace KeyboardLanguagePicker

} // namespace wyvra
