/*
 * Turns the Devanagari parts of a string into bare Latin letters with ICU. romanize walks the
 * text, copies other characters through and hands each Devanagari run to the single shared
 * Romanizer, which transliterates it, trims final vowels and strips diacritics in that order. An
 * ICU object that could not be built stays null and its step is skipped, so a failure gives
 * rougher output rather than none.
 */
#include "Wyvra/voice/VoiceRomanizer.h"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace wyvra::VoiceRomanizer {

namespace {

bool isDevanagari(char16_t c)
{
    return c >= 0x0900 && c <= 0x097F;
}

// Joiners inside a Devanagari word shape its conjuncts; they belong to the run.
bool continuesRun(char16_t c)
{
    return isDevanagari(c) || c == 0x200C || c == 0x200D;
}

struct Romanizer {
    std::unique_ptr<icu::Transliterator> transliterator;
    std::unique_ptr<icu::RegexPattern> finalSchwa;
    std::unique_ptr<icu::RegexPattern> marks;
    const icu::Normalizer2* nfc = nullptr;
    const icu::Normalizer2* nfd = nullptr;
    std::mutex lock; // a transliterator keeps scratch state between calls

    Romanizer()
    {
        UErrorCode status = U_ZERO_ERROR;
        transliterator.reset(icu::Transliterator::createInstance("Devanagari-Latin", UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            transliterator.reset();
        // ICU calls do nothing when handed a status that already failed, so it is cleared before
        // each one.
        status = U_ZERO_ERROR;
        // Drops a plain final a after a consonant that itself follows another word character:
        // "rāma" becomes "rām", while "na" keeps its only vowel.
        finalSchwa.reset(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("(\\w[bcdfghjklmnpqrstvwxyzśṣṭḍṇṅñṁṃ])a\\b"), 0, status));
        if (U_FAILURE(status))
            finalSchwa.reset();
        status = U_ZERO_ERROR;
        marks.reset(icu::RegexPattern::compile(u"\\p{Mn}+", 0, status));
        if (U_FAILURE(status))
            marks.reset();
        status = U_ZERO_ERROR;
        nfc = icu::Normalizer2::getNFCInstance(status);
        status = U_ZERO_ERROR;
        nfd = icu::Normalizer2::getNFDInstance(status);
    }

    icu::UnicodeString replaceAll(const icu::RegexPattern* pattern, const icu::UnicodeString& text,
                                  const icu::UnicodeString& replacement)
    {
        if (!pattern)
            return text;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
        if (U_FAILURE(status))
            return text;
        icu::UnicodeString result = matcher->replaceAll(replacement, status);
        return U_FAILURE(status) ? text : result;
    }

    QString romanizeRun(QStringView run)
    {
        // The run is a slice of a longer string with no terminator of its own, hence the explicit
        // length.
        icu::UnicodeString text(reinterpret_cast<const UChar*>(run.utf16()), int32_t(run.size()));
        {
            std::lock_guard guard(lock);
            if (transliterator)
                transliterator->transliterate(text);
        }
        UErrorCode status = U_ZERO_ERROR;
        // Composing first makes a letter and its dot or macron one character, the form the
        // consonant class in finalSchwa lists.
        if (nfc) {
            icu::UnicodeString composed = nfc->normalize(text, status);
            if (U_SUCCESS(status))
                text = composed;
        }
        // Must come before the marks are removed. A long final ā is still distinct from a here, so
        // "mātā" ends as "mata"; stripped first, it would shrink to "mat".
        text = replaceAll(finalSchwa.get(), text, u"$1");
        text.findAndReplace(u"'", u"");
        status = U_ZERO_ERROR;
        if (nfd) {
            icu::UnicodeString decomposed = nfd->normalize(text, status);
            if (U_SUCCESS(status))
                text = decomposed;
        }
        text = replaceAll(marks.get(), text, u"");
        return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
    }
};

Romanizer& romanizer()
{
    // Built on the first Devanagari run; text without any returns from romanize before reaching
    // this.
    static Romanizer instance;
    return instance;
}

} // namespace

bool containsDevanagari(QStringView text)
{
    // Every scalar of the block lies in the basic plane, so no surrogate can be one.
    for (QChar c : text)
        if (isDevanagari(c.unicode()))
            return true;
    return false;
}

QString romanize(const QString& text)
{
    if (!containsDevanagari(text))
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        // A joiner can extend a run but not open one, so a stray joiner elsewhere is copied
        // unchanged.
        if (!isDevanagari(text.at(i).unicode())) {
            result += text.at(i++);
            continue;
        }
        qsizetype end = i + 1;
        while (end < text.size() && continuesRun(text.at(end).unicode()))
            ++end;
        result += romanizer().romanizeRun(QStringView(text).mid(i, end - i));
        i = end;
    }
    return result;
}

} // namespace wyvra::VoiceRomanizer
