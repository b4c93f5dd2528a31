#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace wyvra::testing {

// The update sheet in each phase of the update service.
std::unique_ptr<QWidget> makeUpdateSheet(const QString& state, QSize size);
// The settings list scrolled to its "Software Update" section, in each phase.
std::unique_ptr<QWidget> makeUpdateSettings(const QString& state, QSize size);
// A window under the installing overlay or with an outcome banner at its top.
std::unique_ptr<QWidget> makeUpdateWindow(const QString& state, QSize size);

} // namespace wyvra::testing
