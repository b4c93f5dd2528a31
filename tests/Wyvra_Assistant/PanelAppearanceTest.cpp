/*
 * Checks that the application's palette, and the bubbles opened under it, follow a stated dark or
 * light preference and return to the toolkit's own palette when none is stated. The palette
 * belongs to the whole process, so the steps build on each other and their order matters.
 */
#include "Wyvra_Assistant/PanelAppearance.h"

#include "Wyvra_Assistant/SuggestionBubblePanel.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra::assistant;

namespace {

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

// The panels follow what the desktop states, and fall back to the toolkit's palette when it
// states nothing; the bubble's text follows along.
TEST(PanelAppearanceTest, PanelsFollowTheStatedScheme)
{
    // Copied before the first apply(), as the reference for the end.
    const QPalette toolkit = QApplication::palette();
    ASSERT_FALSE(isDark(toolkit)) << "the test's toolkit palette is light";
    const struct {
        const char* what;
        std::optional<bool> prefersDark;
        bool dark;
    } steps[] = {
        {"nothing stated", std::nullopt, false},
        {"dark", true, true},
        {"light", false, false},
        {"dark again", true, true},
        {"nothing stated again", std::nullopt, false},
    };
    for (const auto& step : steps) {
        PanelAppearance::apply(step.prefersDark);
        EXPECT_EQ(isDark(QApplication::palette()), step.dark) << step.what;
        // Each step makes its own bubble after the palette has changed.
        auto bubble = SuggestionBubblePanel::make(u"Dear team"_s, QRect(100, 100, 300, 24), std::nullopt);
        bubble->setSuggestion(u"Dear team, thanks."_s);
        EXPECT_EQ(isDark(bubble->palette()), step.dark) << step.what;
        const QColor text = bubble->headerTitle()->window()->palette().color(QPalette::Text);
        EXPECT_EQ(text.lightness() > 128, step.dark) << step.what;
    }
    // The last step states nothing after a dark one, so the exact window colour must be back, not
    // merely a light one.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), toolkit.color(QPalette::Window));
}

} // namespace
