#pragma once

#include "platform/modules/ProgramModule.h"

#include <QTemporaryDir>

namespace wyvra::testing {

// While it lives, modules are looked for in an empty folder, as in an installation without them.
class ProgramModulesMissing final {
public:
    ProgramModulesMissing() : m_folder(platform::ProgramModule::folder()) { platform::ProgramModule::setFolder(m_empty.path()); }
    ~ProgramModulesMissing() { platform::ProgramModule::setFolder(m_folder); }
    ProgramModulesMissing(const ProgramModulesMissing&) = delete;
    ProgramModulesMissing& operator=(const ProgramModulesMissing&) = delete;

private:
    QString m_folder;
    QTemporaryDir m_empty;
};

} // namespace wyvra::testing
