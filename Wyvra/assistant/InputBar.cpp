/*
 * Builds the chat's message bar and keeps it in step with the tab, which holds the state. Edits
 * flow from the field through textEdited() into the tab's inputText; refresh() goes the other way
 * and sets the widgets from the tab, with m_applying keeping the two from feeding each other.
 * Labels, placeholder and trailing button are worked out by static functions from the tab, and the
 * button's look and its press both ask trailingButton(). Sending and stopping both go through
 * send(), while the menu and chip actions change the tab and emit its changed signal instead of
 * touching the widgets.
 */
#include "Wyvra/assistant/InputBar.h"

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/AssistantSlots.h"
#include "Wyvra/assistant/CapsuleLabel.h"
#include "Wyvra/assistant/ConfigPickerView.h"
#include "Wyvra/assistant/GlyphButton.h"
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

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

constexpr int maxLines = 6;

// A chip of the bar (the image request, the editing bar): symbol, text and a close button on a
// faint accent capsule.
class BarChip final : public QWidget {
public:
    BarChip(const QString& symbol, const QString& text, const QString& closeLabel, std::function<void()> close,
            QWidget* parent)
        : QWidget(parent), m_symbol(symbol)
    {
        auto* row = new QHBoxLayout(this);
        // The left margin of 28 leaves room for the symbol that paintEvent() draws itself: 10 of
        // inset, 12 of symbol and 6 of gap. Change it together with the rectangle there, or text
        // and symbol overlap.
        row->setContentsMargins(10 + 12 + 6, 6, 10, 6);
        row->setSpacing(6);
        m_text = ui::makeLabel(text, ui::font(ui::TextStyle::caption, QFont::Medium), {}, this);
        m_text->setWordWrap(false);
        row->addWidget(m_text);
        auto* closeButton = new GlyphButton(u"xmark"_s, QSize(16, 16), 9, this);
        closeButton->setFocusPolicy(Qt::TabFocus);
        closeButton->setAccessibleName(closeLabel);
        connect(closeButton, &QAbstractButton::clicked, this, std::move(close));
        row->addWidget(closeButton);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    // Only the label stores a colour and needs this call on an appearance change; the capsule and
    // symbol read the accent at each paint.
    void restyle() { ui::setTextColor(m_text, BrandTheme::accent()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = BrandTheme::accent();
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(accent, 0.12));
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        paintSymbol(painter, QRectF(10, (height() - 12) / 2.0, 12, 12), m_symbol, accent);
    }

private:
    QString m_symbol;
    QLabel* m_text;
};

// The badges: a symbol and a text on a faint accent capsule.
QColor faintAccent()
{
    return withOpacity(BrandTheme::accent(), 0.08);
}

void showBadge(CapsuleLabel* badge, const InputBar::Label& label)
{
    badge->setSymbol(label.symbol, 11, 12, BrandTheme::accent);
    badge->setText(label.text);
}

} // namespace

