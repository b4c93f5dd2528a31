/*
 * Shows the popover in which the user picks what answers a chat, and writes each choice to the tab
 * and the standard defaults. The stored state leads: a gesture changes it through the setters, and
 * rebuild then makes the whole list anew from it, so rows hold no state of their own that matters.
 * On first show two status requests run; applyStatus takes their results, drops choices that are
 * no longer connected and rebuilds. The stack keeps the list at index 0 and puts a connections
 * page over it when a gear asks for one.
 */
#include "Wyvra/assistant/ConfigPickerView.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/PopupPlacement.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/KeyboardNavigation.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QSet>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The look that source, GitHub and work-tool rows share: a 36-point circle with the symbol, the
// title over its description, and a check mark when active.
ui::RowButton* selectableRow(ui::Tints& tints, const QString& symbol, const QString& title, const QString& description,
                             bool active)
{
    auto* row = new ui::RowButton;
    row->setAccessibleName(title);
    row->setCheckable(true);
    // A click flips the button's own checked state, but the handlers then close the picker or
    // rebuild the list, so the tick follows the stored choice.
    row->setChecked(active);
    row->row()->setSpacing(14);
    row->row()->setContentsMargins(16, 10, 16, 10);
    // The painter runs after this function has returned, so it captures by value. The accent is
    // asked for at each paint and thus follows a change of appearance.
    auto* circle = new ui::Canvas([symbol, active](QPainter& p, const QRectF& box) {
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = BrandTheme::accent();
        p.setPen(Qt::NoPen);
        p.setBrush(active ? accent : withOpacity(accent, 0.1));
        p.drawEllipse(box);
        const qreal side = 18;
        // Centres the symbol: in a 36-point circle the centre is (18, 18), which puts the 18-point
        // square at (9, 9).
        paintSymbol(p, QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), symbol,
                    active ? QColor(Qt::white) : accent);
    }, row);
    circle->setFixedSize(36, 36);
    row->row()->addWidget(circle, 0, Qt::AlignVCenter);
    auto* texts = new QWidget(row);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(tints.label(title, ui::font(ui::TextStyle::subheadline, QFont::Bold), ui::Tints::primary(), texts));
    auto* sub = tints.label(description, ui::font(ui::TextStyle::caption), ui::Tints::secondary(), texts);
    sub->setObjectName(u"rowDescription"_s);
    column->addWidget(sub);
    row->row()->addWidget(texts, 1);
    // An inactive row gets no placeholder for the check mark, so its texts use the full width.
    if (active) {
        auto* check = new ui::Canvas([](QPainter& p, const QRectF& box) {
            paintSymbol(p, box, u"checkmark", BrandTheme::accent());
        }, row);
        check->setFixedSize(14, 14);
        row->row()->addWidget(check, 0, Qt::AlignVCenter);
    }
    return row;
}

// The gear beside the GitHub and work-tool rows.
QToolButton* gearButton(const QString& accessibleName, QWidget* parent)
{
    auto* gear = new QToolButton(parent);
    gear->setAutoRaise(true);
    gear->setIcon(symbolIcon(u"gearshape"_s, BrandTheme::accent()));
    gear->setIconSize(QSize(18, 18));
    gear->setFixedSize(32, 32);
    gear->setAccessibleName(accessibleName);
    gear->setToolTip(accessibleName);
    gear->setCursor(Qt::PointingHandCursor);
    return gear;
}

// A row holding a selectable row and its gear side by side.
QWidget* withGear(ui::RowButton* row, QToolButton* gear)
{
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 12, 0);
    line->setSpacing(14);
    // The gear becomes a sibling of the row and not its child, so pressing it does not count as a
    // click on the row and leaves the choice as it is. The holder has no parent yet; the caller
    // passes it to a section.
    row->setParent(holder);
    gear->setParent(holder);
    line->addWidget(row, 1);
    line->addWidget(gear, 0, Qt::AlignVCenter);
    return holder;
}

QLabel* captionText(ui::Tints& tints, const QString& text, QWidget* parent = nullptr)
{
    return tints.label(text, ui::font(ui::TextStyle::caption), ui::Tints::secondary(), parent);
}

