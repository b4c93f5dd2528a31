#include "Wyvra/auth/LoginView.h"
#include "Wyvra/passkeys/PasskeyService.h"
#include "Wyvra/ui/ColorScheme.h"
#include "tests/Wyvra/auth/AuthTestFixture.h"
#include "tests/support/OfflineHosts.h"
#include "tests/support/ScreenCatalogue.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QProcess>

#include <string>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

class ScreenCatalogueTest : public testing::AuthTestFixture {
protected:
    // What a screen asks of the backend or a provider (a writing check of a shown editor, say)
    // fails at once and never leaves the machine.
    testing::OfflineHosts offline;
    ~ScreenCatalogueTest() override
    {
        PasskeyService::install(nullptr);
        ui::ColorScheme::shared().force(std::nullopt);
    }
};

// Every screen still builds in every state it lists and draws something, light and dark.
TEST_F(ScreenCatalogueTest, EveryStateOfEveryScreenDraws)
{
    for (const auto scheme : {ui::Scheme::light, ui::Scheme::dark}) {
        ui::ColorScheme::shared().force(scheme);
        for (const auto& screen : testing::screenCatalogue()) {
            for (const auto& state : screen.states) {
                auto view = screen.make(state, screen.size);
                const QImage image = testing::grabScreen(*view);
                // As wide as asked; taller only where wrapped lines need it.
                EXPECT_EQ(image.width(), screen.size.width()) << screen.name.toStdString() << " " << state.toStdString();
                EXPECT_GE(image.height(), screen.size.height()) << screen.name.toStdString() << " " << state.toStdString();
                // Not one flat colour: something was drawn.
                const QColor corner = image.pixelColor(0, 0);
                bool varied = false;
                for (int y = 0; y < image.height() && !varied; y += 7) {
                    for (int x = 0; x < image.width() && !varied; x += 7)
                        varied = image.pixelColor(x, y) != corner;
                }
                EXPECT_TRUE(varied) << screen.name.toStdString() << " " << state.toStdString();
            }
        }
    }
}

// At the sizes the program really gives each screen, its default and its minimum, everything that
// matters is in sight or a visible scroll bar away, and the login's card leaves the name and the
// tagline uncovered. Runs at the process's scale (see the test below for 1.25).
TEST_F(ScreenCatalogueTest, EveryScreenFitsOrScrollsAtItsDefaultAndMinimumSize)
{
    ui::ColorScheme::shared().force(ui::Scheme::light);
    for (const auto& screen : testing::screenCatalogue()) {
        for (const QSize size : {screen.defaultSize, screen.minimumSize}) {
            for (const auto& state : screen.states) {
                const std::string where = screen.name.toStdString() + " " + state.toStdString() + " at "
                    + std::to_string(size.width()) + "x" + std::to_string(size.height());
                auto view = screen.make(state, size);
                testing::grabScreen(*view); // laid out as drawn
                // As asked; only the voice sheet grows for more lines, as its dialog does.
                ASSERT_EQ(view->width(), size.width()) << where;
                if (screen.name != u"flow-session"_s) {
                    ASSERT_EQ(view->height(), size.height()) << where;
                }
                int checked = 0;
                for (const QString& name : screen.controls) {
                    for (const QWidget* control : view->findChildren<QWidget*>(name)) {
                        if (!control->isVisibleTo(view.get()))
                            continue;
                        ++checked;
                        const auto why = testing::whyOutOfReach(*view, *control);
                        EXPECT_FALSE(why) << where << ": " << name.toStdString() << " " << why.value_or(QString()).toStdString();
                    }
                }
                EXPECT_TRUE(screen.controls.isEmpty() || checked > 0) << where << ": no control found";
                if (auto* login = qobject_cast<LoginView*>(view.get())) {
                    const QWidget* card = login->findChild<QWidget*>(u"loginCard"_s);
                    EXPECT_LE(login->headerArea().bottom(), card->y()) << where << ": the card covers the header";
                }
            }
        }
    }
}

// A screen reader names every control: each button, check box and switch in sight on every
// screen has an accessible name (its text, or the name it was given when it shows only a symbol).
TEST_F(ScreenCatalogueTest, EveryVisibleButtonOfEveryScreenHasAnAccessibleName)
{
    ui::ColorScheme::shared().force(ui::Scheme::light);
    for (const auto& screen : testing::screenCatalogue()) {
        for (const auto& state : screen.states) {
            auto view = screen.make(state, screen.size);
            for (QAbstractButton* button : view->findChildren<QAbstractButton*>()) {
                if (!button->isVisibleTo(view.get()))
                    continue;
                QAccessibleInterface* control = QAccessible::queryAccessibleInterface(button);
                ASSERT_TRUE(control);
                EXPECT_FALSE(control->text(QAccessible::Name).trimmed().isEmpty())
                    << screen.name.toStdString() << " " << state.toStdString() << ": "
                    << button->metaObject()->className() << " \"" << button->objectName().toStdString() << "\" of "
                    << (button->parentWidget() ? button->parentWidget()->metaObject()->className() : "")
                    << " tooltip \"" << button->toolTip().toStdString() << "\"";
            }
        }
    }
}

// The same at scale 1.25, a common desktop scale: fonts round differently, so it runs in a
// process of its own started at that scale.
TEST_F(ScreenCatalogueTest, EveryScreenFitsOrScrollsAtScaleOneAndAQuarter)
{
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == u"1.25"_s)
        GTEST_SKIP() << "already at 1.25";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_SCALE_FACTOR"_s, u"1.25"_s);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {u"--gtest_filter=ScreenCatalogueTest.EveryScreenFitsOrScrollsAtItsDefaultAndMinimumSize"_s});
    ASSERT_TRUE(child.waitForFinished(240000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
} // namespace wyvra
