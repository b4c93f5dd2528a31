#include "Wyvra/ui/SheetFrame.h"

#include <QVBoxLayout>

namespace wyvra {

SheetFrame sheetFrame(bool large)
{
    if (large)
        return {QSize(720, 560), QSize(900, 720)};
    return {QSize(420, 320), QSize(480, 380)};
}

Sheet::Sheet(QWidget* parent, QWidget* content, bool large)
    : QDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    const SheetFrame frame = sheetFrame(large);
    setMinimumSize(frame.minimum);
    resize(frame.ideal);
}

Sheet* Sheet::present(QWidget* parent, QWidget* content, bool large, const QString& title)
{
    auto* sheet = new Sheet(parent, content, large);
    sheet->setWindowTitle(title);
    sheet->open();
    return sheet;
}

void Sheet::fitContentHeight()
{
    setMinimumHeight(0);
    const int wanted = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    resize(width(), wanted > 0 ? wanted : sizeHint().height());
}

void Sheet::dismiss(QWidget* view)
{
    for (QWidget* widget = view; widget; widget = widget->parentWidget()) {
        if (auto* sheet = qobject_cast<Sheet*>(widget)) {
            sheet->close();
            return;
        }
    }
}

} // namespace wyvra
