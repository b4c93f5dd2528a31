#include "Wyvra_Assistant/DesktopParts.h"

#include "Wyvra_Assistant/FillKinds.h"
#include "Wyvra_Assistant/HelperSharedState.h"
#include "platform/accessibility/AtspiReader.h"
#include "platform/desktop/AccessibilityBus.h"
#include "platform/desktop/DesktopNotifications.h"
#include "platform/log/Log.h"
#include "platform/network/Hosts.h"
#include "platform/network/UrlSession.h"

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

bool BusReader::ensureConnected()
{
    if (!m_reader)
        m_reader = AtspiReader::connect();
    return m_reader != nullptr;
}

std::optional<Element> BusReader::focusedElement() { return m_reader ? m_reader->focusedElement() : std::nullopt; }
Role BusReader::role(const Element& e) { return m_reader ? m_reader->role(e) : Role::other; }
std::optional<QString> BusReader::roleName(const Element& e) { return m_reader ? m_reader->roleName(e) : std::nullopt; }
std::optional<QString> BusReader::name(const Element& e) { return m_reader ? m_reader->name(e) : std::nullopt; }
std::optional<QString> BusReader::description(const Element& e) { return m_reader ? m_reader->description(e) : std::nullopt; }
std::optional<QString> BusReader::attribute(const Element& e, const QString& name)
{
    return m_reader ? m_reader->attribute(e, name) : std::nullopt;
}
States BusReader::states(const Element& e) { return m_reader ? m_reader->states(e) : States{}; }
OffsetUnit BusReader::offsetUnit(const Element& e) { return m_reader ? m_reader->offsetUnit(e) : OffsetUnit::characters; }
bool BusReader::hasEditableText(const Element& e) { return m_reader && m_reader->hasEditableText(e); }
std::optional<QString> BusReader::text(const Element& e) { return m_reader ? m_reader->text(e) : std::nullopt; }
std::optional<Span> BusReader::selection(const Element& e) { return m_reader ? m_reader->selection(e) : std::nullopt; }
std::optional<int> BusReader::caretOffset(const Element& e) { return m_reader ? m_reader->caretOffset(e) : std::nullopt; }
std::optional<QRect> BusReader::extents(const Element& e) { return m_reader ? m_reader->extents(e) : std::nullopt; }
std::optional<QRect> BusReader::rangeExtents(const Element& e, Span range)
{
    return m_reader ? m_reader->rangeExtents(e, range) : std::nullopt;
}
bool BusReader::setText(const Element& e, const QString& text) { return m_reader && m_reader->setText(e, text); }
bool BusReader::setSelection(const Element& e, platform::accessibility::Span range) { return m_reader && m_reader->setSelection(e, range); }
bool BusReader::replaceText(const Element& e, platform::accessibility::Span range, const QString& text)
{
    return m_reader && m_reader->replaceText(e, range, text);
}
std::optional<Element> BusReader::elementAtPoint(QPoint point) { return m_reader ? m_reader->elementAtPoint(point) : std::nullopt; }
std::optional<Element> BusReader::parent(const Element& e) { return m_reader ? m_reader->parent(e) : std::nullopt; }
std::optional<qint64> BusReader::processId(const Element& e) { return m_reader ? m_reader->processId(e) : std::nullopt; }
std::optional<QString> BusReader::applicationName(const Element& e) { return m_reader ? m_reader->applicationName(e) : std::nullopt; }
std::optional<qint64> BusReader::frontmostProcessId() { return m_reader ? m_reader->frontmostProcessId() : std::nullopt; }

BusTrust::BusTrust(BusReader& reader)
    : m_reader(reader)
    , m_context(std::make_unique<QObject>())
{
}

BusTrust::~BusTrust() = default;

bool BusTrust::isTrusted()
{
    if (!m_enabled) {
        m_enabled = platform::AccessibilityBus::isEnabledNow().value_or(false);
    } else {
        platform::AccessibilityBus::isEnabled(m_context.get(), [this](std::optional<bool> enabled) {
            m_enabled = enabled.value_or(false);
        });
    }
    return *m_enabled && m_reader.ensureConnected();
}

void BusTrust::prompt()
{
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
    done(std::move(values));
}

} // namespace

ProfileValuesCache::Fetch backendProfileFetch()
{
    return [](const QString& token, ProfileValuesCache::Done done) { QCoro::connect(fetchProfile(token, std::move(done)), qApp, [] {}); };
}

// ---- The chips ----

namespace {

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
        m_onPick = std::move(onPick);
        if (values != m_values) {
            m_values = values;
            while (QLayoutItem* item = m_layout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            for (qsizetype i = 0; i < values.size(); ++i) {
                auto* chip = new QPushButton(fillChipTitle(kind, values[i]), this);
                chip->setFocusPolicy(Qt::NoFocus);
                chip->setToolTip(values[i]);
                chip->setAccessibleName(u"Insert "_s + values[i]);
                connect(chip, &QPushButton::clicked, this, [this, i] {
                    if (i < m_values.size() && m_onPick)
                        m_onPick(m_values[i]);
                });
                m_layout->addWidget(chip);
            }
        }
        adjustSize();
        const QSize size = sizeHint();
        const QScreen* screen = QGuiApplication::screenAt(anchor.center());
        const QRect visible = screen ? screen->availableGeometry() : anchor;
        setGeometry(QRect(fillChipsOrigin(anchor, size, visible), size));
        QWidget::show();
        raise();
    }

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
    alert.exec();
    return alert.clickedButton() == allow;
}

} // namespace wyvra::assistant
