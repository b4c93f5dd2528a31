#pragma once

#include <QProcessEnvironment>
#include <QStringList>

namespace wyvra::platform {

// The desktop's preferred languages as language tags ("fr-FR", "de"), most preferred first,
// without duplicates: the entries of LANGUAGE (a colon list, which the C library also ignores
// under the C locale), then LC_ALL, LC_MESSAGES and LANG. Encodings and modifiers are dropped
// ("sr_RS.UTF-8@latin" is "sr-RS"); "C" and "POSIX" stand for "en"; what is no language tag is
// left out.
QStringList preferredLanguages(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

} // namespace wyvra::platform
