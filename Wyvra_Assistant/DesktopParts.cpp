/*
 * Connects the assistant to the desktop: the accessibility bus, the session's trust in it, the
 * profile request, the fill chips and the consent dialog. Most BusReader calls go through ask,
 * which times them and lets StallGuard turn further calls away after a late answer. BusTrust
 * decides when the bus may be used and has BusReader connect on demand; until then reads return
 * their empty values. The bus calls block their thread, whereas the profile request and readText
 * report through callbacks.
 */
#include "Wyvra_Assistant/DesktopParts.h"

#include "Wyvra_Assistant/FillKinds.h"
#include "Wyvra_Assistant/HelperSharedState.h"
#include "platform/accessibility/AtspiReader.h"
#include "platform/desktop/AccessibilityBus.h"
#include "platform/desktop/DesktopNotifications.h"
#include "platform/log/Log.h"
#include "platform/network/Hosts.h"
#include "platform/network/UrlSession.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <QCoroTask>

using namespace Qt::StringLiterals;
using namespace wyvra::platform::accessibility;

namespace wyvra::assistant {

// ---- The bus ----

StallGuard::StallGuard(std::function<double()> now, std::function<void(std::function<void()>)> later)
    : m_now(std::move(now))
    , m_later(std::move(later))
{
}

// Records a late answer. One of 0.5 s is ignored; one of 1.0 s that returns at clock time 10 stops
// all guarded calls until the event loop turns, and isStalled stays true until the clock reaches
// 12.
void StallGuard::took(double seconds)
{
    if (seconds < stallAfter)
        return;
    // Tested before the new time is stored, so a run of late answers within one quiet period logs
    // a single line.
    if (!isStalled())
        log::info(log::core(), u"[WyvraAssistant] a program took %1 s to answer; it is left alone for %2 s"_s.arg(seconds, 0, 'f', 1).arg(quietPeriod));
    // Each late answer restarts the quiet period, even while a release is already queued.
    m_stalledAt = m_now();
    if (m_holding)
        return;
    m_holding = true;
    // The queued release may run after the guard is destroyed. The weak pointer to m_alive has
    // expired by then, so this is not touched.
    m_later([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.lock())
            m_holding = false;
    });
}

// True during the hold as well as the quiet period. mayAsk looks only at the hold, so calls can go
// out again while this still reports a stall; pollers must check it themselves.
bool StallGuard::isStalled() const
{
    return m_holding || (m_stalledAt && m_now() - *m_stalledAt < quietPeriod);
}

BusReader::BusReader()
    : m_guard(
          [] {
              // The clock starts at the first reading and is shared by every BusReader. It is
              // monotonic, so changing the system time cannot stretch or cut a quiet period.
              static const QElapsedTimer clock = [] {
                  QElapsedTimer started;
                  started.start();
                  return started;
              }();
              return double(clock.nsecsElapsed()) / 1e9;
          },
          [](std::function<void()> work) { QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection); })
{
}

// Does nothing once a reader exists. A callback given to watchChanges before the connection is
// handed over here, right after connecting.
bool BusReader::ensureConnected()
{
    if (!m_reader) {
        m_reader = AtspiReader::connect();
        if (m_reader && m_changed)
            m_reader->watchChanges(m_changed);
    }
    return m_reader != nullptr;
}

// True without a reader means only that the callback is stored for ensureConnected to pass on;
// otherwise the result is the reader's own.
bool BusReader::watchChanges(std::function<void()> changed)
{
    m_changed = std::move(changed);
    return !m_reader || m_reader->watchChanges(m_changed);
}

// Returns `none` without touching the bus when there is no reader or the guard holds. A late call
// still returns its real result; it is the calls after it in the same turn that get `none`.
// Callers therefore cannot tell "not asked" from "no answer".
template<typename Result, typename Call>
Result BusReader::ask(Result none, Call call)
{
    if (!m_reader || !m_guard.mayAsk())
        return none;
    QElapsedTimer timer;
    timer.start();
    Result result = call(*m_reader);
    m_guard.took(double(timer.nsecsElapsed()) / 1e9);
    return result;
}

