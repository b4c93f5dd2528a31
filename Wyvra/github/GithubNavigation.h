#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QStackedLayout;

namespace wyvra {

class BarButton;

// One page of the GitHub views' navigation stack.
class GithubPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual QString pageTitle() const = 0;
    // The page came on screen: pushed, or uncovered by going back.
    virtual void appeared() {}
};

// A stack of pages under a bar with the top page's title and "Back" while a page lies below.
class GithubNavigation final : public QWidget {
    Q_OBJECT
public:
    explicit GithubNavigation(GithubPage* root, QWidget* parent = nullptr);

    void push(GithubPage* page);
    void pop();
    GithubPage* top() const;
    int depth() const { return m_pages.size(); }
    // The stack that holds `view`, if any.
    static GithubNavigation* of(QWidget* view);
    // Under a bar of the host's (the settings'), the stack's own bar goes: the host shows the
    // title and goes back.
    void setBarShown(bool shown);
    // A button at the bar's trailing end (a sheet's own Done), on every page.
    void setTrailingButton(BarButton* button);
    QString title() const;

Q_SIGNALS:
    void topChanged();

private:
    void showTop();

    QList<QPointer<GithubPage>> m_pages;
    QStackedLayout* m_stack;
    QWidget* m_bar;
    QLabel* m_title;
    BarButton* m_back;
    QWidget* m_balance = nullptr;
    BarButton* m_trailing = nullptr;
};

} // namespace wyvra
