/*
 * Shows the account's signed-in devices as rows and ends one session, or all the others, after a
 * confirmation. The page's state sits in a few members: an action writes them and calls changed(),
 * which rebuilds the rows only when something visible differs and then emits stateChanged(). The
 * first showing starts load(), and a button opens a question whose answer starts signOutDevice()
 * or signOutOthers(). These are coroutines that can outlast the view, so they hold a QPointer to
 * it and check that before touching members after a wait.
 */
#include "Wyvra/auth/SignedInDevicesView.h"
#include "Wyvra/auth/SignOutFlow.h"

#include "Wyvra/auth/AuthService.h"
#include "Wyvra/ui/FocusRing.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/RelativeDate.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/time/Clock.h"
#include "Wyvra/ui/CloseQuestion.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString viewText(const char* text) { return QCoreApplication::translate("SignedInDevicesView", text); }

QString offlineSentence() { return viewText("Couldn't reach Wyvra. Check your connection and try again."); }

// An exception_ptr can only be inspected by rethrowing it, so the kind is caught out of it. Other
// exceptions give nullopt, which callers treat as the general failure. The pointer must not be
// null: rethrowing a null one is undefined.
std::optional<DeviceSessionsService::Failure> failureOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DeviceSessionsService::FailureError& failure) {
        return failure.failure;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

SignedInDevicesView::SignedInDevicesView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"signedInDevicesView"_s);
    setWindowTitle(tr("Signed-in devices"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* page = nullptr;
    column->addWidget(ui::scrollingPage(this, page, windowTitle()));
    m_page = page;
    // m_page has to be set before this point, because the callback's rebuild() fills that layout.
    ui::followAppearance(this, [this] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, ui::SystemColors::current().groupedBackground);
        setPalette(palette);
        setAutoFillBackground(true);
        // Rows take their colours when they are built. changed() would skip the work here, since
        // the state it compares is the same in both appearances.
        rebuild();
    });
}

QString SignedInDevicesView::platformSymbol(const Session& session)
{
    // The platform value is the same for phones and tablets, so the device name decides: "Work
    // iPad" gets the tablet symbol, and a name without "ipad" in it gets the phone.
    if (session.platform == u"ios"_s)
        return session.deviceName.contains(u"ipad"_s, Qt::CaseInsensitive) ? u"ipad"_s : u"iphone"_s;
    if (session.platform == u"mac"_s)
        return u"laptopcomputer"_s;
    if (session.platform == u"android"_s)
        return u"candybarphone"_s;
    if (session.platform == u"browser"_s)
        return u"puzzlepiece.extension"_s;
    if (session.platform == u"web"_s)
        return u"globe"_s;
    // A platform value not matched above still gets a symbol.
    return u"desktopcomputer"_s;
}

// The checks run from certain to estimated: this device is active by definition, a session without
// a date says so, and only then is the age worked out from `now`.
QString SignedInDevicesView::lastActiveText(const Session& session, const QDateTime& now)
{
    if (session.current)
        return viewText("Active now");
    const std::optional<QDateTime> seen = session.lastActiveDate();
    if (!seen)
        return viewText("Last active unknown");
    // An age of 59,999 ms still reads as now, and 60,000 ms goes to the relative date. A time
    // ahead of this clock gives a negative age and also lands here.
    if (seen->msecsTo(now) < 60 * 1000)
        return viewText("Active now");
    return viewText("Active %1").arg(ui::relativeDate(*seen, now, ui::RelativeStyle::short_));
}

QString SignedInDevicesView::detailText(const Session& session, const QDateTime& now)
{
    QStringList parts;
    // The version may be absent or empty, and then the activity stands alone without a separator.
    // With version "2.1" on this device the result is "Wyvra 2.1 · Active now".
    if (session.appVersion && !session.appVersion->isEmpty())
        parts << u"Wyvra "_s + *session.appVersion;
    parts << lastActiveText(session, now);
    return parts.join(u" \u00B7 "_s);
}

QString SignedInDevicesView::loadFailureText(const std::exception_ptr& error)
{
    // An exception that is not the service's own counts as `failed`. `updateRequired` has no
    // sentence of its own when loading, only when signing out the others.
    switch (failureOf(error).value_or(DeviceSessionsService::Failure::failed)) {
    case DeviceSessionsService::Failure::unavailable:
        return viewText("Signed-in devices isn't available yet. Try again after the next update.");
    case DeviceSessionsService::Failure::offline:
        return offlineSentence();
    case DeviceSessionsService::Failure::updateRequired:
    case DeviceSessionsService::Failure::failed:
        break;
    }
    return viewText("Couldn't load your devices. Please try again.");
}

