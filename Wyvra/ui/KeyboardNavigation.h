#pragma once

#include <QList>

class QAbstractButton;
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

// The main action of a screen, as a dialog's default button: Return or Enter that no control of
// `screen` takes (a field's Return, a focused button's) presses the first of `buttons` in sight,
// when it is enabled; one that is in sight but disabled (busy) takes the key and does nothing.
void setDefaultButtons(QWidget* screen, QList<QAbstractButton*> buttons);

// Escape anywhere in `screen` presses its way back (Close, Not now): the first of `backs` in
// sight, when it is enabled.
void leaveWithEscape(QWidget* screen, QList<QAbstractButton*> backs);

} // namespace wyvra::ui
