/*
 * Draws the assistant's screen before a conversation: logo, greeting, composer card and a row of
 * quick prompts. The tab holds the state and the widgets mirror it: typing writes inputText and
 * calls refresh, and refresh copies the tab's text, chips and mode back into the widgets. Sending,
 * attaching, choosing a source and picking a prompt are only passed on as signals for the owner to
 * act on. Colours of the greeting and the field are set in restyle, apart from the contents, so
 * that a change of appearance leaves the text alone.
 */
#include "Wyvra/assistant/AssistantEmptyState.h"

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/AssistantSlots.h"
#include "Wyvra/assistant/GlyphButton.h"
#include "Wyvra/assistant/InputBar.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/FocusRing.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/WyvraLogo.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The texts are looked up in the AIAssistantTab context, so their translations have to be filed
// there.
QString emptyText(const char* text)
{
    return QCoreApplication::translate("AIAssistantTab", text);
}

// A quick prompt's chip: its symbol and title in the accent on a faint accent capsule.
class PromptChip final : public QAbstractButton {
public:
    PromptChip(const QuickPrompt& prompt, QWidget* parent) : QAbstractButton(parent), m_prompt(prompt)
    {
        setCursor(Qt::PointingHandCursor);
        const QFontMetrics metrics(ui::font(ui::TextStyle::subheadline, QFont::Bold));
        // Left margin, symbol, gap, title and right margin; a title 60 wide gives 109. paintEvent
        // repeats the same numbers, so the two have to change together.
        setFixedSize(14 + 15 + 6 + metrics.horizontalAdvance(prompt.title) + 14, metrics.height() + 18);
        // The title is only painted and never set as the button's text, so a screen reader needs
        // it as a name.
        setAccessibleName(prompt.title);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = BrandTheme::accent();
        // The capsule is stronger under the pointer, which is why entering and leaving must ask
        // for a repaint.
        const QColor capsule = withOpacity(accent, underMouse() ? 0.16 : 0.10);
        painter.setPen(Qt::NoPen);
        painter.setBrush(capsule);
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        // The title reads against the capsule as it shows over the screen.
        const QColor title = ui::legibleOn(accent, ui::blendedOver(capsule, ui::SystemColors::current().background));
        paintSymbol(painter, QRectF(14, (height() - 15) / 2.0, 15, 15), m_prompt.icon, title);
        painter.setPen(title);
        painter.setFont(ui::font(ui::TextStyle::subheadline, QFont::Bold));
        painter.drawText(QRectF(14 + 15 + 6, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, m_prompt.title);
        ui::paintFocusRing(painter, *this, QRectF(rect()), height() / 2.0);
    }
    void enterEvent(QEnterEvent* event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    QuickPrompt m_prompt;
};

// The composer's round send button over the accent gradient, dimmed without text.
class SendCircle final : public QAbstractButton {
public:
    explicit SendCircle(QWidget* parent) : QAbstractButton(parent)
    {
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus); // a click leaves the focus in the field
        setAccessibleName(QCoreApplication::translate("InputBar", "Send"));
        // Built from the accessible name, so it has to come after that name is set.
        setToolTip(InputBar::withShortcut(accessibleName(), QKeySequence(Qt::Key_Return)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(isEnabled() ? 1.0 : 0.4);
        QLinearGradient gradient(0, 0, 0, 32);
        gradient.setColorAt(0, BrandTheme::accent());
        gradient.setColorAt(1, BrandTheme::deepAccent());
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(QRectF(0, 0, 32, 32));
        paintSymbol(painter, QRectF(9, 9, 14, 14), u"arrow.up", Qt::white);
        // Back to full strength, so the focus ring is not dimmed along with a disabled button.
        painter.setOpacity(1.0);
        ui::paintFocusRing(painter, *this, QRectF(0, 0, 32, 32), 16);
    }
};

// The composer's card: the secondary grouped background, radius 20, a faint outline.
class ComposerCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& colors = ui::SystemColors::current();
        // The half pixel inset puts the one pixel outline wholly inside the widget; drawn on the
        // edge itself, half of it would be cut off.
        const QPainterPath shape = ui::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20);
        painter.fillPath(shape, colors.secondaryGroupedBackground);
        painter.setPen(QPen(withOpacity(colors.label, 0.06), 1));
        painter.drawPath(shape);
    }
};