void SignedInDevicesView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the widget is hidden and reshown, so m_appeared limits the
    // automatic load to the first. A quiet showing does not set it, so turning quiet off lets the
    // next showing load.
    if (m_appeared || m_appearsQuietly)
        return;
    m_appeared = true;
    // The returned task can be dropped: a QCoro task starts at once and runs on without its
    // handle.
    load();
}

void SignedInDevicesView::changed()
{
    // m_built is empty until the first build, and an empty optional never equals a value, so the
    // first call builds. The signal goes out even when nothing is rebuilt, because the
    // confirmation state is not part of Shown.
    if (m_built != shown())
        rebuild();
    Q_EMIT stateChanged();
}

void SignedInDevicesView::setStateForPicture(QList<Session> sessions, bool loading, std::optional<QString> loadError,
                                             std::optional<QString> notice, bool working)
{
    m_sessions = std::move(sessions);
    m_isLoading = loading;
    m_loadError = std::move(loadError);
    m_notice = std::move(notice);
    m_isWorking = working;
    changed();
}

// Fetches the list into a local and commits it only once the view is known to exist. A failed
// reload keeps the earlier sessions, and the error is then recorded but displayed only when the
// list is empty. m_notice is left alone, so the result signOutOthers() wrote survives its reload.
QCoro::Task<void> SignedInDevicesView::load()
{
    QPointer<SignedInDevicesView> self(this);
    m_isLoading = true;
    changed();
    std::exception_ptr failure;
    QList<Session> sessions;
    try {
        auto listing = DeviceSessionsService::list();
        sessions = co_await std::move(listing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_loadError = loadFailureText(failure);
    } else {
        m_sessions = std::move(sessions);
        m_loadError.reset();
    }
    m_isLoading = false;
    changed();
}

void SignedInDevicesView::askSignOut(const Session& session)
{
    // The buttons are disabled while work runs, but this method is public and can be called
    // without them.
    if (m_isWorking)
        return;
    // Set before the box opens, so that listeners of stateChanged() can read which session is
    // being asked about.
    m_confirming = session;
    changed();
    const bool here = session.current;
    auto* box = new QMessageBox(QMessageBox::NoIcon, here ? tr("Sign out of this device?") : tr("Sign out %1?").arg(session.deviceName),
                                here ? tr("You'll need to sign in again to use Wyvra here.")
                                     : tr("Wyvra on that device is signed out the next time it connects. Anything on it that hasn't synced "
                                          "yet will be lost, and if it runs an older version of Wyvra, so will all its drawings."),
                                QMessageBox::NoButton, this);
    ui::fitTitle(box);
    box->setObjectName(u"signOutConfirm"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* signOut = box->addButton(tr("Sign out"), QMessageBox::DestructiveRole);
    ui::addCancelButton(box, tr("Cancel"));
    // The session is captured by value because the box stays open after this function and its
    // reference parameter are gone. Comparing the button pointer means any other button just
    // closes the question.
    connect(box, &QMessageBox::buttonClicked, this, [this, signOut, session](QAbstractButton* clicked) {
        if (clicked == signOut)
            signOutDevice(session);
    });
    // finished follows a button as well as Escape, so the pending question is cleared however the
    // user closes the box.
    connect(box, &QDialog::finished, this, [this] {
        m_confirming.reset();
        changed();
    });
    // open() returns immediately and blocks only the parent window; WA_DeleteOnClose then disposes
    // of the box.
    box->open();
}

void SignedInDevicesView::askSignOutOthers()
{
    if (m_isWorking)
        return;
    // Works as in askSignOut(), but a flag is enough here because no single session is meant.
    m_confirmOthers = true;
    changed();
    auto* box = new QMessageBox(QMessageBox::NoIcon, tr("Sign out of all other devices?"),
                                tr("Wyvra stays signed in on this device only. Anything on your other devices that hasn't synced yet will be "
                                   "lost, and so will every drawing on a device running an older version of Wyvra."),
                                QMessageBox::NoButton, this);
    ui::fitTitle(box);
    box->setObjectName(u"signOutOthersConfirm"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* signOut = box->addButton(tr("Sign out others"), QMessageBox::DestructiveRole);
    ui::addCancelButton(box, tr("Cancel"));
    connect(box, &QMessageBox::buttonClicked, this, [this, signOut](QAbstractButton* clicked) {
        if (clicked == signOut)
            signOutOthers();
    });
    connect(box, &QDialog::finished, this, [this] {
        m_confirmOthers = false;
        changed();
    });
    box->open();
}

// Takes the session by value so that it lives in the coroutine frame; a reference could dangle
// once the function suspends.
QCoro::Task<void> SignedInDevicesView::signOutDevice(Session session)
{
    m_confirming.reset();
    // This device goes through SignOutFlow instead of a plain revoke, as its pending documents
    // have to be dealt with first. No member is touched after the wait, so no check for the view
    // is needed.
    if (session.current) {
        co_await SignOutFlow::run(this);
        co_return;
    }
    QPointer<SignedInDevicesView> self(this);
    m_isWorking = true;
    changed();
    std::exception_ptr failure;
    try {
        auto revoking = DeviceSessionsService::revoke(session.id);
        co_await std::move(revoking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // The row is dropped locally by id, without asking the server for the list again. On
        // failure it stays, so the user can retry.
        m_sessions.removeIf([&session](const Session& listed) { return listed.id == session.id; });
        m_notice = tr("Signed out %1.").arg(session.deviceName);
    } else {
        // An exception of another type gives nullopt, which does not equal `offline`, and so ends
        // in the general sentence.
        m_notice = failureOf(failure) == DeviceSessionsService::Failure::offline ? offlineSentence()
                                                                                 : tr("Couldn't sign that device out. Please try again.");
    }
    m_isWorking = false;
    changed();
}

// Ends the other sessions, shows the outcome, then reloads the list from the server. m_isWorking
// stays true through that reload, so no second sign-out can start from a list that is about to
// change. A failure returns early with its notice and no reload.
QCoro::Task<void> SignedInDevicesView::signOutOthers()
{
    QPointer<SignedInDevicesView> self(this);
    m_isWorking = true;
    changed();
    std::exception_ptr failure;
    std::optional<int> revoked;
    try {
        auto revokingOthers = DeviceSessionsService::revokeOthers();
        revoked = co_await std::move(revokingOthers);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        const auto kind = failureOf(failure);
        m_notice = kind == DeviceSessionsService::Failure::offline          ? offlineSentence()
                   : kind == DeviceSessionsService::Failure::updateRequired ? tr("Sign out and back in once to manage other devices.")
                                                                            : tr("Couldn't sign out your other devices. Please try again.");
        m_isWorking = false;
        changed();
        co_return;
    }
    // An answer that does not say how many ended still ended them: never "none were signed in".
    if (!revoked)
        m_notice = tr("Signed out of your other devices.");
    else if (*revoked != 0)
        m_notice = tr("Signed out of %1 other devices.").arg(*revoked);
    else
        m_notice = tr("No other devices were signed in.");
    // Shows the notice now rather than after the reload has finished.
    changed();
    // load() catches the listing's failure itself, so a failed reload neither throws here nor
    // replaces the notice.
    auto reloading = load();
    co_await std::move(reloading);
    // Checked again because load() also returns normally when the view was destroyed during its
    // wait.
    if (!self)
        co_return;
    m_isWorking = false;
    changed();
}

QWidget* SignedInDevicesView::row(const Session& session, QWidget* parent)
{
    const auto& colors = ui::SystemColors::current();
    const QColor accent = BrandTheme::accent();
    auto* widget = new QWidget(parent);
    // Carrying the session id makes each row findable by session, even when two devices share a
    // name.
    widget->setObjectName(u"deviceRow:"_s + session.id);
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 10, 0, 10);
    line->setSpacing(12);
    auto* symbol = new QLabel(widget);
    symbol->setFixedWidth(30);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(symbolIcon(platformSymbol(session), accent).pixmap(22, 22));
    line->addWidget(symbol);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    // Labels are made through m_labels so that the single restyle() at the end of rebuild()
    // reaches them.
    QLabel* name = m_labels.label(session.deviceName, ui::font(ui::TextStyle::body, QFont::DemiBold), ui::Tints::primary(), widget);
    name->setObjectName(u"deviceName"_s);
    top->addWidget(name);
    if (session.current) {
        QLabel* badge = ui::capsuleLabel(tr("This device"), accent, 0.12, 7, widget);
        badge->setObjectName(u"thisDeviceBadge"_s);
        // Beside the name's first line, at its own height, when a long name wraps.
        top->addWidget(badge, 0, Qt::AlignTop);
    }
    top->addStretch();
    texts->addLayout(top);
    QLabel* detail = m_labels.label(detailText(session, platform::Clock::now()), ui::font(ui::TextStyle::caption),
                                  ui::Tints::secondary(), widget);
    detail->setObjectName(u"deviceDetail"_s);
    texts->addWidget(detail);
    line->addLayout(texts, 1);
    line->addSpacing(8);

    auto* signOut = new QPushButton(tr("Sign out"), widget);
    signOut->setObjectName(u"signOutButton"_s);
    signOut->setFlat(true);
    ui::ringOnFocus(signOut); // a flat push button draws none of its own
    signOut->setCursor(Qt::PointingHandCursor);
    // Fixed when the row is built. It stays right because `working` is part of Shown, so a change
    // of it rebuilds the rows.
    signOut->setEnabled(!m_isWorking);
    // The visible text is the same on each row, so the spoken name says which device it acts on.
    signOut->setAccessibleName(session.current ? tr("Sign out of this device") : tr("Sign out %1").arg(session.deviceName));
    QPalette palette = signOut->palette();
    palette.setColor(QPalette::ButtonText, colors.text(colors.red));
    signOut->setPalette(palette);
    // Captures a copy, since m_sessions can be replaced or shortened while the row exists.
    connect(signOut, &QPushButton::clicked, this, [this, session] { askSignOut(session); });
    line->addWidget(signOut);
    widget->setAccessibleName(session.deviceName);
    return widget;
}

SignedInDevicesView::Shown SignedInDevicesView::shown() const
{
    // As rebuild() reads the state: the spinner and the load error stand alone.
    if (m_isLoading && m_sessions.isEmpty())
        return Shown{.loading = true};
    // Fields left at their defaults drop out of the comparison. A reload with three sessions
    // listed gives the same Shown as before it, so the rows stay; the branches must match those in
    // rebuild().
    if (m_loadError && m_sessions.isEmpty())
        return Shown{.loadError = m_loadError};
    return Shown{.sessions = m_sessions, .working = m_isWorking, .notice = m_notice};
}

void SignedInDevicesView::rebuild()
{
    m_built = shown();
    QWidget* host = m_page->parentWidget();
    ui::clearLayout(m_page);
    // Starts afresh so that restyle() deals only with labels of this build, not those of the rows
    // just cleared.
    m_labels = ui::Tints{};

    // Tested before the error because a retry leaves m_loadError set until the answer arrives; the
    // spinner has to win meanwhile.
    if (m_isLoading && m_sessions.isEmpty()) {
        ui::addLoadingRow(m_page, host);
        return;
    }

    if (m_loadError && m_sessions.isEmpty()) {
        ui::ContentButton* retry = ui::addLoadFailure(m_page, *m_loadError, m_labels, host);
        retry->setAccessibleName(tr("Try loading your devices again"));
        connect(retry, &QAbstractButton::clicked, this, [this] { load(); });
        m_labels.restyle();
        return;
    }

    ui::GroupedCard* list = ui::addSection(m_page, tr("Signing a device out ends its session. It can sign in again any time."), m_labels, host);
    list->setObjectName(u"deviceList"_s);
    for (const Session& session : std::as_const(m_sessions))
        list->layout()->addWidget(row(session, list));
    // An empty answer hides the empty card, while the button for the other devices stays.
    list->setVisible(!m_sessions.isEmpty());

    ui::GroupedCard* others = ui::addSection(m_page, m_notice, m_labels, host);
    ui::ContentButton* all = ui::rowButton(tr("Sign out of all other devices"), u"rectangle.portrait.and.arrow.right"_s, true, host);
    all->setObjectName(u"signOutOthersButton"_s);
    all->setAccessibleName(tr("Sign out of all other devices"));
    all->setBusy(m_isWorking);
    all->setEnabled(!m_isWorking);
    connect(all, &QAbstractButton::clicked, this, &SignedInDevicesView::askSignOutOthers);
    others->layout()->addWidget(all);
    if (m_notice) {
        // The notice is looked up by position, second from the end right after its section is
        // added. This has to run before addStretch(), which would shift the index by one.
        if (auto* notice = m_page->itemAt(m_page->count() - 2)->widget())
            notice->setObjectName(u"notice"_s);
    }
    m_page->addStretch();
    m_labels.restyle();
}

} // namespace wyvra
