/*
 * Draws two settings pages for connected work services: a hub with one card per provider, and a
 * page listing one provider's workspaces with ways to connect and disconnect them. Neither changes
 * its widgets in place; a rebuild empties the column and draws it again from the shared service's
 * state and a few members of the page. The service's changed signal triggers that rebuild, so data
 * goes from a coroutine into the service and by signal back to the pages. A coroutine can outlive
 * the page that started it, so after a wait it checks a QPointer before touching a member.
 */
#include "Wyvra/integrations/IntegrationsHubPage.h"

#include "Wyvra/core/UserFacingError.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/CloseQuestion.h"

#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// One translation context serves both pages and the free functions here. The %1 is filled after
// the lookup, so a translation may move it within the sentence.
QString text(const char* source)
{
    return QCoreApplication::translate("IntegrationsPages", source);
}

// The error's own sentence when it has one, else the fallback.
QString describe(const std::exception_ptr& error, const QString& fallback)
{
    // An exception_ptr can only be inspected by throwing it again. It must not be null, since
    // rethrowing a null one is undefined; both callers pass it only after a catch has filled it.
    try {
        std::rethrow_exception(error);
    } catch (const UserFacingError& failure) {
        // An error of this type without a sentence, or with an empty one, ends in the fallback, as
        // does an exception of another type.
        const std::optional<QString> own = failure.errorDescription();
        if (own && !own->isEmpty())
            return *own;
    } catch (...) {
    }
    return fallback;
}

// A scrolling column on the grouped background that the page fills with sections.
QVBoxLayout* scrollingColumn(QWidget* page)
{
    // The widgets nest as page, scroll area, content and holder, and the returned column is the
    // holder's layout. The chain of parents owns them all, so the caller fills the column but must
    // not delete it.
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    // Lets the content follow the width of the page; at its own size hint it would leave the
    // centring below nothing to work with.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* margins = new QVBoxLayout(content);
    margins->setContentsMargins(16, 16, 16, 16);
    // The cards are as wide as those of the other settings pages: centred, at most their width.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    auto* holder = new QWidget(content);
    holder->setObjectName(u"pageColumn"_s);
    holder->setMaximumWidth(ui::GroupedPage::maxWidth);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    row->addStretch(1);
    // The 1:1000:1 stretches give the holder nearly the whole width while it is below its maximum:
    // of 1002 pixels it gets about 1000. Past the maximum the surplus goes to the two sides
    // equally, which centres the column.
    row->addWidget(holder, 1000);
    row->addStretch(1);
    margins->addLayout(row, 1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    // A child widget does not paint its palette's Window colour by itself, so the colour set below
    // needs this.
    page->setAutoFillBackground(true);
    ui::followAppearance(page, [page] {
        QPalette colours = page->palette();
        colours.setColor(QPalette::Window, ui::SystemColors::current().groupedBackground);
        page->setPalette(colours);
    });
    return column;
}

// The lines include account names and error sentences that come from a server. QLabel guesses the
// format by default, so plain text is set to show a name with angle brackets as it is and not read
// it as markup.
QLabel* coloured(const QString& line, ui::TextStyle style, QColor colour, QWidget* parent)
{
    auto* label = new QLabel(line, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(ui::font(style));
    ui::setTextColor(label, colour);
    return label;
}

} // namespace

// Availability is decided first and overrides the rest: with configured false the card reads as
// unavailable even if workspaces are connected. No answer about the provider counts as available,
// so cards can be used before the backend has replied. With two workspaces, one of them expired,
// the subtitle gives the count 2 and the status asks for a reconnect.
IntegrationProviderCard IntegrationProviderCard::make(const QString& provider,
                                                      const QList<IntegrationsService::Connection>& connections,
                                                      std::optional<bool> configured)
{
    QList<IntegrationsService::Connection> own;
    for (const auto& connection : connections)
        if (connection.provider == provider)
            own.append(connection);
    IntegrationProviderCard card;
    card.enabled = configured.value_or(true);
    if (!card.enabled)
        card.subtitle = text("Not available on this server yet");
    else if (own.isEmpty())
        card.subtitle = IntegrationsService::providerDescription(provider);
    else if (own.size() == 1)
        card.subtitle = own.first().accountLabel;
    else
        card.subtitle = text("%1 workspaces connected").arg(own.size());
    using Status = IntegrationCardLabel::Status;
    // The first match wins, so one workspace that needs reconnecting outweighs others that work.
    // An available provider without workspaces matches nothing and keeps the default status, none.
    if (!card.enabled)
        card.status = Status::unavailable;
    else if (std::any_of(own.begin(), own.end(), [](const auto& connection) { return connection.needsReconnect; }))
        card.status = Status::needsReconnect;
    else if (!own.isEmpty())
        card.status = Status::connected;
    return card;
}

// --- The hub

IntegrationsHubPage::IntegrationsHubPage(QStringList oauthProviders, QWidget* parent)
    : QWidget(parent)
    , m_providers(std::move(oauthProviders))
{
    setObjectName(u"IntegrationsHubPage"_s);
    m_column = scrollingColumn(this);
    // The notifier lives until exit. With the page as receiver, Qt drops the connection when the
    // page is destroyed.
    connect(&IntegrationsService::changes(), &IntegrationsChanges::changed, this, &IntegrationsHubPage::rebuild);
    // Pull to refresh, as a desktop has it: F5 or Ctrl+R, and Refresh in the page's context menu.
    auto* refresh = new QAction(symbolIcon(u"arrow.clockwise"_s), text("Refresh"), this);
    refresh->setObjectName(u"refreshAction"_s);
    refresh->setShortcuts({QKeySequence(QKeySequence::Refresh), QKeySequence(Qt::CTRL | Qt::Key_R)});
    refresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QAction::triggered, this, [this] { QCoro::connect(this->refresh(), this, [] {}); });
    addAction(refresh);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    // Draws at once from what the service already holds; the first request waits for the page to
    // be shown.
    rebuild();
}

