/*
 * Checks how the process-wide keychain is chosen and replaced, and what the desktop keychain and
 * the input sources answer when the program modules they need are missing. Keychain::install()
 * changes state that the whole process shares, so the fixture takes out what was installed before
 * each test and puts it back afterwards.
 */
#include "platform/desktop/InputSources.h"
#include "platform/folders/AppIdentity.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "tests/support/ProgramModulesMissing.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using wyvra::platform::Keychain;
using wyvra::platform::KeychainAccessibility;
using wyvra::platform::KeychainItemQuery;
using wyvra::platform::KeychainReadResult;
using wyvra::platform::OSStatus;
using wyvra::platform::SecretServiceKeychain;

namespace {

// Does nothing and reports 0 throughout; the tests care only about which object comes back, so two
// instances are enough to tell them apart.
class NullKeychain final : public Keychain {
public:
    KeychainReadResult copyMatching(const KeychainItemQuery&) override { return {}; }
    OSStatus store(const KeychainItemQuery&, const QByteArray&, KeychainAccessibility) override { return 0; }
    OSStatus remove(const KeychainItemQuery&) override { return 0; }
};

// Puts back whatever keychain other tests had installed.
class KeychainSharedTest : public ::testing::Test {
protected:
    // Installing null makes shared() fall back to the default, and the return value is what has to
    // be restored in TearDown().
    void SetUp() override { m_previous = Keychain::install(nullptr); }
    void TearDown() override { Keychain::install(m_previous); }

private:
    std::shared_ptr<Keychain> m_previous;
};

TEST_F(KeychainSharedTest, WithoutAnInstalledOneItIsTheProgramsOwnSecretServiceKeychain)
{
    const auto first = Keychain::shared();
    // The cast shows which class the default has; the group then shows that it was made for this
    // program's own bundle id.
    const auto* desktop = dynamic_cast<const SecretServiceKeychain*>(first.get());
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(desktop->ownGroup(), wyvra::platform::AppIdentity::bundleId());

    // One instance for the process, whichever thread asks first.
    std::vector<std::shared_ptr<Keychain>> seen(8);
    // Each thread writes to its own slot of a vector that is not resized meanwhile, so no lock is
    // needed, and the slots are read after the joins.
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = Keychain::shared(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& keychain : seen)
        EXPECT_EQ(keychain, first);
}

TEST_F(KeychainSharedTest, InstallReplacesAndReturnsThePreviousOne)
{
    const auto desktop = Keychain::shared();
    const auto fake = std::make_shared<NullKeychain>();

    EXPECT_EQ(Keychain::install(fake), nullptr); // the made-on-demand default is not "installed"
    EXPECT_EQ(Keychain::shared(), fake);

    const auto other = std::make_shared<NullKeychain>();
    EXPECT_EQ(Keychain::install(other), fake);
    EXPECT_EQ(Keychain::shared(), other);

    EXPECT_EQ(Keychain::install(nullptr), other);
    // Taking the last one out leads back to the same default object as before, not to a new one.
    EXPECT_EQ(Keychain::shared(), desktop);
}

} // namespace

namespace {

TEST(SecretServiceKeychainModule, WithoutItsModuleTheKeyringIsNotAvailableAndInputSourcesAreTheXkbLayouts)
{
    namespace Status = wyvra::platform::KeychainStatus;
    // Stays in scope for the whole test, so the calls below run while the modules count as
    // missing.
    wyvra::testing::ProgramModulesMissing missing;
    SecretServiceKeychain keychain(QStringLiteral("com.orvane.wyvra.test"));
    const KeychainItemQuery query{QStringLiteral("com.orvane.wyvra"), QStringLiteral("probe")};
    EXPECT_EQ(keychain.copyMatching(query).status, Status::notAvailable);
    EXPECT_EQ(keychain.store(query, "secret", KeychainAccessibility::afterFirstUnlockThisDeviceOnly), Status::notAvailable);
    EXPECT_EQ(keychain.remove(query), Status::notAvailable);
    // The list is compared with what xkbLayouts() reads from the same file, so the test does not
    // depend on the layouts set up on the machine.
    EXPECT_EQ(wyvra::platform::InputSources::shared().enabled(),
              wyvra::platform::InputSources::xkbLayouts(QStringLiteral("/etc/default/keyboard")));
}

} // namespace
