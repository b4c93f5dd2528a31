#include "platform/fido/PasskeyAuthenticator.h"
#include "platform/log/Log.h"
#include "platform/modules/ProgramModule.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::platform {
namespace {

// The modules built with the program load and answer: a module that failed to link its libraries
// or lost its entry would only show when a user first plugs in a key or opens the camera.
TEST(ProgramModule, TheProgramsModulesLoadAndExportTheirEntries)
{
    EXPECT_NE(ProgramModule::resolve(u"wyvra-security-keys"_s, "wyvra_make_security_key_authenticator"), nullptr);
    EXPECT_NE(ProgramModule::resolve(u"wyvra-camera"_s, "wyvra_camera_available"), nullptr);
    EXPECT_NE(ProgramModule::resolve(u"wyvra-camera"_s, "wyvra_camera_open"), nullptr);
    EXPECT_NE(ProgramModule::resolve(u"wyvra-pdf-text"_s, "wyvra_pdf_text_open"), nullptr);

    // The real authenticator from the module lists the keys it finds (none on a test machine).
    const auto previous = PasskeyAuthenticator::install(nullptr);
    const auto authenticator = PasskeyAuthenticator::current();
    ASSERT_TRUE(authenticator);
    EXPECT_NO_FATAL_FAILURE(authenticator->keys());
    PasskeyAuthenticator::install(previous);
}

TEST(ProgramModule, AMissingModuleOrEntryIsNothingAndSaidOnce)
{
    const QString folder = ProgramModule::folder();
    QTemporaryDir empty;
    ProgramModule::setFolder(empty.path());
    log::Capture capture;
    EXPECT_EQ(ProgramModule::resolve(u"wyvra-security-keys"_s, "wyvra_make_security_key_authenticator"), nullptr);
    EXPECT_EQ(ProgramModule::resolve(u"wyvra-security-keys"_s, "wyvra_make_security_key_authenticator"), nullptr);
    EXPECT_EQ(capture.countContaining(u"wyvra-security-keys could not be loaded"_s), 1);

    // Without the module there are simply no security keys.
    const auto previous = PasskeyAuthenticator::install(nullptr);
    const auto authenticator = PasskeyAuthenticator::current();
    ASSERT_TRUE(authenticator);
    EXPECT_TRUE(authenticator->keys().isEmpty());
    EXPECT_EQ(authenticator->makeCredential({}, {}).status, AuthenticatorStatus::openFailed);
    PasskeyAuthenticator::install(previous);
    ProgramModule::setFolder(folder);

    EXPECT_EQ(ProgramModule::resolve(u"wyvra-camera"_s, "no_such_entry"), nullptr);
    EXPECT_EQ(ProgramModule::resolve(u"wyvra-camera"_s, "no_such_entry"), nullptr);
    EXPECT_EQ(capture.countContaining(u"wyvra-camera has no no_such_entry"_s), 1);
}

} // namespace
} // namespace wyvra::platform