// Each show asks the backend again, without the spinner that refresh() adds.
void IntegrationsHubPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QCoro::connect(reload(), this, [] {});
}

// QCoro tasks start when called, so the two requests run side by side and take as long as the
// slower one. The connections' result is not used here: the service stores it and signals, which
// redraws this page.
QCoro::Task<void> IntegrationsHubPage::reload()
{
    QPointer<IntegrationsHubPage> self(this);
    IntegrationsService& service = IntegrationsService::shared();
    // Both at once; a failure of either is no answer.
    QCoro::Task<std::optional<QList<IntegrationsService::Connection>>> connections = service.fetchConnections();
    // Should this request fail while the other is still awaited, the exception stays in the task
    // until the co_await inside the try below.
    QCoro::Task<QList<IntegrationsService::ProviderInfo>> providers = service.fetchProviders();
    co_await std::move(connections);
    std::optional<QList<IntegrationsService::ProviderInfo>> answer;
    try {
        answer = co_await std::move(providers);
    } catch (...) {
    }
    if (!self || !answer)
        co_return;
    // Reached only with an answer, so a failed request leaves the last known flags in place.
    // Clearing first drops providers the new answer no longer names; they then count as available
    // again.
    m_configured.clear();
    for (const auto& info : *answer)
        m_configured.insert(info.provider, info.configured);
    rebuild();
}

QCoro::Task<void> IntegrationsHubPage::refresh()
{
    QPointer<IntegrationsHubPage> self(this);
    // A count and not a flag, since refreshes can overlap: two make it 2, the first to end leaves
    // 1 with the spinner still shown, and the second brings it to 0.
    ++m_refreshes;
    rebuild();
    QCoro::Task<void> reloading = reload();
    co_await std::move(reloading);
    if (!self)
        co_return;
    --m_refreshes;
    rebuild();
}

