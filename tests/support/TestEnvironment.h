#pragma once

#include "tests/support/ScopedSetting.h"

#include <QString>
#include <QTemporaryDir>

namespace wyvra::testing {

// Gives the whole test process a private data root, so that no test reads or writes the user's
// own folders, defaults or keychain items.
class TestEnvironment final {
public:
    TestEnvironment();
    ~TestEnvironment();

    static QString dataRoot();

private:
    QTemporaryDir m_root;
};

// Moves the data root to a fresh folder for one test (one fixture member is enough).
class ScopedDataRoot final {
public:
    ScopedDataRoot();

    QString path() const { return m_root.path(); }

private:
    QTemporaryDir m_root;
    ScopedSetting m_setting; // after the folder: the setting is put back before the folder goes
};

} // namespace wyvra::testing
