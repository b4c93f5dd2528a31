#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace wyvra::testing {

// The invitation's join view, the members sheet and the shared content screen in their states,
// set by hand: nothing is asked of a backend.
std::unique_ptr<QWidget> makeJoinSession(const QString& state, QSize size);
std::unique_ptr<QWidget> makeSessionMembers(const QString& state, QSize size);
std::unique_ptr<QWidget> makeSharedContent(const QString& state, QSize size);

} // namespace wyvra::testing
