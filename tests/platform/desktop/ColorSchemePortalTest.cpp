/*
 * Checks how ColorSchemePortal turns the desktop portal's color-scheme setting into an optional
 * "prefers dark" answer, and how it follows later changes. The portal is faked in this process: a
 * test stores a value in the fake, serve() publishes it on the session bus, and the object under
 * test is built after that. Later changes go out through announce() and are observed with a spy on
 * the changed signal.
 */
#include "platform/desktop/ColorSchemePortal.h"
#include "tests/support/Requirement.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::platform {
namespace {

const auto portalService = u"org.freedesktop.portal.Desktop"_s;
const auto portalPath = u"/org/freedesktop/portal/desktop"_s;
const auto settingsInterface = u"org.freedesktop.portal.Settings"_s;

// A stand-in for the desktop's settings portal on the test's session bus.
class FakeSettingsPortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QVariant answer;   // what Read gives, already wrapped as the portal version under test would
    QStringList asked; // "group/key" of each Read

public Q_SLOTS:
    // The return type is a D-Bus variant already, so an answer that itself holds a QDBusVariant
    // reaches the caller as a variant inside a variant.
    QDBusVariant Read(const QString& group, const QString& key)
    {
        asked.append(group + u'/' + key);
        return QDBusVariant(answer);
    }
};

QVariant wrapped(const QVariant& value)
{
    return QVariant::fromValue(QDBusVariant(value));
}

void announce(const QString& group, const QString& key, const QVariant& value)
{
    auto signal = QDBusMessage::createSignal(portalPath, settingsInterface, u"SettingChanged"_s);
    signal << group << key << QVariant::fromValue(QDBusVariant(value));
    QDBusConnection::sessionBus().send(signal);
}

class ColorSchemePortalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WYVRA_REQUIRE(QDBusConnection::sessionBus().isConnected(), "no session bus");
    }

    // The object goes on the bus before the name, so whoever sees the name can already call Read.
    // A failed ASSERT here leaves just this helper; the test body runs on.
    void serve()
    {
        auto bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(bus.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(portalService));
    }

    void TearDown() override
    {
        auto bus = QDBusConnection::sessionBus();
        bus.unregisterService(portalService);
        bus.unregisterObject(portalPath);
    }

    FakeSettingsPortal portal;
};

TEST_F(ColorSchemePortalTest, ReadsThePreferenceInEitherWrappingOfThePortalsVersions)
{
    struct Case {
        const char* name;
        QVariant answer;
        std::optional<bool> prefersDark;
    };
    const Case cases[] = {
        {"prefers dark", QVariant(1u), true},
        {"prefers dark, wrapped twice", wrapped(QVariant(1u)), true},
        {"no preference", QVariant(0u), false},
        {"prefers light, wrapped twice", wrapped(QVariant(2u)), false},
        {"not a number", QVariant(u"dark"_s), std::nullopt},
    };
    serve();
    for (const Case& c : cases) {
        portal.answer = c.answer;
        // Built anew for each case, after the answer is set, so no preference carries over from
        // the case before.
        ColorSchemePortal scheme;
        EXPECT_EQ(scheme.prefersDark(), c.prefersDark) << c.name;
    }
    // value(0) gives an empty string if Read was not called, so that shows as a mismatch instead
    // of an access out of range.
    EXPECT_EQ(portal.asked.value(0), u"org.freedesktop.appearance/color-scheme"_s);
}

TEST_F(ColorSchemePortalTest, WithoutAPortalThereIsNoPreference)
{
    ColorSchemePortal scheme;
    EXPECT_EQ(scheme.prefersDark(), std::nullopt);
}

TEST_F(ColorSchemePortalTest, FollowsTheColorSchemeAndIgnoresOtherSettings)
{
    portal.answer = QVariant(0u);
    serve();
    ColorSchemePortal scheme;
    ASSERT_EQ(scheme.prefersDark(), false);
    QSignalSpy changed(&scheme, &ColorSchemePortal::changed);

    // Two near misses go out first, the right group with another key and the right key in another
    // group. Both carry 1, the value that means dark.
    announce(u"org.freedesktop.appearance"_s, u"accent-color"_s, QVariant(1u));
    announce(u"org.gnome.desktop.interface"_s, u"color-scheme"_s, QVariant(1u));
    announce(u"org.freedesktop.appearance"_s, u"color-scheme"_s, QVariant(1u));
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(scheme.prefersDark(), true);

    // From dark, 2 (light) has to turn the answer back to false.
    announce(u"org.freedesktop.appearance"_s, u"color-scheme"_s, QVariant(2u));
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(scheme.prefersDark(), false);
}

} // namespace
} // namespace wyvra::platform

#include "ColorSchemePortalTest.moc"
