/*
 * Builds the strip of action buttons shown at a selection, places it on the screen and reports the
 * chosen action through onAction. The four direct buttons and the entries of both menus all end in
 * fire(), which is the one way out to the owner. Tone and More build a new menu on each click, and
 * holdsMenu() tells the owner that one is still open. make() supplies the shared pointer whose
 * deleter puts off destruction, which lets the owner drop the bar from within a click.
 */
#include "Wyvra_Assistant/SelectionActionBar.h"

#include "Wyvra_Assistant/PillButtons.h"
#include "Wyvra_Assistant/SuggestionBubblePanel.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra::assistant {

QString OnDemandAction::title() const
{
    switch (kind) {
    // Normalises the case whatever the caller passed: "FRIENDLY" becomes "Friendly tone".
    case Kind::tone: return tone.left(1).toUpper() + tone.mid(1).toLower() + u" tone"_s;
    case Kind::respond: return u"Response"_s;
    case Kind::research: return u"Research"_s;
    case Kind::fix: return u"Fix"_s;
    case Kind::rephrase: return u"Rephrase"_s;
    case Kind::summarize: return u"Summarize"_s;
    case Kind::translate: return u"Translate"_s;
    case Kind::explain: return u"Explain / Simplify"_s;
    case Kind::continueWriting: return u"Continue writing"_s;
    }
    return {};
}

QPoint selectionBarOrigin(QRect anchor, QSize size, QRect visible)
{
    // Computed from y and height because QRect::bottom() is one pixel less than the true edge.
    const int visibleBottom = visible.y() + visible.height();
    int y = anchor.y() + anchor.height() + 6;
    // In a visible area 800 high, a selection at y 760 with height 20 puts a bar 34 high at 786;
    // it would end at 820, so it goes above, to 760 - 6 - 34 = 720.
    if (y + size.height() > visibleBottom)
        y = anchor.y() - 6 - size.height();
    int x = anchor.x();
    x = std::max(x, visible.x() + 6);
    // The order of the limits decides which edge wins when the bar does not fit: horizontally the
    // right limit comes last, vertically the top one does.
    x = std::min(x, visible.x() + visible.width() - size.width() - 6);
    y = std::min(y, visibleBottom - size.height() - 6);
    y = std::max(y, visible.y() + 6);
    return {x, y};
}

SelectionActionBar::SelectionActionBar() : FloatingPanel(Input::clicks)
{
    setWindowTitle(u"Wyvra actions"_s);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Ties the window's size to the layout's size hint, so it cannot be resized apart from its
    // buttons.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* background = new QFrame;
    // The style sheet selects by this name, so the border and background stay on the frame and do
    // not spread to the buttons inside.
    background->setObjectName(u"selectionBar"_s);
    const QColor accent = wyvraAccent();
    background->setStyleSheet(u"#selectionBar { background: palette(window); border: 1px solid rgba(%1, %2, %3, 102); border-radius: 12px; }"_s
                                  .arg(accent.red())
                                  .arg(accent.green())
                                  .arg(accent.blue()));
    outer->addWidget(background);
    auto* row = new QHBoxLayout(background);
    row->setContentsMargins(9, 7, 9, 7);
    row->setSpacing(6);
    struct Entry {
        QString title;
        PillButton::PillStyle style;
        OnDemandAction::Kind kind;
    };
    const Entry entries[] = {
        {u"Response"_s, PillButton::PillStyle::filled, OnDemandAction::Kind::respond},
        {u"Research"_s, PillButton::PillStyle::outline, OnDemandAction::Kind::research},
        {u"Fix"_s, PillButton::PillStyle::outline, OnDemandAction::Kind::fix},
        {u"Rephrase"_s, PillButton::PillStyle::outline, OnDemandAction::Kind::rephrase},
    };
    for (const Entry& entry : entries) {
        // The kind is captured by value, since the table of entries is gone when the constructor
        // returns.
        auto* button = new PillButton(entry.title, entry.style, [this, kind = entry.kind] { fire(OnDemandAction{kind, {}}); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        m_buttons << button;
    }
    auto* tone = new PillButton(u"Tone ▾"_s, PillButton::PillStyle::outline);
    // Connected after construction because the handler needs the button's own pointer to place the
    // menu under it.
    QObject::connect(tone, &QPushButton::clicked, this, [this, tone] { toneTapped(tone); });
    auto* more = new PillButton(u"More ▾"_s, PillButton::PillStyle::outline);
    QObject::connect(more, &QPushButton::clicked, this, [this, more] { moreTapped(more); });
    row->addWidget(tone, 0, Qt::AlignVCenter);
    row->addWidget(more, 0, Qt::AlignVCenter);
    m_buttons << tone << more;
    adjustSize();
}

std::shared_ptr<SelectionActionBar> SelectionActionBar::make()
{
    // Dropping the last reference hides the bar at once but leaves deletion to the event loop, as
    // the drop may come from a click handler of one of its buttons that is still running.
    return std::shared_ptr<SelectionActionBar>(new SelectionActionBar, [](SelectionActionBar* bar) {
        bar->QWidget::hide();
        bar->deleteLater();
    });
}

void SelectionActionBar::show(QRect anchor)
{
    QSize size = layout() ? sizeHint() : QSize(260, 34);
    // An empty size hint would give an invisible bar, hence the fixed fallback size.
    if (size.isEmpty())
        size = QSize(260, 34);
    // The screen is the one under the selection's centre; a selection whose centre is on no screen
    // uses the primary.
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect();
    setGeometry(QRect(selectionBarOrigin(anchor, size, visible), size));
    showInFront();
}

void SelectionActionBar::fire(const OnDemandAction& action)
{
    // Calls a copy, so the running function survives if the action replaces or clears onAction.
    if (auto callback = onAction)
        callback(action);
}

QMenu* SelectionActionBar::buildToneMenu()
{
    auto* menu = new QMenu(this);
    // The menu deletes itself once closed, so building a new one on each click does not pile up
    // children of the bar.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString& name : tones) {
        QAction* item = menu->addAction(name);
        item->setData(name);
        QObject::connect(item, &QAction::triggered, this, [this, item] {
            // The item's name, whatever its text became.
            if (item->data().typeId() == QMetaType::QString)
                fire(OnDemandAction::ofTone(item->data().toString()));
        });
    }
    return menu;
}

QMenu* SelectionActionBar::buildMoreMenu()
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const OnDemandAction::Kind kinds[] = {OnDemandAction::Kind::summarize, OnDemandAction::Kind::translate, OnDemandAction::Kind::explain,
                                          OnDemandAction::Kind::continueWriting};
    for (const auto kind : kinds) {
        const OnDemandAction action{kind, {}};
        QAction* item = menu->addAction(action.title());
        QObject::connect(item, &QAction::triggered, this, [this, action] { fire(action); });
    }
    return menu;
}

void SelectionActionBar::popUp(QMenu* menu, QPushButton* sender)
{
    // Remembered before popup(), which returns at once instead of waiting for a choice; the
    // QPointer turns null when the menu deletes itself.
    m_openMenu = menu;
    menu->popup(sender->mapToGlobal(QPoint(0, sender->height() + 4)));
}

bool SelectionActionBar::holdsMenu() const
{
    // A closed menu may still exist until its deletion runs, so the pointer alone does not prove
    // that it is open.
    return m_openMenu && m_openMenu->isVisible();
}

void SelectionActionBar::toneTapped(QPushButton* sender)
{
    popUp(buildToneMenu(), sender);
}

void SelectionActionBar::moreTapped(QPushButton* sender)
{
    popUp(buildMoreMenu(), sender);
}

} // namespace wyvra::assistant
