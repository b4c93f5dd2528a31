/*
 * Keeps the pages in a stacked widget and their titles in a list with the same indexes, the root
 * at 0. The list of focus origins is one shorter, as the root was not opened from anywhere. push()
 * adds to all three; pop() first offers the step to a nested page and only then removes the top
 * entry. Both call refreshBar(), which updates the title and the Back button and emits
 * topChanged().
 */
#include "Wyvra/settings/SettingsStack.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The bar: the title centred over the whole width, the back button at the leading edge.
class NavigationBar final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const auto& colors = ui::SystemColors::current();
        p.fillRect(rect(), colors.groupedBackground);
        // Makes the line one device pixel thick: at a ratio of 2 the pen is 0.5 wide. Ratios under
        // 1 count as 1.
        p.setPen(QPen(colors.separator, 1.0 / std::max(1.0, devicePixelRatioF())));
        p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
    }
};

// A page is read by the title over it, unless it has a name of its own.
void nameByTitle(QWidget* page, const QString& title)
{
    if (page->accessibleName().isEmpty())
        page->setAccessibleName(title);
}

} // namespace

SettingsStack::SettingsStack(QWidget* root, const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_pages(new QStackedWidget(this))
{
    setObjectName(u"settingsStack"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new NavigationBar(this);
    bar->setObjectName(u"navigationBar"_s);
    bar->setFixedHeight(44);
    auto* grid = new QGridLayout(bar);
    grid->setContentsMargins(6, 0, 6, 0);
    m_title = ui::makeLabel({}, ui::font(ui::TextStyle::headline), {}, bar);
    m_title->setObjectName(u"navigationTitle"_s);
    m_title->setWordWrap(false);
    m_title->setAlignment(Qt::AlignCenter);
    m_back = new BarButton(tr("Back"), [this] { pop(); }, bar);
    m_back->setObjectName(u"backButton"_s);
    // Title and Back button share one grid cell, so showing or hiding the button does not shift
    // the title.
    grid->addWidget(m_title, 0, 0, Qt::AlignCenter);
    grid->addWidget(m_back, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(bar);
    column->addWidget(m_pages, 1);

    auto* back = new QAction(this);
    back->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    // The shortcut works only while the focus is on the stack or inside it.
    back->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(back, &QAction::triggered, this, &SettingsStack::pop);
    addAction(back);

    // The root does not go through push(), which would record a focus origin for it and put that
    // list out of step.
    nameByTitle(root, title);
    m_pages->addWidget(root);
    m_titles.append(title);
    refreshBar();
    ui::followAppearance(this, [this] { restyle(); });
}

void SettingsStack::push(QWidget* page, const QString& title)
{
    nameByTitle(page, title);
    // Read before the page is shown, since changing pages can move the focus. A focus outside the
    // stack is recorded as null, and pop() then leaves the focus alone.
    QWidget* focused = QApplication::focusWidget();
    m_openedFrom.append(focused && isAncestorOf(focused) ? focused : nullptr);
    m_pages->addWidget(page);
    m_titles.append(title);
    m_pages->setCurrentWidget(page);
    refreshBar();
}

void SettingsStack::pop()
{
    if (m_titles.size() <= 1)
        return;
    QWidget* page = m_pages->widget(m_pages->count() - 1);
    // For a page without nesting, value() gives an empty function and the first test skips the
    // call. A result of true means the page went back within itself, so nothing is removed here.
    if (const auto back = m_innerBack.value(page); back && back())
        return;
    // The key is a plain pointer, so it has to go with the page; a later page at the same address
    // would otherwise inherit the function.
    m_innerBack.remove(page);
    m_pages->removeWidget(page);
    // removeWidget() does not delete the page. Deletion is deferred because pop() may be running
    // from a handler of that very page, as with the languages page's dismiss function.
    page->deleteLater();
    m_titles.removeLast();
    // The page beneath has to be current before the focus step below, which tests isVisible().
    m_pages->setCurrentIndex(m_pages->count() - 1);
    refreshBar();
    // Back where the keyboard opened the page (its row), not wherever the focus fell.
    if (const QPointer<QWidget> from = m_openedFrom.isEmpty() ? nullptr : m_openedFrom.takeLast(); from && from->isVisible())
        from->setFocus(Qt::OtherFocusReason);
}

void SettingsStack::keyPressEvent(QKeyEvent* event)
{
    // Escape comes here only when the control that had it left it; at the root it goes on up
    // (a sheet that holds the stack closes).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && depth() > 1) {
        m_back->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsStack::nest(QWidget* page, std::function<bool()> back)
{
    // Leaves out the root at index 0, which has nothing to go back to, and pages not on this
    // stack, which give -1.
    if (m_pages->indexOf(page) >= 1)
        m_innerBack.insert(page, std::move(back));
}

void SettingsStack::retitle(QWidget* page, const QString& title)
{
    const int index = m_pages->indexOf(page);
    if (index < 0 || index >= m_titles.size())
        return;
    // Only a name equal to the old title is replaced, so a name of the page's own is kept. The
    // comparison needs the old title and so comes before the list is changed.
    if (page->accessibleName() == m_titles[index])
        page->setAccessibleName(title);
    m_titles[index] = title;
    refreshBar();
}

QWidget* SettingsStack::top() const
{
    return m_pages->currentWidget();
}

void SettingsStack::refreshBar()
{
    m_title->setText(title());
    m_back->setVisible(m_titles.size() > 1);
    Q_EMIT topChanged();
}

void SettingsStack::restyle()
{
    ui::setTextColor(m_title, ui::SystemColors::current().label);
}

SettingsStack* SettingsStack::of(QWidget* view)
{
    for (QWidget* w = view; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<SettingsStack*>(w))
            return stack;
    }
    return nullptr;
}

void SettingsStack::pushFrom(QWidget* from, QWidget* page, const QString& title)
{
    if (auto* stack = of(from)) {
        stack->push(page, title);
        return;
    }
    auto* window = new SettingsStack(page, title);
    // The window has no parent to delete it, so closing it has to; the page goes with it as its
    // child.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    window->resize(640, 600);
    window->show();
}

} // namespace wyvra
