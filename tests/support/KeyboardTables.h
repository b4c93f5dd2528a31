#pragma once

#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"

#include <QString>
#include <QStringList>

namespace wyvra::test {

// The lines of a tab-separated table under tests/, without its comment lines.
QStringList tableLines(const QString& path);

// The name a table gives a script: its case name ("latin" for Latn).
QString scriptCaseName(KeyboardScript script);

} // namespace wyvra::test
