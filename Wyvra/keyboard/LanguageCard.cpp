/*
 * Builds two widgets for choosing languages: a card that invites the user to pick keyboard
 * languages, and a row that shows and changes the application's own language. The card passes its
 * button clicks to callbacks given by its creator. The row finds the name it shows from the stored
 * preference followed by the desktop's languages; its menu writes that preference, applies it,
 * refreshes the name and then emits a signal. Both redraw their symbols and tinted labels from an
 * appearance callback.
 */
#include "Wyvra/keyboard/LanguageCard.h"

#include "Wyvra/appgroup/AppLanguageOverride.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "platform/defaults/Defaults.h"
#include "platform/locale/PreferredLanguages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include <unicode/locid.h>
#include <unicode/unistr.h>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The label just records the symbol's name and size as properties. It stays blank until
// paintSymbolLabel draws it, so the widget that creates it must also paint it. The size is rounded
// up so that a fractional one is not cut off.
QLabel* symbolLabel(const QString& symbol, qreal size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(symbol);
    label->setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    label->setProperty("symbol", symbol);
    label->setProperty("symbolSize", size);
    return label;
}

// The language's name in its own locale ("English", "Deutsch"), capitalised there; the code
// when the locale has no name.
QString ownName(const QString& code)
{
    const icu::Locale locale(code.toUtf8().constData());
    icu::UnicodeString name;
    locale.getDisplayLanguage(locale, name);
    // The length is passed because ICU's buffer need not end in a zero.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(name.getBuffer()), name.length());
    // ICU answers with the code itself when it knows no name for the language, so that counts as
    // no name.
    if (text.isEmpty() || text == code)
        return code;
    const QLocale qtLocale(code);
    // Upper-casing follows the language's own rules: in Turkish a leading "i" becomes a dotted
    // capital, not "I".
    return qtLocale.toUpper(text.left(1)) + text.mid(1);
}

void paintSymbolLabel(QLabel* label, const QColor& colour)
{
    const qreal size = label->property("symbolSize").toReal();
    // The colour is baked into the pixmap, so a change of colour or theme needs a new call.
    label->setPixmap(symbolPixmap(label->property("symbol").toString(), size, colour, label->devicePixelRatioF()));
}

} // namespace

LanguageCard::LanguageCard(std::function<void()> onOpen, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"languageCard"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);

    auto* symbol = symbolLabel(u"character.bubble.fill"_s, 22, this);
    row->addWidget(symbol, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(m_tints.label(tr("Type in your language"), ui::font(ui::TextStyle::headline), ui::Tints::primary(), this));
    auto* detail = m_tints.label(tr("Pick keyboard languages for Wyvra."), ui::font(ui::TextStyle::subheadline),
                                 ui::Tints::secondary(), this);
    detail->setWordWrap(true);
    column->addWidget(detail);
    column->addSpacing(6);
    auto* choose = new ui::ContentButton(this);
    choose->setObjectName(u"chooseLanguagesButton"_s);
    choose->setText(tr("Choose languages"));
    // The look is a function, so the accent colour is read when it runs and not fixed at
    // construction.
    choose->setLook([] {
        ui::ContentButton::Look look;
        look.fill = [](const QRectF&) { return QBrush(BrandTheme::accent()); };
        look.radius = 8;
        look.foreground = Qt::white;
        look.font = ui::font(ui::TextStyle::subheadline, QFont::DemiBold);
        look.paddingH = 12;
        look.paddingV = 6;
        return look;
    });
    // The callback is copied into the connection, which ends with the card because the card is its
    // context object. An empty callback is allowed; calling it unchecked would throw.
    connect(choose, &QAbstractButton::clicked, this, [onOpen] {
        if (onOpen)
            onOpen();
    });
    column->addWidget(choose, 0, Qt::AlignLeft);
    row->addLayout(column, 1);

    auto* close = new ui::ContentButton(this);
    close->setObjectName(u"dismissCardButton"_s);
    close->setAccessibleName(tr("Dismiss"));
    close->setSymbol(u"xmark"_s);
    close->setLook([] {
        ui::ContentButton::Look look;
        look.foreground = ui::SystemColors::current().secondaryLabel;
        look.font = ui::font(ui::TextStyle::footnote, QFont::DemiBold);
        look.glyphSize = 12;
        look.paddingH = 6;
        look.paddingV = 6;
        return look;
    });
    connect(close, &QAbstractButton::clicked, this, [onDismiss] {
        if (onDismiss)
            onDismiss();
    });
    row->addWidget(close, 0, Qt::AlignTop);

    // The symbol is a pixmap outside the tinted labels, so restyle() does not reach it and it is
    // painted separately.
    ui::followAppearance(this, [this, symbol] {
        restyle();
        paintSymbolLabel(symbol, BrandTheme::accentColor(BrandTheme::shared().themeID()));
    });
}

