#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace wyvra::testing {

// keyboard-languages: settings (as the program opens it: nothing offered), settings-chosen,
// editing, card, onboarding, search, no-match — the last five with every language offered.
std::unique_ptr<QWidget> makeKeyboardLanguages(const QString& state, QSize size);
// language-card: card
std::unique_ptr<QWidget> makeLanguageCard(const QString& state, QSize size);

} // namespace wyvra::testing
