#pragma once

class QMainWindow;

namespace wyvra {

// The application's menu bar, in the order and with the names of Linux desktops:
// File: New Chat (Ctrl+N), New Note (Shift+Ctrl+N), New Document (Alt+Ctrl+N), Save (Ctrl+S), Quit
// (Ctrl+Q). Edit: the text commands for the focused field, Settings… (Ctrl+,). View: Full Screen
// (F11). Window: Minimize (Ctrl+M), Maximize. Help: Check for Updates…, About Wyvra.
// The application's commands post their notification for the main view or the open editor, or
// start the update check; none holds state, and all are always enabled.
namespace MenuCommands {

void install(QMainWindow& window);

} // namespace MenuCommands
} // namespace wyvra
