/*
 * Rewrites Devanagari text in the script of another Indian language. The text is split into code
 * points, nasal signs are respelt for some scripts, each Devanagari code point is replaced through
 * a per-script table, and finishing rules then adjust the result to the target's spelling before
 * it is normalized. The tables are built once, on first use, from the block offsets and a list of
 * exceptions, and a second copy holds them as arrays for the conversion loop. The order matters:
 * the nasal step works on Devanagari code points, the finishing rules on those of the target.
 */
#include "Wyvra/keyboard/IndicConversion.h"

#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"

#include <array>
#include <iterator>

using namespace Qt::StringLiterals;

namespace wyvra::KeyboardLanguageRegistry {

namespace {

// One exception to the offset rule. The key is a script code, or script and language as in
// `Beng/as`; the code point is the Devanagari one, and the text may hold several code points. The
// danda U+0964, for example, is listed as itself for each target, since the offset rule would turn
// it into U+09E4 for Bengali.
struct Deviation {
    QStringView key;
    char32_t codePoint;
    QStringView text; // empty: dropped
};

// Where a table departs from "same offset in the target block": letters the target lacks, the
// nukta letters spelt as consonant and nukta, OM, Tamil's folded stops, Assamese RA and VA.
const Deviation deviations[] = {
    {u"Gujr", 0x0900, u""},
    {u"Guru", 0x0900, u""},
    {u"Orya", 0x0900, u""},
    {u"Taml", 0x0900, u""},
    {u"Taml", 0x0901, u"\u0BAE\u0BCD"},
    {u"Taml", 0x0902, u"\u0BAE\u0BCD"},
    {u"Beng", 0x0904, u""},
    {u"Beng/as", 0x0904, u""},
    {u"Gujr", 0x0904, u""},
    {u"Guru", 0x0904, u""},
    {u"Orya", 0x0904, u""},
    {u"Taml", 0x0904, u""},
    {u"Guru", 0x090B, u"\u0A30\u0A3F"},
    {u"Taml", 0x090B, u"\u0BB0\u0BC1"},
    {u"Guru", 0x090C, u""},
    {u"Taml", 0x090C, u""},
    {u"Beng", 0x090D, u"\u098F"},
    {u"Beng/as", 0x090D, u"\u098F"},
    {u"Guru", 0x090D, u"\u0A0F"},
    {u"Knda", 0x090D, u"\u0C8E"},
    {u"Mlym", 0x090D, u"\u0D0E"},
    {u"Orya", 0x090D, u"\u0B0F"},
    {u"Taml", 0x090D, u"\u0B8E"},
    {u"Telu", 0x090D, u"\u0C0E"},
    {u"Beng", 0x090E, u""},
    {u"Beng/as", 0x090E, u""},
    {u"Gujr", 0x090E, u""},
    {u"Guru", 0x090E, u""},
    {u"Orya", 0x090E, u""},
    {u"Beng", 0x0911, u"\u0993"},
    {u"Beng/as", 0x0911, u"\u0993"},
    {u"Guru", 0x0911, u"\u0A14"},
    {u"Knda", 0x0911, u"\u0C92"},
    {u"Mlym", 0x0911, u"\u0D12"},
    {u"Orya", 0x0911, u"\u0B13"},
    {u"Taml", 0x0911, u"\u0B92"},
    {u"Telu", 0x0911, u"\u0C12"},
    {u"Beng", 0x0912, u""},
    {u"Beng/as", 0x0912, u""},
    {u"Gujr", 0x0912, u""},
    {u"Guru", 0x0912, u""},
    {u"Orya", 0x0912, u""},
    {u"Taml", 0x0916, u"\u0B95"},
    {u"Taml", 0x0917, u"\u0B95"},
    {u"Taml", 0x0918, u"\u0B95"},
    {u"Taml", 0x091B, u"\u0B9A"},
    {u"Taml", 0x091D, u"\u0B9C"},
    {u"Taml", 0x0920, u"\u0B9F"},
    {u"Taml", 0x0921, u"\u0B9F"},
    {u"Taml", 0x0922, u"\u0B9F"},
    {u"Taml", 0x0925, u"\u0BA4"},
    {u"Taml", 0x0926, u"\u0BA4"},
    {u"Taml", 0x0927, u"\u0BA4"},
    {u"Beng", 0x0929, u"\u09A8"},
    {u"Beng/as", 0x0929, u"\u09A8"},
    {u"Gujr", 0x0929, u"\u0AA8"},
    {u"Guru", 0x0929, u"\u0A28"},
    {u"Knda", 0x0929, u"\u0CA8"},
    {u"Orya", 0x0929, u"\u0B28"},
    {u"Telu", 0x0929, u"\u0C28"},
    {u"Taml", 0x092B, u"\u0BAA"},
    {u"Taml", 0x092C, u"\u0BAA"},
    {u"Taml", 0x092D, u"\u0BAA"},
    {u"Beng/as", 0x0930, u"\u09F0"},
    {u"Beng", 0x0931, u"\u09B0"},
    {u"Beng/as", 0x0931, u"\u09F0"},
    {u"Gujr", 0x0931, u"\u0AB0"},
    {u"Guru", 0x0931, u"\u0A30"},
    {u"Orya", 0x0931, u"\u0B30"},
    {u"Beng", 0x0933, u"\u09B2"},
    {u"Beng/as", 0x0933, u"\u09B2"},
    {u"Guru", 0x0933, u"\u0A32\u0A3C"},
    {u"Beng", 0x0934, u"\u09B2"},
    {u"Beng/as", 0x0934, u"\u09B2"},
    {u"Gujr", 0x0934, u"\u0AB3"},
    {u"Guru", 0x0934, u"\u0A32\u0A3C"},
    {u"Knda", 0x0934, u""},
    {u"Orya", 0x0934, u"\u0B33"},
    {u"Beng", 0x0935, u"\u09AC"},
    {u"Beng/as", 0x0935, u"\u09F1"},
    {u"Orya", 0x0935, u"\u0B2C"},
    {u"Guru", 0x0936, u"\u0A38\u0A3C"},
    {u"Guru", 0x0937, u"\u0A38\u0A3C"},
    {u"Beng", 0x093A, u""},
    {u"Beng/as", 0x093A, u""},
    {u"Gujr", 0x093A, u""},
    {u"Guru", 0x093A, u""},
    {u"Knda", 0x093A, u""},
    {u"Orya", 0x093A, u""},
    {u"Taml", 0x093A, u""},
    {u"Telu", 0x093A, u""},
    {u"Beng", 0x093B, u""},
    {u"Beng/as", 0x093B, u""},
    {u"Gujr", 0x093B, u""},
    {u"Guru", 0x093B, u""},
    {u"Knda", 0x093B, u""},
    {u"Orya", 0x093B, u""},
    {u"Taml", 0x093B, u""},
    {u"Telu", 0x093B, u""},
    {u"Knda", 0x093C, u""},
    {u"Mlym", 0x093C, u""},
    {u"Taml", 0x093C, u""},
    {u"Telu", 0x093C, u""},
    {u"Guru", 0x093D, u""},
    {u"Taml", 0x093D, u""},
    {u"Guru", 0x0943, u"\u0A4D\u0A30\u0A3F"},
    {u"Taml", 0x0943, u"\u0BCD\u0BB0\u0BC1"},
    {u"Guru", 0x0944, u""},
    {u"Taml", 0x0944, u""},
    {u"Beng", 0x0945, u"\u09C7"},
    {u"Beng/as", 0x0945, u"\u09C7"},
    {u"Guru", 0x0945, u"\u0A47"},
    {u"Knda", 0x0945, u"\u0CC6"},
    {u"Mlym", 0x0945, u"\u0D46"},
    {u"Orya", 0x0945, u"\u0B47"},
    {u"Taml", 0x0945, u"\u0BC6"},
    {u"Telu", 0x0945, u"\u0C46"},
    {u"Beng", 0x0946, u"\u09C7"},
    {u"Beng/as", 0x0946, u"\u09C7"},
    {u"Gujr", 0x0946, u"\u0AC7"},
    {u"Guru", 0x0946, u"\u0A47"},
    {u"Orya", 0x0946, u"\u0B47"},
    {u"Beng", 0x0949, u"\u09CB"},
    {u"Beng/as", 0x0949, u"\u09CB"},
    {u"Guru", 0x0949, u"\u0A4C"},
    {u"Knda", 0x0949, u"\u0CCA"},
    {u"Mlym", 0x0949, u"\u0D4A"},
    {u"Orya", 0x0949, u"\u0B4B"},
    {u"Taml", 0x0949, u"\u0BCA"},
    {u"Telu", 0x0949, u"\u0C4A"},
    {u"Beng", 0x094A, u"\u09CB"},
    {u"Beng/as", 0x094A, u"\u09CB"},
    {u"Gujr", 0x094A, u"\u0ACB"},
    {u"Guru", 0x094A, u"\u0A4B"},
    {u"Orya", 0x094A, u"\u0B4B"},
    {u"Gujr", 0x094E, u""},
    {u"Guru", 0x094E, u""},
    {u"Knda", 0x094E, u""},
    {u"Orya", 0x094E, u""},
    {u"Taml", 0x094E, u""},
    {u"Telu", 0x094E, u""},
    {u"Beng", 0x094F, u""},
    {u"Beng/as", 0x094F, u""},
    {u"Gujr", 0x094F, u""},
    {u"Guru", 0x094F, u""},
    {u"Knda", 0x094F, u""},
    {u"Orya", 0x094F, u""},
    {u"Taml", 0x094F, u""},
    {u"Telu", 0x094F, u""},
    {u"Beng", 0x0950, u"\u0993\u0981"},
    {u"Beng/as", 0x0950, u"\u0993\u0981"},
    {u"Guru", 0x0950, u"\u0A74"},
    {u"Knda", 0x0950, u"\u0C93\u0C82"},
    {u"Mlym", 0x0950, u"\u0D13\u0D02"},
    {u"Orya", 0x0950, u"\u0B13\u0B01"},
    {u"Telu", 0x0950, u"\u0C13\u0C02"},
    {u"Beng", 0x0951, u""},
    {u"Beng/as", 0x0951, u""},
    {u"Gujr", 0x0951, u""},
    {u"Knda", 0x0951, u""},
    {u"Mlym", 0x0951, u""},
    {u"Orya", 0x0951, u""},
    {u"Taml", 0x0951, u""},
    {u"Telu", 0x0951, u""},
    {u"Beng", 0x0952, u""},
    {u"Beng/as", 0x0952, u""},
    {u"Gujr", 0x0952, u""},
    {u"Guru", 0x0952, u""},
    {u"Knda", 0x0952, u""},
    {u"Mlym", 0x0952, u""},
    {u"Orya", 0x0952, u""},
    {u"Taml", 0x0952, u""},
    {u"Telu", 0x0952, u""},
    {u"Beng", 0x0953, u""},
    {u"Beng/as", 0x0953, u""},
    {u"Gujr", 0x0953, u""},
    {u"Guru", 0x0953, u""},
    {u"Knda", 0x0953, u""},
    {u"Mlym", 0x0953, u""},
    {u"Orya", 0x0953, u""},
    {u"Taml", 0x0953, u""},
    {u"Telu", 0x0953, u""},
    {u"Beng", 0x0954, u""},
    {u"Beng/as", 0x0954, u""},
    {u"Gujr", 0x0954, u""},
    {u"Guru", 0x0954, u""},
    {u"Knda", 0x0954, u""},
    {u"Orya", 0x0954, u""},
    {u"Taml", 0x0954, u""},
    {u"Telu", 0x0954, u""},
    {u"Beng", 0x0955, u""},
    {u"Beng/as", 0x0955, u""},
    {u"Gujr", 0x0955, u""},
    {u"Guru", 0x0955, u""},
    {u"Taml", 0x0955, u""},
    {u"Beng", 0x0956, u""},
    {u"Beng/as", 0x0956, u""},
    {u"Gujr", 0x0956, u""},
    {u"Guru", 0x0956, u""},
    {u"Taml", 0x0956, u""},
    {u"Gujr", 0x0957, u""},
    {u"Guru", 0x0957, u""},
    {u"Knda", 0x0957, u""},
    {u"Telu", 0x0957, u""},
    {u"Beng", 0x0958, u""},
    {u"Beng/as", 0x0958, u""},
    {u"Gujr", 0x0958, u""},
    {u"Guru", 0x0958, u""},
    {u"Knda", 0x0958, u""},
    {u"Orya", 0x0958, u""},
    {u"Taml", 0x0958, u""},
    {u"Beng", 0x0959, u""},
    {u"Beng/as", 0x0959, u""},
    {u"Gujr", 0x0959, u""},
    {u"Guru", 0x0959, u"\u0A16\u0A3C"},
    {u"Knda", 0x0959, u""},
    {u"Orya", 0x0959, u""},
    {u"Taml", 0x0959, u""},
    {u"Beng", 0x095A, u""},
    {u"Beng/as", 0x095A, u""},
    {u"Gujr", 0x095A, u""},
    {u"Guru", 0x095A, u"\u0A17\u0A3C"},
    {u"Knda", 0x095A, u""},
    {u"Orya", 0x095A, u""},
    {u"Taml", 0x095A, u""},
    {u"Beng", 0x095B, u""},
    {u"Beng/as", 0x095B, u""},
    {u"Gujr", 0x095B, u""},
    {u"Guru", 0x095B, u"\u0A1C\u0A3C"},
    {u"Knda", 0x095B, u""},
    {u"Orya", 0x095B, u""},
    {u"Taml", 0x095B, u""},
    {u"Telu", 0x095B, u""},
    {u"Beng", 0x095C, u"\u09A1\u09BC"},
    {u"Beng/as", 0x095C, u"\u09A1\u09BC"},
    {u"Gujr", 0x095C, u""},
    {u"Knda", 0x095C, u""},
    {u"Orya", 0x095C, u"\u0B21\u0B3C"},
    {u"Taml", 0x095C, u""},
    {u"Telu", 0x095C, u""},
    {u"Beng", 0x095D, u"\u09A2\u09BC"},
    {u"Beng/as", 0x095D, u"\u09A2\u09BC"},
    {u"Gujr", 0x095D, u""},
    {u"Guru", 0x095D, u""},
    {u"Orya", 0x095D, u"\u0B22\u0B3C"},
    {u"Taml", 0x095D, u""},
    {u"Beng", 0x095E, u""},
    {u"Beng/as", 0x095E, u""},
    {u"Gujr", 0x095E, u""},
    {u"Guru", 0x095E, u"\u0A2B\u0A3C"},
    {u"Orya", 0x095E, u""},
    {u"Taml", 0x095E, u""},
    {u"Telu", 0x095E, u""},
    {u"Beng", 0x095F, u"\u09AF\u09BC"},
    {u"Beng/as", 0x095F, u"\u09AF\u09BC"},
    {u"Gujr", 0x095F, u""},
    {u"Guru", 0x095F, u""},
    {u"Knda", 0x095F, u""},
    {u"Taml", 0x095F, u""},
    {u"Telu", 0x095F, u""},
    {u"Guru", 0x0960, u""},
    {u"Taml", 0x0960, u""},
    {u"Guru", 0x0961, u""},
    {u"Taml", 0x0961, u""},
    {u"Guru", 0x0962, u""},
    {u"Taml", 0x0962, u""},
    {u"Guru", 0x0963, u""},
    {u"Taml", 0x0963, u""},
    {u"Beng", 0x0964, u"\u0964"},
    {u"Beng/as", 0x0964, u"\u0964"},
    {u"Gujr", 0x0964, u"\u0964"},
    {u"Guru", 0x0964, u"\u0964"},
    {u"Knda", 0x0964, u"\u0964"},
    {u"Mlym", 0x0964, u"\u0964"},
    {u"Orya", 0x0964, u"\u0964"},
    {u"Taml", 0x0964, u"\u0964"},
    {u"Telu", 0x0964, u"\u0964"},
    {u"Beng", 0x0965, u"\u0965"},
    {u"Beng/as", 0x0965, u"\u0965"},
    {u"Gujr", 0x0965, u"\u0965"},
    {u"Guru", 0x0965, u"\u0965"},
    {u"Knda", 0x0965, u"\u0965"},
    {u"Mlym", 0x0965, u"\u0965"},
    {u"Orya", 0x0965, u"\u0965"},
    {u"Taml", 0x0965, u"\u0965"},
    {u"Telu", 0x0965, u"\u0965"},
    {u"Knda", 0x0970, u""},
    {u"Telu", 0x0970, u""},
    {u"Telu", 0x0971, u""},
    {u"Gujr", 0x0972, u""},
    {u"Telu", 0x0972, u""},
    {u"Gujr", 0x0973, u""},
    {u"Telu", 0x0973, u""},
    {u"Gujr", 0x0974, u""},
    {u"Knda", 0x0974, u""},
    {u"Telu", 0x0974, u""},
    {u"Gujr", 0x0975, u""},
    {u"Knda", 0x0975, u""},
    {u"Telu", 0x0975, u""},
    {u"Gujr", 0x0976, u""},
    {u"Knda", 0x0976, u""},
    {u"Telu", 0x0976, u""},
    {u"Gujr", 0x0977, u""},
    {u"Guru", 0x0977, u""},
    {u"Knda", 0x0977, u""},
    {u"Gujr", 0x0978, u""},
    {u"Guru", 0x0978, u""},
    {u"Knda", 0x0978, u""},
    {u"Orya", 0x0978, u""},
    {u"Guru", 0x0979, u""},
    {u"Knda", 0x0979, u""},
    {u"Orya", 0x0979, u""},
    {u"Guru", 0x097A, u""},
    {u"Knda", 0x097A, u""},
    {u"Orya", 0x097A, u""},
    {u"Guru", 0x097B, u""},
    {u"Knda", 0x097B, u""},
    {u"Orya", 0x097B, u""},
    {u"Taml", 0x097B, u""},
    {u"Guru", 0x097C, u""},
    {u"Knda", 0x097C, u""},
    {u"Orya", 0x097C, u""},
    {u"Taml", 0x097C, u""},
    {u"Guru", 0x097D, u""},
    {u"Knda", 0x097D, u""},
    {u"Orya", 0x097D, u""},
    {u"Taml", 0x097D, u""},
    {u"Guru", 0x097E, u""},
    {u"Knda", 0x097E, u""},
    {u"Orya", 0x097E, u""},
    {u"Taml", 0x097E, u""},
    {u"Beng", 0x097F, u""},
    {u"Beng/as", 0x097F, u""},
    {u"Guru", 0x097F, u""},
    {u"Knda", 0x097F, u""},
    {u"Orya", 0x097F, u""},
    {u"Taml", 0x097F, u""},
};

// The start of a target's Unicode block. The Indic blocks run parallel to Devanagari, so a
// letter's offset from U+0900 is also its offset from here.
struct Target {
    QStringView key;
    char32_t blockStart;
};

// A key used in the exception list must appear here too, or its table would hold nothing but the
// exceptions. Assamese shares the Bengali block and differs only through its own exceptions.
constexpr Target targets[] = {
    {u"Beng", 0x0980}, {u"Beng/as", 0x0980}, {u"Gujr", 0x0A80}, {u"Guru", 0x0A00}, {u"Knda", 0x0C80},
    {u"Mlym", 0x0D00}, {u"Orya", 0x0B00}, {u"Taml", 0x0B80}, {u"Telu", 0x0C00},
};

// The Devanagari sign, not the target's: it is put in before the table lookup, which turns it into
// the target's own, U+09CD for Bengali.
constexpr char32_t virama = 0x094D;

// The nasal consonant of the stop's class, or 0 when the code point is no stop of the five classes.
char32_t homorganicNasal(char32_t next)
{
    // Each class is four stops in a row with its nasal directly after them, so U+0915 to U+0918
    // give U+0919. The nasal itself is outside the range, and a nasal sign before it is therefore
    // left as it is.
    if (next >= 0x0915 && next <= 0x0918)
        return 0x0919;
    if (next >= 0x091A && next <= 0x091D)
        return 0x091E;
    if (next >= 0x091F && next <= 0x0922)
        return 0x0923;
    if (next >= 0x0924 && next <= 0x0927)
        return 0x0928;
    if (next >= 0x092A && next <= 0x092D)
        return 0x092E;
    return 0;
}

bool isGurmukhiConsonant(char32_t c)
{
    // The block also has unassigned slots inside this range, but the Guru table has exceptions for
    // their Devanagari counterparts and does not produce them.
    return c >= 0x0A15 && c <= 0x0A39;
}

// Works on Gurmukhi code points in one pass, choosing between the two nasal signs and replacing or
// dropping viramas. Decisions about the preceding letter look at `out`, what has been written so
// far, while decisions about the following one look ahead in `in`.
QList<char32_t> gurmukhiRules(const QList<char32_t>& in)
{
    QList<char32_t> out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char32_t c = in[i];
        if (c == 0x0A02) {
            // Zero stands for "nothing written yet"; it matches none of the tests below, so a
            // nasal sign at the start stays U+0A02.
            const char32_t last = out.isEmpty() ? 0 : out.constLast();
            const bool tippi = isGurmukhiConsonant(last) || last == 0x0A3C || last == 0x0A3F || last == 0x0A41 || last == 0x0A42
                || last == 0x0A05 || last == 0x0A07 || last == 0x0A09;
            out.append(tippi ? 0x0A70 : 0x0A02);
        } else if (c == 0x0A4D) {
            if (i + 1 >= in.size())
                continue; // a closing virama is dropped
            const char32_t next = in[i + 1];
            // A doubled consonant is written as addak before a single one: U+0A15 U+0A4D U+0A15
            // becomes U+0A71 U+0A15. The first consonant is already in `out` and has to be taken
            // back. This test comes before the one for RA, VA and HA, so a doubled RA gets addak
            // as well.
            if (!out.isEmpty() && isGurmukhiConsonant(next) && out.constLast() == next) {
                out.removeLast();
                out.append(0x0A71);
                out.append(next);
                // The second consonant has just been written, so the loop must step over it or it
                // would appear twice.
                ++i;
            } else if (next == 0x0A30 || next == 0x0A35 || next == 0x0A39) {
                // The virama survives only before RA, VA and HA, which are written below the
                // consonant. Before other letters it is dropped, so U+0A38 U+0A4D U+0A24 becomes
                // U+0A38 U+0A24. The table's spelling of the vocalic R sign, U+0A4D U+0A30 U+0A3F,
                // relies on the RA case.
                out.append(c);
            }
        } else {
            out.append(c);
        }
    }
    return out;
}

char32_t malayalamChillu(char32_t consonant)
{
    // Gives the single letter that stands for a consonant with its virama at the end of a word, or
    // 0 when there is none. MA is the odd one out: its closing form is the anusvara U+0D02, not a
    // chillu letter.
    switch (consonant) {
    case 0x0D28:
        return 0x0D7B;
    case 0x0D32:
        return 0x0D7D;
    case 0x0D30:
        return 0x0D7C;
    case 0x0D33:
        return 0x0D7E;
    case 0x0D23:
        return 0x0D7A;
    case 0x0D2E:
        return 0x0D02;
    default:
        return 0;
    }
}

// The tables as arrays of scalars by offset from U+0900, for the conversion's inner loop.
using ScalarTable = std::array<QList<char32_t>, 128>;

// The key must be one of the conversion tables' keys, since the lookup result is dereferenced
// unchecked. The caller passes the key of a table it has already found.
const ScalarTable& scalarTable(const QString& key)
{
    static const QHash<QString, ScalarTable> all = [] {
        QHash<QString, ScalarTable> byKey;
        const auto& tables = indicConversionTables();
        for (auto table = tables.cbegin(); table != tables.cend(); ++table) {
            ScalarTable scalars;
            // Table keys run from U+0900 to U+097F, which gives indexes 0 to 127. An entry with
            // empty text adds nothing, and its empty list later drops the code point.
            for (auto entry = table->cbegin(); entry != table->cend(); ++entry)
                for (const uint c : QStringView(*entry).toUcs4())
                    scalars[entry.key() - 0x0900].append(c);
            byKey.insert(table.key(), scalars);
        }
        return byKey;
    }();
    return *all.constFind(key);
}

} // namespace

