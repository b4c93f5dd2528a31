#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace wyvra::testing {

// The image studio over a store of sample sessions: create panel states, the gallery, a folder.
std::unique_ptr<QWidget> makeImageStudio(const QString& state, QSize size);
// The image viewer on a sample session.
std::unique_ptr<QWidget> makeImageViewer(const QString& state, QSize size);
// The session history sheet.
std::unique_ptr<QWidget> makeImageHistory(const QString& state, QSize size);

} // namespace wyvra::testing
