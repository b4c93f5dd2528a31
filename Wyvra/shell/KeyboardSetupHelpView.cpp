/*
 * Builds the setup help sheet from static text functions that take a topic, and the link button
 * that presents it. The constructor lays out the steps, problems and three action buttons once.
 * What can change later is brought up to date separately: colours in restyle(), the accessibility
 * line each time the sheet is shown. The buttons go through trackHelp(), which reports the press
 * before acting, and the settings and e-mail actions have a fallback for desktops that cannot open
 * what was asked. The support e-mail is put together in stages, from the status line to the body
 * to the encoded mailto link.
 */
#include "Wyvra/shell/KeyboardSetupHelpView.h"

#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/auth/DeviceSessionsService.h"
#include "Wyvra/shell/NotificationNames.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/GroupedList.h"
#include "platform/defaults/Defaults.h"
#include "platform/desktop/AccessibilityBus.h"
#include "platform/network/Hosts.h"
#include "platform/time/Clock.h"
#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/CloseQuestion.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QSysInfo>

#include <sys/utsname.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using Topic = KeyboardSetupHelpView::Topic;


// The page is appended to whatever path the host URL already has, so a base path of "/x" gives
// "/x/faq" and an empty one gives "/faq". Setting the page alone would drop the base path.
QUrl webPage(const QString& path)
{
    QUrl url = platform::Hosts::web();
    url.setPath(url.path() + path);
    return url;
}

// The look is passed as a function that reads the accent colour when it runs, not when the button
// is made. `prominent` is captured by value so the function does not depend on this call's
// arguments.
ui::ContentButton* actionButton(const QString& title, const QString& symbol, bool prominent, QWidget* parent)
{
    auto* button = new ui::ContentButton(parent);
    button->setText(title);
    button->setSymbol(symbol);
    button->setLook([prominent] {
        ui::ContentButton::Look look;
        const QColor accent = BrandTheme::accent();
        if (prominent) {
            look.fill = ui::accentGradient;
            look.foreground = Qt::white;
        } else {
            // `accent` is copied into the fill function because that function is returned inside
            // the look and outlives this local variable.
            look.fill = [accent](const QRectF&) { return QBrush(withOpacity(accent, 0.12)); };
            look.foreground = accent;
        }
        look.radius = 14;
        look.font = ui::font(ui::TextStyle::subheadline, QFont::DemiBold);
        look.paddingV = 13;
        look.spacing = 8;
        look.glyphSize = 15;
        look.expanding = true;
        return look;
    });
    return button;
}

} // namespace