// The two status requests; a failure of either yields nothing and is not shown.
QCoro::Task<std::optional<QList<GithubReviewService::Installation>>> fetchInstallations()
{
    // Nothing means that the request failed, an empty list that the user has no installation.
    // applyStatus treats the two differently, so a failure must not be turned into an empty list.
    std::optional<QList<GithubReviewService::Installation>> list;
    try {
        auto fetching = GithubReviewService::shared().listInstallations();
        list = co_await std::move(fetching);
    } catch (...) {
        list.reset();
    }
    // Published as soon as it arrives.
    if (list)
        GithubReviewService::shared().installations = *list;
    co_return list;
}

QCoro::Task<std::optional<QList<IntegrationsService::Connection>>> fetchConnections()
{
    std::optional<QList<IntegrationsService::Connection>> list;
    try {
        auto fetching = IntegrationsService::shared().fetchConnections();
        list = co_await std::move(fetching);
    } catch (...) {
        list.reset();
    }
    // Unlike the installations, the connections are not published from here; the picker keeps them
    // itself once applyStatus gets them.
    co_return list;
}

} // namespace

ConfigPickerView::ConfigPickerView(AIAssistantTab& tab, Callbacks callbacks, std::optional<SharedChatInfo> sharedChat,
                                   QWidget* parent)
    : QWidget(parent)
    , m_tab(&tab)
    , m_callbacks(std::move(callbacks))
    , m_sharedChat(sharedChat)
    , m_stack(new QStackedWidget(this))
{
    setObjectName(u"configPicker"_s);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* page = new QWidget(m_stack);
    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->setSpacing(0);
    auto* done = new BarButton(tr("Done"), [this] { close(); });
    done->setObjectName(u"doneButton"_s);
    pageColumn->addWidget(new ui::SheetBar(m_sharedChat ? tr("Shared chat") : tr("AI Source"), done, page));
    // This page has to stay at index 0: rebuild finds it there, and Back on a connections page
    // returns there. Its bar is made once, and only the list below it is replaced.
    m_stack->addWidget(page);
    column->addWidget(m_stack);
    // The list is rebuilt here as well as recoloured, because the gear icons are drawn in the
    // accent colour at the moment they are made.
    ui::followAppearance(this, [this] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, ui::SystemColors::current().groupedBackground);
        setPalette(palette);
        rebuild();
    });
}

ConfigPickerView* ConfigPickerView::popUp(QWidget* anchor, AIAssistantTab& tab, Callbacks callbacks,
                                          std::optional<SharedChatInfo> sharedChat)
{
    auto* popover = new QWidget(anchor, Qt::Popup);
    // Closing the popover deletes it together with the picker inside, so whatever may outlast it,
    // such as loadStatus or the close callback, holds a QPointer.
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setObjectName(u"configPickerPopover"_s);
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<QWidget> guard(popover);
    // Taken out before the member is replaced, since the new callback has to call the caller's one
    // and not itself. The popover closes first, then the caller is told.
    const std::function<void()> onClose = callbacks.onClose;
    callbacks.onClose = [guard, onClose] {
        if (guard)
            guard->close();
        if (onClose)
            onClose();
    };
    auto* picker = new ConfigPickerView(tab, std::move(callbacks), sharedChat, popover);
    layout->addWidget(picker);
    // A window smaller than the popover (a small screen at scale 2) gets a smaller one, whose list
    // scrolls: it stays over its window instead of running over the title bar and off the screen.
    const QRect shown = ui::shownWindowRect(anchor);
    // boundedTo takes the smaller width and the smaller height separately, so a window that is
    // merely too low keeps the full width. With no visible window rectangle the standard size is
    // used.
    const QSize size = shown.isEmpty() ? popoverSize : popoverSize.boundedTo(shown.size());
    popover->resize(size);
    // Above the button and starting at its leading edge, so that it opens over the chat rather
    // than over the sidebar beside it; kept inside the window.
    const QPoint wanted = anchor->mapToGlobal(QPoint(-8, -size.height() - 6));
    popover->move(ui::keepInside(wanted, size, ui::popupRoom(size, anchor, wanted)));
    popover->show();
    // Tab and the arrows go from row to row from the chosen source on, Return picks, Escape closes.
    ui::useByKeyboard(popover, anchor, picker->findChild<QWidget*>(u"source_"_s + AIConfigModes::rawValue(tab.configMode)));
    return picker;
}

