/*
 * Draws the card that invites the user to create a passkey, and runs the registration from its
 * button. Members such as the working flag, the message and the added flag hold the state; refresh
 * turns them and the service's offer into visibility, texts and button states, so a change to them
 * must be followed by it. The service's changed signal leads to refresh as well, which is how
 * dismiss hides the card: it withdraws the offer, and the signal does the rest.
 */
#include "Wyvra/passkeys/PasskeyOfferCard.h"

#include "Wyvra/appgroup/Theme.h"
#include "Wyvra/passkeys/PasskeyService.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

ui::ContentButton* cardButton(const QString& name, const QString& title, bool prominent, QWidget* parent)
{
    auto* button = new ui::ContentButton(parent);
    button->setObjectName(name);
    button->setText(title);
    button->setCursor(Qt::PointingHandCursor);
    // The look is a function, so the accent and the enabled state are read when it is called. A
    // disabled button is painted at half strength: the quiet one goes from 0.14 to 0.07 alpha.
    button->setLook([button, prominent] {
        ui::ContentButton::Look look;
        const QColor accent = BrandTheme::accent();
        const qreal fade = button->isEnabled() ? 1.0 : 0.5;
        if (prominent) {
            look.fill = [accent, fade](const QRectF&) {
                QColor fill = accent;
                fill.setAlphaF(fade);
                return QBrush(fill);
            };
            look.foreground = Qt::white;
        } else {
            look.fill = [accent, fade](const QRectF&) {
                QColor fill = accent;
                fill.setAlphaF(0.14 * fade);
                return QBrush(fill);
            };
            look.foreground = accent;
        }
        look.radius = 8;
        look.font = ui::font(ui::TextStyle::subheadline, QFont::DemiBold);
        look.paddingH = 14;
        look.paddingV = 7;
        look.spacing = 6;
        look.glyphSize = 12;
        return look;
    });
    return button;
}

} // namespace

PasskeyOfferCard::PasskeyOfferCard(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"passkeyOfferCard"_s);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 4);
    m_card = new ui::Canvas([](QPainter& p, const QRectF& box) {
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(ui::roundedRect(box, 20), ui::SystemColors::current().secondaryGroupedBackground);
    }, this);
    outer->addWidget(m_card);
    outer->addStretch();
    // The card takes its own height above the tab, never a share of the tab's room.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* symbol = new ui::Canvas([](QPainter& p, const QRectF& box) {
        paintSymbol(p, box, u"person.badge.key.fill", BrandTheme::accentColor(WyvraDataService::keyboardTheme()));
    }, m_card);
    symbol->setFixedSize(26, 26);
    top->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = ui::makeLabel({}, ui::font(ui::TextStyle::headline), {}, m_card);
    m_title->setObjectName(u"offerTitle"_s);
    m_subtitle = ui::makeLabel({}, ui::font(ui::TextStyle::subheadline), {}, m_card);
    m_subtitle->setObjectName(u"offerSubtitle"_s);
    m_subtitle->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    top->addLayout(texts, 1);
    column->addLayout(top);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_turnOn = cardButton(u"turnOnButton"_s, tr("Turn on"), true, m_card);
    m_notNow = cardButton(u"notNowButton"_s, tr("Not now"), false, m_card);
    m_done = cardButton(u"doneButton"_s, tr("Done"), true, m_card);
    // The task is dropped here: a QCoro task starts at once and runs on without being awaited.
    connect(m_turnOn, &QAbstractButton::clicked, this, [this] { turnOn(); });
    connect(m_notNow, &QAbstractButton::clicked, this, &PasskeyOfferCard::dismiss);
    connect(m_done, &QAbstractButton::clicked, this, &PasskeyOfferCard::dismiss);
    buttons->addWidget(m_turnOn);
    buttons->addWidget(m_notNow);
    buttons->addWidget(m_done);
    buttons->addStretch();
    column->addLayout(buttons);
    // Binds to the instance that shared() gives now; signals of a service installed later would
    // not reach this card.
    connect(&PasskeyService::shared(), &PasskeyService::changed, this, &PasskeyOfferCard::refresh);
    ui::followAppearance(this, [this] {
        const auto& colors = ui::SystemColors::current();
        ui::setTextColor(m_title, colors.label);
        ui::setTextColor(m_subtitle, colors.secondaryLabel);
        refresh();
    });
    refresh();
}

QString PasskeyOfferCard::title() const
{
    return m_added ? tr("Passkey added") : tr("Sign in faster next time");
}

QString PasskeyOfferCard::subtitle() const
{
    // A message outranks both standard texts, so turnOn clears it on success; otherwise an old
    // failure would stand under "Passkey added".
    if (m_message)
        return *m_message;
    const QString unlock = PasskeyService::deviceUnlockName();
    return m_added ? tr("Next time, sign in with %1.").arg(unlock) : tr("Use %1 instead of waiting for a code.").arg(unlock);
}

void PasskeyOfferCard::setAllowedHere(bool allowed)
{
    m_allowedHere = allowed;
    refresh();
}

void PasskeyOfferCard::refresh()
{
    // A finished registration does not withdraw the offer, so the card stays up with its Done
    // button until dismiss.
    setVisible(m_shownForPicture || (m_allowedHere && PasskeyService::shared().offerAfterSignIn()));
    m_title->setText(title());
    m_subtitle->setText(subtitle());
    m_turnOn->setVisible(!m_added);
    m_notNow->setVisible(!m_added);
    m_done->setVisible(m_added);
    m_turnOn->setEnabled(!m_isWorking);
    m_notNow->setEnabled(!m_isWorking);
    m_turnOn->setBusy(m_isWorking);
    m_turnOn->update();
    m_notNow->update();
    // Sent after each refresh, whether or not anything changed; a directly connected slot that
    // calls setAllowedHere would recurse.
    Q_EMIT stateChanged();
}

void PasskeyOfferCard::setStateForPicture(bool working, std::optional<QString> message, bool added)
{
    // Stays set: from then on the card shows whatever the offer says.
    m_shownForPicture = true;
    m_isWorking = working;
    m_message = std::move(message);
    m_added = added;
    refresh();
}

QCoro::Task<void> PasskeyOfferCard::turnOn()
{
    if (m_isWorking)
        co_return;
    QPointer<PasskeyOfferCard> self(this);
    // Set before the await, so that a second click while the key is in use returns above.
    m_isWorking = true;
    refresh();
    // Sent without a step-up token; if the backend demands one, the card points to Settings and
    // runs no step-up itself.
    auto registering = PasskeyService::shared().registerPasskey(std::nullopt);
    const PasskeyOutcome<PasskeyWire::Passkey> outcome = co_await std::move(registering);
    // The card may have been destroyed while the key was in use, so no member is touched before
    // this test.
    if (!self)
        co_return;
    // A cancel matches none of these branches: the card keeps the message it had and becomes
    // clickable again.
    if (outcome.isDone()) {
        m_added = true;
        m_message.reset();
    } else if (outcome.isStepUpRequired()) {
        m_message = tr("Open Settings › Profile › Passkeys to finish turning this on.");
    } else if (outcome.isFailed()) {
        m_message = outcome.sentence();
    }
    m_isWorking = false;
    refresh();
}

void PasskeyOfferCard::dismiss()
{
    // The hook may be unset. With no user id the offer goes away now, but nothing is stored to
    // keep it from coming back.
    const auto& userId = PasskeyService::accounts().signedInUserId;
    PasskeyService::shared().dismissOffer(userId ? userId() : std::nullopt);
}

} // namespace wyvra