void IntegrationsHubPage::rebuild()
{
    // Runs again for each change, so the old cards must go first or a second set would be stacked
    // below them.
    ui::clearLayout(m_column);
    if (m_refreshes > 0) {
        auto* spinner = new ui::Spinner(20, this);
        spinner->setObjectName(u"refreshIndicator"_s);
        m_column->addWidget(spinner, 0, Qt::AlignHCenter);
    }
    auto* section = new ui::GroupedSection(QString(), this);
    if (githubCard)
        section->addRow(githubCard(section), true);
    for (const QString& provider : std::as_const(m_providers)) {
        // Three cases are kept apart: configured, not configured and not mentioned. value() alone
        // would give false for a provider the backend has not named, and its card would be
        // disabled.
        const std::optional<bool> configured =
            m_configured.contains(provider) ? std::optional<bool>(m_configured.value(provider)) : std::nullopt;
        const IntegrationProviderCard card = IntegrationProviderCard::make(provider, IntegrationsService::shared().connections, configured);
        auto* row = new ui::RowButton(section);
        row->setObjectName(u"card_"_s + provider);
        row->setAccessibleName(IntegrationsService::providerLabel(provider));
        row->row()->addWidget(new IntegrationCardLabel(IntegrationsService::providerLabel(provider), card.subtitle,
                                                       IntegrationsService::providerIcon(provider), card.status, row),
                              1);
        row->addChevron();
        row->setEnabled(card.enabled);
        // The provider is copied into the lambda, because a click comes after the loop's reference
        // has ended.
        connect(row, &QAbstractButton::clicked, this, [this, provider] {
            // A page supplied through the service takes precedence over the one in this file. The
            // latter is created without a parent, so where no push is set, show() opens it as a
            // window of its own.
            QWidget* page = IntegrationsService::shared().connectionsPage(provider);
            if (!page)
                page = new IntegrationConnectionsPage(provider);
            if (push)
                push(this, page, IntegrationsService::providerLabel(provider));
            else
                page->show();
        });
        section->addRow(row, true);
    }
    section->setFooter(text("Connected services let the Assistant answer questions about your work. More are coming soon."));
    m_column->addWidget(section);
    m_column->addStretch();
}

// --- One provider's connections

IntegrationConnectionsPage::IntegrationConnectionsPage(QString provider, QWidget* parent)
    : QWidget(parent)
    , m_provider(std::move(provider))
{
    setObjectName(u"IntegrationConnectionsPage"_s);
    m_column = scrollingColumn(this);
    connect(&IntegrationsService::changes(), &IntegrationsChanges::changed, this, &IntegrationConnectionsPage::rebuild);
    // m_isLoading starts as true, so with no workspaces held yet this first draw says that they
    // are loading, not that none are connected.
    rebuild();
}

IntegrationConnectionsPage::~IntegrationConnectionsPage()
{
    // Drops the provider's connect failure, so a page opened later starts without it. If there was
    // one, the service signals at once and this page's rebuild() runs from here; the call must
    // therefore stay in this body, where the members still exist.
    IntegrationsService::shared().clearFailure(m_provider);
}

void IntegrationConnectionsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Later shows do not fetch again; the page then relies on the service's signal, Retry and its
    // own flows.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        QCoro::connect(load(), this, [] {});
    }
}

QList<IntegrationsService::Connection> IntegrationConnectionsPage::providerConnections() const
{
    QList<IntegrationsService::Connection> own;
    for (const auto& connection : IntegrationsService::shared().connections)
        if (connection.provider == m_provider)
            own.append(connection);
    return own;
}

QCoro::Task<void> IntegrationConnectionsPage::load()
{
    QPointer<IntegrationConnectionsPage> self(this);
    // Set and drawn before the request, so an old error gives way to the loading text, or to the
    // workspaces already held, while it runs.
    m_isLoading = true;
    m_loadError.reset();
    rebuild();
    std::exception_ptr failure;
    try {
        QCoro::Task<QList<IntegrationsService::Connection>> loading = IntegrationsService::shared().loadConnections();
        co_await std::move(loading);
    } catch (...) {
        // Kept for after the page check below, since describing the error uses and sets members of
        // a page that may be gone.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        m_loadError = describe(failure, text("Couldn't load your %1 workspaces. Please try again.")
                                            .arg(IntegrationsService::providerLabel(m_provider)));
    // loadConnections() has signalled by now if it succeeded, but m_isLoading was still true then
    // and an empty list was drawn as loading. The second rebuild puts the final text in its place.
    m_isLoading = false;
    rebuild();
}

// connect() reports success but fetches no list, so load() follows to bring in the new workspace.
// A failure needs nothing here: the service keeps its message and rebuild() shows it.
QCoro::Task<void> IntegrationConnectionsPage::connectFlow()
{
    QPointer<IntegrationConnectionsPage> self(this);
    QCoro::Task<bool> connecting = IntegrationsService::shared().connect(m_provider);
    const bool connected = co_await std::move(connecting);
    if (connected && self) {
        QCoro::Task<void> loading = load();
        co_await std::move(loading);
    }
}

