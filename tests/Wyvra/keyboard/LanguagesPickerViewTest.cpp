/*
 * Exercises the language picker as settings screen, card and onboarding step, together with the
 * home-screen card and the app-language row. Most tests build a view from a context and a starting
 * state, drive it through its methods or through child widgets found by object name, and then read
 * the app-group suite. Recorders take the place of the telemetry, the preference upload and the
 * word-list downloader, so the side effects of a save can be counted. Word-list runs start from
 * the event loop, so events must be processed before their count is read.
 */
#include "Wyvra/appgroup/AppLanguageOverride.h"
#include "Wyvra/appgroup/FeatureFlags.h"
#include "Wyvra/appgroup/KeyboardLanguages.h"
#include "Wyvra/appgroup/KeyboardSettings.h"
#include "Wyvra/keyboard/LanguageCard.h"
#include "Wyvra/keyboard/LanguagesPickerView.h"
#include "Wyvra/keyboard/WordListDownloader.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/telemetry/UsageTelemetry.h"
#include "tests/support/AppGroupFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Picker = KeyboardLanguagePicker;
using Presentation = LanguagesPickerView::Presentation;

// The subtype stays optional, so an event sent without one can be told from an event with an empty
// one.
struct TrackedEvent {
    QString type;
    std::optional<QString> subtype;
    QVariantMap metadata;
};

// Records the telemetry, the preference upload and the word-list runs of one test.
class Recorders {
public:
    // Each install call returns the instance it replaces, which is kept for the destructor. The
    // nested recorders only store the pointer to this object while it is still being built.
    Recorders()
        : m_tracker(this), m_usage(this), m_words(this)
    {
        m_previousTracker = ActivityTracker::install(&m_tracker);
        m_previousUsage = UsageTelemetry::install(&m_usage);
        m_previousWords = WordListDownloader::install(&m_words);
    }
    // Puts the earlier instances back before the members go away; otherwise the global pointers
    // would refer to destroyed recorders in the next test.
    ~Recorders()
    {
        ActivityTracker::install(m_previousTracker);
        UsageTelemetry::install(m_previousUsage);
        WordListDownloader::install(m_previousWords);
    }

    QList<TrackedEvent> events;
    int flushes = 0;
    int preferenceSyncs = 0;
    int wordListRuns = 0;

private:
    // The overrides do not call the base class, so an event ends up in the list and nowhere else.
    struct Tracker final : ActivityTracker {
        explicit Tracker(Recorders* r) : ActivityTracker(Options{std::chrono::seconds(30), false}), r(r) {}
        void track(const QString& type, const std::optional<QString>& subtype, const QVariantMap& metadata) override
        {
            r->events.append({type, subtype, metadata});
        }
        void flush() override { ++r->flushes; }
        Recorders* r;
    };
    struct Usage final : UsageTelemetry {
        explicit Usage(Recorders* r) : r(r) {}
        void syncPreferences() override { ++r->preferenceSyncs; }
        Recorders* r;
    };
    // Counting replaces the start of a run, so a save in these tests begins no download.
    struct Words final : WordListDownloader {
        explicit Words(Recorders* r) : r(r) {}
        void startRun() override { ++r->wordListRuns; }
        Recorders* r;
    };
    // Declared after the lists and counters they write to, so they are destroyed first.
    Tracker m_tracker;
    Usage m_usage;
    Words m_words;
    ActivityTracker* m_previousTracker = nullptr;
    UsageTelemetry* m_previousUsage = nullptr;
    WordListDownloader* m_previousWords = nullptr;
};

// Keeps the order of the languages, so the comparisons check order as well as content.
QStringList pickerCodes(const QList<KeyboardLanguageSpec>& languages)
{
    QStringList codes;
    for (const auto& language : languages)
        codes.append(language.code);
    return codes;
}

// The default region, Spain, is what makes Spanish preselected and its regional languages
// suggested in the listing test. Hindi is the one phonetic code.
Picker::Context offering(std::optional<QString> region = u"ES"_s)
{
    Picker::Context context;
    context.showHidden = true;
    context.offersIndian = true;
    context.region = std::move(region);
    context.phoneticCodes = {u"hi"_s};
    return context;
}

class LanguagesPickerViewTest : public testing::AppGroupFixture {
protected:
    // As a member it is built after the app-group fixture's constructor and destroyed before that
    // fixture, once for each test.
    Recorders recorders;

    // Gives an empty string when the section or its footer is absent, so a missing footer shows up
    // as a failed comparison and not as a crash.
    static QString footer(LanguagesPickerView& view)
    {
        auto* section = view.findChild<ui::GroupedSection*>(u"yourKeyboardSection"_s);
        return section && section->footer() ? section->footer()->text() : QString();
    }
};

