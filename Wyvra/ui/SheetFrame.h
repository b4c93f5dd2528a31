#pragma once

#include <QDialog>
#include <QSize>

namespace wyvra {

// The one sizing rule of sheets: a flexible frame with a minimum and an ideal size and no maximum.
struct SheetFrame {
    QSize minimum;
    QSize ideal;
};

// Small: at least 420 × 320, ideally 480 × 380. Large: at least 720 × 560, ideally 900 × 720.
SheetFrame sheetFrame(bool large);

// A sheet: a window-modal dialog over the parent's window holding one content view, sized by the
// sheet frame, deleted when it closes. Escape closes it, as dragging a sheet down would.
class Sheet final : public QDialog {
    Q_OBJECT
public:
    // Shows `content` (the sheet takes it) as a sheet over `parent` and returns at once.
    static Sheet* present(QWidget* parent, QWidget* content, bool large, const QString& title = {});

    // Closes the sheet that holds `view`; nothing when it is not in one (the content's dismiss).
    static void dismiss(QWidget* view);

    // Only as tall as its content needs at its width: a sheet of a line or two and its buttons, not
    // a window of empty space.
    void fitContentHeight();

private:
    Sheet(QWidget* parent, QWidget* content, bool large);
};

} // namespace wyvra