KeyboardSetupHelpView::KeyboardSetupHelpView(Topic topic, QWidget* parent)
    : QWidget(parent)
    , m_topic(topic)
{
    setObjectName(u"setupHelp"_s);
    // Makes the widget paint its palette's Window colour, which restyle() sets.
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 6, 6, 0);
    bar->addStretch(1);
    auto* done = new BarButton(tr("Done"), [this] { Sheet::dismiss(this); }, this);
    done->setObjectName(u"doneButton"_s);
    bar->addWidget(done);
    column->addLayout(bar);

    // Only the sections below scroll. The bar with Done sits in the outer column, so it stays in
    // reach however long the help text is.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent: setWidget() further down hands it to the scroll area, which then
    // owns it. Its layout is installed before that call, as QScrollArea requires for the content
    // to be visible.
    auto* content = new QWidget;
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(20, 20, 20, 20);
    sections->setSpacing(24);
    const QFont subheadline = ui::font(ui::TextStyle::subheadline);
    const QFont emphasis = ui::font(ui::TextStyle::subheadline, QFont::DemiBold);
    const QFont headline = ui::font(ui::TextStyle::headline);
    // Labels on this sheet are made through m_labels so that the m_labels.restyle() call in
    // restyle() covers them. A QLabel created directly would be left out when the appearance
    // changes.
    auto label = [this](const QString& text, const QFont& font, ui::Tints::Colour tone, QWidget* parent) {
        return m_labels.label(text, font, std::move(tone), parent);
    };

    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    header->addWidget(label(tr("Need a hand?"), ui::font(ui::TextStyle::title2, QFont::Bold), ui::Tints::primary(), content));
    header->addWidget(label(introduction(topic), subheadline, ui::Tints::secondary(), content));
    // Only the desktop topic has this line; for the phone m_busLine stays null, which showEvent()
    // checks. It starts empty and gets its text when the sheet is shown.
    if (topic == Topic::macAccessibility) {
        m_busLine = label({}, emphasis, ui::Tints::primary(), content);
        m_busLine->setObjectName(u"accessibilityBusLine"_s);
        header->addWidget(m_busLine);
    }
    sections->addLayout(header);

    auto* stepsSection = new QVBoxLayout;
    stepsSection->setSpacing(12);
    stepsSection->addWidget(label(tr("Step by step"), headline, ui::Tints::primary(), content));
    auto* stepsCard = new ui::GroupedCard(QMargins(16, 16, 16, 16), 10);
    const QStringList stepTexts = steps(topic);
    for (int i = 0; i < stepTexts.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        // The number is captured by value because the painter function runs long after this loop
        // iteration. Step index 0 is drawn as 1.
        auto* number = new ui::Canvas([n = i + 1](QPainter& p, const QRectF& area) {
            p.setPen(Qt::NoPen);
            p.setBrush(BrandTheme::accent());
            p.drawEllipse(area);
            p.setFont(ui::font(ui::TextStyle::caption, QFont::Bold));
            p.setPen(Qt::white);
            p.drawText(area, Qt::AlignCenter, QString::number(n));
        });
        number->setFixedSize(24, 24);
        // Aligned to the top so the number stays beside the first line when a step's text takes
        // several lines.
        row->addWidget(number, 0, Qt::AlignTop);
        row->addWidget(label(stepTexts[i], subheadline, ui::Tints::primary(), stepsCard), 1, Qt::AlignTop);
        // QLayout itself has no addLayout(), hence the cast. It is unchecked and relies on the
        // card's layout being a QVBoxLayout; the problems card below depends on the same thing.
        static_cast<QVBoxLayout*>(stepsCard->layout())->addLayout(row);
    }
    stepsSection->addWidget(stepsCard);
    sections->addLayout(stepsSection);

    auto* problemsSection = new QVBoxLayout;
    problemsSection->setSpacing(12);
    problemsSection->addWidget(label(tr("Common problems"), headline, ui::Tints::primary(), content));
    auto* problemsCard = new ui::GroupedCard(QMargins(16, 16, 16, 16), 12);
    for (const auto& [problem, answer] : problems(topic)) {
        auto* entry = new QVBoxLayout;
        entry->setSpacing(2);
        entry->addWidget(label(problem, emphasis, ui::Tints::primary(), problemsCard));
        entry->addWidget(label(answer, subheadline, ui::Tints::secondary(), problemsCard));
        static_cast<QVBoxLayout*>(problemsCard->layout())->addLayout(entry);
    }
    problemsSection->addWidget(problemsCard);
    sections->addLayout(problemsSection);

    auto* actions = new QVBoxLayout;
    actions->setSpacing(10);
    auto* settings = actionButton(tr("Open Settings"), u"gear"_s, true, content);
    settings->setObjectName(u"openSettingsButton"_s);
    connect(settings, &QAbstractButton::clicked, this, &KeyboardSetupHelpView::openSettings);
    auto* faq = actionButton(tr("Read the setup FAQ"), u"questionmark.circle"_s, false, content);
    faq->setObjectName(u"faqButton"_s);
    connect(faq, &QAbstractButton::clicked, this, &KeyboardSetupHelpView::openFAQ);
    auto* email = actionButton(tr("Email support"), u"envelope"_s, false, content);
    email->setObjectName(u"emailButton"_s);
    connect(email, &QAbstractButton::clicked, this, &KeyboardSetupHelpView::emailSupport);
    actions->addWidget(settings);
    actions->addWidget(faq);
    actions->addWidget(email);
    sections->addLayout(actions);
    sections->addStretch(1);

    scroll->setWidget(content);
    ui::keepWholeHeight(scroll);
    column->addWidget(scroll, 1);
    // Registered after the labels have been built, so restyle() finds m_labels filled whenever it
    // runs.
    ui::followAppearance(this, [this] { restyle(); });
}

