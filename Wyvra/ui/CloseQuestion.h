#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QPushButton;
class QWidget;

namespace wyvra::ui {

// The question an editor with unsaved changes asks before it closes: "Save" (enabled only when
// there is something to save), "Discard" (destructive) and "Keep Editing" (the default, and what
// Escape or closing the dialog means). Window-modal over `parent`, deleted when closed; the dialog
// is given back so the editor can tell it is up.
enum class CloseAnswer { save, discard, keepEditing };
QWidget* askBeforeClosing(QWidget* parent, const QString& question, bool canSave,
                          std::function<void(CloseAnswer)> answered);

// Adds a question's rejecting answer ("Cancel") as its default and its Escape, so Return never
// picks the destructive answer beside it.
QPushButton* addCancelButton(QMessageBox* box, const QString& text);

// A question's window is wide enough for its title beside the window manager's buttons (Qt leaves
// room for a title in its own font only, so a narrow question lost the end of its title); a title
// too long for a question's width keeps its ends and loses its middle. Call once the title is set.
void fitTitle(QMessageBox* box);
inline constexpr int questionTitleAllowance = 150; // window icon, three buttons and margins
inline constexpr int widestQuestion = 560;
// Qt wraps a message box's text only when the box would otherwise be wider than this.
inline constexpr int messageSoftLimit = 500;

} // namespace wyvra::ui