void LanguageCard::restyle()
{
    m_tints.restyle();
    // The background is drawn by paintEvent from the current colours, so a new appearance shows
    // there only after a repaint.
    update();
}

void LanguageCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(ui::roundedRect(QRectF(rect()), 20), ui::SystemColors::current().secondaryGroupedBackground);
}

AppLanguageRow::AppLanguageRow(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(u"appLanguageRow"_s);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_tints.label(tr("App language"), ui::font(ui::TextStyle::body), ui::Tints::primary(), this));
    row->addStretch(1);
    // Created empty; refresh() below fills it and needs this pointer to be set first.
    m_name = m_tints.label(QString(), ui::font(ui::TextStyle::body), ui::Tints::secondary(), this);
    m_name->setObjectName(u"appLanguageName"_s);
    row->addWidget(m_name);
    auto* symbol = symbolLabel(u"arrow.up.forward.app"_s, 13, this);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    refresh();
    setAccessibleName(tr("App language"));
    connect(this, &QAbstractButton::clicked, this, &AppLanguageRow::open);
    ui::followAppearance(this, [this, symbol] {
        m_tints.restyle();
        paintSymbolLabel(symbol, ui::SystemColors::current().tertiaryLabel);
    });
}

// Both the menu and the search for the current language draw on this list, so a code added here
// appears in the menu and can be matched.
QStringList AppLanguageRow::localisations()
{
    return {u"en"_s};
}

QString AppLanguageRow::currentLanguageName()
{
    // The first localisation the user prefers: the program's own choice, then the desktop's.
    QStringList preferred = platform::Defaults::standard()->stringArray(QString::fromLatin1(WyvraDataService::appleLanguagesKey))
                                .value_or(QStringList());
    // The desktop's languages go behind the stored ones, so a stored language that is available
    // wins. With nothing stored they decide alone, and English stays if none matches.
    preferred += platform::preferredLanguages();
    QString code = u"en"_s;
    for (const QString& tag : std::as_const(preferred)) {
        // Just the language part is compared: "en-GB" and "en_US" both become "en".
        const QString language = tag.section(u'-', 0, 0).section(u'_', 0, 0).toLower();
        if (localisations().contains(language)) {
            code = language;
            break;
        }
    }
    return ownName(code);
}

// A code is stored as a list of one; no code removes the entry, which hands the choice back to the
// desktop's order. The override is applied after the setting has been written.
void AppLanguageRow::chooseLanguage(const std::optional<QString>& code)
{
    const QString key = QString::fromLatin1(WyvraDataService::appleLanguagesKey);
    if (code)
        platform::Defaults::standard()->setStringArray(key, {*code});
    else
        platform::Defaults::standard()->remove(key);
    WyvraDataService::applyAppLanguageOverride();
}

void AppLanguageRow::open()
{
    ActivityTracker::shared().track(u"app_language"_s, u"open_ios_settings"_s, {});
    auto* menu = new QMenu(this);
    menu->setObjectName(u"appLanguageMenu"_s);
    // popup() returns at once, so the menu has to outlive this call. It deletes itself on closing;
    // otherwise each click would leave another menu under the row.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(tr("Same as the system"), this, [this] {
        // The choice is stored before the name is refreshed, and the signal comes last, so its
        // receivers find both up to date.
        chooseLanguage(std::nullopt);
        refresh();
        Q_EMIT languageChosen();
    });
    for (const QString& code : localisations()) {
        // The code is captured by value, since the list it comes from is gone by the time an entry
        // is clicked.
        menu->addAction(ownName(code), this, [this, code] {
            chooseLanguage(code);
            refresh();
            Q_EMIT languageChosen();
        });
    }
    // Lines up the menu's right edge with the row's, just below it: a row 300 wide and a menu 180
    // wide give x = 120.
    menu->popup(mapToGlobal(QPoint(width() - menu->sizeHint().width(), height())));
}

void AppLanguageRow::refresh()
{
    m_name->setText(currentLanguageName());
}

QSize AppLanguageRow::sizeHint() const
{
    // Each dimension takes the larger value, so a layout hint of 200 by 18 becomes 200 by 24.
    return layout()->sizeHint().expandedTo(QSize(0, 24));
}

// QAbstractButton leaves this function pure virtual, so it must be defined; the labels are child
// widgets and paint themselves.
void AppLanguageRow::paintEvent(QPaintEvent*) {}

} // namespace wyvra
