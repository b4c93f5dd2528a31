#pragma once

class QWidget;

namespace wyvra::ui {

// Return and Enter press the focused button anywhere in the program, as Qt's dialogs make their
// push buttons do (Space alone presses the others). Once per process; every button made by the
// shared pieces (content, row and bar buttons) asks for it, and so does the program at start.
void pressFocusedButtonsWithReturn();

// A popup window that the keyboard can use: the focus starts on `first` (else the first control),
// Tab and the arrow keys move between its controls, Escape closes it, and once it is closed the
// focus is back on `anchor`, the control that opened it.
void useByKeyboard(QWidget* popup, QWidget* anchor, QWidget* first = nullptr);

} // namespace wyvra::ui
