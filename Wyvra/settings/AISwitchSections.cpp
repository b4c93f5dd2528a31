/*
 * Implements three settings sections, each a switch bound to one stored preference. The
 * constructor reads the preference and builds the row; setOn() is the single path for a change,
 * whether from the user or from code, and updates the member, the switch, the stored value and
 * then the footer through refresh(). The memory section adds a deletion step, reached either by
 * switching off, which deletes without asking, or through the button and its confirmation dialog.
 */
#include "Wyvra/settings/AISwitchSections.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/conversation/AIMemoryStore.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/CloseQuestion.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace data = WyvraDataService;

// --- AI memory

AIMemorySection::AIMemorySection(QWidget* parent)
    : ui::GroupedSection(tr("AI Memory"), parent)
    , m_enabled(data::aiMemoryEnabled())
{
    setObjectName(u"aiMemorySection"_s);
    m_switch = new settings::SwitchRow(u"brain"_s, tr("Remember conversation context"),
                                       tr("Improves replies in long chats. Local only."), this);
    m_switch->toggle()->setObjectName(u"aiMemorySwitch"_s);
    m_switch->toggle()->setChecked(m_enabled);
    connect(m_switch->toggle(), &QAbstractButton::toggled, this, &AIMemorySection::setOn);
    addRow(m_switch);

    m_forget = new ui::RowButton(this);
    m_forget->setObjectName(u"forgetEverythingButton"_s);
    // The visible caption is a child label rather than the button's own text, so assistive
    // technology needs the name set here.
    m_forget->setAccessibleName(tr("Forget everything"));
    auto* glyph = new ui::Canvas([](QPainter& p, const QRectF& box) {
        paintSymbol(p, box, u"trash", ui::SystemColors::current().red);
    }, m_forget);
    glyph->setFixedSize(16, 16);
    m_forget->row()->addWidget(glyph, 0, Qt::AlignVCenter);
    m_forget->row()->addWidget(
        m_tints.label(tr("Forget everything"), ui::font(ui::TextStyle::body), ui::Tints::red(), m_forget), 1);
    connect(m_forget, &QAbstractButton::clicked, this, &AIMemorySection::confirmWipe);
    addRow(m_forget, true);
    // Needs both m_forget and the footer's state, so it runs after the rows are built and hides
    // the button at once if memory is stored as off.
    refresh();
    ui::followAppearance(this, [this] {
        restyle();
        m_tints.restyle();
        m_switch->restyle();
    });
}

void AIMemorySection::setOn(bool on)
{
    // Ends the echo from the switch. For setOn(false) from code, m_enabled becomes false first,
    // setChecked() then emits toggled and re-enters here, and the inner call returns. The memory
    // is thus wiped once, not twice.
    if (on == m_enabled)
        return;
    m_enabled = on;
    m_switch->toggle()->setChecked(on);
    data::setAIMemoryEnabled(on);
    // Switching memory off always forgets it.
    if (!on)
        wipe();
    refresh();
}

// Returns as soon as the dialog is open; the deletion happens later, in the buttonClicked handler.
// Until the answer comes, showWipeConfirm() is true.
void AIMemorySection::confirmWipe()
{
    m_showWipeConfirm = true;
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Forget all AI memory?"),
                                tr("This deletes the AI's saved conversation context on this device — the recent prompts "
                                   "and replies it remembers per text field to keep chats coherent. Your notes, documents "
                                   "and chat history are not affected. This cannot be undone."),
                                QMessageBox::NoButton, this);
    ui::fitTitle(box);
    box->setObjectName(u"forgetMemoryConfirmation"_s);
    auto* forget = box->addButton(tr("Forget everything"), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Both Return and Escape lead to Cancel, so deleting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, forget](QAbstractButton* pressed) {
        m_showWipeConfirm = false;
        if (pressed == forget)
            wipe();
    });
    // Also clears the flag when the dialog is rejected without a button being reported. If both
    // signals arrive, the second changes nothing.
    connect(box, &QDialog::rejected, this, [this] { m_showWipeConfirm = false; });
    // The dialog deletes itself on closing. m_confirmation is a QPointer, so it then becomes null
    // instead of dangling, and confirmation() returns null.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    m_confirmation = box;
    box->open();
}

