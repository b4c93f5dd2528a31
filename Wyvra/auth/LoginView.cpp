/*
 * Shows the sign-in screen and drives it: a painted header above a card that holds the phone
 * stage, the code stage and the other ways in. Input changes members, and refresh() derives the
 * texts, the enabled buttons, the visible stage and the error banner from these members and from
 * AuthService. layoutLayers() shares the window's height between header and card and stores the
 * logo's place and scale, which paintHeader() reads when it next paints. The entrance, glow and
 * keyboard animations each write one member and then lay out or repaint. The card's widgets must
 * exist before refresh() or layoutLayers() first runs, as both use them unchecked.
 */
#include "Wyvra/auth/LoginView.h"

#include "Wyvra/auth/AuthService.h"
#include "Wyvra/auth/CountryPickerSheet.h"
#include "Wyvra/auth/ProviderMarks.h"
#include "Wyvra/passkeys/PasskeyService.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/AmbientMotion.h"
#include "Wyvra/ui/FocusRing.h"
#include "Wyvra/ui/KeyboardNavigation.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/WyvraLogo.h"
#include "platform/defaults/Defaults.h"
#include "platform/network/Hosts.h"
#include "platform/time/Clock.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QConicalGradient>
#include <QCoro/QCoroTask>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// While this setting is true, rebuildProviderButtons() puts the passkey button first; otherwise it
// comes last.
constexpr auto passkeyUsedHereKey = "wyvra_passkey_used_here";


// The header's layout, top to bottom, in logical pixels.
constexpr qreal headerPaddingTop = 52;
// The height the layout reserves for the logo at scale 1. The glow starts at this size and
// breathes out to 172 without taking more room in the layout.
constexpr qreal logoBlock = 148;
constexpr qreal titleSize = 46;
constexpr qreal chipHeight = 30;
// In a short window: the least gap above the logo, the smallest logo, the room between the
// header and the card.
constexpr qreal compactTop = 16;
// The lower clamp of the logo in layoutLayers(): at this scale the block is 148 × 0.25 = 37 pixels
// high. compactBelowLogoScale has the same value but another task, deciding when the card goes
// compact.
constexpr qreal smallestLogoScale = 0.25;
constexpr qreal cardGap = 12;
// The card's gap under the heading and the padding under its scrolling stack.
constexpr int headingGap = 20;
// The bottom margin of the scrolling content, which cardMinimumHeight() and oneColumnHeight() also
// add by hand.
constexpr int stackBottomPadding = 8;
// A short window's card: the handle and the gaps tighten, the provider buttons get lower, and
// where the window is wide enough the other ways in stand beside the phone stage.
constexpr int handleHeight = 10 + 5 + 22;
// Room above the bar, the bar, room below it. In all three handle heights the first two figures
// have to match what the handle paints in buildCard().
constexpr int compactHandleHeight = 8 + 5 + 10;
constexpr int compactHeadingGap = 12;
// oneColumnHeight() counts with this height and providerSpacing even while the buttons on screen
// are lower.
constexpr int providerHeight = 52;
constexpr int compactProviderHeight = 44;
constexpr int providerSpacing = 10;
constexpr int compactProviderSpacing = 8;
// A window shorter still (the smallest window on 1600 × 1000 at scale 2) gets a dense card: the
// gaps above the logo and the card, the handle, the rows and the terms' margins tighten further.
constexpr qreal denseBelowHeight = 480;
constexpr qreal denseTop = 8;
constexpr qreal denseCardGap = 8;
constexpr int denseHandleHeight = 6 + 5 + 6;
constexpr int denseHeadingGap = 8;
constexpr int denseProviderHeight = 40;
constexpr int denseProviderSpacing = 6;
// One column is at most this wide. Two columns need a card of at least 560 between side margins of
// 16, so a window of 560 + 2 × 16 = 592 pixels or wider.
constexpr int narrowCardWidth = 520;
constexpr int widestCardWidth = 680;
constexpr int narrowestTwoColumnCard = 560;
constexpr int cardSideMargin = 16;
// The fixed width of the standing divider. The grid's own horizontal spacing is 0 in two columns,
// so this is the whole gap between them.
constexpr int columnGap = 36;
// In one column a logo below this scale is too small to keep: the card goes compact instead.
constexpr qreal compactBelowLogoScale = 0.25;

// x and y are offsets from the window's centre, y pointing down, so the pattern does not stretch
// with the window. The star at y = -440 shows only in windows taller than about 880 pixels.
struct Star {
    qreal x;
    qreal y;
    qreal diameter;
    qreal opacity;
};
constexpr std::array<Star, 10> stars{{{-155, -310, 2.5, 0.6},
                                      {130, -360, 1.5, 0.45},
                                      {-60, -200, 2, 0.55},
                                      {170, -260, 3, 0.3},
                                      {75, -400, 1.5, 0.5},
                                      {-185, -120, 2, 0.38},
                                      {45, -320, 1.5, 0.44},
                                      {-30, -440, 2.5, 0.28},
                                      {210, -180, 2, 0.42},
                                      {-110, -380, 1.5, 0.52}}};

// A compile-time table cannot call tr(), so the titles are only marked for translation here and go
// through tr() in paintHeader().
struct Chip {
    const char* symbol;
    const char* title;
};
constexpr std::array<Chip, 3> chips{{{"sparkles", QT_TRANSLATE_NOOP("LoginView", "AI Writing")},
                                     {"bubble.left.and.bubble.right.fill", QT_TRANSLATE_NOOP("LoginView", "Smart Replies")},
                                     {"wand.and.stars", QT_TRANSLATE_NOOP("LoginView", "AI Stickers")}}};

// Asked for at each use and not kept, so that painting follows a change of the system's colours.
const ui::SystemColors& colors()
{
    return ui::SystemColors::current();
}

// The faint text that still says something (the terms line, "OR"), readable on the card.
QColor faintTextOnCard()
{
    return ui::legibleOn(colors().tertiaryLabel, colors().groupedBackground);
}

// The look of the send and verify buttons.
ui::ContentButton::Look primaryLook()
{
    ui::ContentButton::Look look;
    const QColor accent = BrandTheme::accent();
    look.fill = ui::accentGradient;
    look.radius = 14;
    look.foreground = Qt::white;
    look.font = ui::font(ui::TextStyle::body, QFont::Bold);
    look.paddingV = 15;
    look.spacing = 8;
    look.glyphSize = 17;
    look.expanding = true;
    look.shadow = withOpacity(accent, 0.4);
    look.shadowRadius = 14;
    look.shadowOffset = QPointF(0, 6);
    return look;
}

// A text button of the code stage ("Resend code", "Use a different number").
ui::ContentButton::Look linkLook(const QColor& color)
{
    ui::ContentButton::Look look;
    look.foreground = color;
    look.font = ui::font(ui::TextStyle::subheadline, QFont::DemiBold);
    look.paddingV = 4;
    look.paddingH = 6;
    return look;
}

// Focus changes only the stroke, to the accent at 1.5 pixels instead of grey at 1. Padding, font
// and symbol are the same in both states, so nothing shifts when the focus moves.
ui::SymbolField::Look fieldLook(bool focused, qreal symbolFrame)
{
    ui::SymbolField::Look look;
    look.background = colors().background;
    look.stroke = focused ? withOpacity(BrandTheme::accent(), 0.55) : withOpacity(colors().secondaryLabel, 0.18);
    look.strokeWidth = focused ? 1.5 : 1;
    look.radius = 12;
    look.symbolColor = BrandTheme::accent();
    look.symbolSize = 15;
    look.symbolFrame = symbolFrame;
    look.padding = 14;
    look.spacing = 10;
    look.font = ui::font(ui::TextStyle::body, QFont::Medium);
    look.text = colors().label;
    look.placeholder = ui::legibleOn(colors().tertiaryLabel, colors().background);
    return look;
}

