/*
 * Shows three switches for clipboard access, automatic capture and sharing of AI text, and keeps
 * each value in a member as well as in the store. The constructor reads the stored values once.
 * After that a click runs a setter, which returns if nothing changed and otherwise updates the
 * member, writes the store and calls refresh() to bring the switches in line. The setter for
 * clipboard access also acts on automatic capture and on the Smart Paste feature flag.
 */
#include "Wyvra/settings/PrivacySection.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/ClipboardHistorySwitches.h"
#include "Wyvra/appgroup/FeatureFlags.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/TextStyle.h"

#include <QLabel>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace data = WyvraDataService;

namespace {

settings::SwitchRow* privacySwitch(const QString& name, const QString& symbol, const QString& title, const QString& detail,
                                   QWidget* parent)
{
    // Led by an icon like every other settings row.
    auto* row = new settings::SwitchRow(symbol, title, detail, parent);
    row->toggle()->setObjectName(name);
    const auto labels = row->findChildren<QLabel*>();
    for (QLabel* label : labels)
        label->setWordWrap(true);
    // The lookup relies on SwitchRow naming its title label "rowTitle"; under another name the
    // title would keep the font the row gave it.
    if (auto* title = row->findChild<QLabel*>(u"rowTitle"_s))
        title->setFont(ui::font(ui::TextStyle::headline));
    return row;
}

} // namespace

// When the store holds no value for clipboard access, it counts as allowed.
PrivacySection::PrivacySection(QWidget* parent)
    : ui::GroupedSection(tr("Privacy"), parent)
    , m_clipboardAccessAllowed(data::clipboardAccessAllowed().value_or(true))
    , m_clipboardAutoCapture(data::clipboardAutoCapture())
    , m_shareAIContent(data::shareAIContent())
{
    setObjectName(u"privacySection"_s);
    m_access = privacySwitch(u"clipboardAccessSwitch"_s, u"doc.on.doc"_s, tr("Allow Clipboard Access"),
                             tr("Powers Smart Paste and AI replies on what you copy. When off, Wyvra never reads it."), this);
    m_autoCapture = privacySwitch(u"clipboardAutoCaptureSwitch"_s, u"square.on.square"_s, tr("Auto-capture Clipboard"),
                                  tr("Read your clipboard automatically to power the Clipboard tab and AI context."), this);
    m_share = privacySwitch(u"shareAIContentSwitch"_s, u"square.and.arrow.up"_s, tr("Share AI Prompts & Replies"),
                            tr("Sends the text of your own-key AI calls to Wyvra to improve quality."), this);
    for (auto* row : {m_access, m_autoCapture, m_share})
        addRow(row);
    setFooter(tr("With sharing off, Wyvra still counts your own-key AI calls for usage stats but never sees their text."));

    // Reactions to the user's changes only, never to the values shown first.
    connect(m_access->toggle(), &QAbstractButton::clicked, this, [this](bool on) { setClipboardAccessAllowed(on); });
    connect(m_autoCapture->toggle(), &QAbstractButton::clicked, this, [this](bool on) { setClipboardAutoCapture(on); });
    connect(m_share->toggle(), &QAbstractButton::clicked, this, [this](bool on) { setShareAIContent(on); });
    // The rows do not follow the appearance by themselves, so the section restyles them along with
    // itself.
    ui::followAppearance(this, [this] {
        restyle();
        for (auto* row : {m_access, m_autoCapture, m_share})
            row->restyle();
    });
    refresh();
}

// With access and capture both on, passing false stores false for both. Passing true later stores
// access and enables Smart Paste, but capture stays off until it is switched on again.
void PrivacySection::setClipboardAccessAllowed(bool allowed)
{
    if (allowed == m_clipboardAccessAllowed)
        return;
    // Must be set before setClipboardAutoCapture() is called below, because the refresh() in there
    // reads it to enable or disable the capture row.
    m_clipboardAccessAllowed = allowed;
    data::setClipboardAccessAllowed(allowed);
    if (allowed)
        data::setFeatureEnabled(data::FeatureFlag::smartPaste, true);
    else
        setClipboardAutoCapture(false);
    // Still needed after the call above, which returns before its own refresh() when capture was
    // already off.
    refresh();
}

void PrivacySection::setClipboardAutoCapture(bool on)
{
    if (on == m_clipboardAutoCapture)
        return;
    m_clipboardAutoCapture = on;
    data::setClipboardAutoCapture(on);
    refresh();
}

void PrivacySection::setShareAIContent(bool on)
{
    if (on == m_shareAIContent)
        return;
    m_shareAIContent = on;
    data::setShareAIContent(on);
    refresh();
}

void PrivacySection::refresh()
{
    // setChecked() does not emit clicked, so setting the switches here does not run the setters
    // again.
    m_access->toggle()->setChecked(m_clipboardAccessAllowed);
    m_autoCapture->toggle()->setChecked(m_clipboardAutoCapture);
    m_autoCapture->setEnabled(m_clipboardAccessAllowed);
    m_share->toggle()->setChecked(m_shareAIContent);
}

} // namespace wyvra