std::optional<Element> BusReader::focusedElement()
{
    return ask(std::optional<Element>(), [](Reader& r) { return r.focusedElement(); });
}
Role BusReader::role(const Element& e)
{
    // Role::other is also what a held or unconnected reader reports, so it does not prove what the
    // element is.
    return ask(Role::other, [&](Reader& r) { return r.role(e); });
}
std::optional<QString> BusReader::roleName(const Element& e)
{
    return ask(std::optional<QString>(), [&](Reader& r) { return r.roleName(e); });
}
std::optional<QString> BusReader::name(const Element& e)
{
    return ask(std::optional<QString>(), [&](Reader& r) { return r.name(e); });
}
std::optional<QString> BusReader::description(const Element& e)
{
    return ask(std::optional<QString>(), [&](Reader& r) { return r.description(e); });
}
std::optional<QString> BusReader::attribute(const Element& e, const QString& name)
{
    return ask(std::optional<QString>(), [&](Reader& r) { return r.attribute(e, name); });
}
States BusReader::states(const Element& e)
{
    return ask(States{}, [&](Reader& r) { return r.states(e); });
}
OffsetUnit BusReader::offsetUnit(const Element& e)
{
    return ask(OffsetUnit::characters, [&](Reader& r) { return r.offsetUnit(e); });
}
bool BusReader::hasEditableText(const Element& e)
{
    // False covers both a field without editable text and a question that was not asked.
    return ask(false, [&](Reader& r) { return r.hasEditableText(e); });
}
std::optional<QString> BusReader::text(const Element& e)
{
    return ask(std::optional<QString>(), [&](Reader& r) { return r.text(e); });
}
// Asked without waiting, so it needs no guard: nothing here blocks on the program.
void BusReader::readText(const Element& e, std::function<void(std::optional<QString>)> done)
{
    // Without a reader, done runs before this function returns, so callers must be ready for an
    // immediate callback.
    if (!m_reader) {
        done(std::nullopt);
        return;
    }
    m_reader->readText(e, std::move(done));
}
std::optional<Span> BusReader::selection(const Element& e)
{
    return ask(std::optional<Span>(), [&](Reader& r) { return r.selection(e); });
}
std::optional<int> BusReader::caretOffset(const Element& e)
{
    return ask(std::optional<int>(), [&](Reader& r) { return r.caretOffset(e); });
}
std::optional<QRect> BusReader::extents(const Element& e)
{
    return ask(std::optional<QRect>(), [&](Reader& r) { return r.extents(e); });
}
std::optional<QRect> BusReader::rangeExtents(const Element& e, Span range)
{
    return ask(std::optional<QRect>(), [&](Reader& r) { return r.rangeExtents(e, range); });
}
bool BusReader::setText(const Element& e, const QString& text)
{
    // As with setSelection and replaceText, false may mean that the request never left this
    // process.
    return ask(false, [&](Reader& r) { return r.setText(e, text); });
}
bool BusReader::setSelection(const Element& e, platform::accessibility::Span range)
{
    return ask(false, [&](Reader& r) { return r.setSelection(e, range); });
}
bool BusReader::replaceText(const Element& e, platform::accessibility::Span range, const QString& text)
{
    return ask(false, [&](Reader& r) { return r.replaceText(e, range, text); });
}
std::optional<Element> BusReader::elementAtPoint(QPoint point)
{
    return ask(std::optional<Element>(), [&](Reader& r) { return r.elementAtPoint(point); });
}
std::optional<Element> BusReader::parent(const Element& e)
{
    return ask(std::optional<Element>(), [&](Reader& r) { return r.parent(e); });
}
std::optional<qint64> BusReader::processId(const Element& e)
{
    return ask(std::optional<qint64>(), [&](Reader& r) { return r.processId(e); });
}
std::optional<QString> BusReader::applicationName(const Element& e)
{
    return ask(std::optional<QString>(), [&](Reader& r) { return r.applicationName(e); });
}
// The window manager answers this one, never a program.
std::optional<qint64> BusReader::frontmostProcessId() { return m_reader ? m_reader->frontmostProcessId() : std::nullopt; }

