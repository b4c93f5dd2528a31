#pragma once

#include <functional>

class QWidget;

namespace wyvra {

// Editor content shown over the whole window that holds `host`, the desktop's full-screen cover
// (a phone would take a sheet; a desktop window never is one). The cover follows the window's
// size and goes when its content calls dismiss; `onDismiss` then runs.
namespace EditorCover {

QWidget* present(QWidget* host, QWidget* content, std::function<void()> onDismiss = {});
// Closes the cover that holds `content`; nothing when it is not in one.
void dismiss(QWidget* content);

} // namespace EditorCover

} // namespace wyvra
