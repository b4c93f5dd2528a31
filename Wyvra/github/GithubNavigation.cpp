/*
 * Keeps a list of pages in step with a stacked layout and shows the last one under a bar. Pushing
 * and popping change the list first and then go through showTop, which switches page, title and
 * Back button, emits topChanged and lastly tells the page it appeared. The list holds guarded
 * pointers, so a page destroyed elsewhere reads as null.
 */
#include "Wyvra/github/GithubNavigation.h"

#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {

GithubNavigation::GithubNavigation(GithubPage* root, QWidget* parent) : QWidget(parent)
{
    setObjectName(u"githubNavigation"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = m_bar = new QWidget(this);
    bar->setObjectName(u"githubBar"_s);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    m_back = new BarButton(tr("Back"), [this] { pop(); }, bar);
    m_back->setObjectName(u"githubBack"_s);
    m_title = new QLabel(bar);
    m_title->setObjectName(u"githubPageTitle"_s);
    m_title->setFont(ui::font(ui::TextStyle::headline));
    m_title->setAlignment(Qt::AlignCenter);
    row->addWidget(m_back);
    row->addWidget(m_title, 1);
    // Keeps the title centred against the back button.
    m_balance = new QWidget(bar);
    m_balance->setFixedWidth(m_back->sizeHint().width());
    row->addWidget(m_balance);
    column->addWidget(bar);
    m_stack = new QStackedLayout;
    column->addLayout(m_stack, 1);
    // Comes last because push runs showTop, which uses the stack, the title and the Back button
    // built above.
    push(root);
}

GithubNavigation* GithubNavigation::of(QWidget* view)
{
    // Starts at the view itself, so a navigation passed in finds itself; a null view gives null.
    for (QWidget* widget = view; widget; widget = widget->parentWidget()) {
        if (auto* navigation = qobject_cast<GithubNavigation*>(widget))
            return navigation;
    }
    return nullptr;
}

void GithubNavigation::setBarShown(bool shown)
{
    m_bar->setVisible(shown);
}

void GithubNavigation::setTrailingButton(BarButton* button)
{
    auto* row = static_cast<QHBoxLayout*>(m_bar->layout());
    button->setParent(m_bar);
    // Both ends as wide as the wider of the two, so the title stays centred; the balance stands in
    // for the back button on the first page.
    const int side = std::max(m_back->sizeHint().width(), button->sizeHint().width());
    button->setMinimumWidth(side);
    m_back->setMinimumWidth(side);
    // The spacer moves to the leading end, next to Back, which frees the trailing end for the
    // button.
    row->removeWidget(m_balance);
    row->insertWidget(0, m_balance);
    m_balance->setFixedWidth(side);
    row->addWidget(button);
    m_trailing = button;
    showTop();
}

QString GithubNavigation::title() const
{
    const GithubPage* page = top();
    return page ? page->pageTitle() : QString();
}

void GithubNavigation::push(GithubPage* page)
{
    m_pages.append(page);
    m_stack->addWidget(page);
    showTop();
}

void GithubNavigation::pop()
{
    // The root page stays: with one page left this does nothing.
    if (m_pages.size() <= 1)
        return;
    if (GithubPage* page = m_pages.takeLast())
        page->deleteLater();
    showTop();
}

GithubPage* GithubNavigation::top() const
{
    return m_pages.isEmpty() ? nullptr : m_pages.last().data();
}

void GithubNavigation::showTop()
{
    GithubPage* page = top();
    if (!page)
        return;
    m_stack->setCurrentWidget(page);
    m_title->setText(page->pageTitle());
    m_back->setVisible(m_pages.size() > 1);
    // With a trailing button, spacer and Back take turns: at depth 1 the spacer shows, at depth 2
    // Back does.
    if (m_trailing)
        m_balance->setVisible(m_pages.size() <= 1);
    Q_EMIT topChanged();
    page->appeared();
}

} // namespace wyvra