// Changes one role in a copy of the present palette and sets it back, so the other roles keep
// their colours.
void KeyboardSetupHelpView::restyle()
{
    const auto& colors = ui::SystemColors::current();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colors.groupedBackground);
    setPalette(palette);
    m_labels.restyle();
}

// Spontaneous show events come from the window system, for example when a minimized window is
// restored, and do not count as opening the help. The accessibility line is asked for again in
// both cases, since the user may have just changed the setting. For the desktop topic the reported
// word is "mac_accessibility_opened".
void KeyboardSetupHelpView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        ActivityTracker::shared().track(u"onboarding_help"_s, topicWord(m_topic) + u"_opened"_s, {});
    if (m_busLine)
        showAccessibilityBusLine(m_busLine);
}

// ------------------------------------------------------------------------------------- texts

QString KeyboardSetupHelpView::introduction(Topic topic)
{
    if (topic == Topic::iosKeyboard)
        return tr("Getting the Wyvra keyboard set up takes a minute. Here's the full walkthrough, plus fixes for the "
                  "usual snags.");
    return tr("Wyvra Suggests needs your desktop's accessibility support for its helper. Here's exactly where to turn it "
              "on.");
}

// The order matters: the constructor numbers the steps by their position in this list.
QStringList KeyboardSetupHelpView::steps(Topic topic)
{
    if (topic == Topic::iosKeyboard)
        return {tr("Open Settings."), tr("Go to Keyboards → Add New Keyboard → Wyvra."),
                tr("Tap Wyvra in the list and turn on Allow Full Access."),
                tr("In any app, press and hold the 🌐 globe key and pick Wyvra.")};
    return {tr("Wyvra Suggests needs the “Wyvra Assistant” helper."),
            tr("Open your desktop's Settings → Accessibility."),
            tr("Turn on assistive technologies. On GNOME you can also run: gsettings set org.gnome.desktop.interface "
               "toolkit-accessibility true"),
            tr("Come back to Wyvra — the status updates automatically.")};
}

QList<std::pair<QString, QString>> KeyboardSetupHelpView::problems(Topic topic)
{
    if (topic == Topic::iosKeyboard)
        return {{tr("Wyvra isn't in the list"), tr("Restart the phone, then check Keyboards again.")},
                {tr("The Full Access toggle is missing"),
                 tr("Tap “Wyvra” inside Keyboards first — the toggle lives on that screen.")},
                {tr("The globe key doesn't show Wyvra"),
                 tr("It has to be added under Keyboards first, then it appears in the globe menu.")},
                {tr("The keyboard keeps reverting to the default"), tr("Remove Wyvra from Keyboards and add it again.")}};
    return {{tr("Accessibility still shows as off"),
             tr("Log out and back in once — many desktops start their accessibility support only at login.")},
            {tr("It is on but Wyvra is still waiting"),
             tr("Press Try Again in Wyvra — the helper checks for accessibility when it starts.")}};
}

// Not passed through tr(), unlike the texts on the sheet, so the subject reads the same whatever
// language the interface uses.
QString KeyboardSetupHelpView::emailSubject(Topic topic)
{
    return topic == Topic::iosKeyboard ? u"Help enabling Wyvra keyboard"_s : u"Help with Wyvra Suggests on Linux"_s;
}

// These words become part of reported event names in showEvent(), so changing one renames the
// event.
QString KeyboardSetupHelpView::topicWord(Topic topic)
{
    return topic == Topic::iosKeyboard ? u"ios_keyboard"_s : u"mac_accessibility"_s;
}

// The answer arrives through a callback that writes straight into `line`, so the label has to
// exist when the callback runs. Until then it keeps its previous text.
void KeyboardSetupHelpView::showAccessibilityBusLine(QLabel* line)
{
    platform::AccessibilityBus::isEnabled(line, [line](std::optional<bool> enabled) {
        line->setText(accessibilityBusLine(enabled));
    });
}