// The logo with its accent shadow.
class LogoMark final : public QWidget {
public:
    // A margin of 20 on each side of the 56 wide logo leaves room for the shadow, since a widget
    // cannot paint outside its own rectangle.
    explicit LogoMark(QWidget* parent) : QWidget(parent) { setFixedSize(56 + 40, 56 + 40); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF logo(20, 20, 56, 56);
        ui::paintShadow(painter, logo.adjusted(6, 6, -6, -6), 14, withOpacity(BrandTheme::accent(), 0.35), 16, {0, 4});
        ui::paintWyvraLogo(painter, logo);
    }
};

} // namespace

// Each entry is the chip's title, its symbol and the text it puts forward. Only the title is
// translated. The texts end in a space so that the user can type on directly after them.
QList<QuickPrompt> quickPrompts()
{
    return {
        {emptyText("Improve"), u"wand.and.stars"_s, u"Improve this text: "_s},
        {emptyText("Summarize"), u"list.bullet.rectangle"_s, u"Summarize this: "_s},
        {emptyText("Reply"), u"arrowshape.turn.up.left.fill"_s, u"Write a reply to: "_s},
        {emptyText("Explain"), u"lightbulb.fill"_s, u"Explain this clearly: "_s},
        {emptyText("Translate"), u"character.bubble"_s, u"Translate to English: "_s},
        {emptyText("Fix Grammar"), u"text.badge.checkmark"_s, u"Fix grammar: "_s},
        {emptyText("Create image"), u"photo.badge.plus"_s, u"Create an image of "_s},
    };
}

QuickPromptsRow::QuickPromptsRow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"quickPrompts"_s);
    m_scroll = new QScrollArea(this);
    // The chips sit in a widget inside a scroll area without visible bars. Hiding the bars does
    // not take away their range, so the row can still scroll when it is too narrow.
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    m_scroll->setAccessibleName(emptyText("Quick prompts"));
    ui::ringOnFocus(m_scroll, 18);
    m_chips = new QWidget;
    m_chips->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(m_chips);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(8);
    for (const QuickPrompt& prompt : quickPrompts()) {
        auto* chip = new PromptChip(prompt, m_chips);
        // The text is captured by value: prompt refers into a temporary list that is gone once the
        // loop ends.
        connect(chip, &QAbstractButton::clicked, this, [this, text = prompt.text] { Q_EMIT chosen(text); });
        row->addWidget(chip);
    }
    m_chips->adjustSize();
    // The scroll area takes ownership of the chips' widget, which was made without a parent.
    m_scroll->setWidget(m_chips);
    // The height follows the chips, whose own height follows the font.
    setFixedHeight(m_chips->sizeHint().height());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize QuickPromptsRow::sizeHint() const
{
    // This widget has no layout, so without this override it would report no preferred size.
    return m_chips->sizeHint();
}

void QuickPromptsRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Centred where the chips fit; otherwise the row scrolls sideways from the leading edge.
    const QSize chips = m_chips->sizeHint();
    m_chips->resize(chips);
    m_scroll->setGeometry(rect());
    // Narrowing the scroll area to the chips is what centres them: with a width of 900 and chips
    // of 700 it starts at 100. When they do not fit it keeps the full width.
    if (chips.width() <= width())
        m_scroll->setGeometry((width() - chips.width()) / 2, 0, chips.width(), height());
}

QString AssistantEmptyState::greetingText(const QDateTime& now)
{
    // Only the hour counts and both ends of each range belong to it: 11:59 is still morning and
    // 12:00 is afternoon. The hours from 22 to 4 fall through to night.
    const int hour = now.time().hour();
    if (hour >= 5 && hour <= 11)
        return emptyText("Good Morning");
    if (hour >= 12 && hour <= 16)
        return emptyText("Good Afternoon");
    if (hour >= 17 && hour <= 21)
        return emptyText("Good Evening");
    return emptyText("Good Night");
}

QString AssistantEmptyState::greetingLine(const QDateTime& now, const QString& displayName)
{
    // Only the first character is changed: "anna" becomes "Anna" and "mcKay" becomes "McKay".
    const QString name = displayName.isEmpty() ? displayName : displayName.left(1).toUpper() + displayName.mid(1);
    return greetingText(now) + u", "_s + name;
}