// --- Bindings and stored settings

AIConfigMode ConfigPickerView::selected() const
{
    // The tab is tested before each use. Without it the picker shows the defaults, Wyvra AI with
    // GitHub mode off, and can still build its list.
    return m_tab ? m_tab->configMode : AIConfigMode::wyvraAI;
}

bool ConfigPickerView::githubMode() const
{
    return m_tab && m_tab->githubMode;
}

void ConfigPickerView::setGithubMode(bool on)
{
    if (!m_tab)
        return;
    m_tab->githubMode = on;
    // Tab and defaults are both written before the signal, so a listener reads the new value from
    // either. The list is not rebuilt here; the gestures and applyStatus see to that once all
    // their changes are made.
    platform::Defaults::standard()->setBool(QString::fromLatin1(githubModeKey), on);
    Q_EMIT m_tab->changed();
}

bool ConfigPickerView::mentionOnly()
{
    return platform::Defaults::standard()->boolValue(QString::fromLatin1(mentionOnlyKey));
}

void ConfigPickerView::setMentionOnly(bool on)
{
    platform::Defaults::standard()->setBool(QString::fromLatin1(mentionOnlyKey), on);
    // The badge, the placeholder and the mention chip read it: the screen shows the change now.
    if (m_tab)
        Q_EMIT m_tab->changed();
    rebuild();
}

QString ConfigPickerView::workProvidersRaw() const
{
    // A missing key reads as empty text, which stands for no chosen tool.
    return platform::Defaults::standard()->string(QString::fromLatin1(workProvidersKey)).value_or(QString());
}

void ConfigPickerView::setWorkProvidersRaw(const QString& raw)
{
    platform::Defaults::standard()->setString(QString::fromLatin1(workProvidersKey), raw);
    // The defaults are written even without a tab; the tab's copy is updated before the signal so
    // that its listeners see the new list.
    if (m_tab) {
        m_tab->workProvidersRaw = raw;
        Q_EMIT m_tab->changed();
    }
}

QStringList ConfigPickerView::selectedWorkProviders() const
{
    // Skipping empty parts matters for the empty setting: a plain split would give a list with one
    // empty name, and the checks for "no tool chosen" would fail.
    return workProvidersRaw().split(u',', Qt::SkipEmptyParts);
}

QStringList ConfigPickerView::connectedWorkProviders() const
{
    QStringList connected;
    // Goes through the offered providers and not the connections, so the rows keep a fixed order,
    // a provider with three workspaces appears once, and one that is not offered is left out.
    for (const QString& provider : offeredWorkProviders) {
        const bool any = std::any_of(workConnections.cbegin(), workConnections.cend(),
                                     [&](const auto& connection) { return connection.provider == provider; });
        if (any)
            connected.append(provider);
    }
    return connected;
}

QString ConfigPickerView::workProviderStatus(const QString& provider) const
{
    QList<IntegrationsService::Connection> mine;
    for (const auto& connection : workConnections)
        if (connection.provider == provider)
            mine.append(connection);
    // An expired connection outranks the rest: with two good workspaces and one expired, the row
    // asks for a reconnect and does not show the count.
    if (std::any_of(mine.cbegin(), mine.cend(), [](const auto& c) { return c.needsReconnect; }))
        return tr("Access expired — click to reconnect");
    if (mine.size() == 1)
        return mine[0].accountLabel;
    return tr("%n workspaces connected", nullptr, int(mine.size()));
}