// The round trailing button: filled (a colour or the accent gradient, white symbol) or outlined.
class RoundActionButton final : public QAbstractButton {
public:
    explicit RoundActionButton(QWidget* parent) : QAbstractButton(parent)
    {
        setFixedSize(40, 40);
        setCursor(Qt::PointingHandCursor);
        // A click leaves the focus in the message field: the button turns into Stop and then
        // into a dimmed microphone, and a disabled button would hand the focus to the sidebar.
        setFocusPolicy(Qt::TabFocus);
    }
    void setLook(InputBar::Trailing look, bool enabled)
    {
        m_look = look;
        setEnabled(enabled);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in from each edge of the 40 by 40 button, so the smoothed rim isn't cut
        // off.
        const QRectF circle(0.5, 0.5, 39, 39);
        const auto& colors = ui::SystemColors::current();
        QLinearGradient gradient(circle.topLeft(), circle.bottomRight());
        gradient.setColorAt(0, BrandTheme::accent());
        gradient.setColorAt(1, BrandTheme::deepAccent());
        QString symbol = u"arrow.up"_s;
        // Dims everything drawn from here on, so both paths below set the opacity back to 1 before
        // the focus ring, which must stay fully visible.
        painter.setOpacity(isEnabled() ? 1.0 : 0.4);
        switch (m_look) {
        case InputBar::Trailing::stop:
        case InputBar::Trailing::stopSpeaking:
            painter.setBrush(withOpacity(colors.red, 0.85));
            symbol = u"stop.fill"_s;
            break;
        case InputBar::Trailing::stopAndSend:
            painter.setBrush(withOpacity(colors.red, 0.9));
            symbol = u"waveform"_s;
            break;
        case InputBar::Trailing::send:
            painter.setBrush(gradient);
            break;
        case InputBar::Trailing::voice:
            // The outlined look draws itself completely and returns, because the shared ending
            // below drops the pen and paints a white symbol. The further inset of 0.5 makes up for
            // the pen's width: the path runs from 1 to 39, and a pen of 1 reaches out to 0.5 and
            // 39.5, the same size as the filled circle.
            painter.setPen(QPen(QBrush(gradient), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
            paintSymbol(painter, QRectF(11, 11, 18, 18), u"mic.fill", BrandTheme::accent());
            painter.setOpacity(1.0);
            ui::paintFocusRing(painter, *this, QRectF(rect()), 20);
            return;
        }
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(circle);
        paintSymbol(painter, QRectF(12, 12, 16, 16), symbol, Qt::white);
        painter.setOpacity(1.0);
        ui::paintFocusRing(painter, *this, QRectF(rect()), 20);
    }

private:
    InputBar::Trailing m_look = InputBar::Trailing::send;
};

// The text field: Return sends and Shift+Return starts a new line, as in the desktop's chat
// programs; Escape stops a reply.
class InputBarTextEdit final : public QPlainTextEdit {
public:
    // These three are called without a test, and an empty std::function throws, so the owner must
    // set them before a key or focus event can arrive. InputBar does so right after making the
    // field.
    std::function<void()> onSend;
    std::function<void()> onEscape;
    std::function<void(bool)> onFocus;

    using QPlainTextEdit::QPlainTextEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // The two tests can't both hold, since the first refuses Shift and the second needs it.
        // Return with only Alt or Meta passes neither and reaches the base class.
        if (InputBar::sendsOnKey(*event)) {
            onSend();
            return;
        }
        if (InputBar::breaksLineOnKey(*event)) {
            insertPlainText(u"\n"_s); // a new paragraph, not Qt's line separator
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            onEscape();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QPlainTextEdit::focusInEvent(event);
        onFocus(true);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QPlainTextEdit::focusOutEvent(event);
        onFocus(false);
    }
};

namespace {

// The field's rounded frame; its outline shows the focus.
class FieldFrame final : public QWidget {
public:
    using QWidget::QWidget;
    // Setting this doesn't repaint the frame; whoever changes it must call update() too, as the
    // bar's onFocus handler does.
    bool focused = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset is half of the 1.5 wide outline, which is centred on its path and would
        // otherwise lose its outer half at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        const QPainterPath shape = ui::roundedRect(box, 20);
        painter.fillPath(shape, ui::SystemColors::current().secondaryGroupedBackground);
        if (focused) {
            painter.setPen(QPen(withOpacity(BrandTheme::accent(), 0.5), 1.5));
            painter.drawPath(shape);
        }
    }
};

// Looks texts up in the "InputBar" translation context, so that free and static functions here
// share one set of translations with the bar.
QString barText(const char* text)
{
    return QCoreApplication::translate("InputBar", text);
}

// Works on each space-separated word and lowers the rest of it: "team BOARD" becomes "Team Board".
// Empty pieces from doubled spaces are left alone, so the join gives the same spacing back.
QString capitalisedWords(const QString& id)
{
    QStringList words = id.split(u' ');
    for (QString& word : words)
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(u' ');
}

} // namespace

// Gives no value when no work tool is active, which lets the caller fall through to the AI source.
// Otherwise the names are joined in the tab's order, for example "Linear + Jira"; an id missing
// from the table is shown with its words capitalised.
std::optional<QString> InputBar::workProvidersLabel(const AIAssistantTab& tab)
{
    const QStringList ids = tab.activeWorkProviders();
    if (ids.isEmpty())
        return std::nullopt;
    static const QHash<QString, QString> names{
        {u"linear"_s, u"Linear"_s}, {u"jira"_s, u"Jira"_s}, {u"notion"_s, u"Notion"_s}, {u"vercel"_s, u"Vercel"_s}};
    QStringList shown;
    for (const QString& id : ids)
        shown << names.value(id, capitalisedWords(id));
    return shown.join(u" + "_s);
}

// The first match wins: GitHub mode, then work tools, then the chosen AI source. With GitHub mode
// and Jira both active the label therefore reads "GitHub".
InputBar::Label InputBar::inlineSourceLabel(const AIAssistantTab& tab)
{
    if (tab.isGithubModeActive())
        return {u"chevron.left.forwardslash.chevron.right"_s, u"GitHub"_s};
    if (const auto work = workProvidersLabel(tab))
        return {u"checklist"_s, *work};
    return {AIConfigModes::symbol(tab.configMode), AIConfigModes::title(tab.configMode)};
}

// A shared chat returns before the personal source is looked at, so its badge tells how the AI
// answers and not which source the tab has. In a personal chat the inline label is wrapped, as in
// "Using: Linear + Jira".
InputBar::Label InputBar::sourceBadge(const AIAssistantTab& tab, bool mentionOnly)
{
    if (tab.sharedContext)
        return {u"person.2.fill"_s, mentionOnly ? barText("Shared chat · @ai to ask") : barText("Shared chat · Wyvra AI replies")};
    Label label = inlineSourceLabel(tab);
    label.text = barText("Using: %1").arg(label.text);
    return label;
}

// Ordered by what matters most at the moment: listening hides the other hints, a shared chat comes
// before GitHub mode, and the image hint is reached only in a personal chat outside GitHub mode.
QString InputBar::placeholderText(const AIAssistantTab& tab, bool mentionOnly)
{
    if (tab.isListening)
        return barText("Listening… speak now");
    if (tab.sharedContext)
        return mentionOnly ? barText("Message — @ai to ask the AI…") : barText("Message…");
    if (tab.isGithubModeActive())
        return barText("Ask about your repos, commits, PRs…");
    if (tab.configMode == AIConfigMode::imageGen || tab.imageRequestArmed)
        return barText("Describe the image you want…");
    return barText("Ask anything…");
}

bool InputBar::sendsOnKey(const QKeyEvent& event)
{
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter)
        return false;
    // Only Shift, Alt and Meta stop a send. Control+Return still sends, and so does Enter on the
    // keypad, because the keypad modifier isn't in the mask.
    return !(event.modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool InputBar::breaksLineOnKey(const QKeyEvent& event)
{
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) && (event.modifiers() & Qt::ShiftModifier);
}

QString InputBar::withShortcut(const QString& title, const QKeySequence& keys)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside a title would be kept
    // as text and not replaced by the keys.
    return u"%1 (%2)"_s.arg(title, keys.toString(QKeySequence::NativeText));
}

