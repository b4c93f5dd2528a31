#pragma once

#include "Wyvra/ui/TextStyle.h"

#include <QPlainTextEdit>

#include <functional>

namespace wyvra::ui {

// An editor's title: one to three lines of bold text in `style`, growing with its text; Return
// moves on to the body instead of breaking the line, and a typed or pasted line break becomes a
// space (the title is one line that wraps).
class TitleField final : public QPlainTextEdit {
public:
    TitleField(const QString& placeholder, TextStyle style, QWidget* parent);

    // Every line-break character becomes one space; CR LF is one break.
    static QString singleLine(const QString& title);
    // Called with the single-line title after every edit (the breaks are replaced in the field
    // first, the caret kept where it was).
    void onEdited(std::function<void(const QString&)> edited);

    // Takes the height of its lines (at most three).
    void fit();

private:
    void keepOneLine();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace wyvra::ui
