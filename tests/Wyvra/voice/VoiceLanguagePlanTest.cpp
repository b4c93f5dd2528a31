/*
 * Checks how the languages for voice input are chosen. The mode, the keyboard's language, the
 * enabled keyboards and the preferred system tags give a list of language codes; these become
 * locale identifiers, or one identifier that stands for them all. A last test asks which layouts
 * keep their native script. The functions are called with plain values and share no state in these
 * tests, so the cases are tables and a failure prints the name of its row.
 */
#include "Wyvra/voice/VoiceLanguagePlan.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// The keyboard is empty when its language is not known. The keyboards list matters in "all" mode;
// the "follow" rows go by the single keyboard and then by the preferred tags.
struct CandidateCase {
    const char* name;
    QString mode;
    std::optional<QString> keyboard;
    QStringList keyboards;
    QStringList preferred;
    QStringList expected;
};

TEST(VoiceLanguagePlanTest, CandidateLanguagesFollowTheMode)
{
    // English is the fallback wherever nothing known is left. "All" is not the mode "all": it is
    // taken as a fixed code, is not known as one, and so gives "en" despite the Hindi keyboard.
    const CandidateCase cases[] = {
        {"all keeps known codes once, in order", u"all"_s, std::nullopt, {u"hi"_s, u"hi"_s, u"xx"_s, u"ta"_s}, {}, {u"hi"_s, u"ta"_s}},
        {"all with only unknown codes falls back", u"all"_s, u"hi"_s, {u"xx"_s, u"yy"_s}, {}, {u"en"_s}},
        {"follow: English keyboard wins over preferences", u"follow"_s, u"en"_s, {u"hi"_s}, {u"hi-IN"_s}, {u"en"_s}},
        {"follow: a known keyboard language alone", u"follow"_s, u"ta"_s, {u"en"_s, u"hi"_s}, {u"hi-IN"_s}, {u"ta"_s}},
        {"follow: first mappable preferred tag", u"follow"_s, std::nullopt, {}, {u"fr-FR"_s, u"hi-IN"_s}, {u"fr"_s}},
        {"follow: unknown keyboard language uses preferences", u"follow"_s, u"xx"_s, {}, {u"zz"_s, u"hi_IN"_s}, {u"hi"_s}},
        {"follow: legacy tags map through the picker", u"follow"_s, std::nullopt, {}, {u"nn-NO"_s}, {u"nb"_s}},
        {"follow: nothing maps", u"follow"_s, std::nullopt, {}, {u"zz-ZZ"_s}, {u"en"_s}},
        {"fixed known code", u"ta"_s, u"hi"_s, {u"hi"_s}, {u"hi-IN"_s}, {u"ta"_s}},
        {"fixed unknown code", u"xx"_s, u"hi"_s, {u"hi"_s}, {}, {u"en"_s}},
        {"mode compared exactly", u"All"_s, std::nullopt, {u"hi"_s}, {}, {u"en"_s}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VoiceLanguagePlan::candidateLanguages(c.mode, c.keyboard, c.keyboards, c.preferred), c.expected) << c.name;
}

// Used by two tests. In the one for the primary identifier, code holds a list separated by commas.
struct IdentifierCase {
    const char* name;
    QString code;
    QStringList preferred;
    QString expected;
};

TEST(VoiceLanguagePlanTest, LocaleIdentifiers)
{
    // The first preferred tag of the same language decides, even without a region: for "fr"
    // followed by "fr-CA" the result is the default "fr-FR", not "fr-CA". Underscores come out as
    // hyphens.
    const IdentifierCase cases[] = {
        {"English from an underscored tag", u"en"_s, {u"de-DE"_s, u"en_GB"_s}, u"en-GB"_s},
        {"English tag without region", u"en"_s, {u"en"_s, u"en-AU"_s}, u"en-US"_s},
        {"no English tag", u"en"_s, {u"de-DE"_s}, u"en-US"_s},
        {"unknown code", u"xx"_s, {u"xx-YY"_s}, u"en-US"_s},
        {"preferred tag of the same language", u"hi"_s, {u"fr-FR"_s, u"hi_IN"_s}, u"hi-IN"_s},
        {"first matching tag only, without region: region rule", u"fr"_s, {u"fr"_s, u"fr-CA"_s}, u"fr-FR"_s},
        {"region rule: first region", u"ta"_s, {u"en-US"_s}, u"ta-IN"_s},
        {"region rule on a script variant uses its base", u"sr-Latn"_s, {}, u"sr-RS"_s},
        {"a Latin-script tag belongs to the script variant", u"sr-Latn"_s, {u"sr-Latn-ME"_s}, u"sr-Latn-ME"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VoiceLanguagePlan::localeIdentifier(c.code, c.preferred), c.expected) << c.name;

    // One identifier per code, in order. The unknown "xx" gives "en-US" even though English itself
    // follows the preferred "en-GB".
    EXPECT_EQ(VoiceLanguagePlan::localeIdentifiers({u"hi"_s, u"en"_s, u"xx"_s}, {u"en-GB"_s}),
              (QStringList{u"hi-IN"_s, u"en-GB"_s, u"en-US"_s}));
}

TEST(VoiceLanguagePlanTest, PrimaryIdentifierCoversAllCandidates)
{
    // The rows with "mul-IN" hold two Indian languages and at most English beside them. Any other
    // language makes the first candidate decide: "hi,fr" gives "hi-IN".
    const IdentifierCase cases[] = {
        {"no candidates", {}, {u"en-GB"_s}, u"en-GB"_s},
        {"Indian languages beside English", u"hi,en,ta"_s, {}, u"mul-IN"_s},
        {"Urdu counts as Indian", u"ur,hi"_s, {}, u"mul-IN"_s},
        {"a non-Indian language decides for the first", u"hi,fr"_s, {}, u"hi-IN"_s},
        {"an unknown code decides for the first", u"ta,xx"_s, {}, u"ta-IN"_s},
        {"only English", u"en,en"_s, {u"en_IE"_s}, u"en-IE"_s},
        {"one Indian language is not multilingual", u"hi"_s, {}, u"hi-IN"_s},
    };
    for (const auto& c : cases) {
        // Splitting an empty string would give one empty code instead of no candidates.
        const QStringList candidates = c.code.isEmpty() ? QStringList{} : c.code.split(u',');
        EXPECT_EQ(VoiceLanguagePlan::primaryLocaleIdentifier(candidates, c.preferred), c.expected) << c.name;
    }
}

TEST(VoiceLanguagePlanTest, NativeScriptFollowsTheLayout)
{
    // The full code counts, not just the language: "sr" keeps its script and "sr-Latn" does not.
    // No language and an unknown code both give false.
    const std::pair<std::optional<QString>, bool> cases[] = {
        {std::nullopt, false}, {u"xx"_s, false}, {u"en"_s, false}, {u"fr"_s, false},
        {u"sr-Latn"_s, false}, {u"hi"_s, true}, {u"ta"_s, true}, {u"sr"_s, true},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(VoiceLanguagePlan::keepsNativeScript(code), expected) << code.value_or(u"none"_s).toStdString();
}

} // namespace
} // namespace wyvra