// Text made only of white space counts as empty. Attachments alone are enough only in a shared
// chat, and then one that is ready will do; chips in another state don't count.
bool InputBar::canSend(const AIAssistantTab& tab)
{
    if (!tab.inputText.trimmed().isEmpty())
        return true;
    if (!tab.sharedContext)
        return false;
    return std::any_of(tab.pendingAttachments.cbegin(), tab.pendingAttachments.cend(), [](const auto& chip) {
        return chip.status == AIAssistantTab::PendingAttachment::Status::ready;
    });
}

// The order settles overlapping states: while a reply streams the button is Stop even if the next
// message is already typed. Voice is what remains when nothing is running and nothing can be sent.
InputBar::Trailing InputBar::trailingButton(const AIAssistantTab& tab)
{
    if (tab.isStreaming)
        return Trailing::stop;
    if (tab.isSpeakingAloud)
        return Trailing::stopSpeaking;
    if (tab.isListening)
        return Trailing::stopAndSend;
    if (canSend(tab))
        return Trailing::send;
    return Trailing::voice;
}

InputBar::InputBar(AIAssistantTab& tab, QWidget* parent)
    : QWidget(parent)
    , m_tab(tab)
{
    setObjectName(u"inputBar"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 1, 0, 0); // the divider
    column->setSpacing(0);

    // The source badge at the leading edge.
    m_badgeRow = new QWidget(this);
    auto* badgeLayout = new QHBoxLayout(m_badgeRow);
    badgeLayout->setContentsMargins(12, 8, 12, 0);
    auto* badge = new CapsuleLabel(faintAccent, m_badgeRow);
    badge->setObjectName(u"sourceBadge"_s);
    badge->setFont(ui::font(ui::TextStyle::caption, QFont::Bold));
    // The left margin of 29 keeps the text clear of the symbol, whose 11 and 12 are passed by
    // showBadge(). The voice badge below uses the same numbers; change all three places together.
    badge->setContentsMargins(12 + 11 + 6, 4, 12, 4);
    m_badge = badge;
    badgeLayout->addWidget(m_badge);
    badgeLayout->addStretch();
    column->addWidget(m_badgeRow);

    // The voice status row, in voice conversation.
    m_voiceRow = new QWidget(this);
    auto* voiceLayout = new QHBoxLayout(m_voiceRow);
    voiceLayout->setContentsMargins(12, 4, 12, 0);
    voiceLayout->setSpacing(8);
    auto* voiceBadge = new CapsuleLabel(faintAccent, m_voiceRow);
    voiceBadge->setFont(ui::font(ui::TextStyle::caption, QFont::Bold));
    voiceBadge->setContentsMargins(12 + 11 + 6, 4, 12, 4);
    m_voiceStatus = voiceBadge;
    voiceLayout->addWidget(m_voiceStatus);
    voiceLayout->addStretch();
    // Whether this button shows is settled once, while the bar is built, so the voice settings
    // slot has to be filled before then.
    auto* voiceSettings = new GlyphButton(u"gearshape"_s, QSize(28, 28), 14, m_voiceRow);
    voiceSettings->setFocusPolicy(Qt::TabFocus);
    voiceSettings->setObjectName(u"voiceSettingsButton"_s);
    voiceSettings->setAccessibleName(barText("Voice settings"));
    connect(voiceSettings, &QAbstractButton::clicked, this, &InputBar::voiceSettingsRequested);
    // The assistant voice page, where this installation has one.
    voiceSettings->setVisible(bool(AssistantSlots::shared().voiceSettings));
    voiceLayout->addWidget(voiceSettings);
    column->addWidget(m_voiceRow);

    // The attachment chips, scrolling sideways.
    auto* attachmentScroll = new QScrollArea(this);
    attachmentScroll->setObjectName(u"attachmentRow"_s);
    attachmentScroll->setFrameShape(QFrame::NoFrame);
    attachmentScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    attachmentScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    attachmentScroll->setWidgetResizable(true);
    attachmentScroll->viewport()->setAutoFillBackground(false);
    auto* chips = new QWidget;
    chips->setAutoFillBackground(false);
    m_attachmentLayout = new QHBoxLayout(chips);
    m_attachmentLayout->setContentsMargins(12, 6, 12, 0);
    m_attachmentLayout->setSpacing(8);
    attachmentScroll->setWidget(chips);
    attachmentScroll->setFixedHeight(40);
    m_attachments = attachmentScroll;
    column->addWidget(m_attachments);

    // Wraps a chip in a row with a stretch after it, so the chip keeps its own width at the
    // leading edge. The wrapper is what gets returned and kept: hiding it also removes the
    // margins, where hiding just the chip would leave a gap.
    auto chipRow = [this, column](QWidget* chip, QMargins margins) {
        auto* row = new QWidget(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(margins);
        layout->addWidget(chip);
        layout->addStretch();
        column->addWidget(row);
        return row;
    };
    auto* imageChip = new BarChip(u"photo.badge.plus"_s, barText("Image"), barText("Don't create an image"),
                                  [this] { disarmImageRequest(); }, this);
    m_imageChip = chipRow(imageChip, QMargins(4 + 12, 6, 12, 0));
    m_imageChip->setObjectName(u"imageRequestChip"_s);
    auto* editingChip = new BarChip(u"pencil"_s, barText("Editing message"), barText("Cancel editing"), [this] { cancelEditing(); }, this);
    m_editingBar = chipRow(editingChip, QMargins(12, 6, 12, 0));
    m_editingBar->setObjectName(u"editingBar"_s);

    // The input row.
    auto* inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(12, 8, 12, 12);
    inputRow->setSpacing(8);
    auto* leading = new QHBoxLayout;
    leading->setSpacing(0);
    auto* attach = new GlyphButton(u"plus"_s, QSize(32, 40), 20, this);
    attach->setFocusPolicy(Qt::TabFocus);
    attach->setObjectName(u"attachButton"_s);
    connect(attach, &QAbstractButton::clicked, this, [this] { openAttachMenu(); });
    m_attachButton = attach;
    auto* source = new GlyphButton(u"slider.horizontal.3"_s, QSize(32, 40), 20, this);
    source->setFocusPolicy(Qt::TabFocus);
    source->setObjectName(u"sourceButton"_s);
    source->setAccessibleName(barText("AI source"));
    source->setToolTip(source->accessibleName());
    connect(source, &QAbstractButton::clicked, this, &InputBar::sourcePickerRequested);
    m_sourceButton = source;
    // Aligned to the bottom, like the trailing button, so the buttons stay beside the last line as
    // the field grows upwards.
    leading->addWidget(attach, 0, Qt::AlignBottom);
    leading->addWidget(source, 0, Qt::AlignBottom);
    inputRow->addLayout(leading);

    auto* field = new FieldFrame(this);
    field->setObjectName(u"inputField"_s);
    auto* fieldLayout = new QVBoxLayout(field);
    // The 4 taken off each side is the text document's own default margin, so the text itself ends
    // up 12 and 10 from the frame.
    fieldLayout->setContentsMargins(12 - 4, 10 - 4, 12 - 4, 10 - 4);
    m_edit = new InputBarTextEdit(field);
    m_edit->setObjectName(u"inputText"_s);
    m_edit->setFrameShape(QFrame::NoFrame);
    m_edit->setFont(ui::font(ui::TextStyle::body));
    m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_edit->viewport()->setAutoFillBackground(false);
    m_edit->setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
    m_edit->setTabChangesFocus(true);
    m_edit->onSend = [this] { send(); };
    m_edit->onEscape = [this] {
        if (m_tab.isStreaming)
            send(); // while a reply streams the button is Stop
    };
    m_edit->onFocus = [field](bool focused) {
        field->focused = focused;
        field->update();
    };
    fieldLayout->addWidget(m_edit);
    m_field = field;
    inputRow->addWidget(field, 1);

    m_trailing = new RoundActionButton(this);
    m_trailing->setObjectName(u"trailingButton"_s);
    connect(m_trailing, &QAbstractButton::clicked, this, [this] {
        // Asks the tab at the moment of the press and doesn't rely on the look last drawn. The
        // cases must cover every Trailing value, or a press would do nothing.
        switch (trailingButton(m_tab)) {
        case Trailing::stop:
        case Trailing::send:
            send();
            focusInput(); // typing goes on where it was
            break;
        case Trailing::voice:
            Q_EMIT voiceInputRequested();
            break;
        case Trailing::stopSpeaking:
        case Trailing::stopAndSend:
            Q_EMIT voiceInputRequested(); // the voice conversation owns these
            break;
        }
    });
    inputRow->addWidget(m_trailing, 0, Qt::AlignBottom);
    column->addLayout(inputRow);

    connect(m_edit, &QPlainTextEdit::textChanged, this, &InputBar::textEdited);
    // The chips are captured directly because m_imageChip and m_editingBar hold the rows around
    // them, which have no restyle().
    ui::followAppearance(this, [this, imageChip, editingChip] {
        restyle();
        imageChip->restyle();
        editingChip->restyle();
    });
    // Comes last, since it reads and sets nearly all the widgets made above and gives the rows
    // their first visibility.
    refresh();
}

QPlainTextEdit* InputBar::textEdit() const
{
    return m_edit;
}

void InputBar::restyle()
{
    const auto& colors = ui::SystemColors::current();
    ui::setTextColor(m_badge, BrandTheme::accent());
    ui::setTextColor(m_voiceStatus, BrandTheme::accent());
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::Text, colors.label);
    // Checked against the colour that FieldFrame fills the field with, not against the bar's own
    // background.
    palette.setColor(QPalette::PlaceholderText, ui::legibleOn(colors.tertiaryLabel, colors.secondaryGroupedBackground));
    m_edit->setPalette(palette);
    update();
}

void InputBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const auto& colors = ui::SystemColors::current();
    painter.fillRect(rect(), colors.groupedBackground);
    // Lies in the one pixel that the column's top margin leaves free, so no child widget covers
    // it.
    painter.fillRect(QRectF(0, 0, width(), 1), withOpacity(colors.separator, 0.25));
}

void InputBar::refresh()
{
    // The stored setting counts only in shared chats; in a personal chat this is false whatever
    // was saved.
    const bool mentionOnly = m_tab.sharedContext && ConfigPickerView::mentionOnly();
    // setPlainText() emits textChanged, and the flag makes textEdited() ignore it, so text that
    // came from the tab isn't handled as typing. The comparison matters too: setting equal text
    // again would move the cursor and clear the undo history while the user types.
    m_applying = true;
    if (m_edit->toPlainText() != m_tab.inputText) {
        m_edit->setPlainText(m_tab.inputText);
        m_edit->moveCursor(QTextCursor::End);
    }
    m_applying = false;
    showBadge(m_badge, sourceBadge(m_tab, mentionOnly));

    m_voiceRow->setVisible(m_tab.isVoiceMode);
    if (m_tab.isVoiceMode) {
        // The idle text stands unless a state below replaces it. Speaking comes before thinking
        // and thinking before listening, so a reply that is read aloud while it still streams
        // shows "Speaking…".
        Label status{u"waveform"_s, barText("Voice mode on — click the mic to talk")};
        if (m_tab.isSpeakingAloud)
            status = {u"speaker.wave.2.fill"_s, barText("Speaking…")};
        else if (m_tab.isStreaming || m_tab.isSendingShared)
            status = {u"ellipsis"_s, barText("Thinking…")};
        else if (m_tab.isListening)
            status = {u"waveform"_s, barText("Listening…")};
        showBadge(m_voiceStatus, status);
    }

    // The chips, made again when the list changed (a chip's own remove button may have asked
    // for this); the tab changes far more often than its attachments.
    if (!m_shownChips || *m_shownChips != m_tab.pendingAttachments) {
        // m_shownChips holds no value at first, so the first refresh gets here even without
        // attachments and hides the empty row.
        m_shownChips = m_tab.pendingAttachments;
        ui::clearLayout(m_attachmentLayout);
        for (const auto& chip : m_tab.pendingAttachments) {
            QWidget* view = nullptr;
            // The slot may be unset or may return null; either way the plain chip below takes its
            // place.
            if (const auto& make = AssistantSlots::shared().attachmentChip)
                view = make(m_tab, chip, m_attachmentLayout->parentWidget());
            if (!view)
                view = new BarChip(u"paperclip"_s, chip.name, barText("Remove"), [] {}, m_attachmentLayout->parentWidget());
            m_attachmentLayout->addWidget(view);
        }
        m_attachmentLayout->addStretch();
        m_attachments->setVisible(!m_tab.pendingAttachments.isEmpty());
    }

    m_imageChip->setVisible(m_tab.imageRequestArmed);
    // An id alone isn't enough: if the edited message is no longer among the tab's messages, the
    // bar stays hidden although editingMessageID is still set.
    const bool editing = m_tab.editingMessageID
        && std::any_of(m_tab.messages.cbegin(), m_tab.messages.cend(),
                       [this](const AssistantMessage& m) { return m.id == *m_tab.editingMessageID; });
    m_editingBar->setVisible(editing);

    // The same condition as in openAttachMenu(), and the two must agree. The button is dimmed but
    // not disabled, so a press still arrives there and can explain why attachments don't work.
    const bool attachAllowed = m_tab.sharedContext || m_tab.configMode == AIConfigMode::wyvraAI;
    static_cast<GlyphButton*>(m_attachButton)->setDimmed(!attachAllowed);
    m_attachButton->setAccessibleName(attachAllowed ? barText("Attach a photo or file") : barText("Attachments require Wyvra AI"));
    m_attachButton->setToolTip(m_attachButton->accessibleName());

    m_edit->setPlaceholderText(placeholderText(m_tab, mentionOnly));
    m_edit->setAccessibleName(m_edit->placeholderText()); // a plain text field reads no placeholder

    refreshTrailing();
    growField();
}