void AIMemorySection::wipe()
{
    // The user is looked up at the moment of the call, not when the section was made. With no
    // current user an empty id is passed on. The switch is not touched, so forgetting by the
    // button leaves memory on.
    AIMemoryStore::shared().forgetScopes(data::currentUserId().value_or(QString()));
}

void AIMemorySection::refresh()
{
    // The button is offered only while memory is on, since switching off has already wiped it.
    m_forget->setVisible(m_enabled);
    setFooter(m_enabled ? tr("Saved on this device only, separately for each chat. Anything older than 30 days is deleted.")
                        : tr("When on, recent messages are saved on this device for each chat, so AI keeps the context."));
}

// --- Web links

WebReadingSection::WebReadingSection(QWidget* parent)
    : ui::GroupedSection(tr("Web Links"), parent)
    , m_enabled(data::webReadingEnabled())
{
    setObjectName(u"webReadingSection"_s);
    m_switch = new settings::SwitchRow(u"link"_s, tr("Read web links"), tr("Answer from pages you paste or type a link to."), this);
    m_switch->toggle()->setObjectName(u"webReadingSwitch"_s);
    m_switch->toggle()->setChecked(m_enabled);
    connect(m_switch->toggle(), &QAbstractButton::toggled, this, &WebReadingSection::setOn);
    addRow(m_switch);
    refresh();
    ui::followAppearance(this, [this] {
        restyle();
        m_switch->restyle();
    });
}

void WebReadingSection::setOn(bool on)
{
    // m_enabled is assigned before the switch is updated, so the toggled signal that setChecked()
    // may send back stops at this test and the preference is written once per change.
    if (on == m_enabled)
        return;
    m_enabled = on;
    m_switch->toggle()->setChecked(on);
    data::setWebReadingEnabled(on);
    refresh();
}

void WebReadingSection::refresh()
{
    // The footer describes the state now in force, so refresh() must run after m_enabled changes.
    // The 30 days are wording only; nothing here sets that limit.
    setFooter(m_enabled ? tr("Wyvra reads pages you link to so it can answer. Page text is cached 30 days, not tied to you.")
                        : tr("Links in your messages are ignored. Turn on to let the AI read and answer from pages you share."));
}

// --- Image studio

ImageStudioSection::ImageStudioSection(QWidget* parent)
    : ui::GroupedSection(tr("Image Studio"), parent)
    , m_refinePrompts(data::refineImagePrompts())
{
    setObjectName(u"imageStudioSection"_s);
    m_switch = new settings::SwitchRow(u"wand.and.stars"_s, tr("Refine image prompts"),
                                       tr("Rewrite your description into a fuller prompt before drawing."), this);
    m_switch->toggle()->setObjectName(u"refinePromptsSwitch"_s);
    m_switch->toggle()->setChecked(m_refinePrompts);
    connect(m_switch->toggle(), &QAbstractButton::toggled, this, &ImageStudioSection::setOn);
    addRow(m_switch);
    refresh();
    // The row is restyled separately from the section; this section has no tinted labels of its
    // own to update.
    ui::followAppearance(this, [this] {
        restyle();
        m_switch->restyle();
    });
}

void ImageStudioSection::setOn(bool on)
{
    // A click arrives with the switch already changed, so setChecked() below does nothing; a call
    // from code moves the switch, and its echo returns here. Either way the preference is stored
    // once.
    if (on == m_refinePrompts)
        return;
    m_refinePrompts = on;
    m_switch->toggle()->setChecked(on);
    data::setRefineImagePrompts(on);
    refresh();
}

void ImageStudioSection::refresh()
{
    // Called from the constructor and from setOn(), so the footer matches the switch from the
    // start and after each change.
    setFooter(m_refinePrompts
                  ? tr("Each image gets the best wording for your description; the image card shows the prompt that was sent.")
                  : tr("Your description is used exactly as typed. Turn on for a fuller prompt and usually better images."));
}

} // namespace wyvra