const QHash<QString, IndicConversionTable>& indicConversionTables()
{
    // Built in two passes: first each target gets all 128 code points by offset, then the
    // exceptions overwrite single entries. Reversing the passes would lose the exceptions.
    static const QHash<QString, IndicConversionTable> tables = [] {
        QHash<QString, IndicConversionTable> all;
        for (const Target& target : targets) {
            IndicConversionTable table;
            table.reserve(128);
            for (char32_t offset = 0; offset < 0x80; ++offset) {
                // For Bengali, U+0915 has offset 0x15 and so maps to U+0995. Slots unassigned in
                // the target are filled as well, which is why the exceptions have to replace or
                // empty them.
                const char32_t mapped = target.blockStart + offset;
                table.insert(0x0900 + offset, QString::fromUcs4(&mapped, 1));
            }
            all.insert(target.key.toString(), table);
        }
        for (const Deviation& deviation : deviations)
            all[deviation.key.toString()].insert(deviation.codePoint, deviation.text.toString());
        return all;
    }();
    return tables;
}

// Holds plain script codes, not table keys, so Assamese text, whose script code is `Beng`, is
// covered too.
const QSet<QString>& homorganicNasalScripts()
{
    static const QSet<QString> scripts = {u"Beng"_s, u"Orya"_s, u"Taml"_s};
    return scripts;
}