// The country button: flag, dial code and a chevron on a rounded field.
class CountryButton final : public QAbstractButton {
public:
    // The country is fetched through the function at every measuring and painting and never stored
    // here. Whoever changes it has to call updateGeometry() and update() on the button, as
    // setSelectedCountry() does.
    explicit CountryButton(std::function<const Country&()> country, QWidget* parent)
        : QAbstractButton(parent)
        , m_country(std::move(country))
    {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const Country& country = m_country();
        const QFontMetricsF flag(ui::font(ui::TextStyle::body));
        const QFontMetricsF dial(ui::font(ui::TextStyle::body, QFont::DemiBold));
        const QString flagText = Country::flagEmoji(country.id);
        // Padding 12, dial code, gap 6, chevron 10, padding 12; the flag adds its width and
        // another gap of 6. With a dial code 40 wide and a flag 20 wide that is 80 + 26 = 106.
        // paintEvent() steps through the same figures, so both have to change together.
        qreal width = 12 + dial.horizontalAdvance(country.dial) + 6 + 10 + 12;
        if (!flagText.isEmpty())
            width += flag.horizontalAdvance(flagText) + 6;
        return QSize(int(std::ceil(width)), 50);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Country& country = m_country();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isDown() ? 0.7 : 1);
        const QRectF shape(rect());
        p.fillPath(ui::roundedRect(shape, 12), colors().background);
        p.setPen(QPen(withOpacity(colors().secondaryLabel, 0.18), 1));
        // Inset by half the pen's width, so that the one-pixel stroke lies wholly inside the
        // button; the radius shrinks by the same half to run parallel to the fill's edge.
        p.drawPath(ui::roundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), 11.5));
        qreal x = 12;
        const QString flagText = Country::flagEmoji(country.id);
        if (!flagText.isEmpty()) {
            p.setFont(ui::font(ui::TextStyle::body));
            p.setPen(colors().label);
            const qreal w = QFontMetricsF(p.font()).horizontalAdvance(flagText);
            // The extra pixel keeps a fractional text width from being clipped at the edge of the
            // box.
            p.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, flagText);
            x += w + 6;
        }
        p.setFont(ui::font(ui::TextStyle::body, QFont::DemiBold));
        p.setPen(colors().label);
        const qreal w = QFontMetricsF(p.font()).horizontalAdvance(country.dial);
        p.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, country.dial);
        x += w + 6;
        paintSymbol(p, QRectF(x, height() / 2.0 - 5, 10, 10), u"chevron.down", colors().secondaryLabel);
        // Full opacity again, so that the focus ring does not fade along with a pressed button.
        p.setOpacity(1);
        ui::paintFocusRing(p, *this, shape, 12);
    }

private:
    std::function<const Country&()> m_country;
};

// The header's drawing over the whole screen; it is told which part is repainted.
class HeaderLayer final : public QWidget {
public:
    using Paint = std::function<void(QPainter&, const QRectF& area, const QRect& dirty)>;
    HeaderLayer(Paint paint, QWidget* parent)
        : QWidget(parent)
        , m_paint(std::move(paint))
    {
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The event's rectangle bounds everything being repainted: when several updates are merged
        // into one paint, it covers them all. paintHeader() decides by its bottom edge whether the
        // words need painting.
        m_paint(p, QRectF(rect()), event->rect());
    }

private:
    Paint m_paint;
};

// The card's shape: rounded at the top, running past the bottom edge of the window.
class Card final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The shape is 30 taller than the widget, as much as its corner radius, so the lower round
        // corners are cut off and the card looks square at the bottom.
        p.fillPath(ui::roundedRect(QRectF(rect()).adjusted(0, 0, 0, 30), 30), colors().groupedBackground);
    }
};

// Both pages are appended to whatever path the web address already has. The link colour is written
// into the text itself, so a change of appearance needs the text built anew, which restyle() does.
QString termsHtml()
{
    const QUrl web = platform::Hosts::web();
    QUrl terms = web;
    terms.setPath(web.path() + u"/terms-and-conditions"_s);
    QUrl privacy = web;
    privacy.setPath(web.path() + u"/privacy-policy"_s);
    // The links are words of the line too: the accent, deepened where the card is light.
    const QString accent = ui::legibleOn(BrandTheme::accent(), colors().groupedBackground).name();
    auto link = [&accent](const QUrl& url, const QString& text) {
        // The three-argument arg() fills all places in one pass. Chained calls could take an
        // escape such as %20 in the encoded address for another place. The label is escaped
        // because the ampersand in "Terms & Conditions" has a meaning of its own in rich text.
        return u"<a href=\"%1\" style=\"color:%2; text-decoration:none\">%3</a>"_s.arg(url.toString(QUrl::FullyEncoded),
                                                                                      accent, text.toHtmlEscaped());
    };
    return LoginView::tr("By continuing you agree to our %1 and %2.")
        .arg(link(terms, LoginView::tr("Terms & Conditions")), link(privacy, LoginView::tr("Privacy Policy")));
}

} // namespace

// The order matters: the header layer is created before the card, so the card is stacked above it,
// and refresh() comes last because it needs the widgets of both. The built-in countries serve
// until showEvent() has fetched a list.
LoginView::LoginView(QWidget* parent)
    : QWidget(parent)
    , m_selectedCountry(Country::localeDefault())
    , m_countries(Country::builtIn())
{
    setObjectName(u"loginView"_s);
    // Qt then skips erasing the view before paintEvent(), which is sound only as long as
    // paintBackground() fills the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_header = new HeaderLayer([this](QPainter& p, const QRectF& area, const QRect& dirty) { paintHeader(p, area, dirty); },
                               this);
    // The layer spans the whole window, so mouse events have to pass through it to the view
    // beneath.
    m_header->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_card = buildCard();

    // Entrance: a spring (response 0.7 s, damping 0.85) drawn as an ease-out over 0.7 s.
    m_entranceAnimation.setStartValue(0.0);
    m_entranceAnimation.setEndValue(1.0);
    m_entranceAnimation.setDuration(700);
    m_entranceAnimation.setEasingCurve(QEasingCurve::OutCubic);
    // The card's place and fade follow from layoutLayers(), but the header reads m_entrance only
    // while painting and so needs an update of its own.
    connect(&m_entranceAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_entrance = value.toReal();
        layoutLayers();
        m_header->update();
    });

    // The logo's glow breathes: ease-in-out over 2.8 s, back and forth forever.
    m_glowAnimation.setKeyValueAt(0, 0.0);
    m_glowAnimation.setKeyValueAt(0.5, 1.0);
    m_glowAnimation.setKeyValueAt(1, 0.0);
    // Two halves of 2.8 s each. The curve stays linear here because the handler below eases each
    // half by itself.
    m_glowAnimation.setDuration(5600);
    m_glowAnimation.setEasingCurve(QEasingCurve::Linear);
    m_glowAnimation.setLoopCount(-1);
    connect(&m_glowAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Each half is its own ease-in-out. Steps of 1/32 are finer than the eye follows in a
        // breath this slow; only a new step repaints, and only the glow's square.
        const qreal phase = std::round(QEasingCurve(QEasingCurve::InOutSine).valueForProgress(value.toReal()) * 32) / 32;
        // Multiples of 1/32 are exact in floating point, so == is reliable here. One breath has 32
        // steps up and 32 down, so at most 64 repaints in 5.6 s, about 11 a second.
        if (phase == m_glowPhase)
            return;
        m_glowPhase = phase;
        m_header->update(glowArea().toAlignedRect());
    });
    // The glow holds still while the window is idle, hidden or minimised.
    m_motion = new ui::AmbientMotion(this);
    connect(m_motion, &ui::AmbientMotion::allowedChanged, this, &LoginView::followMotion);

    m_keyboardAnimation.setDuration(250);
    m_keyboardAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_keyboardAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_keyboardShown = value.toReal();
        layoutLayers();
    });
    if (auto* input = QGuiApplication::inputMethod()) {
        connect(input, &QInputMethod::keyboardRectangleChanged, this, [this, input] {
            // Visibility is asked first, so a hidden keyboard counts as height 0 whatever
            // rectangle it still reports.
            setKeyboardHeight(input->isVisible() ? input->keyboardRectangle().height() : 0);
        });
    }

    // refresh() starts and stops this timer and is also what it calls. Each tick works out the
    // remaining seconds from the clock, so a late or lost tick does not make the countdown wrong.
    m_resendTicker.setInterval(1000);
    connect(&m_resendTicker, &QTimer::timeout, this, &LoginView::refresh);

    auto& auth = AuthService::shared();
    // Loading and error state stay in AuthService, and refresh() reads them there. With this view
    // as the receiver, both connections end when it is destroyed.
    connect(&auth, &AuthService::isLoadingChanged, this, &LoginView::refresh);
    connect(&auth, &AuthService::errorMessageChanged, this, &LoginView::refresh);

    ui::followAppearance(this, [this] { restyle(); });
    refresh();
}

LoginView::~LoginView()
{
    // QWidget's destructor hides the view, which the motion watcher reports: by then this is no
    // longer a LoginView.
    disconnect(m_motion, nullptr, this, nullptr);
}

// ---------------------------------------------------------------------------------------- card

