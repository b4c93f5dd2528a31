#pragma once

#include "Wyvra/ui/TextStyle.h"

#include <QPlainTextEdit>

namespace wyvra::ui {

// An editor's title: one to three lines of bold text in `style`, growing with its text; Return
// moves on to the body instead of breaking the line.
class TitleField final : public QPlainTextEdit {
public:
    TitleField(const QString& placeholder, TextStyle style, QWidget* parent);

    // Takes the height of its lines (at most three).
    void fit();

private:
    void keepOneLine();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace wyvra::ui
