/*
 * Turns a multi-line plain text edit into a field for one logical line that may wrap. Every change
 * of text runs keepOneLine first and fit second, in the order of their connection, and then the
 * callbacks given to onEdited. A text that had to be corrected is announced again from inside that
 * first step, so the later steps meet only the corrected text.
 */
#include "Wyvra/ui/TitleField.h"

#include "Wyvra/ui/SingleLineText.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QTextCursor>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace wyvra::ui {

TitleField::TitleField(const QString& placeholder, TextStyle style, QWidget* parent)
    : QPlainTextEdit(parent)
{
    setObjectName(u"titleField"_s);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setPlaceholderText(placeholder);
    setFont(ui::font(style, QFont::Bold));
    document()->setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, &TitleField::keepOneLine);
    connect(this, &QPlainTextEdit::textChanged, this, &TitleField::fit);
    fit();
}

void TitleField::keepOneLine()
{
    // A pasted or dropped line break becomes a space: the title is one line, however it wraps.
    const QString text = toPlainText();
    const QString line = singleLineText(text);
    if (line == text)
        return;
    const int position = textCursor().position();
    // setPlainText puts the caret at the start. Signals wait until the caret is back, so listeners
    // never see the state in between.
    QSignalBlocker quiet(this);
    setPlainText(line);
    QTextCursor cursor = textCursor();
    cursor.setPosition(std::min(position - int(text.size() - line.size()), int(line.size())));
    setTextCursor(cursor);
    quiet.unblock();
    Q_EMIT textChanged();
}

QString TitleField::singleLine(const QString& title)
{
    return singleLineText(title);
}

void TitleField::onEdited(std::function<void(const QString&)> edited)
{
    // keepOneLine runs first and announces the text again once it is one line: each text is
    // reported once.
    connect(this, &QPlainTextEdit::textChanged, this, [this, edited = std::move(edited), last = std::optional<QString>()]() mutable {
        // `last` starts without a value, which differs from any string, so even a first empty text
        // is reported.
        const QString typed = toPlainText();
        if (typed != singleLineText(typed) || typed == last)
            return;
        last = typed;
        edited(typed);
    });
}

void TitleField::fit()
{
    // The layout of a plain text edit gives its height in lines, not pixels: five wrapped rows
    // become 3, an empty field 1.
    const int lines = std::clamp(int(document()->documentLayout()->documentSize().height()), 1, 3);
    const int height = int(std::ceil(QFontMetricsF(font()).lineSpacing() * lines)) + 4;
    // setFixedHeight causes another resizeEvent, which calls fit again; the comparison ends that
    // round.
    if (height != this->height())
        setFixedHeight(height);
}

void TitleField::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        focusNextChild(); // Return moves on to the body
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TitleField::resizeEvent(QResizeEvent* event)
{
    // The base class wraps the text at the new width first, so fit counts the new rows.
    QPlainTextEdit::resizeEvent(event);
    fit();
}

} // namespace wyvra::ui