// Takes text already mapped to the target script; scripts without a rule come back unchanged.
// Rules about a start or an end look at the ends of the whole list, so the list is treated as one
// word.
QList<char32_t> applyScriptFinishingRules(const QList<char32_t>& scalars, const QString& scriptCode)
{
    if (scriptCode == u"Guru")
        return gurmukhiRules(scalars);
    QList<char32_t> out = scalars;
    if (scriptCode == u"Taml") {
        // Starting at 1 leaves an opening U+0BA8 as it is. Later ones become U+0BA9 unless virama
        // and TA follow: U+0B85 U+0BA8 U+0BCD U+0BA4 stays whole, and the respelt nasal sign
        // before a dental stop ends up in just this form.
        for (qsizetype i = 1; i < out.size(); ++i) {
            const bool beforeTa = i + 2 < out.size() && out[i + 1] == 0x0BCD && out[i + 2] == 0x0BA4;
            if (out[i] == 0x0BA8 && !beforeTa)
                out[i] = 0x0BA9;
        }
    } else if (scriptCode == u"Mlym") {
        const qsizetype n = out.size();
        // Only a closing virama counts. U+0D28 U+0D4D at the end becomes U+0D7B, two code points
        // giving way to one; a consonant without such a form keeps its virama.
        if (n >= 2 && out[n - 1] == 0x0D4D) {
            if (const char32_t chillu = malayalamChillu(out[n - 2])) {
                out.resize(n - 2);
                out.append(chillu);
            }
        }
    } else if (scriptCode == u"Beng" || scriptCode == u"Orya") {
        const bool bengali = scriptCode == u"Beng";
        const char32_t ya = bengali ? 0x09AF : 0x0B2F;
        const char32_t nukta = bengali ? 0x09BC : 0x0B3C;
        const char32_t scriptVirama = bengali ? 0x09CD : 0x0B4D;
        QList<char32_t> withNukta;
        withNukta.reserve(out.size() + 8);
        for (qsizetype i = 0; i < out.size(); ++i) {
            withNukta.append(out[i]);
            // YA gets a nukta except at the start or directly after a virama, where it is part of
            // a cluster. U+0995 U+09CD U+09AF is left alone, while U+09AE U+09AF becomes U+09AE
            // U+09AF U+09BC. The test reads `out`, which stays unchanged during the loop, so added
            // nuktas do not disturb it.
            if (out[i] == ya && i > 0 && out[i - 1] != scriptVirama)
                withNukta.append(nukta);
        }
        out = withNukta;
    }
    return out;
}

