#include "Wyvra/ui/TitleField.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QKeyEvent>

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
