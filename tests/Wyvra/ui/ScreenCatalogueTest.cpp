#include "Wyvra/passkeys/PasskeyService.h"
#include "Wyvra/ui/ColorScheme.h"
#include "tests/Wyvra/auth/AuthTestFixture.h"
#include "tests/support/ScreenCatalogue.h"

namespace wyvra {
namespace {

class ScreenCatalogueTest : public testing::AuthTestFixture {
protected:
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

} // namespace
} // namespace wyvra
