/*
 * Checks the settings sections for AI memory, web reading and image prompt refinement against the
 * app group's stored values. The tests store a value or click a switch, then compare the section's
 * state, its footer and what was written back. A recording memory store is installed for the
 * length of each test, so a wipe shows up as a list entry. Memory and web reading are kept per
 * user and refinement is shared, so tests that name a user set the id before building a section.
 */
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/conversation/AIMemoryStore.h"
#include "Wyvra/settings/AISwitchSections.h"
#include "tests/support/AppGroupFixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace data = WyvraDataService;

class AISwitches : public testing::AppGroupFixture {
protected:
    // The constructor body runs once the members exist, so `memory` is complete when installed.
    // The destructor puts the earlier store back before `memory` is destroyed, so no pointer to a
    // dead member stays installed.
    AISwitches() { m_previous = AIMemoryStore::install(&memory); }
    ~AISwitches() override { AIMemoryStore::install(m_previous); }

    struct Memory final : AIMemoryStore {
        // Keeps duplicates and order, so the list tells both how often a wipe ran and for whom.
        void forgetScopes(const QString& userId) override { forgotten << userId; }
        QStringList forgotten;
    } memory;

    // Finds the button by its exact visible text. It returns void because the fatal gtest macros
    // need that; such a failure ends this helper, not the calling test.
    static void press(QMessageBox* box, const QString& title)
    {
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == title) {
                button->click();
                return;
            }
        }
        FAIL() << "no button " << title.toStdString();
    }

private:
    AIMemoryStore* m_previous = nullptr;
};

TEST_F(AISwitches, NothingStoredMeansMemoryOffWebReadingOnAndRefinementOn)
{
    EXPECT_FALSE(AIMemorySection().isOn());
    EXPECT_TRUE(WebReadingSection().isOn());
    EXPECT_TRUE(ImageStudioSection().isOn());
}

TEST_F(AISwitches, WithoutTheSuiteTheDefaultsShowAndSwitchingOffStillWipes)
{
    withoutSuite();
    AIMemorySection memorySection;
    EXPECT_FALSE(memorySection.isOn());
    EXPECT_TRUE(WebReadingSection().isOn());
    EXPECT_TRUE(ImageStudioSection().isOn());
    // Switching on first makes the second call a real change; the single entry then shows that
    // only one of the two calls wipes.
    memorySection.setOn(true);
    memorySection.setOn(false);
    EXPECT_EQ(memory.forgotten.size(), 1);
}

TEST_F(AISwitches, ARefinementValueThatIsNotABooleanReadsOn)
{
    suite().setString(QString::fromLatin1(data::refineImagePromptsKey), u"maybe"_s);
    EXPECT_TRUE(ImageStudioSection().isOn());
}

TEST_F(AISwitches, TurningMemoryOffWipesTheUsersMemoryAtOnce)
{
    data::setCurrentUserId(u"42"_s);
    AIMemorySection section;
    section.findChild<QAbstractButton*>(u"aiMemorySwitch"_s)->click();
    EXPECT_TRUE(suite().boolValue(u"wyvra_ai_memory_enabled_u42"_s));
    EXPECT_TRUE(memory.forgotten.isEmpty());
    // The section is never shown, so visibility is asked relative to it; isVisible() would be
    // false for every child.
    EXPECT_TRUE(section.findChild<QWidget*>(u"forgetEverythingButton"_s)->isVisibleTo(&section));
    EXPECT_TRUE(section.footer()->text().startsWith(u"Saved on this device only"_s));

    section.findChild<QAbstractButton*>(u"aiMemorySwitch"_s)->click();
    EXPECT_FALSE(data::aiMemoryEnabled());
    EXPECT_EQ(memory.forgotten, QStringList{u"42"_s});
    EXPECT_FALSE(section.findChild<QWidget*>(u"forgetEverythingButton"_s)->isVisibleTo(&section));
    EXPECT_TRUE(section.footer()->text().startsWith(u"When on, recent messages"_s));
}

TEST_F(AISwitches, ForgetEverythingAsksFirstAndLeavesMemoryOn)
{
    data::setAIMemoryEnabled(true); // signed out: the "anon" scope, memory scopes "u:"
    AIMemorySection section;
    ASSERT_TRUE(section.isOn());
    section.findChild<QAbstractButton*>(u"forgetEverythingButton"_s)->click();
    EXPECT_TRUE(section.showWipeConfirm());
    EXPECT_TRUE(memory.forgotten.isEmpty()) << "the button alone wipes nothing";
    press(section.confirmation(), u"Cancel"_s);
    EXPECT_FALSE(section.showWipeConfirm());
    EXPECT_TRUE(memory.forgotten.isEmpty());

    section.confirmWipe();
    press(section.confirmation(), u"Forget everything"_s);
    // Signed out, the wipe is asked for with an empty user id.
    EXPECT_EQ(memory.forgotten, QStringList{QString()});
    EXPECT_TRUE(section.isOn());
    EXPECT_TRUE(data::aiMemoryEnabled());
}

TEST_F(AISwitches, WebReadingIsStoredInvertedPerUser)
{
    data::setCurrentUserId(u"7"_s);
    suite().setBool(u"wyvra_web_reading_disabled_u7"_s, true);
    WebReadingSection section;
    EXPECT_FALSE(section.isOn());
    EXPECT_TRUE(section.footer()->text().startsWith(u"Links in your messages are ignored."_s));
    section.findChild<QAbstractButton*>(u"webReadingSwitch"_s)->click();
    // Compares the raw value, because a missing key would also read as switched on.
    EXPECT_EQ(suite().object(u"wyvra_web_reading_disabled_u7"_s), QVariant(false)) << "kept, not removed";
    EXPECT_TRUE(section.footer()->text().startsWith(u"Wyvra reads pages you link to"_s));
    data::setCurrentUserId(u"8"_s);
    EXPECT_TRUE(WebReadingSection().isOn()) << "another user has their own value";
}

TEST_F(AISwitches, RefinementIsOneValueForEveryUser)
{
    data::setCurrentUserId(u"1"_s);
    ImageStudioSection section;
    // Refinement starts on, so one click stores false, which the second user's section then reads.
    section.findChild<QAbstractButton*>(u"refinePromptsSwitch"_s)->click();
    EXPECT_FALSE(suite().boolValue(QString::fromLatin1(data::refineImagePromptsKey)));
    EXPECT_TRUE(section.footer()->text().startsWith(u"Your description is used exactly as typed."_s));
    data::setCurrentUserId(u"2"_s);
    EXPECT_FALSE(ImageStudioSection().isOn());
}

} // namespace
} // namespace wyvra
