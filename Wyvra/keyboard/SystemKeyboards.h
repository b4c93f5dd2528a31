#pragma once

#include "platform/desktop/InputSources.h"

#include <QStringList>

// The desktop's enabled keyboards as locale-like identifiers ("hi_IN", "de", "sr_Latn") that
// the language selection maps to keyboard languages; sources naming no language are left out.
namespace wyvra::SystemKeyboards {

QString identifier(const platform::InputSource& source);
QStringList identifiers(const QList<platform::InputSource>& sources);
// Those of platform::InputSources::shared().
QStringList enabledIdentifiers();

} // namespace wyvra::SystemKeyboards
