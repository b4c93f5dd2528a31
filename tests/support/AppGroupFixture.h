#pragma once

#include "platform/defaults/Defaults.h"
#include "tests/support/FakeKeychain.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>

namespace wyvra::testing {

// A fresh process as far as the app-group store is concerned: a private data root, an in-memory
// suite and standard defaults, a scripted keychain, and every process-wide cache forgotten.
class AppGroupFixture : public ::testing::Test {
protected:
    AppGroupFixture();
    ~AppGroupFixture() override;
    // Lets the uploads the test started end while the library and sync service it installed are
    // still there (the fixture's members go after this).
    void TearDown() override;

    // The suite cannot be opened for the rest of this "process".
    void withoutSuite();
    // Forgets the caches as a restart does; the stores and the keychain keep their contents.
    void restart();

    platform::Defaults& suite() { return *m_suite; }
    platform::Defaults& standardDefaults() { return *m_standard; }
    QString containerPath() const;
    void createFile(const QString& relativePath, const QByteArray& contents = "x") const;
    bool fileExists(const QString& relativePath) const;

    ScopedDataRoot root;
    ScopedFakeKeychain keychain;

private:
    std::shared_ptr<platform::Defaults> m_suite;
    std::shared_ptr<platform::Defaults> m_standard;
    bool m_suiteAvailable = true;
};

} // namespace wyvra::testing
