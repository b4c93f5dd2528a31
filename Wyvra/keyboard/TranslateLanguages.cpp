/*
 * Builds one ordered list of languages from the keyboard registry and two extra entries, then
 * answers every query by scanning it. The list is made on the first call of all() and stays fixed,
 * so its order also decides which entry a code lookup finds first and how search results are
 * arranged.
 */
#include "Wyvra/keyboard/TranslateLanguages.h"

#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"

#include <QCollator>
#include <QLocale>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::TranslateLanguages {

namespace {

// Other white space, such as line breaks, is kept. Text made only of blanks gives an empty string.
QString trimSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

const QList<Entry>& extraEntries()
{
    static const QList<Entry> extras = {
        {u"ja"_s, u"日本語"_s, u"Japanese"_s},
        {u"zh"_s, u"中文"_s, u"Chinese"_s},
    };
    return extras;
}

const QList<Entry>& all()
{
    static const QList<Entry> entries = [] {
        const auto& languages = KeyboardLanguageRegistry::languages();
        QList<Entry> english;
        QList<Entry> indian;
        QList<Entry> others;
        // The first pass collects these codes so that the second can leave them out of the
        // alphabetical group.
        QSet<QString> indianCodes;
        for (const KeyboardLanguageSpec& language : languages) {
            if (KeyboardLanguageRegistry::isIndicScript(language.script)) {
                indian.append({language.code, language.nativeName, language.englishName});
                indianCodes.insert(language.code);
            }
        }
        for (const KeyboardLanguageSpec& language : languages) {
            const Entry entry{language.code, language.nativeName, language.englishName};
            if (language.code == u"en"_s)
                english.append(entry);
            else if (!indianCodes.contains(language.code))
                others.append(entry);
        }
        // Added before the sort, so that both take their alphabetical places among the others
        // instead of trailing the list.
        others.append(extraEntries());
        // Compares by the rules of the default locale at the time of the first call; a later
        // change of locale does not reorder the list. Equal names keep the order they were added
        // in, because the sort is stable.
        QCollator collator{QLocale()};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(others.begin(), others.end(), [&](const Entry& a, const Entry& b) {
            return collator.compare(a.englishName, b.englishName) < 0;
        });
        return english + indian + others;
    }();
    return entries;
}

std::optional<Entry> entry(const QString& code)
{
    for (const Entry& candidate : all())
        if (candidate.code == code)
            return candidate;
    return std::nullopt;
}

std::optional<QString> englishName(const QString& code)
{
    if (const auto found = entry(code))
        return found->englishName;
    return std::nullopt;
}

// Names match anywhere inside, but a code must match as a whole: " ZH" is trimmed to "ZH" and
// finds Chinese by its code. Results keep the order of all().
QList<Entry> search(const QString& query)
{
    const QString trimmed = trimSpacesAndTabs(query);
    if (trimmed.isEmpty())
        return all();
    QList<Entry> found;
    for (const Entry& candidate : all()) {
        if (candidate.englishName.contains(trimmed, Qt::CaseInsensitive) || candidate.nativeName.contains(trimmed, Qt::CaseInsensitive)
            || candidate.code.compare(trimmed, Qt::CaseInsensitive) == 0)
            found.append(candidate);
    }
    return found;
}

} // namespace wyvra::TranslateLanguages