// Three answers are possible, and the test for a missing value must come first: `!enabled` asks
// whether there is an answer at all, while `*enabled` may be read only when there is one.
QString KeyboardSetupHelpView::accessibilityBusLine(std::optional<bool> enabled)
{
    if (!enabled)
        return tr("This desktop has no accessibility support running. Install and start at-spi2-core, then log in again.");
    if (*enabled)
        return tr("Accessibility is on for this desktop.");
    return tr("Accessibility is off for this desktop. Turn it on as shown below.");
}

// ------------------------------------------------------------------------------------ actions

void KeyboardSetupHelpView::trackHelp(const QString& subtype, const std::function<void()>& action)
{
    // Reported first, so the press is counted even if the action then fails to open anything. An
    // empty action is allowed and only reports; calling it unchecked would throw
    // std::bad_function_call.
    ActivityTracker::shared().track(u"onboarding_help"_s, subtype, {});
    if (action)
        action();
}

void KeyboardSetupHelpView::openSettings()
{
    trackHelp(u"open_settings"_s, [this] {
        if (m_topic == Topic::macAccessibility)
            openAccessibilitySettings(this);
        else // the phone's settings are out of reach: the application's own settings come closest
            Notifications::post(Notifications::wyvraOpenSettings);
    });
}

void KeyboardSetupHelpView::openAccessibilitySettings(QWidget* parent)
{
    // A true result means the settings were opened and nothing more is needed; the message below
    // is only for the other case.
    if (platform::AccessibilityBus::openSettings())
        return;
    auto* message = new QMessageBox(QMessageBox::Information, tr("Accessibility Settings"), noAccessibilitySettingsText(),
                                    QMessageBox::Ok, parent);
    ui::fitTitle(message);
    message->setObjectName(u"noAccessibilitySettings"_s);
    // open() returns at once, so the message box must outlive this function. It is therefore
    // allocated on the heap and deletes itself when closed.
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->open();
}

QString KeyboardSetupHelpView::noAccessibilitySettingsText()
{
    return tr("Wyvra found no accessibility settings program on this desktop: open your desktop's own settings and "
              "turn on assistive technologies there.");
}

void KeyboardSetupHelpView::openFAQ()
{
    trackHelp(u"faq"_s, [] { QDesktopServices::openUrl(faqURL()); });
}

void KeyboardSetupHelpView::emailSupport()
{
    // The contact page is reached in two ways: the mailto link did not form a valid URL, in which
    // case it is never tried, or the desktop reported that it could not open it.
    trackHelp(u"email_support"_s, [this] {
        const QUrl mail = supportEmailUrl(m_topic);
        // No mail program: the contact page instead.
        if (!mail.isValid() || !QDesktopServices::openUrl(mail))
            QDesktopServices::openUrl(contactURL());
    });
}

QUrl KeyboardSetupHelpView::supportEmailUrl(Topic topic)
{
    // Query characters, less the five that would split or change the query.
    const QByteArray keep = "!$'()*,;:@-._~";
    // Letters, digits and the characters in `keep` stay as they are; other UTF-8 bytes become
    // percent escapes. A space turns into %20, a line break into %0A, and "&" into %26, which
    // would otherwise start another parameter. The result is pure ASCII, so fromLatin1() loses
    // nothing.
    auto encode = [&keep](const QString& text) { return QString::fromLatin1(text.toUtf8().toPercentEncoding(keep)); };
    const QString text = u"mailto:"_s + supportAddress() + u"?subject="_s + encode(emailSubject(topic)) + u"&body="_s
        + encode(supportEmailBody(topic));
    // Strict parsing gives an invalid URL for malformed text instead of trying to repair it, and
    // emailSupport() relies on that to choose the contact page.
    return QUrl(text, QUrl::StrictMode);
}

