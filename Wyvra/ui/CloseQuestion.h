#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace wyvra::ui {

// The question an editor with unsaved changes asks before it closes: "Save" (enabled only when
// there is something to save), "Discard" (destructive) and "Keep Editing" (the default, and what
// Escape or closing the dialog means). Window-modal over `parent`, deleted when closed; the dialog
// is given back so the editor can tell it is up.
enum class CloseAnswer { save, discard, keepEditing };
QWidget* askBeforeClosing(QWidget* parent, const QString& question, bool canSave,
                          std::function<void(CloseAnswer)> answered);

} // namespace wyvra::ui