TEST_F(LanguagesPickerViewTest, TheScreenOffersNothingWhileItsContextSwitchesLanguagesOff)
{
    // German is stored beforehand to show that a saved language survives a screen that cannot
    // display it.
    suite().setStringArray(u"wyvra_kb_languages"_s, {u"en"_s, u"de"_s});
    EXPECT_TRUE(LanguagesPickerView::makeContext().languagesKilled);
    EXPECT_FALSE(LanguagesPickerView::offersLanguages());
    EXPECT_FALSE(LanguagesPickerView::showsLanguageCard()); // so the home screen never shows the card

    LanguagesPickerView view(Presentation::settings, {});
    view.resize(600, 700);
    // A child of a window that was not shown reports itself invisible, so without this call the
    // visibility check below would pass whatever the view did.
    view.show();
    EXPECT_TRUE(view.offered().isEmpty());
    EXPECT_TRUE(view.selection().codes.isEmpty()); // the stored German is not offered, so not ticked
    EXPECT_EQ(footer(view), u"Add a language below. Hold the space bar to switch between them."_s);
    EXPECT_FALSE(view.findChild<QWidget*>(u"suggestedSection"_s)->isVisible());
    // An empty offer alone does not bring up the "no matches" widget; it takes a query that finds
    // nothing.
    EXPECT_FALSE(view.findChild<QWidget*>(u"noLanguageMatches"_s));
    view.setQuery(u"ger"_s);
    EXPECT_TRUE(view.findChild<QWidget*>(u"noLanguageMatches"_s));
    ASSERT_FALSE(recorders.events.isEmpty());
    EXPECT_EQ(recorders.events.constFirst().type, u"keyboard_languages_screen"_s);
    EXPECT_EQ(recorders.events.constFirst().subtype, u"opened_settings"_s);
    EXPECT_EQ(recorders.events.constFirst().metadata.value(u"preticked"_s), QString());

    // Saving keeps what the screen did not show.
    view.save();
    QApplication::processEvents();
    // The selection was empty when saved, yet German is still stored: codes that are not on offer
    // are carried over.
    EXPECT_EQ(WyvraDataService::keyboardLanguages(), (QStringList{u"en"_s, u"de"_s}));
}

TEST_F(LanguagesPickerViewTest, ListsSuggestionsAndAddableLanguages)
{
    // The state holds only English, and the signals name a French keyboard, British English and
    // the region ES. English is not part of the selection, which lists only the added languages.
    LanguagesPickerView view(Presentation::card, offering(), {{u"en"_s}, false, u"hi"_s},
                             Picker::Signals{{u"fr_FR"_s}, {u"en-GB"_s}, u"ES"_s}, {});
    // French from the keyboard, then Spanish for the region.
    EXPECT_EQ(view.selection().codes, (QStringList{u"fr"_s, u"es"_s}));
    EXPECT_EQ(pickerCodes(view.suggestions()), (QStringList{u"ca"_s, u"gl"_s, u"eu"_s}));
    const QStringList addable = pickerCodes(view.addableLanguages());
    EXPECT_FALSE(addable.contains(u"ca"_s) || addable.contains(u"fr"_s) || addable.contains(u"en"_s));
    EXPECT_EQ(addable.constFirst(), u"af"_s); // Afrikaans, by English name
    // Of the 78 languages besides English, two are already selected and three stand under the
    // suggestions, which leaves 73.
    EXPECT_EQ(addable.size(), 78 - 2 - 3);

    view.setQuery(u"  "_s); // spaces hide the suggestions but exclude nothing
    EXPECT_EQ(view.addableLanguages().size(), 78 - 2);
    // The search also finds a language by its own name, not just by its English one.
    view.setQuery(u"deutsch"_s);
    EXPECT_EQ(pickerCodes(view.addableLanguages()), QStringList{u"de"_s});
    view.setQuery(QString());

    view.add(u"ca"_s);
    view.remove(u"fr"_s);
    EXPECT_EQ(view.selection().codes, (QStringList{u"es"_s, u"ca"_s}));
    // Moves the entry at index 0 to index 1, so es, ca becomes ca, es.
    view.move(0, 1);
    EXPECT_EQ(view.selection().codes, (QStringList{u"ca"_s, u"es"_s}));
    EXPECT_EQ(footer(view), u"Hold the space bar to switch languages; this is their order."_s);
    view.add(u"de"_s);
    // The selection is ca, es, de here. The indices refer to the list before any removal: 0 and 2
    // take out ca and de, and 9 is out of range and ignored. Removing one by one from the front
    // would shift de to index 1 and leave it in.
    view.removeAt({0, 2, 9});
    EXPECT_EQ(view.selection().codes, QStringList{u"es"_s});
    view.remove(u"es"_s);
    EXPECT_EQ(footer(view), u"Add a language below. Hold the space bar to switch between them."_s);
}