BusTrust::BusTrust(BusReader& reader)
    : m_reader(reader)
    , m_context(std::make_unique<QObject>())
{
}

BusTrust::~BusTrust() = default;

// The first call, and the first after prompt, waits for the session bus. Later calls start a new
// query and normally answer from the value already held. An unanswered query counts as switched
// off.
bool BusTrust::isTrusted()
{
    if (!m_enabled) {
        m_enabled = platform::AccessibilityBus::isEnabledNow().value_or(false);
    } else {
        platform::AccessibilityBus::isEnabled(m_context.get(), [this](std::optional<bool> enabled) {
            m_enabled = enabled.value_or(false);
        });
    }
    // The connection is tried only when the bus is on, so a switched-off bus costs no connection
    // attempt at each poll.
    return *m_enabled && m_reader.ensureConnected();
}

void BusTrust::prompt()
{
    // Clearing the value sends the next isTrusted down its waiting path; otherwise it would first
    // return the stale "off" from before the switch.
    m_enabled.reset();   // asked at once next time
    if (!platform::AccessibilityBus::enable()) {
        log::info(log::core(), u"[WyvraAssistant] the accessibility bus could not be switched on"_s);
        return;
    }
    log::info(log::core(), u"[WyvraAssistant] switched the accessibility bus on"_s);
    platform::DesktopNotifications::Request request;
    request.appName = u"Wyvra Assistant"_s;
    request.icon = u"wyvra"_s;
    request.title = u"Wyvra Assistant turned on accessibility"_s;
    request.body = u"Wyvra Assistant reads the field you type in through the desktop's accessibility. "
                   "Programs that were already open may need a restart before it can read them."_s;
    if (platform::DesktopNotifications::shared().isAvailable())
        platform::DesktopNotifications::shared().notify(request);
}

// ---- The profile fetch ----

namespace {

// Token and callback are held by value because they are needed after the suspension. Every outcome
// of the request reaches done: parsed values on success, nothing on an error status or a thrown
// network error.
QCoro::Task<> fetchProfile(QString token, ProfileValuesCache::Done done)
{
    platform::UrlRequest request(QUrl(platform::Hosts::backend().toString() + u"/api/v1/keyboard/profile"_s));
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Authorization", "Bearer " + token.toUtf8());
    request.timeout = std::chrono::seconds(10);
    std::optional<nlohmann::json> values;
    try {
        const platform::UrlDataResult result = co_await platform::UrlSession::shared().data(std::move(request));
        if (result.response.isSuccess())
            values = profileValuesFromAnswer(result.body);
    } catch (const std::exception&) {
        // Any failure keeps the values; the cache asks again later.
    }
    // Stands outside the try block, so an exception thrown by the callback is not mistaken for a
    // network failure.
    done(std::move(values));
}

} // namespace

ProfileValuesCache::Fetch backendProfileFetch()
{
    return [](const QString& token, ProfileValuesCache::Done done) { QCoro::connect(fetchProfile(token, std::move(done)), qApp, [] {}); };
}

// ---- The chips ----