std::optional<QString> ConfigPickerView::workToolsWarning() const
{
    // The tests run from the strongest reason down and the first that holds is shown: with another
    // source and GitHub mode both on, the user reads about the source. Nothing as result makes
    // rebuild show the usage hint in its place.
    if (selectedWorkProviders().isEmpty())
        return std::nullopt;
    if (selected() != AIConfigMode::wyvraAI)
        return AIConfigModes::title(selected())
            + tr(" answers without going through Wyvra's server, so it can't read your issues. Switch to Wyvra AI to use them here.");
    if (githubMode())
        return tr("GitHub mode answers from your repos instead. Turn it off to use your issues here.");
    return std::nullopt;
}

QStringList ConfigPickerView::sectionHeaders() const
{
    return m_headers;
}

// --- Gestures

void ConfigPickerView::selectSource(AIConfigMode mode)
{
    if (m_tab)
        m_tab->setConfigMode(mode);
    // GitHub mode answers in place of the source, so it has to go off for the picked source to
    // take effect, also when the user picks the source that was already set.
    setGithubMode(false);
    close();
}

void ConfigPickerView::toggleGithubMode()
{
    const bool on = !githubMode();
    setGithubMode(on);
    if (on) {
        // GitHub mode and work tools exclude each other: turning the one on clears the other here,
        // and toggleWorkProvider does the reverse. Turning GitHub mode off does not bring the
        // earlier tools back.
        setWorkProvidersRaw(QString());
        close();
        return;
    }
    rebuild();
}

void ConfigPickerView::toggleWorkProvider(const QString& provider)
{
    QStringList providers = selectedWorkProviders();
    // Removing a tool leaves source and mode alone. Adding one also turns GitHub mode off and
    // switches to Wyvra AI, which removes both reasons workToolsWarning knows.
    if (providers.contains(provider)) {
        providers.removeOne(provider);
    } else {
        providers.append(provider);
        setGithubMode(false);
        if (selected() != AIConfigMode::wyvraAI && m_tab)
            m_tab->setConfigMode(AIConfigMode::wyvraAI);
    }
    // Several tools may be active at once: with "a" stored, clicking b stores "a,b", and clicking
    // a after that stores "b".
    setWorkProvidersRaw(providers.join(u','));
    rebuild();
}

void ConfigPickerView::close()
{
    if (m_callbacks.onClose)
        m_callbacks.onClose();
}

// --- Status

void ConfigPickerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget can be shown more than once, for example after being hidden; the flag is set before
    // the load starts, so one picker sends its requests once.
    if (!m_loadStarted) {
        m_loadStarted = true;
        loadStatus();
    }
}

QCoro::Task<void> ConfigPickerView::loadStatus()
{
    QPointer<ConfigPickerView> self(this);
    // Both requests run at once.
    auto installationsTask = fetchInstallations();
    auto connectionsTask = fetchConnections();
    // A QCoro task runs from its creation, so the second request is already under way during this
    // wait. The picker is filled once, after both have ended.
    const std::optional<QList<GithubReviewService::Installation>> installations = co_await std::move(installationsTask);
    const std::optional<QList<IntegrationsService::Connection>> connections = co_await std::move(connectionsTask);
    // The user may have closed the popover during the waits, which deletes the picker; from here
    // on its members may be touched only if the pointer still holds.
    if (self)
        applyStatus(installations, connections);
}

void ConfigPickerView::applyStatus(const std::optional<QList<GithubReviewService::Installation>>& installations,
                                   const std::optional<QList<IntegrationsService::Connection>>& connections)
{
    // A failed request leaves what was known before in place. A successful but empty answer is
    // definite, and then GitHub mode is turned off, since there is no repository left for it to
    // answer from.
    if (installations) {
        githubInstalled = !installations->isEmpty();
        if (installations->isEmpty() && githubMode())
            setGithubMode(false);
    }
    if (connections) {
        workConnections = *connections;
        QSet<QString> providers;
        for (const auto& connection : *connections)
            providers.insert(connection.provider);
        const QStringList stored = selectedWorkProviders();
        // Keeps the stored order and drops what is no longer connected: "a,b" with only b
        // connected becomes "b".
        QStringList kept;
        for (const QString& provider : stored)
            if (providers.contains(provider))
                kept.append(provider);
        // Since kept is a filtered copy, comparing the sizes is enough to see a change. Without
        // one, nothing is written and the tab's changed signal is not sent.
        if (kept.size() < stored.size())
            setWorkProvidersRaw(kept.join(u','));
    }
    // One good answer is enough. If both requests fail, the flag stays as it was, so the hint to
    // connect something is not shown on the strength of a network error.
    if (installations || connections)
        statusLoaded = true;
    rebuild();
}