TEST_F(LanguagesPickerViewTest, EditButtonNeedsTwoLanguages)
{
    LanguagesPickerView view(Presentation::settings, offering(), {{u"en"_s, u"de"_s}, false, u"hi"_s}, std::nullopt, {});
    view.resize(600, 700);
    view.show();
    auto* edit = view.findChild<QAbstractButton*>(u"editLanguagesButton"_s);
    ASSERT_TRUE(edit);
    // English does not count towards the two, so German alone leaves nothing to reorder and the
    // button stays hidden.
    EXPECT_FALSE(edit->isVisible());
    view.add(u"fr"_s);
    EXPECT_TRUE(edit->isVisible());
    edit->click();
    EXPECT_TRUE(view.isEditing());
    // The row is looked up only after editing has been switched on, when its move button is
    // needed. French is second, so one step up puts it before German.
    auto* up = view.findChild<QWidget*>(u"selectedRow_fr"_s)->findChild<QAbstractButton*>(u"moveUpButton"_s);
    ASSERT_TRUE(up);
    up->click();
    EXPECT_EQ(view.selection().codes, (QStringList{u"fr"_s, u"de"_s}));
    // English stays in the list even while editing, so its row has no remove button.
    EXPECT_FALSE(view.findChild<QWidget*>(u"englishRow"_s)->findChild<QAbstractButton*>(u"removeLanguageButton"_s));

    // Delete on a selected row removes it, as the list's delete does.
    QTest::keyClick(view.findChild<QWidget*>(u"selectedRow_de"_s), Qt::Key_Delete);
    QApplication::processEvents();
    EXPECT_EQ(view.selection().codes, QStringList{u"fr"_s});
}

TEST_F(LanguagesPickerViewTest, SavingWritesTheAppGroupReportsAndStartsTheWordLists)
{
    // The state at opening is what the save is compared with; adding French to it makes "changed"
    // true.
    const Picker::State original{{u"en"_s, u"de"_s}, false, u"hi"_s};
    LanguagesPickerView view(Presentation::settings, offering(), original, std::nullopt, {});
    bool dismissed = false;
    view.setDismiss([&] { dismissed = true; });
    view.add(u"fr"_s);
    view.save();
    EXPECT_TRUE(dismissed);
    // English is written first, followed by the selection in its order.
    EXPECT_EQ(suite().stringArray(u"wyvra_kb_languages"_s), (QStringList{u"en"_s, u"de"_s, u"fr"_s}));
    EXPECT_TRUE(WyvraDataService::languageCardDone());
    ASSERT_FALSE(recorders.events.isEmpty());
    // The last event is taken because opening the view has already recorded one.
    const TrackedEvent saved = recorders.events.constLast();
    EXPECT_EQ(saved.type, u"keyboard_languages_saved"_s);
    EXPECT_EQ(saved.subtype, u"settings"_s);
    EXPECT_EQ(saved.metadata.value(u"languages"_s), u"en,de,fr"_s);
    // With the phonetic switch off the value is empty, even though the state still names Hindi as
    // the target.
    EXPECT_EQ(saved.metadata.value(u"phonetic"_s), QString());
    EXPECT_EQ(saved.metadata.value(u"changed"_s), true);
    EXPECT_EQ(recorders.preferenceSyncs, 1);
    EXPECT_EQ(recorders.flushes, 1);
    EXPECT_EQ(recorders.wordListRuns, 0); // started as a task of its own
    QApplication::processEvents();
    EXPECT_EQ(recorders.wordListRuns, 1);
}

TEST_F(LanguagesPickerViewTest, SavingWithoutAChangeWritesNoSetting)
{
    suite().setString(u"wyvra_kb_transliteration_target"_s, u"bn"_s);
    // The first argument is the new state and the second the one to compare it with. They are
    // equal here, so nothing is written, not even the phonetic switch, which is on in both states
    // but not stored in the suite.
    LanguagesPickerView::persist({{u"en"_s}, true, u"bn"_s}, {{u"en"_s}, true, u"bn"_s}, u"card"_s);
    QApplication::processEvents();
    EXPECT_FALSE(suite().stringArray(u"wyvra_kb_languages"_s));
    EXPECT_FALSE(suite().boolValue(u"wyvra_feat_hindi_transliteration"_s));
    ASSERT_EQ(recorders.events.size(), 1);
    EXPECT_EQ(recorders.events[0].metadata.value(u"changed"_s), false);
    EXPECT_EQ(recorders.events[0].metadata.value(u"phonetic"_s), u"bn"_s);
    // An unchanged save skips the preference upload but still records its event, flushes and
    // starts a word-list run.
    EXPECT_EQ(recorders.preferenceSyncs, 0);
    EXPECT_EQ(recorders.flushes, 1);
    EXPECT_EQ(recorders.wordListRuns, 1);

    // Languages, switch and target all differ from the second state this time, so the new target
    // and switch reach the suite.
    LanguagesPickerView::persist({{u"en"_s, u"hi"_s}, true, u"hi"_s}, {{u"en"_s}, false, u"bn"_s}, u"onboarding"_s);
    EXPECT_EQ(WyvraDataService::transliterationTarget(), u"hi"_s);
    EXPECT_TRUE(suite().boolValue(u"wyvra_feat_hindi_transliteration"_s));
    EXPECT_EQ(recorders.events.constLast().metadata.value(u"phonetic"_s), u"hi"_s);
}

