/*
 * Checks that applyAppLanguageOverride() copies the first entry of the AppleLanguages list in the
 * standard defaults to the override key in the suite. When the list is missing or is not a
 * non-empty list of texts, the override key is removed.
 */
#include "Wyvra/appgroup/AppLanguageOverride.h"

#include "tests/support/AppGroupFixture.h"

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

const QString overrideKey = u"wyvra_app_language_override"_s;
const QString chosenKey = u"AppleLanguages"_s;

using AppLanguageOverrideTest = testing::AppGroupFixture;

TEST_F(AppLanguageOverrideTest, TheChosenLanguageIsMirroredAndItsRemovalToo)
{
    standardDefaults().setStringArray(chosenKey, {u"hi-IN"_s, u"en"_s});
    WyvraDataService::applyAppLanguageOverride();
    EXPECT_EQ(suite().string(overrideKey), u"hi-IN"_s);

    standardDefaults().setStringArray(chosenKey, {u"fr"_s});
    WyvraDataService::applyAppLanguageOverride();
    EXPECT_EQ(suite().string(overrideKey), u"fr"_s);

    standardDefaults().remove(chosenKey);
    WyvraDataService::applyAppLanguageOverride();
    EXPECT_EQ(suite().object(overrideKey), QVariant());
}

TEST_F(AppLanguageOverrideTest, AChoiceThatIsNotAListOfTextsCountsAsNone)
{
    // One wrong element spoils the list: the last value starts with a usable text, but the 3 after
    // it makes it count as no choice.
    const QList<QVariant> unusable = {QVariant(QStringList{}), QVariant(u"hi-IN"_s),
                                      QVariant(QVariantList{u"hi-IN"_s, 3})};
    for (const QVariant& value : unusable) {
        SCOPED_TRACE(value.toString().toStdString());
        // Seeded again for each value, so a missing key afterwards proves a removal and not merely
        // that nothing was written.
        suite().setString(overrideKey, u"de"_s);
        standardDefaults().set(chosenKey, value);
        WyvraDataService::applyAppLanguageOverride();
        EXPECT_EQ(suite().object(overrideKey), QVariant());
    }
}

} // namespace
} // namespace wyvra