namespace {

// A top-level window that is also the FillChips interface. The user's text field must keep the
// focus while a chip is clicked, so the window flags, the attributes and each button's focus
// policy all refuse it; dropping one could take the caret away from the field.
class FillChipsPanel final : public QWidget, public FillChips {
public:
    FillChipsPanel()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                               | Qt::X11BypassWindowManagerHint)
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_X11DoNotAcceptFocus);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(u"WyvraFillChips"_s);
        setStyleSheet(u"#WyvraFillChips { background: palette(window); border: 1px solid rgba(140, 89, 242, 102); border-radius: 16px; }"
                      "QPushButton { border: none; border-radius: 11px; padding: 3px 10px; font-size: 11px; font-weight: 500;"
                      " background: rgba(140, 89, 242, 38); }"
                      "QPushButton:hover { background: rgba(140, 89, 242, 77); }"_s);
        m_layout = new QHBoxLayout(this);
        m_layout->setContentsMargins(6, 5, 6, 5);
        m_layout->setSpacing(6);
    }

    void show(const QStringList& values, const QString& kind, QRect anchor, std::function<void(QString)> onPick) override
    {
        // Replaced on every call, even when the chips stay. The buttons read this member when
        // clicked, so kept chips still call the newest callback.
        m_onPick = std::move(onPick);
        // Chips are rebuilt only when the values differ, so showing the same list again just moves
        // the window.
        if (values != m_values) {
            m_values = values;
            // takeAt hands over the layout item but not its widget, so both are deleted. Deleting
            // only the item would leave the old button as a visible child of the panel.
            while (QLayoutItem* item = m_layout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            for (qsizetype i = 0; i < values.size(); ++i) {
                auto* chip = new QPushButton(fillChipTitle(kind, values[i]), this);
                chip->setFocusPolicy(Qt::NoFocus);
                chip->setToolTip(values[i]);
                chip->setAccessibleName(u"Insert "_s + values[i]);
                // The button remembers its index, not its text: the third chip inserts
                // m_values[2]. The bounds check covers a list that has become shorter.
                connect(chip, &QPushButton::clicked, this, [this, i] {
                    if (i < m_values.size() && m_onPick)
                        m_onPick(m_values[i]);
                });
                m_layout->addWidget(chip);
            }
        }
        // Measured after the chips are in place, since the origin computed below depends on the
        // final size.
        adjustSize();
        const QSize size = sizeHint();
        const QScreen* screen = QGuiApplication::screenAt(anchor.center());
        // screenAt gives null when the anchor's centre lies on no screen; the anchor itself then
        // serves as the visible area.
        const QRect visible = screen ? screen->availableGeometry() : anchor;
        setGeometry(QRect(fillChipsOrigin(anchor, size, visible), size));
        QWidget::show();
        raise();
    }

    // Both base classes declare hide and isVisible, so each is overridden here and forwarded
    // explicitly to the QWidget version.
    void hide() override { QWidget::hide(); }
    bool isVisible() const override { return QWidget::isVisible(); }

private:
    QHBoxLayout* m_layout = nullptr;
    QStringList m_values;
    std::function<void(QString)> m_onPick;
};

} // namespace

std::unique_ptr<FillChips> makeFillChipsPanel()
{
    return std::make_unique<FillChipsPanel>();
}

bool canShowWindows()
{
    const QString platform = QGuiApplication::platformName();
    return platform != u"offscreen"_s && platform != u"minimal"_s;
}

// Three outcomes: nothing when no dialog can be shown, true for Allow, false for Don't Allow or
// for closing the dialog. Callers must keep "not asked" apart from a refusal.
std::optional<bool> askDirectSuggestsConsent()
{
    if (!canShowWindows())
        return std::nullopt;
    QMessageBox alert(QMessageBox::Information, QString::fromUtf8(HelperSharedState::consentTitle),
                      QString::fromUtf8(HelperSharedState::consentText));
    QPushButton* allow = alert.addButton(u"Allow"_s, QMessageBox::AcceptRole);
    alert.addButton(u"Don't Allow"_s, QMessageBox::RejectRole);
    alert.setDefaultButton(allow);
    alert.setWindowFlag(Qt::WindowStaysOnTopHint);
    // exec runs a nested event loop, so timers and queued calls of the assistant keep firing while
    // the dialog is open.
    alert.exec();
    return alert.clickedButton() == allow;
}

} // namespace wyvra::assistant