QUrl KeyboardSetupHelpView::faqURL()
{
    // Built on the first call and kept for the life of the process, so a later change of the web
    // host is not picked up here. contactURL() works the same way.
    static const QUrl url = webPage(u"/faq"_s);
    return url;
}

QUrl KeyboardSetupHelpView::contactURL()
{
    static const QUrl url = webPage(u"/contact-us"_s);
    return url;
}

QString KeyboardSetupHelpView::supportAddress()
{
    // Read from the environment at each call. A value of nothing but spaces is empty after
    // trimming and counts as not set.
    const QString configured = qEnvironmentVariable("WYVRA_SUPPORT_EMAIL").trimmed();
    return configured.isEmpty() ? u"support@wyvra.app"_s : configured;
}

// Untranslated like the subject. The dashes separate the user's own words from the diagnostics,
// which end with the setup status line.
QString KeyboardSetupHelpView::supportEmailBody(Topic topic)
{
    const QString version = DeviceSessionsService::appVersionText();
    return u"Hi Wyvra team,\n\nI'm stuck here:\n\n---\nDevice: "_s + deviceModelIdentifier() + u" ("_s
        + DeviceSessionsService::hardwareModel() + u")\nOS: "_s + QSysInfo::prettyProductName() + u"\nApp: Wyvra "_s
        + version + u"\nSetup status: "_s + setupStatusLine(topic);
}

QString KeyboardSetupHelpView::setupStatusLine(Topic topic)
{
    if (topic == Topic::iosKeyboard) // the phone's keyboard state cannot be seen from here
        return u"Keyboard setup not visible from this computer (unknown)"_s;
    // Without the shared defaults both flags read as off, and the && keeps the two settings from
    // being queried at all.
    const bool suite = WyvraDataService::sharedDefaults() != nullptr;
    const bool on = suite && WyvraDataService::systemWideWritingCheck();
    const bool trusted = suite && WyvraDataService::systemWideWritingAXTrusted();
    QString age = u"never"_s;
    if (const auto heartbeat = WyvraDataService::systemWideWritingHeartbeat()) {
        // With a heartbeat 42,900 ms old the line ends in "42s ago". With none recorded, `age`
        // keeps the word "never".
        const qint64 ms = heartbeat->msecsTo(platform::Clock::now());
        age = QString::number(ms / 1000) + u"s ago"_s; // cut toward zero
    }
    return u"Wyvra Suggests "_s + (on ? u"on"_s : u"off"_s) + u", Accessibility "_s
        + (trusted ? u"granted"_s : u"not granted"_s) + u", helper heartbeat "_s + age;
}

QString KeyboardSetupHelpView::deviceModelIdentifier()
{
    // Zero-initialized, and both a failed call and an empty machine name give "unknown". Otherwise
    // the text is the kernel's hardware name, such as x86_64.
    utsname system{};
    if (uname(&system) != 0 || system.machine[0] == '\0')
        return u"unknown"_s;
    return QString::fromLocal8Bit(system.machine);
}

// ------------------------------------------------------------------------------------- the link

NeedHelpLink::NeedHelpLink(KeyboardSetupHelpView::Topic topic, QWidget* parent)
    : ui::ContentButton(parent)
    , m_topic(topic)
{
    setObjectName(u"needHelpLink"_s);
    setText(tr("Need help?"));
    setLook([] {
        Look look;
        look.foreground = BrandTheme::accent();
        look.font = ui::font(ui::TextStyle::subheadline);
        look.paddingH = 6;
        look.paddingV = 4;
        return look;
    });
    // One sheet at a time: while m_sheet is set, further clicks do nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_sheet)
            return;
        auto* sheet = Sheet::present(this, new KeyboardSetupHelpView(m_topic), false, tr("Setup help"));
        m_sheet = sheet;
        // Clears the pointer when the sheet is gone, so the link works again and showHelp() turns
        // false. Passing `this` as the context drops the connection if the link is destroyed
        // first.
        connect(sheet, &QObject::destroyed, this, [this] { m_sheet = nullptr; });
    });
    ui::followAppearance(this, [] {});
}

} // namespace wyvra