// --- The list

void ConfigPickerView::openConnectionsPage(const QString& provider)
{
    QWidget* page = IntegrationsService::shared().connectionsPage(provider);
    // Without a page for this provider the list simply stays in front.
    if (!page)
        return;
    auto* holder = new QWidget(m_stack);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* back = new BarButton(tr("Back"), [this, holder] {
        m_stack->setCurrentIndex(0);
        // Deleted later because the click that runs this comes from the Back button inside the
        // holder. Until then the holder stays in the stack behind the list.
        holder->deleteLater();
    });
    column->addWidget(new ui::SheetBar(IntegrationsService::providerLabel(provider), back, holder));
    page->setParent(holder);
    column->addWidget(page, 1);
    m_stack->addWidget(holder);
    m_stack->setCurrentWidget(holder);
}

void ConfigPickerView::rebuild()
{
    QWidget* page = m_stack->widget(0);
    if (!page)
        return;
    // The cast relies on the constructor having given this page a QVBoxLayout, with the bar on top
    // and room for the list beneath.
    auto* pageColumn = static_cast<QVBoxLayout*>(page->layout());
    // The keyboard's place in the list stays on the same row of the new one.
    QWidget* focused = QApplication::focusWidget();
    // Only the name is kept, because the focused widget goes with the old list. A row can regain
    // the focus only if it has a name that is the same after each rebuild.
    const QString focusedRow = m_list && focused && m_list->isAncestorOf(focused) ? focused->objectName() : QString();
    if (m_list) {
        pageColumn->removeWidget(m_list);
        // Later: the press that rebuilds the list may come from one of its rows.
        m_list->hide();
        m_list->setParent(nullptr);
        m_list->deleteLater();
    }
    // Starts afresh so that the restyling at the end deals with the labels of the new list and not
    // with those about to be deleted.
    m_tints = ui::Tints();
    m_list = new ui::GroupedPage(page);
    m_list->setObjectName(u"configList"_s);
    pageColumn->addWidget(m_list, 1);
    m_headers.clear();
    // Sections are added through this helper so that sectionHeaders() gives the titles in the
    // order in which they are shown.
    auto section = [this](const QString& header) {
        m_headers.append(header);
        return m_list->addSection(header);
    };
    const QStringList connected = connectedWorkProviders();

    // In a shared chat the people rows take the place of the sources, GitHub and work tools, as
    // the personal choice of source does not apply there.
    if (m_sharedChat) {
        ui::GroupedSection* people = section(tr("People"));
        auto peopleRow = [&](const QString& symbol, const QString& title, const QString& name, std::function<void()> action) {
            auto* row = new ui::RowButton;
            row->setObjectName(name);
            row->setAccessibleName(title);
            auto* glyph = new ui::Canvas([symbol](QPainter& p, const QRectF& box) {
                paintSymbol(p, box, symbol, BrandTheme::accent());
            }, row);
            glyph->setFixedSize(18, 18);
            row->row()->addWidget(glyph, 0, Qt::AlignVCenter);
            row->row()->addWidget(m_tints.label(title, ui::font(ui::TextStyle::body), ui::Tints::primary(), row), 1);
            // The action is copied into the handler. It may be empty, and calling an empty
            // std::function throws, so a row without a callback does nothing when clicked.
            connect(row, &QAbstractButton::clicked, this, [action] {
                if (action)
                    action();
            });
            people->addRow(row, true);
        };
        peopleRow(u"person.2"_s, tr("Members (%n)", nullptr, m_sharedChat->memberCount), u"membersRow"_s, m_callbacks.onMembers);
        // Members see just the first row. The owner can also invite, and can turn the link off
        // when the caller supplied a callback for that.
        if (m_sharedChat->isOwner) {
            peopleRow(u"person.badge.plus"_s, tr("Invite people"), u"inviteRow"_s, m_callbacks.onInvite);
            if (m_callbacks.onStopInvite)
                peopleRow(u"xmark.circle"_s, tr("Turn Off Invite Link"), u"stopInviteRow"_s, m_callbacks.onStopInvite);
        }
    } else {
        ui::GroupedSection* sources = section(tr("Choose AI source"));
        for (const AIConfigMode mode : AIConfigModes::allCases) {
            // GitHub mode answers instead of the source: then only the GitHub row is ticked.
            const bool showsGithub = githubMode() && githubInstalled && m_callbacks.onGithubReview;
            // With GitHub mode on and its row available, no source is ticked. If the row cannot be
            // shown, because nothing is installed or no review callback was given, the tick stays
            // on the source and the list does not appear to be without a choice.
            ui::RowButton* row = selectableRow(m_tints, AIConfigModes::symbol(mode), AIConfigModes::title(mode), AIConfigModes::subtitle(mode),
                                               selected() == mode && !showsGithub);
            row->setObjectName(u"source_"_s + AIConfigModes::rawValue(mode));
            connect(row, &QAbstractButton::clicked, this, [this, mode] { selectSource(mode); });
            sources->addRow(row, true);
        }
        if (selected() == AIConfigMode::wyvraAI && githubInstalled && m_callbacks.onGithubReview) {
            ui::GroupedSection* github = section(tr("Integrations"));
            ui::RowButton* row = selectableRow(m_tints, u"chevron.left.forwardslash.chevron.right"_s, tr("GitHub"),
                                               tr("Ask about your repos, commits & PRs in this chat."), githubMode());
            row->setObjectName(u"githubRow"_s);
            connect(row, &QAbstractButton::clicked, this, [this] { toggleGithubMode(); });
            QToolButton* gear = gearButton(tr("GitHub settings and code review"), nullptr);
            gear->setObjectName(u"githubGear"_s);
            connect(gear, &QToolButton::clicked, this, [this] {
                // Copied first because close() runs the owner's callback, which may do away with
                // the picker and its callbacks. The review is opened after the popover has been
                // told to close, so that it does not come up beneath it.
                const auto onGithubReview = m_callbacks.onGithubReview;
                close();
                if (onGithubReview)
                    onGithubReview();
            });
            github->addRow(withGear(row, gear), true);
            github->setFooter(tr("Click to chat about your GitHub repos. Use the gear to manage connections or run a code "
                                 "review on a PR/commit."));
        }
        if (!connected.isEmpty()) {
            // With GitHub installed the work tools get a title of their own; otherwise they take
            // the general one.
            ui::GroupedSection* tools = section(githubInstalled ? tr("Connected work tools") : tr("Integrations"));
            const QStringList chosen = selectedWorkProviders();
            for (const QString& provider : connected) {
                ui::RowButton* row = selectableRow(m_tints, IntegrationsService::providerIcon(provider),
                                                   IntegrationsService::providerLabel(provider), workProviderStatus(provider),
                                                   chosen.contains(provider));
                row->setObjectName(u"workTool_"_s + provider);
                connect(row, &QAbstractButton::clicked, this, [this, provider] { toggleWorkProvider(provider); });
                QToolButton* gear = gearButton(IntegrationsService::providerLabel(provider) + tr(" connection settings"), nullptr);
                // Opens within this popover, over the list, whereas the GitHub gear closes the
                // picker and hands over to the caller.
                connect(gear, &QToolButton::clicked, this, [this, provider] { openConnectionsPage(provider); });
                tools->addRow(withGear(row, gear), true);
            }
            if (const std::optional<QString> warning = workToolsWarning()) {
                tools->setFooter(*warning);
                // The name lets the end of this method find the footer again and colour it; the
                // ordinary usage hint goes without the name and keeps the normal footer colour.
                tools->footer()->setObjectName(u"warningFooter"_s);
            } else {
                tools->setFooter(tr("Click a tool to use its live issues in this chat — then just ask, e.g. \"what's assigned to "
                                    "me?\". Use the gear to manage or disconnect."));
            }
        }
        // Waiting for statusLoaded keeps the invitation from showing up briefly for a user whose
        // connections are still being fetched.
        if (statusLoaded && !githubInstalled && connected.isEmpty()) {
            ui::GroupedSection* hint = section(tr("Integrations"));
            // The direct way in needs Wyvra AI as source and a callback to open; with another
            // source the section has just the text that points to the settings.
            if (selected() == AIConfigMode::wyvraAI && m_callbacks.onGithubReview) {
                ui::RowButton* row = selectableRow(m_tints, u"chevron.left.forwardslash.chevron.right"_s,
                                                   tr("Connect GitHub"), tr("Review pull requests and commits with AI."), false);
                row->setObjectName(u"githubConnectRow"_s);
                connect(row, &QAbstractButton::clicked, this, [this] {
                    const auto onGithubReview = m_callbacks.onGithubReview;
                    close();
                    if (onGithubReview)
                        onGithubReview();
                });
                hint->addRow(row, true);
            }
            auto* text = captionText(m_tints, tr("Connect GitHub, Linear or Jira in Settings → Integrations to ask about your work here."));
            text->setObjectName(u"connectHint"_s);
            hint->addRow(text);
        }
    }

    // From here on both kinds of chat share the rows; just the titles differ, as the setting
    // applies to shared chats but can also be changed from a personal one.
    ui::GroupedSection* replies = section(m_sharedChat ? tr("AI replies") : tr("Shared chats"));
    auto* switchRow = new QWidget;
    auto* line = new QHBoxLayout(switchRow);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_tints.label(m_sharedChat ? tr("Ask AI with @ai") : tr("Ask AI with @ai in shared chats"),
                                   ui::font(ui::TextStyle::subheadline, QFont::Bold), ui::Tints::primary(), switchRow));
    texts->addWidget(captionText(m_tints, tr("When on, your messages in shared sessions only go to the AI if they mention @ai — "
                                    "otherwise they're plain messages to the group."),
                                 switchRow));
    line->addLayout(texts, 1);
    auto* toggle = new ui::ToggleSwitch(switchRow);
    toggle->setObjectName(u"mentionOnlySwitch"_s);
    toggle->setAccessibleName(tr("Ask AI with @ai"));
    // Set before the signal is connected. The other way round, filling in a stored "on" would
    // count as a change by the user, write the setting and rebuild the list, which would fill it
    // in again.
    toggle->setChecked(mentionOnly());
    connect(toggle, &QAbstractButton::toggled, this, [this](bool on) {
        // Rebuilt after this handler returns: the switch is deleted with the old list.
        QMetaObject::invokeMethod(this, [this, on] { setMentionOnly(on); }, Qt::QueuedConnection);
    });
    line->addWidget(toggle, 0, Qt::AlignVCenter);
    replies->addRow(switchRow);

    if (m_sharedChat) {
        ui::GroupedSection* about = section(tr("About shared chats"));
        about->addRow(captionText(m_tints, tr("Shared chats always answer with Wyvra AI, charged to whoever sent the message — the "
                                     "personal chat's AI source picker doesn't apply here. Files you attach are read by the AI "
                                     "for your own turn; other members only see the file name.")));
    }
    m_list->restyleList();
    // After the list's palette: the rows' own colours stay on top.
    m_tints.restyle();
    // Comes after both restyling steps so that they do not paint over the orange. The footer is
    // looked up by name because it exists only when workToolsWarning gave a text in this rebuild.
    if (QLabel* footer = m_list->findChild<QLabel*>(u"warningFooter"_s))
        ui::setTextColor(footer, ui::SystemColors::current().orange);
    if (!focusedRow.isEmpty()) {
        // The row may be gone, for example a work tool that applyStatus found disconnected; then
        // the focus is left where it is.
        if (QWidget* row = m_list->findChild<QWidget*>(focusedRow))
            row->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace wyvra
