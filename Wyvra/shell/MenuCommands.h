#pragma once

class QMainWindow;

namespace wyvra {

// The application's menu bar: New Chat (Ctrl+N), New Note (Shift+Ctrl+N), New Document
// (Alt+Ctrl+N) and Save (Ctrl+S) in the File menu; About, Check for Updates… and Settings…
// (Ctrl+,) in the Wyvra menu. Each command posts its notification for the main view or the open
// editor, or starts the update check; none holds state, and all are always enabled.
namespace MenuCommands {

void install(QMainWindow& window);

} // namespace MenuCommands
} // namespace wyvra