QWidget* LoginView::buildCard()
{
    // From top to bottom: handle, heading, gap, scroll area, terms line. Only the scroll area has
    // a stretch factor, so it takes the height the others leave. cardMinimumHeight() and
    // cardWholeHeight() add up the same parts and have to follow a change here.
    auto* card = new Card(this);
    card->setObjectName(u"loginCard"_s);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_handle = new ui::Canvas(
        [this](QPainter& p, const QRectF& area) {
            // m_dense is tested before m_compact because a dense card is compact as well.
            const QRectF bar(area.center().x() - 19, m_dense ? 6 : m_compact ? 8 : 10, 38, 5);
            p.fillPath(ui::roundedRect(bar, 2.5), withOpacity(colors().secondaryLabel, 0.28));
        },
        card);
    m_handle->setFixedHeight(handleHeight);
    column->addWidget(m_handle);

    auto* heading = m_heading = new QWidget(card);
    auto* headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(22, 0, 22, 0);
    headingColumn->setSpacing(5);
    m_headingTitle = new QLabel(heading);
    m_headingTitle->setAlignment(Qt::AlignHCenter);
    m_headingSubtitle = new QLabel(heading);
    m_headingSubtitle->setObjectName(u"headingSubtitle"_s);
    m_headingSubtitle->setAlignment(Qt::AlignHCenter);
    m_headingSubtitle->setWordWrap(true);
    headingColumn->addWidget(m_headingTitle);
    headingColumn->addWidget(m_headingSubtitle);
    column->addWidget(heading);
    // The heading fades through its change of stage (ease-in-out, 0.2 s).
    auto* headingFade = new QGraphicsOpacityEffect(heading);
    // An enabled effect makes Qt draw the heading through an off-screen picture, so it is switched
    // on only while the fade runs.
    headingFade->setEnabled(false);
    heading->setGraphicsEffect(headingFade);
    m_headingAnimation.setDuration(200);
    m_headingAnimation.setEasingCurve(QEasingCurve::InOutQuad);
    m_headingAnimation.setStartValue(0.0);
    m_headingAnimation.setEndValue(1.0);
    // The heading owns the effect and deletes it when another one is set, so the pointer captured
    // here is good only as long as the effect is not replaced.
    connect(&m_headingAnimation, &QVariantAnimation::valueChanged, this, [headingFade](const QVariant& value) {
        headingFade->setEnabled(value.toReal() < 1.0);
        headingFade->setOpacity(value.toReal());
    });
    m_headingGap = new QSpacerItem(0, headingGap, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addSpacerItem(m_headingGap);

    // A desktop has no swipe to hint that there is more: the scroll bar shows when the card is
    // too short for its content.
    m_scroll = new QScrollArea(card);
    m_scroll->setObjectName(u"cardScroll"_s);
    m_scroll->setAccessibleName(tr("Sign in"));
    ui::ringOnFocus(m_scroll, 20);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content then takes the viewport's width, so the wrapped error text and the fields follow
    // the card's width instead of their own hints.
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    m_content = new QGridLayout(content);
    m_content->setContentsMargins(22, 0, 22, stackBottomPadding);
    m_content->setSpacing(12);
    m_stages = new QStackedWidget(content);
    // refresh() selects the stages by number: 0 is the phone stage, 1 the code stage.
    m_stages->addWidget(buildPhoneStage());
    m_stages->addWidget(buildCodeStage());
    // At the code, Escape goes back to the phone number.
    ui::leaveWithEscape(this, {m_differentNumberButton});
    // The banner and the alternatives are created without a parent and get one when
    // arrangeContent() puts them into the grid, so both have to be built before that call.
    buildErrorBanner();
    buildAlternatives();
    m_sideDivider = new ui::Canvas([](QPainter& p, const QRectF& area) {
        const QFont font = ui::font(ui::TextStyle::caption2, QFont::Black);
        const QString text = tr("OR");
        const qreal textHeight = QFontMetricsF(font).height() + 12;
        // Half of what the word's box and a gap of 10 on either side of it leave: at a height of
        // 200 with a box of 24 it is (200 - 24 - 20) / 2 = 78. In a very low row it stays at 0
        // instead of turning negative.
        const qreal lineHeight = std::max<qreal>(0, (area.height() - textHeight - 20) / 2);
        const QColor line = withOpacity(colors().secondaryLabel, 0.22);
        const qreal x = area.center().x() - 0.5;
        p.fillRect(QRectF(x, 0, 1, lineHeight), line);
        p.fillRect(QRectF(x, area.bottom() - lineHeight, 1, lineHeight), line);
        p.setFont(font);
        p.setPen(faintTextOnCard());
        p.drawText(QRectF(0, lineHeight + 10, area.width(), textHeight), Qt::AlignCenter, text);
    }, content);
    m_sideDivider->setObjectName(u"orSideDivider"_s);
    // Called directly because setCompact() acts only on a change of arrangement, and at this point
    // nothing has been placed in the grid at all.
    arrangeContent(false);
    // The scroll area takes ownership of the content here, and Qt wants the content's layout to be
    // in place by then.
    m_scroll->setWidget(content);
    column->addWidget(m_scroll, 1);

    m_terms = new QLabel(card);
    m_terms->setObjectName(u"termsLine"_s);
    m_terms->setTextFormat(Qt::RichText);
    // Qt opens a clicked link in the browser by itself, so no handler is connected.
    m_terms->setOpenExternalLinks(true);
    m_terms->setWordWrap(true);
    m_terms->setAlignment(Qt::AlignHCenter);
    m_terms->setContentsMargins(22, 10, 22, 12);
    column->addWidget(m_terms);
    return card;
}

QWidget* LoginView::buildPhoneStage()
{
    // Created without a parent: the stack in buildCard() takes the stage over.
    auto* stage = new QWidget;
    stage->setObjectName(u"phoneStage"_s);
    auto* column = new QVBoxLayout(stage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // The written-out return type is needed. Without it the lambda would return a copy, and the
    // reference the button receives would point to a destroyed object.
    m_countryButton = new CountryButton([this]() -> const Country& { return m_selectedCountry; }, stage);
    m_countryButton->setObjectName(u"countryButton"_s);
    nameCountryButton();
    connect(m_countryButton, &QAbstractButton::clicked, this, [this] {
        setFocusedField(std::nullopt);
        presentCountryPicker();
    });
    row->addWidget(m_countryButton);

    m_phoneField = new ui::SymbolField(u"phone.fill"_s, stage);
    m_phoneField->setObjectName(u"phoneField"_s);
    m_phoneField->setLook([](bool focused) { return fieldLook(focused, 20); });
    m_phoneField->edit()->setPlaceholderText(tr("Phone number"));
    // The hint only shapes an on-screen keyboard; what the field accepts is decided in setPhone().
    m_phoneField->edit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    // textEdited reports the user's edits but not setText(), so setPhone() can write a shortened
    // number back without being called again.
    connect(m_phoneField->edit(), &QLineEdit::textEdited, this, &LoginView::setPhone);
    // Return in the field is the stage's main action; the button does nothing while disabled.
    connect(m_phoneField->edit(), &QLineEdit::returnPressed, this, [this] { m_sendButton->click(); });
    row->addWidget(m_phoneField, 1);
    column->addLayout(row);

    m_sendButton = new ui::ContentButton(stage);
    m_sendButton->setObjectName(u"sendCodeButton"_s);
    m_sendButton->setText(tr("Send WhatsApp Code"));
    m_sendButton->setSymbol(u"paperplane.fill"_s);
    // The function itself is passed, not its result, so the colours are read when the look is
    // asked for and not fixed at construction.
    m_sendButton->setLook(primaryLook);
    connect(m_sendButton, &QAbstractButton::clicked, this, &LoginView::sendCode);
    column->addWidget(m_sendButton);
    return stage;
}

QWidget* LoginView::buildCodeStage()
{
    auto* stage = new QWidget;
    stage->setObjectName(u"codeStage"_s);
    auto* column = new QVBoxLayout(stage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_codeField = new ui::SymbolField(u"lock.fill"_s, stage);
    m_codeField->setObjectName(u"codeField"_s);
    m_codeField->setLook([](bool focused) { return fieldLook(focused, 22); });
    m_codeField->edit()->setPlaceholderText(tr("6-digit code"));
    m_codeField->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(m_codeField->edit(), &QLineEdit::textEdited, this, &LoginView::setOtpCode);
    connect(m_codeField->edit(), &QLineEdit::returnPressed, this, [this] { m_verifyButton->click(); });
    column->addWidget(m_codeField);

    m_verifyButton = new ui::ContentButton(stage);
    m_verifyButton->setObjectName(u"verifyButton"_s);
    m_verifyButton->setText(tr("Verify & Sign In"));
    m_verifyButton->setSymbol(u"checkmark.shield.fill"_s);
    m_verifyButton->setLook(primaryLook);
    connect(m_verifyButton, &QAbstractButton::clicked, this, &LoginView::verifyCode);
    column->addWidget(m_verifyButton);

    m_resendButton = new ui::ContentButton(stage);
    m_resendButton->setObjectName(u"resendButton"_s);
    // The colour depends on the time left: secondary while the wait runs, the accent below one
    // second. refresh() uses the same bound for the button's text and enabled state.
    m_resendButton->setLook([this] {
        return linkLook(colors().text(resendSecondsLeft() < 1 ? BrandTheme::accent() : colors().secondaryLabel));
    });
    connect(m_resendButton, &QAbstractButton::clicked, this, &LoginView::resendCode);
    column->addWidget(m_resendButton, 0, Qt::AlignHCenter);

    m_differentNumberButton = new ui::ContentButton(stage);
    m_differentNumberButton->setObjectName(u"differentNumberButton"_s);
    m_differentNumberButton->setText(tr("Use a different number"));
    m_differentNumberButton->setLook([] { return linkLook(BrandTheme::accent()); });
    connect(m_differentNumberButton, &QAbstractButton::clicked, this, &LoginView::useDifferentNumber);
    column->addWidget(m_differentNumberButton, 0, Qt::AlignHCenter);
    return stage;
}

QWidget* LoginView::buildErrorBanner()
{
    m_errorBanner = new ui::Canvas([](QPainter& p, const QRectF& area) {
        // restyle() reckons the error text's contrast against this same red at 0.08 over the card,
        // so the two figures have to change together.
        p.fillPath(ui::roundedRect(area, 10), withOpacity(colors().red, 0.08));
        const QFontMetricsF metrics(ui::font(ui::TextStyle::subheadline));
        const qreal side = 15;
        paintSymbol(p, QRectF(14, 10 + (metrics.height() - side) / 2, side, side), u"exclamationmark.circle.fill",
                           colors().red);
    });
    m_errorBanner->setObjectName(u"errorBanner"_s);
    auto* row = new QHBoxLayout(m_errorBanner);
    // The left margin clears the symbol painted above: 14 before it, 15 for it and 8 after it put
    // the text at 37.
    row->setContentsMargins(14 + 15 + 8, 10, 14, 10);
    m_errorText = ui::makeLabel({}, ui::font(ui::TextStyle::subheadline), colors().red, m_errorBanner);
    m_errorText->setObjectName(u"errorText"_s);
    row->addWidget(m_errorText);
    return m_errorBanner;
}

QWidget* LoginView::buildAlternatives()
{
    m_alternatives = new QWidget;
    m_alternatives->setObjectName(u"alternatives"_s);
    auto* column = new QVBoxLayout(m_alternatives);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(10);

    auto* divider = new ui::Canvas([](QPainter& p, const QRectF& area) {
        const QFont font = ui::font(ui::TextStyle::caption2, QFont::Black);
        const QString text = tr("OR");
        const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text) + 12;
        // What the word's box and the two gaps of 10 leave, halved. In a row 476 wide with a box
        // of 32 each line is (476 - 32 - 20) / 2 = 212 long.
        const qreal lineWidth = (area.width() - textWidth - 20) / 2;
        const QColor line = withOpacity(colors().secondaryLabel, 0.22);
        p.fillRect(QRectF(0, area.center().y() - 0.5, lineWidth, 1), line);
        p.fillRect(QRectF(area.right() - lineWidth, area.center().y() - 0.5, lineWidth, 1), line);
        p.setFont(font);
        p.setPen(faintTextOnCard());
        p.drawText(QRectF(lineWidth + 10, 0, textWidth, area.height()), Qt::AlignCenter, text);
    });
    divider->setObjectName(u"orDivider"_s);
    // Kept because arrangeContent() hides this divider in two columns and oneColumnHeight() adds
    // its height.
    m_orDivider = divider;
    divider->setFixedHeight(int(std::ceil(QFontMetricsF(ui::font(ui::TextStyle::caption2)).height())));
    column->addWidget(divider);

    m_providers = new QVBoxLayout;
    m_providers->setSpacing(providerSpacing);
    column->addLayout(m_providers);
    rebuildProviderButtons();
    return m_alternatives;
}

// Builds the rows from scratch, since both their number and their order can change. It runs once
// while the card is built and again after each loading of the passkey capabilities.
void LoginView::rebuildProviderButtons()
{
    // takeAt() gives back only the layout's item, so the button has to be deleted separately. It
    // is deleted at once and not later, because oneColumnHeight() counts the buttons under
    // m_alternatives and would count the old rows too.
    while (QLayoutItem* item = m_providers->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto providerLook = [this] {
        ui::ContentButton::Look look;
        look.fill = [](const QRectF&) { return QBrush(colors().background); };
        look.stroke = withOpacity(colors().secondaryLabel, 0.22);
        look.radius = 14;
        look.foreground = colors().label;
        look.font = ui::font(ui::TextStyle::subheadline, QFont::Bold);
        look.alignment = Qt::AlignLeft | Qt::AlignVCenter;
        look.paddingH = 18;
        look.spacing = 10;
        look.glyphSize = 20;
        look.glyphFrame = 22;
        // Read from the members when the look is asked for, so the same buttons serve the normal,
        // compact and dense card.
        look.fixedHeight = m_dense ? denseProviderHeight : m_compact ? compactProviderHeight : providerHeight;
        look.expanding = true;
        return look;
    };
    auto addProvider = [&](const QString& name, const QString& title, ui::ContentButton::Glyph glyph,
                           std::function<void()> action) {
        auto* button = new ui::ContentButton(m_alternatives);
        button->setObjectName(name);
        button->setText(title);
        button->setGlyph(std::move(glyph));
        button->setLook(providerLook);
        connect(button, &QAbstractButton::clicked, this, std::move(action));
        m_providers->addWidget(button);
        return button;
    };
    auto addPasskey = [&] {
        auto* button = addProvider(
            u"passkeyButton"_s, tr("Sign in with a passkey"),
            [](QPainter& p, const QRectF& box) {
                paintSymbol(p, box.adjusted(1, 1, -1, -1), u"person.badge.key.fill", colors().label);
            },
            [] { AuthService::shared().signInWithPasskey(); });
        button->setToolTip(tr("Uses the passkey on your security key"));
    };

    const bool passkeysAvailable = PasskeyService::shared().isAvailable();
    const bool usedHere = platform::Defaults::standard()->boolValue(QString::fromLatin1(passkeyUsedHereKey));
    // A passkey already used here goes above Google and Facebook, one that is merely available
    // goes below them, and without passkey support there is no such button. The card therefore has
    // two or three rows.
    if (passkeysAvailable && usedHere)
        addPasskey();
    addProvider(u"googleButton"_s, tr("Continue with Google"), &GoogleGIcon::paint,
                [] { AuthService::shared().signInWithGoogle(); });
    addProvider(u"facebookButton"_s, tr("Continue with Facebook"), &FacebookFIcon::paint,
                [] { AuthService::shared().signInWithFacebook(); });
    if (passkeysAvailable && !usedHere)
        addPasskey();
    // The card's whole height changed with its rows: lay the layers out again once they are measured.
    QTimer::singleShot(0, this, [this] { layoutLayers(); });
}

// -------------------------------------------------------------------------------------- header

void LoginView::paintHeader(QPainter& p, const QRectF& area, const QRect& dirty)
{
    // Painting can end early at two points: after the logo when the repainted part reaches no
    // further down, and after the tagline when there is no room for the chips. The gaps used on
    // the way down are the ones layoutLayers() reserves.
    const QColor accent = BrandTheme::accent();
    const QColor deep = BrandTheme::deepAccent();
    p.setOpacity(m_entrance);
    // The header slides down into place as it fades in: with m_entrance at 0.25 it is still 20 ×
    // 0.75 = 15 pixels too high.
    p.translate(0, -20 * (1 - m_entrance));
    const qreal cx = area.center().x();

    // Logo: glow, gradient ring, thin ring, the mark; smaller in a short window.
    const QPointF logoCenter(cx, m_headerTop + logoBlock * m_logoScale / 2);
    p.save();
    // Moving the origin to the logo's centre and back makes the scale act around that centre, so
    // the figures below can all be those of the full-size logo.
    p.translate(logoCenter);
    p.scale(m_logoScale, m_logoScale);
    p.translate(-logoCenter);
    // Between 148 and 172 with the breath. glowArea() reckons with the largest side and the blur
    // of 32; a bigger glow here would leave unpainted edges unless it is changed too.
    const qreal glowSide = 148 + (172 - 148) * m_glowPhase;
    ui::paintGlow(p, logoCenter, glowSide, withOpacity(accent, 0.22 + (0.45 - 0.22) * m_glowPhase), 32);
    // The first and the last stop have the same colour, so the ring closes without a visible seam.
    QConicalGradient ring(logoCenter, 0);
    ring.setColorAt(0, withOpacity(accent, 0.9));
    ring.setColorAt(1.0 / 3, withOpacity(deep, 0.6));
    ring.setColorAt(2.0 / 3, withOpacity(accent, 0.1));
    ring.setColorAt(1, withOpacity(accent, 0.9));
    p.setPen(QPen(QBrush(ring), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(logoCenter, 57, 57);
    p.setPen(QPen(withOpacity(Qt::white, 0.07), 0.5));
    p.drawEllipse(logoCenter, 50, 50);
    ui::paintWyvraLogo(p, QRectF(logoCenter.x() - 42, logoCenter.y() - 42, 84, 84));
    // Takes back the logo's scale but keeps the entrance's slide and opacity, which were set
    // before save().
    p.restore();
    // The glow's own repaints stop here: the words below it did not change.
    if (dirty.bottom() < m_headerTop + logoBlock * m_logoScale + 4 - 20 * (1 - m_entrance))
        return;

    // Name, with the accent's glow under it.
    qreal y = m_headerTop + logoBlock * m_logoScale + 12;
    // headerMetrics() measures this font and the tagline's separately; a change of either has to
    // be made there as well.
    const QFont titleFont = ui::systemFont(titleSize, QFont::Black, true);
    const qreal titleHeight = QFontMetricsF(titleFont).height();
    const QRectF titleBox(area.left(), y, area.width(), titleHeight);
    const QString title = tr("Wyvra");
    ui::paintTextShadow(p, titleBox, Qt::AlignHCenter | Qt::AlignTop, title, titleFont, withOpacity(accent, 0.5), 16,
                        QPointF(0, 4));
    p.setFont(titleFont);
    p.setPen(Qt::white);
    p.drawText(titleBox, Qt::AlignHCenter | Qt::AlignTop, title);
    y += titleHeight + 8;

    const QFont taglineFont = ui::tracked(ui::systemFont(14, QFont::Medium), 0.3);
    const qreal taglineHeight = QFontMetricsF(taglineFont).height();
    p.setFont(taglineFont);
    p.setPen(withOpacity(Qt::white, 0.52));
    p.drawText(QRectF(area.left() + 24, y, area.width() - 48, taglineHeight), Qt::AlignHCenter | Qt::AlignTop,
               tr("The Keyboard That Thinks With You"));
    y += taglineHeight + 22;
    if (!m_showChips)
        return;

    // Feature chips, centred as one row.
    const QFont chipFont = ui::systemFont(12, QFont::DemiBold);
    const QFontMetricsF chipMetrics(chipFont);
    std::array<qreal, chips.size()> widths{};
    qreal rowWidth = 8 * (chips.size() - 1);
    for (size_t i = 0; i < chips.size(); ++i) {
        // Padding 12, symbol slot 10, gap 5, text, padding 12: a title 60 wide makes a chip of 99.
        // Three such chips with two gaps of 8 make a row of 313, which starts 156.5 left of the
        // centre.
        widths[i] = 12 + 10 + 5 + chipMetrics.horizontalAdvance(tr(chips[i].title)) + 12;
        rowWidth += widths[i];
    }
    qreal x = cx - rowWidth / 2;
    for (size_t i = 0; i < chips.size(); ++i) {
        const QRectF chip(x, y, widths[i], chipHeight);
        p.fillPath(ui::roundedRect(chip, chipHeight / 2), withOpacity(Qt::white, 0.08));
        p.setPen(QPen(withOpacity(accent, 0.45), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(ui::roundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), chipHeight / 2));
        // A symbol at the 10-point size runs a little wider than its slot, as a glyph would.
        paintSymbol(p, QRectF(chip.left() + 11, chip.center().y() - 6, 12, 12), QString::fromLatin1(chips[i].symbol),
                           accent);
        p.setFont(chipFont);
        p.setPen(withOpacity(Qt::white, 0.82));
        // 39 is 12 + 10 + 5 + 12, all of the chip's width that is not text, so the box is exactly
        // as wide as the title was measured.
        p.drawText(QRectF(chip.left() + 12 + 10 + 5, chip.top(), widths[i] - 39, chipHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   tr(chips[i].title));
        x += widths[i] + 8;
    }
}

void LoginView::paintEvent(QPaintEvent*)
{
    // Painted straight into the repainted part (the painter is clipped to it): the glow's small
    // repaints cost little so, and no window-sized copy (3 MB) is held.
    QPainter p(this);
    paintBackground(p, BrandTheme::accent(), BrandTheme::deepAccent());
}

void LoginView::paintBackground(QPainter& p, const QColor& accent, const QColor& deep) const
{
    p.setRenderHint(QPainter::Antialiasing);
    // Everything is placed by the whole window and not by the part being repainted, so a small
    // repaint joins its surroundings without a seam.
    const QRectF area(rect());

    QLinearGradient background(area.topLeft(), area.bottomRight());
    background.setColorAt(0, Color::fromHex(u"0A0818"));
    background.setColorAt(0.45, Color::fromHex(u"130C28"));
    background.setColorAt(1, Color::fromHex(u"0D1628"));
    p.fillRect(area, background);

    const QPointF c = area.center();
    ui::paintGlow(p, c + QPointF(-80, -110), 400, withOpacity(accent, 0.5), 110);
    ui::paintGlow(p, c + QPointF(160, 40), 320, withOpacity(deep, 0.35), 100);
    ui::paintGlow(p, c + QPointF(-50, 260), 260, withOpacity(accent, 0.18), 90);

    p.setPen(Qt::NoPen);
    for (const auto& star : stars) {
        p.setBrush(withOpacity(Qt::white, star.opacity));
        p.drawEllipse(c + QPointF(star.x, star.y), star.diameter / 2, star.diameter / 2);
    }
}

// -------------------------------------------------------------------------------------- layout

LoginView::HeaderMetrics LoginView::headerMetrics()
{
    // These must be the fonts paintHeader() sets. If they differ, the room layoutLayers() keeps
    // for the words is too small or too large.
    HeaderMetrics m;
    m.title = QFontMetricsF(ui::systemFont(titleSize, QFont::Black, true)).height();
    m.tagline = QFontMetricsF(ui::systemFont(14, QFont::Medium)).height();
    return m;
}

int LoginView::cardMinimumHeight(int width) const
{
    // The handle, the heading, the current stage whole and the terms line: the phone number can
    // always be typed and sent without scrolling.
    auto heightAt = [width](QWidget* widget) {
        // A wrapping label gets taller as it gets narrower, so its height is asked for at this
        // width; other widgets answer with their size hint.
        return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    };
    // The stack's hint is the height of the current stage alone only because refresh() gives the
    // other stage the Ignored size policy.
    return m_handle->height() + heightAt(m_heading) + m_headingGap->sizeHint().height() + m_stages->sizeHint().height()
        + stackBottomPadding + heightAt(m_terms);
}

// The grid counts hidden widgets as nothing, so the banner and the alternatives add to this height
// only while they are shown.
int LoginView::cardWholeHeight(int width) const
{
    // Everything the card holds, with nothing to scroll: the stage, the error, the other ways.
    const int content = m_scroll->widget()->hasHeightForWidth() ? m_scroll->widget()->heightForWidth(width)
                                                                : m_scroll->widget()->sizeHint().height();
    auto heightAt = [width](QWidget* widget) {
        return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    };
    return m_handle->height() + heightAt(m_heading) + m_headingGap->sizeHint().height() + content + heightAt(m_terms);
}

// Counts the handle, the gap and the provider rows at their normal sizes, even while the card is
// compact. layoutLayers() decides by this figure whether to go compact; measured from the live
// card, a compact one would seem to fit, turn normal, no longer fit and so flip at each layout.
int LoginView::oneColumnHeight(int width) const
{
    // Reckoned from the parts rather than read from the card, which may be laid out otherwise now.
    auto heightAt = [](QWidget* widget, int width) {
        return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    };
    // Less the content's side margins of 22 each.
    const int inner = width - 44;
    int content = m_stages->sizeHint().height() + stackBottomPadding;
    // isHidden() asks about the banner's own state. isVisible() would also be false while the
    // window is not yet shown, and the banner's height would be missed.
    if (!m_errorBanner->isHidden())
        content += m_content->spacing() + heightAt(m_errorBanner, inner);
    if (!m_awaitingOTP) {
        const int rows = int(m_alternatives->findChildren<QAbstractButton*>().size());
        // 4 and 10 are the top margin and the spacing of the alternatives' column. Three rows add
        // 3 × 52 + 2 × 10 = 176; std::max() keeps zero rows from subtracting a gap.
        content += m_content->spacing() + 4 + m_orDivider->height() + 10 + rows * providerHeight + std::max(0, rows - 1) * providerSpacing;
    }
    return handleHeight + heightAt(m_heading, width) + headingGap + content + heightAt(m_terms, width);
}

// Acts only on a difference, because layoutLayers() calls it at every resize and every step of the
// entrance, and each change sets off a new layout of the card.
void LoginView::setCompact(bool compact, bool dense, bool twoColumns)
{
    if (compact != m_compact || dense != m_dense) {
        m_compact = compact;
        m_dense = dense;
        m_handle->setFixedHeight(dense ? denseHandleHeight : compact ? compactHandleHeight : handleHeight);
        // A spacer's new size counts only once its layout is invalidated, which the end of this
        // block does.
        m_headingGap->changeSize(0, dense ? denseHeadingGap : compact ? compactHeadingGap : headingGap,
                                 QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_providers->setSpacing(dense ? denseProviderSpacing : compact ? compactProviderSpacing : providerSpacing);
        m_terms->setContentsMargins(22, dense ? 6 : 10, 22, dense ? 8 : 12);
        // The height comes from the look, which the layout knows nothing of, so each button has to
        // announce that its size may have changed.
        for (auto* button : m_alternatives->findChildren<QAbstractButton*>())
            button->updateGeometry();
        m_card->layout()->invalidate();
    }
    if (twoColumns != m_twoColumns)
        arrangeContent(twoColumns);
}

// Moves the same widgets to other cells instead of building new ones, so a typed number and a
// shown error survive the change.
void LoginView::arrangeContent(bool twoColumns)
{
    m_twoColumns = twoColumns;
    // On the first call none of them is in the grid yet, and removeWidget() then does nothing.
    for (QWidget* widget : {static_cast<QWidget*>(m_stages), m_errorBanner, m_sideDivider, m_alternatives})
        m_content->removeWidget(widget);
    // The row stretch of a former arrangement would push the items apart.
    for (int row = 0; row < 4; ++row)
        m_content->setRowStretch(row, 0);
    for (int column = 0; column < 3; ++column)
        m_content->setColumnStretch(column, 0);
    if (twoColumns) {
        // The phone stage (and its error) on the left, "OR" standing between, the others on the right.
        m_content->addWidget(m_stages, 0, 0);
        m_content->addWidget(m_errorBanner, 1, 0);
        m_content->addWidget(m_sideDivider, 0, 1, 2, 1);
        m_content->addWidget(m_alternatives, 0, 2, 3, 1, Qt::AlignTop);
        // Equal stretch on both sides of the divider: the widest card has 680 - 44 - 36 = 600 to
        // share, 300 for each column, unless a widget needs more.
        m_content->setColumnStretch(0, 1);
        m_content->setColumnStretch(2, 1);
        // The third row holds nothing but the end of the button column and takes the spare height,
        // so the stage and its banner stay together at the top.
        m_content->setRowStretch(2, 1);
        m_sideDivider->setFixedWidth(columnGap);
        m_sideDivider->show();
    } else {
        m_content->addWidget(m_stages, 0, 0);
        m_content->addWidget(m_errorBanner, 1, 0);
        m_content->addWidget(m_alternatives, 2, 0);
        // An empty fourth row takes the spare height and keeps the three others packed at the top.
        m_content->setRowStretch(3, 1);
        m_sideDivider->hide();
    }
    m_content->setHorizontalSpacing(twoColumns ? 0 : 12);
    // Only one "OR" shows at a time: the lying one in a single column, the standing one between
    // two.
    m_orDivider->setVisible(!twoColumns);
    m_alternatives->layout()->setContentsMargins(0, twoColumns ? 0 : 4, 0, 0);
}

// Settles the heights in a fixed order: first the card's form, then the card's height, then the
// logo's scale and place from what is left. It runs at every resize, refresh and animation step,
// so it must come to the same result from the same state.
void LoginView::layoutLayers()
{
    m_header->setGeometry(rect());
    const qreal windowHeight = this->height();
    const HeaderMetrics metrics = headerMetrics();
    // The header from the logo down: logo, name, tagline, chips.
    const qreal fullHeader = logoBlock + 12 + metrics.title + 8 + metrics.tagline + 22 + chipHeight;
    const qreal textHeader = 12 + metrics.title + 8 + metrics.tagline; // the name and the tagline

    // A window too short for the whole card in one column beside a fair-sized logo (a half-screen
    // window, a small screen at scale 2) gets the compact card; where it is wide enough, in two
    // columns, so every way to sign in shows without scrolling.
    const int narrow = std::min(narrowCardWidth, this->width());
    const int wide = std::min(widestCardWidth, this->width() - 2 * cardSideMargin);
    // With a name 55 high and a tagline 17 high, textHeader is 92. The normal card may then be as
    // high as the window less 12 + 16 + 37 + 92 = 157; a taller one goes compact.
    const bool compact = oneColumnHeight(narrow) > windowHeight - cardGap - compactTop - logoBlock * compactBelowLogoScale - textHeader;
    // At the code stage the other ways in are hidden, so a second column would stand empty.
    const bool twoColumns = compact && !m_awaitingOTP && wide >= narrowestTwoColumnCard;
    const bool dense = compact && windowHeight < denseBelowHeight;
    // Has to come before the measuring below: cardWholeHeight() and cardMinimumHeight() read the
    // handle, gaps and rows as they are set here.
    setCompact(compact, dense, twoColumns);
    const qreal top = dense ? denseTop : compactTop;
    const qreal gap = dense ? denseCardGap : cardGap;
    const int width = twoColumns ? wide : narrow;

    // A phone's proportions where there is room: the card takes 0.57 of the height. A desktop
    // window is shorter, so first the gap above the logo gives way (down to 16, 8 when dense).
    // The card then shows every way to sign in whole, for which the header gives way (the chips
    // go, the logo gets smaller); only where even the smallest header leaves too little room does
    // the card shrink, down to what shows the current stage whole, and the rest scrolls. The card
    // never covers the name.
    int height = int(std::floor(windowHeight * 0.57));
    // Say fullHeader is 292 and the card is neither compact nor dense. A window 910 high gives the
    // card 518 and leaves 380, more than the 308 needed. At 710 the card's 404 would leave only
    // 294, so it is cut to 710 - 12 - 16 - 292 = 390.
    if (windowHeight - height - gap < top + fullHeader)
        height = int(std::floor(windowHeight - gap - top - fullHeader));
    const int whole = cardWholeHeight(width);
    if (height < whole) {
        const int besideSmallestHeader = int(std::floor(windowHeight - gap - top - logoBlock * smallestLogoScale - textHeader));
        // Continuing at 710 with a card that needs 480 in all: the smallest header would leave 710
        // - 12 - 16 - 37 - 92 = 553, so the card grows from 390 to the full 480.
        height = std::max(height, std::min(whole, besideSmallestHeader));
    }
    // Here the current stage goes before the header; only the last check below, which keeps the
    // card off the name, can take height away again.
    height = std::max(height, cardMinimumHeight(width));
    const qreal room = windowHeight - height - gap;
    m_showChips = room >= top + fullHeader;
    if (m_showChips) {
        m_logoScale = 1;
        // The gap above the logo stops at 52. With a room of 380 and a header of 292 there are 88
        // to spare, and the other 36 stay between the chips and the card.
        m_headerTop = std::min(room - fullHeader, headerPaddingTop);
    } else {
        // In the example of 710 the card of 480 leaves a room of 218, so the logo gets (218 - 16 -
        // 92) / 148, about 0.74 of its size. The upper bound matters where the room lacks only the
        // chips' height.
        m_logoScale = std::clamp((room - top - textHeader) / logoBlock, smallestLogoScale, 1.0);
        m_headerTop = top;
        const qreal header = top + logoBlock * m_logoScale + textHeader;
        // Where the clamp holds the logo at its least size, the header can be higher than the
        // room. The card then gives up the difference and its content scrolls.
        if (room < header)
            height = int(std::floor(windowHeight - gap - header));
    }
    const int x = (this->width() - width) / 2;
    const int y = int(windowHeight) - height + int(std::round(cardOffset()));
    m_card->setGeometry(x, y, width, height);
    // The card has no effect before the first showEvent(), and the cast then yields null. Once the
    // entrance is over, the effect is switched off so that the card paints directly.
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_card->graphicsEffect())) {
        fade->setEnabled(m_entrance < 1.0);
        fade->setOpacity(m_entrance);
    }
}

// Holds for the latest layoutLayers(), whose results it reads, and for the header at rest: the
// slide of the entrance is not counted in.
QRectF LoginView::headerArea() const
{
    const HeaderMetrics metrics = headerMetrics();
    qreal bottom = m_headerTop + logoBlock * m_logoScale + 12 + metrics.title + 8 + metrics.tagline;
    if (m_showChips)
        bottom += 22 + chipHeight;
    return QRectF(0, m_headerTop, width(), bottom - m_headerTop);
}

QRectF LoginView::glowArea() const
{
    // The largest glow with its blur, over the header's slide of the entrance.
    const qreal reach = (172.0 / 2 + 32) * m_logoScale + 2;
    // At scale 1 the reach is 86 + 32 + 2 = 120, so the area is 240 wide; the 20 added at the top
    // cover the slide.
    const QPointF center(width() / 2.0, m_headerTop + logoBlock * m_logoScale / 2);
    return QRectF(center.x() - reach, center.y() - reach - 20, 2 * reach, 2 * reach + 20);
}

void LoginView::followMotion()
{
    // Set shortly after the first showing. Until then, reports from the motion watcher must not
    // start the glow.
    if (!m_logoGlow)
        return;
    if (m_motion->allowed()) {
        if (m_glowAnimation.state() == QAbstractAnimation::Paused)
            m_glowAnimation.resume();
        else if (m_glowAnimation.state() == QAbstractAnimation::Stopped)
            m_glowAnimation.start();
    } else if (m_glowAnimation.state() == QAbstractAnimation::Running) {
        // Paused and not stopped, so that the breath goes on from the same phase without a jump.
        m_glowAnimation.pause();
    }
}

qreal LoginView::cardOffset() const
{
    // Positive is downwards: the card starts 120 below its place and rises with the entrance. A
    // fully shown keyboard 300 high lifts it by 300.
    return 120 * (1 - m_entrance) - m_keyboardHeight * m_keyboardShown;
}

void LoginView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

void LoginView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Created before the layoutLayers() below, which sets its opacity from m_entrance.
    if (!m_card->graphicsEffect())
        m_card->setGraphicsEffect(new QGraphicsOpacityEffect(m_card));
    // The first focus and the entrance happen once; a later showing only lays out and fetches
    // again.
    if (!m_appeared) {
        m_appeared = true;
        // A desktop has its keyboard at hand: the number can be typed at once.
        setFocusedField(Field::phone);
        m_entranceAnimation.start();
        // The glow sets in shortly before the 700 ms entrance ends. followMotion() is called by
        // hand because the watcher's signal reports changes and not the state at the start.
        QTimer::singleShot(550, this, [this] {
            m_logoGlow = true;
            followMotion();
        });
    }
    layoutLayers();

    // Each appearance asks for the backend's countries and the passkey capabilities.
    QCoro::connect(Country::fetchRemoteOrWhy(), this, [this](Country::Remote fetched) {
        // A missing or empty list leaves the former countries in place.
        if (fetched.countries && !fetched.countries->isEmpty())
            m_countries = std::move(*fetched.countries);
        // refresh() lays out the whole screen, so it runs only when reachability changed and the
        // banner may have to come or go.
        if (fetched.unreachable != m_servicesOutOfReach) {
            m_servicesOutOfReach = fetched.unreachable;
            refresh();
        }
    });
    // QCoro::connect() ties the continuation to this view: if the view is destroyed before the
    // answer comes, the buttons are not touched.
    QCoro::connect(PasskeyService::shared().loadCapabilities(false), this, [this] { rebuildProviderButtons(); });
}

// Jumps to the end of the entrance. stop() reports no last value, so the layout and repaint of a
// step are done here. Called before the first showing, it also keeps showEvent() from setting the
// focus and starting the glow, as m_appeared is then already true.
void LoginView::finishEntrance()
{
    m_appeared = true;
    m_entranceAnimation.stop();
    m_entrance = 1;
    layoutLayers();
    m_header->update();
}

void LoginView::setKeyboardHeight(qreal height)
{
    // qFuzzyCompare() compares relative to the values and does not work next to 0, hence the 1
    // added on both sides.
    if (qFuzzyCompare(m_keyboardHeight + 1, height + 1))
        return;
    // Showing takes the new height and slides up; hiding slides down from the old one.
    const bool showing = height > 0;
    if (showing)
        m_keyboardHeight = height;
    m_keyboardAnimation.stop();
    // Starts from the present position, so a keyboard that turns round in mid-slide does not make
    // the card jump.
    m_keyboardAnimation.setStartValue(m_keyboardShown);
    m_keyboardAnimation.setEndValue(showing ? 1.0 : 0.0);
    if (!showing) {
        connect(&m_keyboardAnimation, &QAbstractAnimation::finished, this, [this] { m_keyboardHeight = 0; },
                Qt::SingleShotConnection);
    }
    m_keyboardAnimation.start();
}

// ---------------------------------------------------------------------------------------- state

void LoginView::setPhone(const QString& text)
{
    // setSelectedCountry() passes the stored number through here again, so a number typed for one
    // country is cut to the limit of the next.
    const QString clamped = Country::clampDigits(text, m_selectedCountry.maximumNationalLength());
    m_phone = clamped;
    // Written back only when it differs: setText() puts the cursor at the end, which would disturb
    // typing in the middle of the number.
    if (m_phoneField->edit()->text() != clamped)
        m_phoneField->edit()->setText(clamped);
    refresh();
}

void LoginView::setOtpCode(const QString& code)
{
    m_otpCode = code;
    // Typed text is already in the field and is left alone, cursor included. The field is written
    // when code sets the value, as resendCode() and useDifferentNumber() do to empty it.
    if (m_codeField->edit()->text() != code)
        m_codeField->edit()->setText(code);
    refresh();
}

void LoginView::setSelectedCountry(const Country& country)
{
    m_selectedCountry = country;
    nameCountryButton();
    m_countryButton->updateGeometry();
    m_countryButton->update();
    setPhone(m_phone);
}

void LoginView::setFocusedField(std::optional<Field> field)
{
    m_focused = field;
    if (!field) {
        // The child that last received the focus within this view; null when there has been none.
        if (QWidget* focus = focusWidget())
            focus->clearFocus();
        return;
    }
    (*field == Field::phone ? m_phoneField : m_codeField)->edit()->setFocus(Qt::OtherFocusReason);
}

void LoginView::setAwaitingOTP(bool awaiting)
{
    // The fade of the heading belongs to a real change only. This does not switch the stage by
    // itself: refresh() has to follow.
    if (m_awaitingOTP == awaiting)
        return;
    m_awaitingOTP = awaiting;
    m_headingAnimation.start();
}

bool LoginView::canSendCode() const
{
    const int digits = Country::digitCount(m_phone);
    // A number with a plus brings its own country code, so the selected country's minimum does not
    // apply. "+4912345" has seven digits and is just long enough.
    if (m_phone.startsWith(u'+'))
        return digits >= 7;
    return digits >= m_selectedCountry.minimumNationalLength();
}

void LoginView::sendCode()
{
    QCoro::connect(AuthService::shared().requestPhoneCode(m_phone, m_selectedCountry.dial, u"whatsapp"_s), this,
                   [this](bool sent) {
                       if (!sent)
                           return;
                       // Stage, waiting time and focus are set first and refresh() runs last, so
                       // that the texts and the ticker follow from the finished state. When
                       // nothing was sent, the phone stage stays.
                       setAwaitingOTP(true);
                       m_resendAvailableAt = platform::Clock::now().addSecs(resendWaitSeconds);
                       setFocusedField(Field::code);
                       refresh();
                   });
}

void LoginView::verifyCode()
{
    // On success the root window replaces the screen; on failure the banner shows the message.
    AuthService::shared().verifyPhoneCode(m_phone, m_otpCode, m_selectedCountry.dial);
}

void LoginView::resendCode()
{
    if (m_isResending)
        return;
    // Blocks a second request until the first has answered. It is cleared after both outcomes, or
    // a failed attempt would leave the button disabled.
    m_isResending = true;
    refresh();
    QCoro::connect(AuthService::shared().requestPhoneCode(m_phone, m_selectedCountry.dial, u"whatsapp"_s), this,
                   [this](bool sent) {
                       // Only a newly sent code makes the typed one void and starts a new wait;
                       // after a failure both stay as they were.
                       if (sent) {
                           setOtpCode({});
                           m_resendAvailableAt = platform::Clock::now().addSecs(resendWaitSeconds);
                           setFocusedField(Field::code);
                       }
                       // setOtpCode() has already refreshed while this was still true, so the
                       // refresh() after it is needed to show the final state.
                       m_isResending = false;
                       refresh();
                   });
}

void LoginView::useDifferentNumber()
{
    // Drops what belongs to the code stage but keeps m_phone, so the number can be corrected
    // instead of typed again. The error message lives in AuthService and is cleared there, or the
    // banner would go with the user to the phone stage.
    setAwaitingOTP(false);
    setOtpCode({});
    m_resendAvailableAt.reset();
    AuthService::shared().setErrorMessage(std::nullopt);
    refresh();
}

int LoginView::resendSecondsLeft() const
{
    // With no wait set, the smallest int passes the "less than 1" tests just as an expired wait
    // does.
    if (!m_resendAvailableAt)
        return std::numeric_limits<int>::min();
    const qint64 ms = platform::Clock::now().msecsTo(*m_resendAvailableAt);
    // Rounded up, so that "in 0s" never shows: 400 ms left give 1, and exactly 0 gives 0, at which
    // "Resend code" appears.
    return int(std::ceil(double(ms) / 1000.0));
}

QString LoginView::headingTitle() const
{
    return m_awaitingOTP ? tr("Enter your code") : tr("Sign in to continue");
}

QString LoginView::servicesOutOfReachText()
{
    return tr("Wyvra's services cannot be reached. To try Wyvra on this computer, start it with the local "
              "backend: build/tests/wyvra-fake-backend -- build/bin/wyvra (see the README).");
}

QString LoginView::headingSubtitle() const
{
    if (m_awaitingOTP)
        return tr("Sent to %1 %2 via WhatsApp").arg(m_selectedCountry.dial, m_phone);
    return tr("Connect your account to sync everything");
}

void LoginView::nameCountryButton()
{
    // The flag and the dial code are only painted and the button has no text, so this name is what
    // a screen reader can announce. It has to be set again with each change of country.
    m_countryButton->setAccessibleName(tr("Country: %1 %2").arg(m_selectedCountry.name, m_selectedCountry.dial));
}

void LoginView::presentCountryPicker()
{
    m_showCountryPicker = true;
    auto* picker = new CountryPickerSheet(m_countries, m_selectedCountry,
                                          [this](const Country& country) { setSelectedCountry(country); });
    auto* sheet = Sheet::present(this, picker, true, tr("Select country"));
    m_pickerSheet = sheet;
    // destroyed is emitted however the sheet ends, by a choice or by being dismissed, so the flag
    // does not stay set.
    connect(sheet, &QObject::destroyed, this, [this] { m_showCountryPicker = false; });
}

// ------------------------------------------------------------------------------------- drawing

void LoginView::restyle()
{
    // Sets the fonts and colours that labels store. The painted parts are not touched here because
    // they read colors() at each painting.
    m_headingTitle->setFont(ui::systemFont(22, QFont::Bold));
    ui::setTextColor(m_headingTitle, colors().label);
    m_headingSubtitle->setFont(ui::font(ui::TextStyle::subheadline));
    ui::setTextColor(m_headingSubtitle, colors().text(colors().secondaryLabel));
    m_errorText->setFont(ui::font(ui::TextStyle::subheadline));
    // Red on the banner's faint red over the card.
    ui::setTextColor(m_errorText, ui::legibleOn(colors().red, ui::blendedOver(withOpacity(colors().red, 0.08), colors().groupedBackground)));
    m_terms->setFont(ui::font(ui::TextStyle::caption2));
    ui::setTextColor(m_terms, faintTextOnCard());
    m_terms->setText(termsHtml());
    m_phoneField->restyle();
    m_codeField->restyle();
}

void LoginView::showErrorWithItsField()
{
    QScrollBar* bar = m_scroll->verticalScrollBar();
    QWidget* content = m_scroll->widget();
    QWidget* stage = m_stages->currentWidget();
    const int fieldTop = stage->mapTo(content, QPoint(0, 0)).y();
    const int bannerBottom = m_errorBanner->mapTo(content, QPoint(0, m_errorBanner->height())).y();
    // The least scroll that shows the banner's lower edge, never less than the present one: a
    // bottom at 260 in a viewport 200 high asks for 60. The next line caps it at the top edge of
    // the stage, so the field is not scrolled away even if part of the banner stays below.
    const int showsBanner = std::max(bar->value(), bannerBottom - m_scroll->viewport()->height());
    bar->setValue(std::max(0, std::min(showsBanner, fieldTop)));
}

// Brings the widgets in line with the state in one go, so callers change the members first and
// call this afterwards. The resend ticker and the two signals of AuthService lead here as well.
void LoginView::refresh()
{
    const auto& auth = AuthService::shared();
    const bool loading = auth.isLoading();

    m_headingTitle->setText(headingTitle());
    m_headingSubtitle->setText(headingSubtitle());
    m_stages->setCurrentIndex(m_awaitingOTP ? 1 : 0);
    // The stack takes the height of the stage it shows, and the card's width from its layout
    // (sizing it to its own hint would leave it at the hint's narrower width).
    for (int i = 0; i < m_stages->count(); ++i)
        m_stages->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                           i == m_stages->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    m_stages->updateGeometry();
    layoutLayers(); // the card's least height follows the stage

    const bool canSend = canSendCode();
    m_sendButton->setEnabled(!loading && canSend);
    // The opacity tells only whether the number is long enough. While loading, the button is
    // disabled but not dimmed, and its busy state shows the work.
    m_sendButton->setOpacity(canSend ? 1.0 : 0.55);
    m_sendButton->setBusy(loading);

    const bool codeLongEnough = m_otpCode.size() >= codeLengthToVerify;
    m_verifyButton->setEnabled(!loading && codeLongEnough);
    m_verifyButton->setOpacity(codeLongEnough ? 1.0 : 0.55);
    m_verifyButton->setBusy(loading);

    const int secondsLeft = resendSecondsLeft();
    // The resend row counts down once a second, and rests once "Resend code" shows.
    const bool counting = m_awaitingOTP && secondsLeft >= 1;
    // start() on a running timer begins its second anew. Since each keystroke refreshes too,
    // steady typing could hold the tick back without this test.
    if (counting && !m_resendTicker.isActive())
        m_resendTicker.start();
    else if (!counting)
        m_resendTicker.stop();
    if (secondsLeft < 1) {
        m_resendButton->setText(tr("Resend code"));
        m_resendButton->setEnabled(!loading && !m_isResending);
    } else {
        m_resendButton->setText(tr("Resend code in %1s").arg(secondsLeft));
        m_resendButton->setEnabled(false);
    }
    // The text changes its width with the countdown, and the button is centred by its own size, so
    // the layout has to measure it again.
    m_resendButton->updateGeometry();

    // A message from AuthService goes first; the text about unreachable services only fills in
    // when there is none.
    std::optional<QString> message = auth.errorMessage();
    if (!message && m_servicesOutOfReach)
        message = servicesOutOfReachText();
    // Has to be worked out before the banner is changed, since afterwards the old text and state
    // are gone. A message that already shows is not new, so later refreshes do not scroll the card
    // under the user.
    const bool newMessage = message && (m_errorBanner->isHidden() || m_errorText->text() != *message);
    m_errorBanner->setVisible(message.has_value());
    if (message)
        m_errorText->setText(*message);
    m_alternatives->setVisible(!m_awaitingOTP);
    if (newMessage) {
        // In a short card the banner lies below the fold: bring it into view once laid out, but
        // never so far that the field being corrected (above it) leaves the view.
        QTimer::singleShot(0, this, [this] {
            // This runs only after control is back in the event loop, and by then the message may
            // have been cleared or the view hidden.
            if (m_errorBanner->isVisible())
                showErrorWithItsField();
        });
    }

    // Emitted last, so that a listener finds the widgets already up to date.
    Q_EMIT stateChanged();
}

} // namespace wyvra