// The tab is kept as a reference and read on every refresh, so it has to outlive this widget.
AssistantEmptyState::AssistantEmptyState(AIAssistantTab& tab, QWidget* parent)
    : QWidget(parent)
    , m_tab(tab)
{
    setObjectName(u"assistantEmptyState"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    // This stretch and the one at the end share the spare height, which keeps the content in the
    // vertical middle.
    column->addStretch();
    column->addSpacing(40);

    auto* logo = new LogoMark(this);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    // The 20 taken off is the transparent margin that LogoMark already has below the logo, so 14
    // is the distance meant from the drawn logo to the greeting.
    column->addSpacing(14 - 20);

    QFont serif = ui::systemFont(32, QFont::Medium);
    serif.setStyleHint(QFont::Serif);
    // Tried in this order; the serif style hint helps the choice when none of them is installed.
    serif.setFamilies({u"DejaVu Serif"_s, u"Liberation Serif"_s, u"Noto Serif"_s, u"serif"_s});
    m_greeting = ui::makeLabel({}, serif, {}, this);
    m_greeting->setObjectName(u"greeting"_s);
    m_greeting->setAlignment(Qt::AlignCenter);
    ui::addCentred(column, m_greeting, 800);
    column->addSpacing(14);

    auto* card = new ComposerCard(this);
    card->setObjectName(u"composer"_s);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->setSpacing(10);
    // The attached files, as under a transcript.
    m_attachments = new QWidget(card);
    m_attachments->setObjectName(u"composerAttachments"_s);
    m_attachmentLayout = new QHBoxLayout(m_attachments);
    m_attachmentLayout->setContentsMargins(0, 0, 0, 0);
    m_attachmentLayout->setSpacing(8);
    // Hidden until refresh finds a chip, so an empty row takes no space in the card.
    m_attachments->hide();
    cardColumn->addWidget(m_attachments);
    auto* cardRow = new QHBoxLayout;
    cardRow->setContentsMargins(0, 0, 0, 0);
    cardRow->setSpacing(10);
    cardColumn->addLayout(cardRow);
    // Attach and the AI source, as in the bar under a transcript.
    auto* leading = new QHBoxLayout;
    leading->setSpacing(0);
    auto* attach = new GlyphButton(u"plus"_s, QSize(32, 32), 20, card);
    // Reached by Tab but not focused by a click, so the cursor stays in the text field; the source
    // button does the same.
    attach->setFocusPolicy(Qt::TabFocus);
    attach->setObjectName(u"composerAttachButton"_s);
    connect(attach, &QAbstractButton::clicked, this, &AssistantEmptyState::attachRequested);
    m_attachButton = attach;
    auto* source = new GlyphButton(u"slider.horizontal.3"_s, QSize(32, 32), 20, card);
    source->setFocusPolicy(Qt::TabFocus);
    source->setObjectName(u"composerSourceButton"_s);
    source->setAccessibleName(QCoreApplication::translate("InputBar", "AI source"));
    source->setToolTip(source->accessibleName());
    connect(source, &QAbstractButton::clicked, this, &AssistantEmptyState::sourcePickerRequested);
    m_sourceButton = source;
    leading->addWidget(attach);
    leading->addWidget(source);
    cardRow->addLayout(leading);
    auto* fieldHolder = new QWidget(card);
    auto* fieldLayout = new QVBoxLayout(fieldHolder);
    fieldLayout->setContentsMargins(0, 0, 0, 0);
    m_field = new QPlainTextEdit(fieldHolder);
    m_field->setObjectName(u"composerText"_s);
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setFont(ui::font(ui::TextStyle::body));
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->viewport()->setAutoFillBackground(false);
    // The field has no background of its own, so the card shows through, and restyle picks the
    // placeholder colour against the card.
    m_field->setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
    // Tab moves on to the next control instead of putting a tab character into the message.
    m_field->setTabChangesFocus(true);
    m_field->document()->setDocumentMargin(2);
    // The filter sees each key before the field does, which lets eventFilter decide between
    // sending and a new line.
    m_field->installEventFilter(this);
    fieldLayout->addWidget(m_field);
    m_field->setPlaceholderText(emptyText("How can I help you today?"));
    cardRow->addWidget(fieldHolder, 1);
    auto* send = new SendCircle(card);
    send->setObjectName(u"composerSend"_s);
    connect(send, &QAbstractButton::clicked, this, &AssistantEmptyState::sendRequested);
    m_send = send;
    cardRow->addWidget(send, 0, Qt::AlignVCenter);
    ui::addCentred(column, card, 640);
    column->addSpacing(28);

    auto* prompts = new QuickPromptsRow(this);
    connect(prompts, &QuickPromptsRow::chosen, this, &AssistantEmptyState::quickPromptChosen);
    column->addWidget(prompts);
    column->addSpacing(40);
    column->addStretch();

    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        // True while refresh itself sets the text. Without this check setPlainText would come back
        // here and call refresh again from within refresh.
        if (m_applying)
            return;
        m_tab.inputText = m_field->toPlainText();
        refresh();
    });
    ui::followAppearance(this, [this] { restyle(); });
    // Fills in the greeting, the button states and the field height for the tab's state at the
    // start.
    refresh();
}