QString convertDevanagari(const QString& text, const QString& languageCode)
{
    const auto& index = byCode();
    const auto language = index.constFind(languageCode);
    // An unknown language code and a language written in Devanagari both return the text as given,
    // without the normalization done at the end.
    if (language == index.cend() || language->script == KeyboardScript::devanagari)
        return text;
    const QString script = isoCode(language->script);
    const auto& tables = indicConversionTables();
    // A table for this language within its script wins over the script's general one: `as` finds
    // `Beng/as`, whereas `bn` has no table of its own and falls back to `Beng`.
    auto table = tables.constFind(script + u'/' + languageCode);
    if (table == tables.cend())
        table = tables.constFind(script);
    if (table == tables.cend())
        return text;
    // A lone surrogate (text cut inside a pair) stays a surrogate value here, not U+FFFD: no table
    // or rule matches it, and it goes back into the text where it was.
    QList<char32_t> scalars;
    scalars.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            scalars.append(QChar::surrogateToUcs4(c, text[i + 1]));
            // The low half is already part of the code point just added.
            ++i;
        } else {
            scalars.append(c.unicode());
        }
    }
    // Done before mapping, so one set of Devanagari ranges serves all these scripts. U+0939 U+093F
    // U+0902 U+0926 U+0940 gets U+0928 U+094D in place of U+0902, and the Bengali table then
    // yields U+09B9 U+09BF U+09A8 U+09CD U+09A6 U+09C0.
    if (homorganicNasalScripts().contains(script)) {
        QList<char32_t> spelt;
        spelt.reserve(scalars.size() + scalars.size() / 8);
        for (qsizetype i = 0; i < scalars.size(); ++i) {
            const char32_t c = scalars[i];
            // A nasal sign that closes the text, or stands before something other than a stop,
            // gives 0 here and is left to the table.
            const char32_t nasal = (c == 0x0901 || c == 0x0902) && i + 1 < scalars.size() ? homorganicNasal(scalars[i + 1]) : 0;
            if (nasal) {
                spelt.append(nasal);
                spelt.append(virama);
            } else {
                spelt.append(c);
            }
        }
        scalars = std::move(spelt);
    }

    // Every code point of the Devanagari block has an entry; everything else passes through.
    const ScalarTable& entries = scalarTable(table.key());
    QList<char32_t> mapped;
    mapped.reserve(scalars.size() + 8);
    for (const char32_t c : std::as_const(scalars)) {
        // An entry is a list: empty drops the code point, one item is the usual case, and several
        // spell it out. Spaces, Latin letters and text already in another script lie outside the
        // block and are kept.
        if (c >= 0x0900 && c <= 0x097F)
            mapped.append(entries[c - 0x0900]);
        else
            mapped.append(c);
    }

    QString result;
    result.reserve(mapped.size());
    // The rules take the script code, not the table key; with `Beng/as` they would match no branch
    // and Assamese would lose the YA rule.
    for (const char32_t c : applyScriptFinishingRules(mapped, script)) {
        if (c > 0x10FFFF)
            continue;
        // A lone surrogate goes back as the single UTF-16 unit it was read from.
        if (c >= 0xD800 && c <= 0xDFFF)
            result.append(QChar(char16_t(c)));
        else
            result.append(QStringView(QChar::fromUcs4(c)));
    }
    // Mapping can leave vowel signs in parts, and this joins them: Bengali U+09C7 U+09BE becomes
    // U+09CB. YA with nukta stays two code points, because Unicode excludes U+09DF from
    // composition.
    return result.normalized(QString::NormalizationForm_C);
}

} // namespace wyvra::KeyboardLanguageRegistry