TEST_F(LanguagesPickerViewTest, ButtonsOfTheCardAndOnboarding)
{
    std::vector<bool> finished;
    int dismissed = 0;
    {
        LanguagesPickerView card(Presentation::card, offering(), {{u"en"_s}, false, u"hi"_s}, std::nullopt,
                                 [&](bool done) { finished.push_back(done); });
        card.setDismiss([&] { ++dismissed; });
        // Skipping reports false to the host, closes the card and marks it as done, but writes no
        // languages.
        card.findChild<QAbstractButton*>(u"skipLanguagesButton"_s)->click();
        EXPECT_EQ(finished, std::vector<bool>{false});
        EXPECT_EQ(dismissed, 1);
        EXPECT_EQ(recorders.events.constLast().subtype, u"skipped_card"_s);
        EXPECT_TRUE(WyvraDataService::languageCardDone());
        EXPECT_FALSE(suite().stringArray(u"wyvra_kb_languages"_s));
        // The same view goes on working after the skip, so both counters continue from their
        // earlier values.
        card.add(u"de"_s);
        card.findChild<QAbstractButton*>(u"primaryLanguagesButton"_s)->click();
        EXPECT_EQ(finished, (std::vector<bool>{false, true}));
        EXPECT_EQ(dismissed, 2);
        EXPECT_EQ(suite().stringArray(u"wyvra_kb_languages"_s), (QStringList{u"en"_s, u"de"_s}));
    }
    LanguagesPickerView onboarding(Presentation::onboarding, offering(), {{u"en"_s}, false, u"hi"_s}, std::nullopt,
                                   [&](bool done) { finished.push_back(done); });
    onboarding.setDismiss([&] { ++dismissed; });
    // No language was added, yet finishing reports true; false is what the skip button reports.
    onboarding.finish();
    EXPECT_EQ(finished.back(), true);
    EXPECT_EQ(dismissed, 2); // only the card closes itself
    EXPECT_EQ(recorders.events.constLast().subtype, u"onboarding"_s);
}

TEST_F(LanguagesPickerViewTest, AppLanguageRowRecordsItsEventAndKeepsTheProgramsChoice)
{
    EXPECT_EQ(AppLanguageRow::currentLanguageName(), u"English"_s);
    AppLanguageRow row;
    row.open();
    ASSERT_EQ(recorders.events.size(), 1);
    EXPECT_EQ(recorders.events[0].type, u"app_language"_s);
    EXPECT_EQ(recorders.events[0].subtype, u"open_ios_settings"_s);
    EXPECT_TRUE(recorders.events[0].metadata.isEmpty());

    // A choice is written in two places, the standard defaults as a list and the app group as a
    // single code. Choosing nullopt removes both entries and leaves no empty values behind.
    AppLanguageRow::chooseLanguage(u"en"_s);
    EXPECT_EQ(standardDefaults().stringArray(u"AppleLanguages"_s), QStringList{u"en"_s});
    EXPECT_EQ(suite().string(u"wyvra_app_language_override"_s), u"en"_s);
    AppLanguageRow::chooseLanguage(std::nullopt);
    EXPECT_FALSE(standardDefaults().stringArray(u"AppleLanguages"_s));
    EXPECT_FALSE(suite().string(u"wyvra_app_language_override"_s));
}

TEST_F(LanguagesPickerViewTest, LanguageCardOnlyCallsItsHost)
{
    int opened = 0;
    int closed = 0;
    LanguageCard card([&] { ++opened; }, [&] { ++closed; });
    card.findChild<QAbstractButton*>(u"chooseLanguagesButton"_s)->click();
    card.findChild<QAbstractButton*>(u"dismissCardButton"_s)->click();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(closed, 1);
    // The card stores nothing itself, even when dismissed; marking it as done is left to the host
    // that receives the callback.
    EXPECT_FALSE(WyvraDataService::languageCardDone());
}

} // namespace
} // namespace wyvra