void InputBar::refreshTrailing()
{
    const Trailing trailing = trailingButton(m_tab);
    m_trailing->setLook(trailing, true);
    static const QHash<Trailing, QString> labels{{Trailing::stop, barText("Stop")},
                                                 {Trailing::stopSpeaking, barText("Stop speaking")},
                                                 {Trailing::stopAndSend, barText("Stop and send")},
                                                 {Trailing::send, barText("Send")},
                                                 {Trailing::voice, barText("Voice assistant")}};
    m_trailing->setAccessibleName(labels.value(trailing));
    // Only Send and Stop have a key in the message field, so only their tooltips name one.
    switch (trailing) {
    case Trailing::send:
        m_trailing->setToolTip(withShortcut(labels.value(trailing), QKeySequence(Qt::Key_Return)));
        break;
    case Trailing::stop:
        m_trailing->setToolTip(withShortcut(labels.value(trailing), QKeySequence(Qt::Key_Escape)));
        break;
    default:
        m_trailing->setToolTip(labels.value(trailing));
        break;
    }
}

void InputBar::growField()
{
    // One to six lines, then the field scrolls.
    const QFontMetricsF metrics(m_edit->font());
    // For a plain text edit the document's height is counted in lines, wrapped ones included, not
    // in pixels. With a line spacing of 20 and a margin of 4, three lines give 60 + 8 + 2 = 70,
    // and nine lines are held to six, which gives 130.
    const qreal lines = std::clamp<qreal>(m_edit->document()->documentLayout()->documentSize().height(), 1, maxLines);
    const int height = int(std::ceil(lines * metrics.lineSpacing() + 2 * m_edit->document()->documentMargin())) + 2;
    if (m_edit->height() != height) {
        m_edit->setFixedHeight(height);
    }
}

