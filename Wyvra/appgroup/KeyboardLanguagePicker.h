#pragma once

#include <QStringList>

namespace wyvra::KeyboardLanguagePicker {

// True when a code of the list names a registry language written in one of the nine Indic
// scripts; codes the registry does not hold are passed over.
bool hasIndicLanguage(const QStringList& codes);

} // namespace wyvra::KeyboardLanguagePicker
