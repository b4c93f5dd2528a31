#include "Wyvra/ui/TitleField.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QTextCursor>

#include <algorithm>
#include <cmath>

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
    connect(this, &QPlainTextEdit::textChanged, this, &TitleField::fit);
    fit();
}

QString TitleField::singleLine(const QString& title)
{
    QString out;
    out.reserve(title.size());
    for (qsizetype i = 0; i < title.size(); ++i) {
        const QChar c = title[i];
        switch (c.unicode()) {
        case u'\r':
            if (i + 1 < title.size() && title[i + 1] == u'\n')
                ++i; // one break
            out += u' ';
            break;
        case u'\n': case 0x0B: case 0x0C: case 0x85: case 0x2028: case 0x2029:
            out += u' ';
            break;
        default:
            out += c;
        }
    }
    return out;
}

void TitleField::onEdited(std::function<void(const QString&)> edited)
{
    connect(this, &QPlainTextEdit::textChanged, this, [this, edited = std::move(edited)] {
        const QString typed = toPlainText();
        const QString single = singleLine(typed);
        if (single != typed) {
            // Keep the caret where it was; a replaced break is one character as before.
            const int caret = textCursor().position();
            const QSignalBlocker blocker(this);
            setPlainText(single);
            QTextCursor cursor = textCursor();
            cursor.setPosition(std::min(caret, int(single.size())));
            setTextCursor(cursor);
        }
        edited(single);
    });
}

void TitleField::fit()
{
    const int lines = std::clamp(int(document()->documentLayout()->documentSize().height()), 1, 3);
    const int height = int(std::ceil(QFontMetricsF(font()).lineSpacing() * lines)) + 4;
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
    QPlainTextEdit::resizeEvent(event);
    fit();
}

} // namespace wyvra::ui
