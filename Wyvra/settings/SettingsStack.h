#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QKeyEvent;
class QLabel;
class QStackedWidget;

namespace wyvra {

class BarButton;

// The settings' navigation stack: a bar with the page's title (and a back button past the root)
// over the page on top. Pages are pushed by the list's links and deleted when popped; the pages
// beneath keep their state. Alt+Left, Escape that the page leaves and the back button go back.
class SettingsStack final : public QWidget {
    Q_OBJECT
public:
    // The stack takes the root page.
    SettingsStack(QWidget* root, const QString& title, QWidget* parent = nullptr);

    // Shows `page` (the stack takes it) over the current one.
    void push(QWidget* page, const QString& title);
    // Back to the page beneath; nothing at the root. A page with a stack of its own goes back
    // within it first.
    void pop();
    // `page` (on this stack) has pages of its own under this bar: `back` goes back within them and
    // says whether it could; the bar shows the title given by `retitle`.
    void nest(QWidget* page, std::function<bool()> back);
    void retitle(QWidget* page, const QString& title);

    int depth() const { return int(m_titles.size()); }
    QWidget* top() const;
    QString title() const { return m_titles.isEmpty() ? QString() : m_titles.last(); }

    // The stack that shows `view` (an ancestor), or nothing.
    static SettingsStack* of(QWidget* view);
    // Pushes onto the stack of `from`; a view outside any stack opens the page as a window of its
    // own, so a link still leads somewhere.
    static void pushFrom(QWidget* from, QWidget* page, const QString& title);

Q_SIGNALS:
    void topChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refreshBar();
    void restyle();

    QStackedWidget* m_pages;
    QLabel* m_title;
    BarButton* m_back;
    QList<QString> m_titles;
    QList<QPointer<QWidget>> m_openedFrom; // per pushed page: where the keyboard was
    QHash<QWidget*, std::function<bool()>> m_innerBack;
};

} // namespace wyvra