void InputBar::textEdited()
{
    if (m_applying)
        return;
    // Written without emitting changed(), so a keystroke updates only what depends on the text
    // here, the trailing button and the field's height, and not the whole bar.
    m_tab.inputText = m_edit->toPlainText();
    refreshTrailing();
    growField();
}

void InputBar::focusInput()
{
    m_edit->setFocus();
    m_edit->moveCursor(QTextCursor::End);
}

void InputBar::send()
{
    // Settled before sendTurn(), which can change what both tests read. For a message sent() goes
    // out first; in the other case it follows the call, and only if no reply is streaming by then.
    const bool sending = !m_tab.isStreaming && canSend(m_tab);
    if (sending)
        Q_EMIT sent();
    m_tab.sendTurn();
    if (!sending && !m_tab.isStreaming)
        Q_EMIT sent(); // a stop: the transcript returns to its end too
}

void InputBar::openAttachMenu(QWidget* anchor)
{
    // Without an anchor the menu belongs to the bar's own attach button; another caller can pass
    // its widget and have the menu open there.
    QWidget* at = anchor ? anchor : m_attachButton;
    if (!m_tab.sharedContext && m_tab.configMode != AIConfigMode::wyvraAI) {
        m_tab.flashSaveToast(barText("Attachments work with Wyvra AI — switch the AI source to send them."));
        return;
    }
    QMenu menu(this);
    menu.setObjectName(u"attachMenu"_s);
    menu.setTitle(barText("Upload file"));
    menu.addSection(barText("Upload file"));
    menu.addAction(symbolIcon(u"photo.badge.plus"_s), barText("Create an image"), this, [this, at] {
        // Only arms the request: the image is described in the next message. The focus moves to
        // the field just when the menu came from the bar's own button, so a caller with another
        // anchor keeps its focus.
        m_tab.imageRequestArmed = true;
        Q_EMIT m_tab.changed();
        if (at == m_attachButton)
            focusInput();
    });
    // The camera entry appears only with a camera slot, and a missing cameraAvailable test counts
    // as available. The photo and file entries are listed in any case, but are disabled while
    // their slot is empty.
    const AssistantSlots& slots = AssistantSlots::shared();
    if (slots.camera && (!slots.cameraAvailable || slots.cameraAvailable()))
        menu.addAction(barText("Take photo"), this, &InputBar::cameraRequested);
    menu.addAction(barText("Upload photo"), this, &InputBar::photoPickerRequested)->setEnabled(bool(slots.photoPicker));
    menu.addAction(barText("Upload file"), this, &InputBar::fileImporterRequested)->setEnabled(bool(slots.fileImporter));
    // Puts the menu's lower edge on the anchor's upper edge: with the anchor at y 700 and a menu
    // 180 high it opens at 520. exec() returns only once the menu has closed, so the menu can live
    // on the stack.
    menu.exec(at->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu.sizeHint().height()));
}

// Forgets which message was being edited and empties the field, so the changed wording is dropped;
// the message list isn't touched.
void InputBar::cancelEditing()
{
    m_tab.editingMessageID.reset();
    m_tab.inputText.clear();
    Q_EMIT m_tab.changed();
}

// Takes back what the menu's image entry set and leaves typed text in place, ready to go out as an
// ordinary message.
void InputBar::disarmImageRequest()
{
    m_tab.imageRequestArmed = false;
    Q_EMIT m_tab.changed();
}

} // namespace wyvra