void AssistantEmptyState::restyle()
{
    const auto& colors = ui::SystemColors::current();
    ui::setTextColor(m_greeting, colors.label);
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Text, colors.label);
    // The tertiary label colour is faint, so it is adjusted to stay readable on the card's fill.
    palette.setColor(QPalette::PlaceholderText, ui::legibleOn(colors.tertiaryLabel, colors.secondaryGroupedBackground));
    m_field->setPalette(palette);
    update();
}

// Brings the widgets in line with the tab. It runs on every edit, so the costly or disturbing
// parts, the text and the attachment chips, are touched only when they differ.
void AssistantEmptyState::refresh()
{
    // While the user types the two are already equal. Setting the text anyway would move the
    // cursor and clear the undo history on each key.
    if (m_field->toPlainText() != m_tab.inputText) {
        m_applying = true;
        m_field->setPlainText(m_tab.inputText);
        m_field->moveCursor(QTextCursor::End);
        m_applying = false;
    }
    // The greeting is worked out from the current time on each refresh, and displayName may be
    // unset, which gives an empty name.
    m_greeting->setText(greetingLine(QDateTime::currentDateTime(), displayName ? displayName() : QString()));
    // Text made of spaces or line breaks alone leaves the button disabled.
    m_send->setEnabled(!m_tab.inputText.trimmed().isEmpty());
    m_field->setPlaceholderText(m_tab.imageRequestArmed ? QCoreApplication::translate("InputBar", "Describe the image you want…")
                                                        : emptyText("How can I help you today?"));
    m_field->setAccessibleName(m_field->placeholderText()); // a plain text field reads no placeholder
    // Attaching is offered with Wyvra AI as the source, or with any source while sharedContext
    // holds.
    const bool attachAllowed = m_tab.sharedContext || m_tab.configMode == AIConfigMode::wyvraAI;
    // The cast is unchecked and relies on the constructor having stored a GlyphButton in this
    // member.
    static_cast<GlyphButton*>(m_attachButton)->setDimmed(!attachAllowed);
    m_attachButton->setAccessibleName(attachAllowed ? QCoreApplication::translate("InputBar", "Attach a photo or file")
                                                    : QCoreApplication::translate("InputBar", "Attachments require Wyvra AI"));
    m_attachButton->setToolTip(m_attachButton->accessibleName());
    // m_shownChips is empty before the first refresh, which forces one build. Later the views are
    // rebuilt only when a chip was added, removed or changed, and typing leaves them in place.
    if (!m_shownChips || *m_shownChips != m_tab.pendingAttachments) {
        m_shownChips = m_tab.pendingAttachments;
        ui::clearLayout(m_attachmentLayout);
        for (const auto& chip : m_tab.pendingAttachments)
            if (const auto& make = AssistantSlots::shared().attachmentChip)
                if (QWidget* view = make(m_tab, chip, m_attachments))
                    m_attachmentLayout->addWidget(view);
        // Takes up the rest of the row, so the chips stay together at the leading edge.
        m_attachmentLayout->addStretch();
        m_attachments->setVisible(!m_tab.pendingAttachments.isEmpty());
    }
    // One to five lines, then the field scrolls.
    const QFontMetricsF metrics(m_field->font());
    // A plain text edit's layout gives its document height in lines, not pixels, and wrapped lines
    // count too.
    const qreal lines = std::clamp<qreal>(m_field->document()->documentLayout()->documentSize().height(), 1, 5);
    // The 4 is the document margin of 2 above and below. With a line spacing of 20, one line gives
    // 26, three give 66, and five or more give 106.
    m_field->setFixedHeight(int(std::ceil(lines * metrics.lineSpacing() + 4)) + 2);
}

void AssistantEmptyState::focusComposer()
{
    m_field->setFocus();
    // Typing then continues after text that is already there, such as a quick prompt.
    m_field->moveCursor(QTextCursor::End);
}

bool AssistantEmptyState::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (InputBar::sendsOnKey(*key)) {
            Q_EMIT sendRequested();
            // Returning true keeps the key from the field, which would otherwise add a line break
            // to the message being sent.
            return true;
        }
        if (InputBar::breaksLineOnKey(*key)) {
            // Inserted by hand because the key is consumed here as well. The insertion emits
            // textChanged, so inputText and the field's height follow.
            m_field->insertPlainText(u"\n"_s);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace wyvra
