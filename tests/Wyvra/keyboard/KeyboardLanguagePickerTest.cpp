/*
 * Exercises the rules behind choosing keyboard languages, from stored settings to a selection and
 * back. A Context decides which registry languages are offered; initialSelection ticks some of
 * them from the stored state or, for a fresh user, from device signals. Toggles and modes then
 * change the Selection, and stateToSave merges it with the original state so that languages the
 * user could not see are not lost. The remaining tests cover the helpers around this path: region
 * suggestions, search, identifier mapping and the phonetic target.
 */
#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"
#include "Wyvra/keyboard/KeyboardLanguagePicker.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Picker = KeyboardLanguagePicker;
using Mode = KeyboardLanguageMode;

// Keeps the order of the list, so comparisons through it check the sequence as well as the
// members.
QStringList codesOf(const QList<KeyboardLanguageSpec>& languages)
{
    QStringList codes;
    for (const auto& language : languages)
        codes.append(language.code);
    return codes;
}

// The most permissive context the tests use: hidden and Indian languages are both let through,
// with no region, server status or kill switch set. Tests then change single fields, which ties a
// failure to one rule.
Picker::Context everything()
{
    Picker::Context context;
    context.showHidden = true;
    context.offersIndian = true;
    return context;
}

// The rules are not equal in rank. The kill switch removes even a stored language, whereas a
// stored language gets past the India rule. The server can take a language away with "hidden" but
// cannot reveal one with "ga", and other status texts have no effect.
TEST(KeyboardLanguagePickerTest, OffersLanguagesByStatusServerAndRegion)
{
    struct Case {
        const char* why;
        Picker::Context context;
        QStringList stored;
        QString code;
        bool offered;
    };
    // Each call changes its own copy of the baseline, so no case leaks into the next.
    auto with = [](auto change) {
        Picker::Context context = everything();
        change(context);
        return context;
    };
    const std::vector<Case> cases = {
        {"English never", everything(), {}, u"en"_s, false},
        {"hidden shown", everything(), {}, u"de"_s, true},
        {"hidden not shown", with([](auto& c) { c.showHidden = false; }), {}, u"de"_s, false},
        {"server ga cannot reveal", with([](auto& c) { c.showHidden = false; c.serverStatus[u"de"_s] = u"ga"_s; }), {}, u"de"_s, false},
        {"released stays", with([](auto& c) { c.showHidden = false; }), {}, u"hi"_s, true},
        {"server hides", with([](auto& c) { c.serverStatus[u"de"_s] = u"hidden"_s; }), {}, u"de"_s, false},
        {"other server text", with([](auto& c) { c.serverStatus[u"de"_s] = u"beta"_s; }), {}, u"de"_s, true},
        {"India not offered", with([](auto& c) { c.offersIndian = false; c.region = u"IN"_s; }), {}, u"hi"_s, false},
        {"India stored", with([](auto& c) { c.offersIndian = false; c.region = u"IN"_s; }), {u"hi"_s}, u"hi"_s, true},
        {"no region", with([](auto& c) { c.offersIndian = false; }), {}, u"ta"_s, false},
        {"region lk in small letters", with([](auto& c) { c.offersIndian = false; c.region = u"lk"_s; }), {}, u"ta"_s, true},
        {"region without it", with([](auto& c) { c.offersIndian = false; c.region = u"DE"_s; }), {}, u"ta"_s, false},
        {"not Indic", with([](auto& c) { c.offersIndian = false; }), {}, u"ur"_s, true},
        {"killed", with([](auto& c) { c.languagesKilled = true; }), {u"de"_s}, u"de"_s, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(codesOf(Picker::offered(c.context, c.stored)).contains(c.code), c.offered) << c.why;

    // English is left out of this count. A new registry language that passes the filters changes
    // it.
    const auto all = Picker::offered(everything(), {});
    EXPECT_EQ(all.size(), 78);
    EXPECT_EQ(all.constFirst().code, u"hi"_s); // table order
    Picker::Context killed;
    killed.languagesKilled = true;
    EXPECT_FALSE(Picker::hasOffered(killed, {}));
    EXPECT_TRUE(Picker::hasOffered(everything(), {}));
}

TEST(KeyboardLanguagePickerTest, InitialSelection)
{
    Picker::Context context = everything();
    context.phoneticCodes = {u"hi"_s};
    // The fields are the stored codes, whether phonetic typing is on, and its target. Only English
    // stored and phonetic typing off counts as fresh, which is what lets device signals tick
    // languages.
    const Picker::State fresh{{u"en"_s}, false, u"hi"_s};

    // Without signals nothing is ticked; stored languages keep their order when not fresh.
    EXPECT_TRUE(Picker::initialSelection(context, fresh, std::nullopt).codes.isEmpty());
    const auto loaded = Picker::initialSelection(context, {{u"en"_s, u"fr"_s, u"de"_s}, false, u"hi"_s}, std::nullopt);
    EXPECT_EQ(loaded.codes, (QStringList{u"fr"_s, u"de"_s}));
    EXPECT_EQ(loaded.phoneticCodes, context.phoneticCodes);
    // A code stored twice (an old list, two devices' lists merged) is the user's choice once,
    // never ticked and then unticked again.
    EXPECT_EQ(Picker::initialSelection(context, {{u"en"_s, u"fr"_s, u"de"_s, u"fr"_s}, false, u"hi"_s}, std::nullopt).codes,
              (QStringList{u"fr"_s, u"de"_s}));

    // Keyboards then preferred languages, each once, never English; then one language for the region.
    const Picker::Signals deviceSignals{{u"hi_IN@sw=InScript"_s, u"en_US"_s}, {u"en-GB"_s, u"hi-IN"_s, u"fr"_s}, u"de"_s};
    const auto picked = Picker::initialSelection(context, fresh, deviceSignals);
    EXPECT_EQ(picked.codes, (QStringList{u"hi"_s, u"fr"_s, u"de"_s}));
    EXPECT_EQ(picked.mode(u"hi"_s), Mode::native);

    // Region India adds nothing; phonetic typing on means the user has chosen.
    EXPECT_EQ(Picker::initialSelection(context, fresh, Picker::Signals{{}, {}, u"IN"_s}).codes, QStringList{});
    // Only English is stored here, yet the state is not fresh, so the signals are ignored and
    // nothing is ticked.
    EXPECT_TRUE(Picker::initialSelection(context, {{u"en"_s}, true, u"hi"_s}, deviceSignals).codes.isEmpty());

    // Languages not offered are not ticked.
    Picker::Context killed = context;
    killed.languagesKilled = true;
    // Being stored is not enough for a tick: with the kill switch on, de is not offered and stays
    // out.
    EXPECT_TRUE(Picker::initialSelection(killed, {{u"en"_s, u"de"_s}, false, u"hi"_s}, deviceSignals).codes.isEmpty());
}

// A stored language that is missing from the selection can mean two things: the user unticked it,
// or the screen did not offer it. Only the first may remove it.
TEST(KeyboardLanguagePickerTest, StateToSaveKeepsWhatTheScreenDidNotShow)
{
    Picker::Context context = everything();
    // With Russian hidden by the server, the expected list is English, then the ticks in order,
    // then ru, kept because it was not shown. German was shown and left unticked, so it goes.
    // Hindi is phonetic only and therefore appears as the phonetic target instead of in the stored
    // list, while Bengali with mode both stays listed.
    context.serverStatus[u"ru"_s] = u"hidden"_s;
    const Picker::State original{{u"en"_s, u"ru"_s, u"de"_s}, true, u"hi"_s};
    Picker::Selection selection;
    selection.toggle(u"fr"_s);
    selection.toggle(u"hi"_s);
    selection.modes[u"hi"_s] = Mode::phonetic;
    selection.toggle(u"bn"_s);
    selection.modes[u"bn"_s] = Mode::both;
    const auto saved = Picker::stateToSave(selection, context, original);
    EXPECT_EQ(saved.stored, (QStringList{u"en"_s, u"fr"_s, u"bn"_s, u"ru"_s}));
    EXPECT_TRUE(saved.phoneticOn);
    EXPECT_EQ(saved.phoneticTarget, u"hi"_s);

    Picker::Context killed;
    killed.languagesKilled = true;
    // Nothing is offered under the kill switch, so an empty selection must not be read as the user
    // removing everything.
    EXPECT_EQ(Picker::stateToSave(Picker::Selection(), killed, {{u"en"_s, u"de"_s, u"hi"_s}, false, u"hi"_s}).stored,
              (QStringList{u"en"_s, u"de"_s, u"hi"_s}));
    // A code both ticked and stored is listed once.
    Picker::Context hiding = everything();
    // Hidden by the server and ticked as well, de now qualifies for the saved list by two routes.
    hiding.serverStatus[u"de"_s] = u"hidden"_s;
    Picker::Selection both;
    both.toggle(u"de"_s);
    EXPECT_EQ(Picker::stateToSave(both, hiding, {{u"en"_s, u"de"_s}, false, u"hi"_s}).stored, (QStringList{u"en"_s, u"de"_s}));
}

TEST(KeyboardLanguagePickerTest, SelectionOperations)
{
    // The codes given to the constructor are not ticks: the list is still empty after the toggle
    // of English, which is refused.
    Picker::Selection selection({u"hi"_s});
    selection.toggle(u"en"_s);
    EXPECT_TRUE(selection.codes.isEmpty());
    selection.toggle(u"hi"_s);
    selection.toggle(u"fr"_s);
    selection.modes[u"hi"_s] = Mode::both;
    EXPECT_EQ(selection.firstPhoneticCode(), u"hi"_s);
    // Toggling off and on again moves hi behind fr and forgets its mode, so it returns as native
    // and no phonetic code is left.
    selection.toggle(u"hi"_s);
    selection.toggle(u"hi"_s);
    EXPECT_EQ(selection.codes, (QStringList{u"fr"_s, u"hi"_s}));
    EXPECT_EQ(selection.mode(u"hi"_s), Mode::native);
    EXPECT_FALSE(selection.firstPhoneticCode());
    selection.modes[u"fr"_s] = Mode::phonetic;
    selection.resetMode(u"fr"_s);
    // Resetting a language that is not ticked must not tick it; its mode reads as native, as for
    // an unknown code.
    selection.resetMode(u"de"_s);
    EXPECT_EQ(selection.mode(u"fr"_s), Mode::native);
    EXPECT_FALSE(selection.contains(u"de"_s));
    EXPECT_EQ(selection.mode(u"de"_s), Mode::native);

    // Parsing is exact about case, and unknown text gives no mode instead of a default one.
    EXPECT_EQ(keyboardLanguageMode(u"phonetic"), Mode::phonetic);
    EXPECT_FALSE(keyboardLanguageMode(u"Phonetic"));
    EXPECT_EQ(rawValue(Mode::both), u"both"_s);
}

TEST(KeyboardLanguagePickerTest, SuggestionsFollowTheRegion)
{
    const auto all = Picker::offered(everything(), {});
    // The region matches in small letters too. The order of the result is part of the expectation,
    // and a region without suggestions gives an empty list, not a general fallback.
    const auto india = Picker::suggested(all, u"in"_s);
    EXPECT_EQ(codesOf(india), (QStringList{u"hi"_s, u"bn"_s, u"mr"_s, u"te"_s, u"ta"_s, u"gu"_s, u"ur"_s, u"kn"_s, u"or"_s,
                                           u"ml"_s, u"pa"_s, u"as"_s}));
    EXPECT_EQ(codesOf(Picker::suggested(all, u"ES"_s)), (QStringList{u"es"_s, u"ca"_s, u"gl"_s, u"eu"_s}));
    EXPECT_TRUE(Picker::suggested(all, u"AQ"_s).isEmpty());
    EXPECT_TRUE(Picker::suggested(all, std::nullopt).isEmpty());
}

TEST(KeyboardLanguagePickerTest, SearchIgnoresCaseAndDiacritics)
{
    // The dereference requires these codes to be in the registry.
    const auto hindi = *KeyboardLanguageRegistry::language(u"hi"_s);
    const auto french = *KeyboardLanguageRegistry::language(u"fr"_s);
    const auto georgian = *KeyboardLanguageRegistry::language(u"ka"_s);
    struct Case {
        KeyboardLanguageSpec language;
        QString query;
        bool matches;
    };
    // The query is trimmed first, so blank text matches everything and " FR\n" works as a code.
    // Names match on a part, with case and accents folded: "francais" finds French.
    const std::vector<Case> cases = {
        {hindi, u"   "_s, true},     {hindi, u"HIN"_s, true},       {hindi, u"HI"_s, true},
        {hindi, u"हिन्दी"_s, true}, {french, u"francais"_s, true}, {french, u" FR\n"_s, true},
        {french, u"germ"_s, false},
        // A code matches only whole: "k" is not "ka", and the names hold no k.
        {georgian, u"k"_s, false},   {georgian, u"KA"_s, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Picker::matches(c.language, c.query), c.matches) << c.language.code.toStdString() << " " << c.query.toStdString();
}

// The identifier is split at "-", "_" and "@" with empty parts skipped, so "@@de@x" still gives de
// and "--" gives nothing. Older or narrower codes are then mapped to the registry's own, such as
// iw to he and nn to nb. A Latin script part matters for Serbian, which has a separate sr-Latn
// entry, but is dropped for Hindi. English is returned here, so leaving it out is up to the
// callers.
TEST(KeyboardLanguagePickerTest, IdentifiersMapToRegistryCodes)
{
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {u"nn_NO"_s, u"nb"_s},          {u"no"_s, u"nb"_s},       {u"sr_Latn"_s, u"sr-Latn"_s}, {u"sr-latn-RS"_s, u"sr-Latn"_s},
        {u"sr-RS"_s, u"sr"_s},          {u"sr-Cyrl"_s, u"sr"_s},  {u"tl_PH"_s, u"fil"_s},      {u"iw"_s, u"he"_s},
        {u"in"_s, u"id"_s},             {u"gom"_s, u"kok"_s},     {u"hi-Latn"_s, u"hi"_s},     {u"EN_us"_s, u"en"_s},
        {u"hi_IN@sw=InScript"_s, u"hi"_s}, {u"@@de@x"_s, u"de"_s}, {u""_s, std::nullopt},      {u"--"_s, std::nullopt},
        {u"ja_JP"_s, std::nullopt},
    };
    for (const auto& [identifier, code] : cases)
        EXPECT_EQ(Picker::languageCode(identifier), code) << identifier.toStdString();
}

TEST(KeyboardLanguagePickerTest, PhoneticTargetAndIndicScripts)
{
    const QSet<QString> phonetic = {u"hi"_s, u"bn"_s};
    // A current target that supports phonetic typing is kept even if it is not in the list.
    // Otherwise the first listed code that supports it wins: ta is not in the set and fr is passed
    // over, which leaves bn. With no candidate the answer is hi.
    EXPECT_EQ(Picker::phoneticTarget({u"bn"_s}, u"hi"_s, phonetic), u"hi"_s);
    EXPECT_EQ(Picker::phoneticTarget({u"fr"_s, u"bn"_s}, u"ta"_s, phonetic), u"bn"_s);
    EXPECT_EQ(Picker::phoneticTarget({u"fr"_s}, std::nullopt, {}), u"hi"_s);
    // An unknown code such as zz is passed over without ending the search.
    EXPECT_TRUE(Picker::containsIndic({u"zz"_s, u"ml"_s}));
    EXPECT_FALSE(Picker::containsIndic({u"ur"_s, u"si"_s}));
    EXPECT_FALSE(Picker::containsIndic({}));
    EXPECT_FALSE(Picker::isIndic(*KeyboardLanguageRegistry::language(u"si"_s)));

    // Repeated English entries still count as fresh, as does an empty list; phonetic typing or one
    // other language ends it.
    EXPECT_TRUE((Picker::State{{}, false, u"hi"_s}.isFresh()));
    EXPECT_TRUE((Picker::State{{u"en"_s, u"en"_s}, false, u"hi"_s}.isFresh()));
    EXPECT_FALSE((Picker::State{{u"en"_s}, true, u"hi"_s}.isFresh()));
    EXPECT_FALSE((Picker::State{{u"en"_s, u"de"_s}, false, u"hi"_s}.isFresh()));
}

} // namespace
} // namespace wyvra
