// The keyboard languages' conversions over 100 KB of text, each beside ICU's own transliterator
// over the same text in the same run: Devanagari into each Indian script (ICU's
// Devanagari-<script>), Latin words into Russian Cyrillic (ICU's Latin-Cyrillic), and the writes-in
// rules over the Latin text (ICU's Latin-Devanagari as the yardstick). Best of five runs each;
// the ratio is ours over ICU's, the goal at most 1.5.
//
//   build/tests/wyvra-keyboard-bench languages

#include "Wyvra/keyboard/IndicConversion.h"
#include "Wyvra/keyboard/LatinScriptTransliterator.h"
#include "Wyvra/keyboard/WritesIn.h"

#include <QString>
#include <QStringList>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Times each conversion through bestMs and an ICU transliterator over the same text through icuMs,
// then hands the pair of times to report. The two sample texts are grown to size once and shared
// by the rows, so their making stays out of the figures. report adds to the file-wide failures
// counter, which runKeyboardLanguagesBenchmark turns into its result: 0 when each row kept within
// the ratio, 2 otherwise.
constexpr int runs = 5;

// Keeps the shortest run, because a busy machine or cold caches can only lengthen one. The start
// value of 1e300 lies above any real time, so the first run always replaces it.
double bestMs(const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The size is counted in UTF-8 bytes, not in QChars: a Devanagari letter takes three bytes but one
// QChar. Whole samples are appended, so the text may pass the limit by up to one sample. The
// sample must not be empty, or the loop would never end.
QString repeatedTo(const QString& sample, qsizetype bytes)
{
    QString text;
    while (text.toUtf8().size() < bytes)
        text += sample;
    return text;
}

// Creating the transliterator stays outside the timing. When ICU cannot create it the result is 0,
// which report reads as having no yardstick.
double icuMs(const char* id, const QString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> transliterator(
        icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(id), UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !transliterator) {
        std::fprintf(stderr, "ICU has no transliterator %s\n", id);
        return 0;
    }
    // Both string types hold UTF-16, so the units can be handed over without conversion.
    const icu::UnicodeString source(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    return bestMs([&] {
        // transliterate changes its argument in place, so each run needs untouched text; the copy
        // counts towards ICU's time.
        icu::UnicodeString copy = source;
        transliterator->transliterate(copy);
    });
}

int failures = 0;

void report(const char* what, double ours, double icu)
{
    // Without an ICU time the ratio is printed as 0, yet the row still counts as a failure. For
    // example, 3 ms over 2 ms gives 1.5 and passes, while 3.2 ms over 2 ms gives 1.6 and fails.
    const double ratio = icu > 0 ? ours / icu : 0;
    const bool within = icu > 0 && ratio <= 1.5;
    failures += within ? 0 : 1;
    std::printf("%-40s ours %9.2f ms   ICU %9.2f ms   ratio %5.2f %s\n", what, ours, icu, ratio, within ? "" : "  (over 1.5)");
}

} // namespace

int runKeyboardLanguagesBenchmark()
{
    const QString devanagari = repeatedTo(u"भारत एक विशाल देश है। यहाँ कई भाषाएँ बोली जाती हैं, और हर राज्य की अपनी संस्कृति है। "
                                          "संगीत, नृत्य और त्योहार जीवन का हिस्सा हैं। क्या आप कल आएँगे? हम इंतज़ार करेंगे।\n"_s,
                                          100 * 1024);
    const QString latin = repeatedTo(u"Privet, kak dela? Segodnya khoroshaya pogoda i my idyom gulyat v park. "
                                     "Kya haal hai bhai, main theek hoon. Version 3.5 is out, see e.g. wyvra.example.com today.\n"_s,
                                     100 * 1024);
    std::printf("Keyboard languages over 100 KB, best of %d runs\n", runs);

    struct Target {
        const char* code;
        const char* icu;
    };
    const Target targets[] = {
        {"bn", "Devanagari-Bengali"}, {"as", "Devanagari-Bengali"}, {"pa", "Devanagari-Gurmukhi"},
        {"gu", "Devanagari-Gujarati"}, {"or", "Devanagari-Oriya"},  {"ta", "Devanagari-Tamil"},
        {"te", "Devanagari-Telugu"},   {"kn", "Devanagari-Kannada"}, {"ml", "Devanagari-Malayalam"},
    };
    for (const Target& target : targets) {
        const QString code = QString::fromLatin1(target.code);
        const double ours = bestMs([&] { (void)wyvra::KeyboardLanguageRegistry::convertDevanagari(devanagari, code); });
        report(qPrintable(u"Devanagari to "_s + code), ours, icuMs(target.icu, devanagari));
    }

    // Splits at spaces alone and before the clock starts, so punctuation and line ends stay in the
    // pieces, as in "today.\nPrivet,". Our side then pays for one call per piece, while ICU gets
    // the whole text in one.
    const QStringList words = latin.split(u' ', Qt::SkipEmptyParts);
    const double cyrillic = bestMs([&] {
        for (const QString& word : words)
            (void)wyvra::LatinScriptTransliterator::transliterate(word, u"ru"_s);
    });
    report("Latin to Cyrillic (ru), word by word", cyrillic, icuMs("Latin-Cyrillic", latin));

    // Timed once and shared by the five rows below, so their ratios can be compared with each
    // other.
    const double yardstick = icuMs("Latin-Devanagari", latin);
    report("writes-in: native punctuation (hi)", bestMs([&] { (void)wyvra::WritesIn::nativePunctuation(latin, u"hi"_s); }),
           yardstick);
    report("writes-in: Latin words", bestMs([&] { (void)wyvra::WritesIn::latinWords(latin); }), yardstick);
    report("writes-in: phrase key", bestMs([&] { (void)wyvra::WritesIn::phraseKey(latin); }), yardstick);
    report("writes-in: looks English", bestMs([&] { (void)wyvra::WritesIn::looksEnglish(latin); }), yardstick);
    report("writes-in: sentence being typed", bestMs([&] { (void)wyvra::WritesIn::currentSentence(latin); }), yardstick);
    return failures == 0 ? 0 : 2;
}