void IntegrationConnectionsPage::askDisconnect(const IntegrationsService::Connection& connection)
{
    // A copy, since the argument belongs to a row's lambda and the row may be rebuilt away while
    // the dialog is open.
    m_pendingDisconnect = connection;
    const QString label = IntegrationsService::providerLabel(m_provider);
    auto* dialog = new QMessageBox(QMessageBox::NoIcon, text("Disconnect %1?").arg(connection.accountLabel),
                                   text("Wyvra stops reading this workspace and deletes its stored access. To revoke it "
                                        "inside %1 too, remove Wyvra from that account's connected apps. You can "
                                        "reconnect any time.")
                                       .arg(label),
                                   QMessageBox::NoButton, this);
    ui::fitTitle(dialog);
    dialog->setObjectName(u"disconnectDialog"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* confirm = dialog->addButton(text("Disconnect"), QMessageBox::DestructiveRole);
    confirm->setObjectName(u"confirmDisconnect"_s);
    ui::addCancelButton(dialog, text("Cancel"));
    QPointer<IntegrationConnectionsPage> self(this);
    connect(dialog, &QMessageBox::buttonClicked, this, [self, confirm](QAbstractButton* button) {
        if (!self)
            return;
        if (button == confirm && self->m_pendingDisconnect)
            QCoro::connect(self->disconnectFlow(*self->m_pendingDisconnect), self.data(), [] {});
        self->m_pendingDisconnect.reset();
    });
    // Covers a dialog that ends without a button click, so that pendingDisconnect() does not go on
    // naming a workspace nobody is being asked about.
    connect(dialog, &QMessageBox::finished, this, [self] {
        if (self)
            self->m_pendingDisconnect.reset();
    });
    // Returns at once; the answer arrives through the handlers above, and WA_DeleteOnClose frees
    // the dialog afterwards.
    dialog->open();
}

// The connection must be taken by value: the dialog's handler passes what m_pendingDisconnect
// holds, and that member is reset below before the id is used.
QCoro::Task<void> IntegrationConnectionsPage::disconnectFlow(IntegrationsService::Connection connection)
{
    QPointer<IntegrationConnectionsPage> self(this);
    m_disconnectError.reset();
    m_pendingDisconnect.reset();
    rebuild();
    std::exception_ptr failure;
    try {
        QCoro::Task<void> removing = IntegrationsService::shared().disconnect(connection.id);
        co_await std::move(removing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The service removes a workspace from its list only after the backend has accepted the
    // request, so after a failure it is still listed and can be tried again.
    if (failure) {
        m_disconnectError = describe(failure, text("Couldn't disconnect that workspace. Please try again."));
        rebuild();
        co_return;
    }
    QCoro::Task<void> loading = load();
    co_await std::move(loading);
}

void IntegrationConnectionsPage::rebuild()
{
    ui::clearLayout(m_column);
    const auto& colours = ui::SystemColors::current();
    IntegrationsService& service = IntegrationsService::shared();
    const QString label = IntegrationsService::providerLabel(m_provider);
    const QList<IntegrationsService::Connection> own = providerConnections();

    // 1. Status.
    if (m_loadError) {
        // A load error takes the place of the workspace list, even when the service still holds
        // workspaces from before. The connect section below counts those all the same and then
        // offers to connect another.
        auto* section = new ui::GroupedSection(QString(), this);
        auto* error = coloured(*m_loadError, ui::TextStyle::body, colours.secondaryLabel, section);
        error->setObjectName(u"loadError"_s);
        section->addRow(error);
        auto* retry = new BarButton(text("Retry"), [this] { QCoro::connect(load(), this, [] {}); }, section);
        retry->setObjectName(u"retryButton"_s);
        section->addRow(retry);
        m_column->addWidget(section);
    } else if (!own.isEmpty()) {
        auto* section = new ui::GroupedSection(text("Connected workspaces"), this);
        for (const auto& connection : own) {
            auto* row = new QWidget(section);
            row->setObjectName(u"connection_"_s + connection.id);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 8, 0, 8);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(3);
            auto* account = coloured(connection.accountLabel, ui::TextStyle::body, colours.label, row);
            account->setFont(ui::font(ui::TextStyle::body, QFont::DemiBold));
            texts->addWidget(account);
            if (connection.needsReconnect)
                texts->addWidget(coloured(text("Access expired — click Connect to reauthorize"), ui::TextStyle::caption, colours.orange, row));
            line->addLayout(texts, 1);
            // This lambda and the action's below hold their own copy of the connection, as the
            // list they come from is local to this rebuild.
            auto* disconnect = new BarButton(text("Disconnect"), BarButton::Role::destructive,
                                             [this, connection] { askDisconnect(connection); }, row);
            disconnect->setObjectName(u"disconnectButton"_s);
            disconnect->setFont(ui::font(ui::TextStyle::caption, QFont::DemiBold));
            line->addWidget(disconnect);
            // What a swipe offers on a touch screen: the row's context menu, and Delete while the
            // row's button has the keyboard.
            auto* swipe = new QAction(symbolIcon(u"trash"_s, colours.red), text("Disconnect"), row);
            swipe->setObjectName(u"disconnectAction"_s);
            swipe->setShortcuts({QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)});
            // Limited to the row, so each row can bind the same two keys without a clash, and they
            // act on the workspace whose button has the focus.
            swipe->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            connect(swipe, &QAction::triggered, this, [this, connection] { askDisconnect(connection); });
            row->addAction(swipe);
            row->setContextMenuPolicy(Qt::ActionsContextMenu);
            section->addRow(row);
        }
        m_column->addWidget(section);
    } else {
        auto* section = new ui::GroupedSection(QString(), this);
        auto* status = coloured(m_isLoading ? text("Loading…") : text("No %1 workspaces connected yet.").arg(label),
                                ui::TextStyle::body, colours.secondaryLabel, section);
        status->setObjectName(u"statusText"_s);
        section->addRow(status);
        m_column->addWidget(section);
    }

    // 2. Connect (with Cancel while the browser has it: no browser tells us when it is closed).
    auto* connectSection = new ui::GroupedSection(QString(), this);
    auto* connectRow = new QWidget(connectSection);
    auto* connectLine = new QHBoxLayout(connectRow);
    connectLine->setContentsMargins(0, 4, 0, 4);
    // isConnecting belongs to the whole service, so a connect started for one provider shows the
    // spinner and disables the button on another's page as well.
    if (service.isConnecting) {
        auto* spinner = new ui::Spinner(16, connectRow);
        connectLine->addWidget(spinner);
        connectLine->addSpacing(4);
    }
    // The button's symbol, in its colour (greyed while a connect runs).
    const bool connectEnabled = !service.isConnecting;
    // Painting happens after this rebuild has returned, so the flag is captured by value. The
    // colours are looked up at each paint.
    auto* plus = new ui::Canvas([connectEnabled](QPainter& painter, const QRectF& box) {
        paintSymbol(painter, box, u"plus.circle.fill", connectEnabled ? BrandTheme::accent() : ui::SystemColors::current().tertiaryLabel);
    }, connectRow);
    plus->setObjectName(u"connectSymbol"_s);
    plus->setFixedSize(16, 16);
    connectLine->addWidget(plus);
    auto* connectButton = new BarButton(own.isEmpty() ? text("Connect %1").arg(label) : text("Connect another workspace"),
                                        [this] { QCoro::connect(connectFlow(), this, [] {}); }, connectRow);
    connectButton->setObjectName(u"connectButton"_s);
    connectButton->setEnabled(!service.isConnecting);
    connectLine->addWidget(connectButton);
    connectLine->addStretch();
    // Narrower than isConnecting: while the start or finish request runs there is no browser wait
    // to cancel, so the spinner shows without this button.
    if (service.isWaitingForCallback()) {
        auto* cancel = new BarButton(text("Cancel"), BarButton::Role::cancel, [] { IntegrationsService::shared().cancelConnect(); },
                                     connectRow);
        cancel->setObjectName(u"cancelConnectButton"_s);
        connectLine->addWidget(cancel);
    }
    connectSection->addRow(connectRow);
    connectSection->setFooter(service.isWaitingForCallback()
                                  ? text("Finish connecting in your browser.")
                                  : text("Wyvra reads your %1 work to answer in the Assistant. It never posts or changes anything.").arg(label));
    m_column->addWidget(connectSection);

    // 3. and 4. What went wrong.
    if (const std::optional<QString> failure = service.failureMessage(m_provider)) {
        // Stays until this provider's next connect begins, any connect succeeds, another
        // provider's failure replaces it or the page is destroyed.
        auto* message = coloured(*failure, ui::TextStyle::caption, colours.red, this);
        message->setObjectName(u"connectFailure"_s);
        m_column->addWidget(message);
    }
    // Stays until the next confirmed disconnect begins; a reload does not clear it.
    if (m_disconnectError) {
        auto* message = coloured(*m_disconnectError, ui::TextStyle::caption, colours.red, this);
        message->setObjectName(u"disconnectError"_s);
        m_column->addWidget(message);
    }
    m_column->addStretch();
}

} // namespace wyvra
