/*
 * Shows one replacement word in a small popup window and reports clicks through callbacks. The
 * owner constructs it, sets the callbacks and then calls presentAt(), which picks the side of the
 * word and shows it. Neither callback is followed by a close here, so with a dismiss callback set,
 * closing is that callback's part. Colours, fonts and icons are set in restyle() alone, which is
 * handed to followAppearance().
 */
#include "Wyvra/richtext/WordFixPopover.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/PopupPlacement.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace wyvra {

WordFixPopover::WordFixPopover(const QString& replacement, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , m_replacement(replacement)
    , m_symbol(new QLabel(this))
    , m_replacementButton(new QToolButton(this))
    , m_dismissButton(new QToolButton(this))
{
    setObjectName(u"wordFixPopover"_s);
    // close() also deletes the popup, so it must live on the heap and pointers to it die then. Qt
    // closes a Qt::Popup itself on a click outside, without passing through dismiss().
    setAttribute(Qt::WA_DeleteOnClose);
    // paintEvent() fills only a rounded card, so the corners outside it have to stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(preferredSize);

    m_replacementButton->setObjectName(u"wordFixReplacement"_s);
    m_replacementButton->setText(replacement); // the word itself, never translated
    m_replacementButton->setAutoRaise(true);
    m_replacementButton->setCursor(Qt::PointingHandCursor);
    m_dismissButton->setObjectName(u"wordFixDismiss"_s);
    m_dismissButton->setAutoRaise(true);
    m_dismissButton->setCursor(Qt::PointingHandCursor);
    m_dismissButton->setToolTip(tr("Dismiss"));
    m_dismissButton->setAccessibleName(tr("Dismiss"));
    connect(m_replacementButton, &QToolButton::clicked, this, &WordFixPopover::apply);
    connect(m_dismissButton, &QToolButton::clicked, this, &WordFixPopover::dismiss);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_replacementButton, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addSpacing(8);
    row->addWidget(m_dismissButton, 0, Qt::AlignVCenter);
    ui::followAppearance(this, [this] { restyle(); });
}

void WordFixPopover::restyle()
{
    const QColor accent = BrandTheme::accent();
    const auto& colors = ui::SystemColors::current();
    m_symbol->setPixmap(symbolPixmap(u"sparkles", 16, accent, devicePixelRatioF()));
    m_replacementButton->setFont(ui::font(ui::TextStyle::subheadline, QFont::Bold));
    m_replacementButton->setStyleSheet(u"QToolButton { color: %1; border: none; background: transparent; }"_s.arg(accent.name()));
    m_dismissButton->setIcon(symbolIcon(u"xmark.circle.fill"_s, colors.secondaryLabel));
    m_dismissButton->setIconSize(QSize(18, 18));
    m_dismissButton->setStyleSheet(u"QToolButton { border: none; background: transparent; }"_s);
    update();
}

void WordFixPopover::apply()
{
    if (m_onApply)
        m_onApply();
}

void WordFixPopover::dismiss()
{
    if (m_onDismiss)
        m_onDismiss();
    else
        close();
}

void WordFixPopover::presentAt(const QPoint& below, const QPoint& above)
{
    // Under the word, or over it where there is no room below inside the window.
    QPoint at(below.x(), below.y() + 4);
    const QRect room = ui::popupRoom(size(), parentWidget(), below);
    // QRect::bottom() is the last row inside, hence the + 1. With rows 0 to 599 and below.y() 550,
    // the popup would run from 554 to 610, past 600; with above.y() 530 it goes to 530 - 4 - 56 =
    // 470. An invalid room leaves it below.
    if (room.isValid() && at.y() + height() > room.bottom() + 1)
        at.setY(above.y() - 4 - height());
    move(ui::keepInside(at, size(), room));
    show();
}

void WordFixPopover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& colors = ui::SystemColors::current();
    // A pen one wide is centred on its path, so half a pixel inwards the line fills whole pixels
    // and stays inside the window.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(ui::roundedRect(box, 12), colors.secondaryGroupedBackground);
    painter.setPen(QPen(colors.separator, 1));
    painter.drawPath(ui::roundedRect(box, 12));
}

} // namespace wyvra
