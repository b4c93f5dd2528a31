/*
 * Points the data root setting at a temporary folder, either for the process or for the life of
 * one object.
 */
#include "tests/support/TestEnvironment.h"

#include "platform/folders/Folders.h"

#include <cstdlib>

namespace wyvra::testing {

namespace {
QString processRoot;
}

TestEnvironment::TestEnvironment()
{
    m_root.setAutoRemove(true);
    processRoot = m_root.path();
    qputenv(platform::Folders::dataRootVariable, processRoot.toUtf8());
}

TestEnvironment::~TestEnvironment() = default;

// Stays the process-wide folder even while a ScopedDataRoot has moved the setting elsewhere.
QString TestEnvironment::dataRoot() { return processRoot; }

ScopedDataRoot::ScopedDataRoot()
    : m_setting(platform::Folders::dataRootVariable, m_root.path().toUtf8())
{
}

} // namespace wyvra::testing
