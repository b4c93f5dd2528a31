/*
 * Builds two pieces of sheet interface, a framed stack of pages and a tinted button, and leaves it
 * to the caller to fill the stack and connect the button.
 */
#include "Wyvra/sharing/SharingSheetParts.h"

#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/TextStyle.h"

#include <QStackedLayout>
#include <QVBoxLayout>

namespace wyvra::sharing {

QStackedLayout* sheetStack(QWidget* sheet, const QString& title, const QString& buttonTitle, const char* buttonName,
                           std::function<void()> tapped)
{
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* button = new BarButton(buttonTitle, std::move(tapped));
    button->setObjectName(QString::fromLatin1(buttonName));
    column->addWidget(new ui::SheetBar(title, button, sheet, ui::SheetBar::Edge::leading));
    auto* stack = new QStackedLayout;
    // The stretch of 1 gives the stack the height the bar leaves over. Adding it to the column
    // also hands it to the sheet, which then owns the pages the caller adds.
    column->addLayout(stack, 1);
    return stack;
}

ui::ContentButton* tintedButton(const QString& title, const char* name, QWidget* parent)
{
    auto* button = new ui::ContentButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(title);
    // The accent is read inside the closure, so each call gives the colour of that moment. The
    // fill keeps its own copy because it outlives this local variable.
    button->setLook([] {
        ui::ContentButton::Look look;
        const QColor accent = BrandTheme::accent();
        look.fill = [accent](const QRectF&) {
            QColor fill = accent;
            fill.setAlphaF(0.14);
            return QBrush(fill);
        };
        look.foreground = accent;
        look.font = ui::font(ui::TextStyle::body);
        look.radius = 8;
        look.paddingV = 7;
        look.paddingH = 14;
        return look;
    });
    return button;
}

} // namespace wyvra::sharing
