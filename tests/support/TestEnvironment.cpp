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

QString TestEnvironment::dataRoot() { return processRoot; }

ScopedDataRoot::ScopedDataRoot()
    : m_previous(qgetenv(platform::Folders::dataRootVariable))
{
    qputenv(platform::Folders::dataRootVariable, m_root.path().toUtf8());
}

ScopedDataRoot::~ScopedDataRoot()
{
    qputenv(platform::Folders::dataRootVariable, m_previous);
}

} // namespace wyvra::testing
