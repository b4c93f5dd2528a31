/*
 * Builds the bar over the chat and keeps its buttons and header in step with the tab. The buttons
 * only emit signals, and what they show is worked out in refresh from the tab's fields. The
 * toolbar does not listen for changes of the tab, so its owner must call refresh after the chat,
 * the voice mode or the selection mode changes. refresh stores the header's full texts and ends in
 * fitSharedHeader, which places and shortens them and runs again on each resize.
 */
#include "Wyvra/assistant/AssistantToolbar.h"

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/AssistantSlots.h"
#include "Wyvra/assistant/GlyphButton.h"
#include "Wyvra/assistant/VoiceWaveIcon.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/Counted.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QMouseEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The shared chat's header acts as a button: a click shows the members.
class SharedHeaderClicks final : public QObject {
public:
    SharedHeaderClicks(std::function<void()> clicked, QObject* parent) : QObject(parent), m_clicked(std::move(clicked)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Acts on the release of the left button, then hands the event on, so the header's normal
        // handling still takes place.
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_clicked();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_clicked;
};

} // namespace


namespace {

// The GitHub badge: the code symbol and "GitHub" on a faint accent capsule.
class GithubBadge final : public QWidget {
public:
    explicit GithubBadge(QWidget* parent) : QWidget(parent)
    {
        const QFontMetrics metrics(ui::font(ui::TextStyle::caption, QFont::Bold));
        // From left to right: 10 of padding, the 11 wide symbol, a gap of 4, the text and 10 of
        // padding. paintEvent uses the same figures, with the text starting at 10 + 11 + 4 = 25,
        // so both must change together.
        setFixedSize(10 + 11 + 4 + metrics.horizontalAdvance(u"GitHub"_s) + 10, metrics.height() + 8);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = BrandTheme::accent();
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(accent, 0.1));
        // A corner radius of half the height makes the two ends full half circles.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        paintSymbol(painter, QRectF(10, (height() - 11) / 2.0, 11, 11), u"chevron.left.forwardslash.chevron.right", accent);
        // The pen was switched off so that the capsule has no outline; text is drawn with the pen,
        // so it has to be set again.
        painter.setPen(accent);
        painter.setFont(ui::font(ui::TextStyle::caption, QFont::Bold));
        painter.drawText(QRectF(25, 0, width() - 25, height()), Qt::AlignLeft | Qt::AlignVCenter, u"GitHub"_s);
    }
};

} // namespace

AssistantToolbar::AssistantToolbar(AIAssistantTab& tab, QWidget* parent)
    : QWidget(parent)
    , m_tab(tab)
{
    setObjectName(u"assistantToolbar"_s);
    setFixedHeight(44);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 0, 8, 0);

    // The centre: the shared chat's header (a button that shows its members) or the GitHub badge.
    m_shared = new QWidget(this);
    m_shared->setObjectName(u"sharedChatHeader"_s);
    m_shared->setCursor(Qt::PointingHandCursor);
    auto* sharedColumn = new QVBoxLayout(m_shared);
    sharedColumn->setContentsMargins(0, 0, 0, 0);
    sharedColumn->setSpacing(0);
    m_sharedTitle = ui::makeLabel({}, ui::font(ui::TextStyle::subheadline, QFont::Bold), {}, m_shared);
    m_sharedTitle->setObjectName(u"sharedChatTitle"_s);
    m_sharedTitle->setWordWrap(false);
    m_sharedTitle->setAlignment(Qt::AlignCenter);
    m_sharedMembers = ui::makeLabel({}, ui::font(ui::TextStyle::caption2), {}, m_shared);
    m_sharedMembers->setObjectName(u"sharedChatMembers"_s);
    m_sharedMembers->setAlignment(Qt::AlignCenter);
    for (QLabel* label : {m_sharedTitle, m_sharedMembers})
        label->setMinimumWidth(0);
    sharedColumn->addWidget(m_sharedTitle);
    sharedColumn->addWidget(m_sharedMembers);
    m_github = new GithubBadge(this);
    m_github->setObjectName(u"githubBadge"_s);
    // Header, badge and button row all share cell 0, 0, so the centre is that of the whole bar and
    // not of the room left by the buttons. The layout therefore does not keep them apart: refresh
    // shows the header or the badge but not both, and fitSharedHeader keeps the header clear of
    // the buttons.
    grid->addWidget(m_shared, 0, 0, Qt::AlignCenter);
    // The filter is a child of the header it watches, so the two are deleted together.
    m_shared->installEventFilter(new SharedHeaderClicks([this] { Q_EMIT membersClicked(); }, m_shared));
    grid->addWidget(m_github, 0, 0, Qt::AlignCenter);

    auto* trailing = new QWidget(this);
    m_trailing = trailing;
    auto* row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    // Names a button, forwards its click to one of the toolbar's signals and appends it to the
    // row, so the order of these calls is the order on screen.
    auto add = [&](QAbstractButton* button, const char* name, void (AssistantToolbar::*signal)()) {
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QAbstractButton::clicked, this, signal);
        row->addWidget(button);
        return button;
    };
    m_invite = add(new GlyphButton(u"person.badge.plus"_s, QSize(36, 36), 18, trailing), "inviteButton", &AssistantToolbar::inviteClicked);
    m_invite->setAccessibleName(tr("Invite people to this chat"));
    m_select = add(new GlyphButton(u"checkmark.circle"_s, QSize(36, 36), 18, trailing), "selectButton", &AssistantToolbar::selectClicked);
    m_history = add(new GlyphButton(u"clock.arrow.circlepath"_s, QSize(36, 36), 18, trailing), "historyButton", &AssistantToolbar::historyClicked);
    m_history->setAccessibleName(tr("Chats"));
    m_history->setToolTip(tr("Chats"));
    m_newChat = add(new GlyphButton(u"square.and.pencil"_s, QSize(36, 36), 18, trailing), "newChatButton", &AssistantToolbar::newChatClicked);
    m_newChat->setAccessibleName(tr("New chat"));
    m_newChat->setToolTip(tr("New chat"));
    // Kept in its own typed member before it goes through add, which returns only a
    // QAbstractButton; refresh needs the icon's setActive and setColor.
    m_voice = new VoiceWaveIcon(trailing);
    add(m_voice, "voiceButton", &AssistantToolbar::voiceClicked);
    grid->addWidget(trailing, 0, 0, Qt::AlignRight | Qt::AlignVCenter);

    // The label colours are set again when the appearance changes; update() is needed as well,
    // because paintEvent reads the background and separator colours itself.
    ui::followAppearance(this, [this] {
        const auto& colors = ui::SystemColors::current();
        ui::setTextColor(m_sharedTitle, colors.label);
        ui::setTextColor(m_sharedMembers, colors.secondaryLabel);
        update();
    });
    // Has to come last, since refresh uses all the widgets made above.
    refresh(false);
}

// Sets the visibility, symbols and names of everything in the bar from the tab's present state.
// Selection mode is passed in because it is not read from the tab. Invite needs a filled slot, a
// current session, no selection under way and, in a shared chat, the owner's role.
void AssistantToolbar::refresh(bool selectionMode)
{
    const auto& shared = m_tab.sharedContext;
    m_shared->setVisible(shared.has_value());
    if (shared) {
        // The full text is kept apart from the label, which may show a shortened one; the tooltip
        // carries the whole title.
        m_sharedTitleText = shared->title;
        m_sharedTitle->setToolTip(shared->title);
        m_sharedMembersText = ui::counted(shared->memberCount, tr("%1 member · shared chat"), tr("%1 members · shared chat"));
    }
    const bool reviews = std::any_of(m_tab.messages.cbegin(), m_tab.messages.cend(),
                                     [](const AssistantMessage& m) { return m.githubReviewRunId.has_value(); });
    // The shared header wins: a shared chat that holds reviews shows no badge.
    m_github->setVisible(!shared && reviews);

    // Inviting shows where this installation can share a chat.
    m_invite->setVisible(bool(AssistantSlots::shared().invite) && m_tab.currentSessionId && !selectionMode
                         && (!shared || shared->myRole == u"owner"_s));
    // Unlike its neighbours this button stays during a selection, because it is also the way to
    // cancel it.
    m_select->setVisible(!m_tab.messages.isEmpty());
    // The member is a plain QWidget pointer; the cast holds because the constructor puts a
    // GlyphButton there.
    static_cast<GlyphButton*>(m_select)->setSymbol(selectionMode ? u"checkmark.circle.fill"_s : u"checkmark.circle"_s);
    m_select->setAccessibleName(selectionMode ? tr("Cancel selection") : tr("Select messages"));
    m_select->setToolTip(m_select->accessibleName());
    // The saved chats, as in the sidebar, where a sheet can be opened over the chat.
    m_history->setVisible(!selectionMode && bool(AssistantSlots::shared().history));
    m_newChat->setVisible(!selectionMode);
    m_voice->setVisible(!selectionMode);
    m_voice->setActive(m_tab.isVoiceMode);
    m_voice->setColor(m_tab.isVoiceMode ? ui::SystemColors::current().red : BrandTheme::accent());
    m_voice->setAccessibleName(m_tab.isVoiceMode ? tr("Exit voice conversation") : tr("Start voice conversation"));
    // Runs after the buttons are shown or hidden, since their visibility decides the row's width
    // and so the room for the header.
    fitSharedHeader();
}

// Example: a bar 400 wide leaves 384 inside the margins. If the button row asks for 112, beside is
// 120 and centred is 384 - 240 = 144. A title 140 wide is centred; one 200 wide is set to the left
// with 264 of room; one 300 wide is shortened to fit 264.
void AssistantToolbar::fitSharedHeader()
{
    // Centred over the whole bar while it fits between the buttons' width on either side;
    // otherwise it takes the room before the buttons, and what does not fit ends in an ellipsis.
    auto* grid = static_cast<QGridLayout*>(layout());
    const QMargins margins = grid->contentsMargins();
    const int whole = width() - margins.left() - margins.right();
    const int beside = m_trailing->sizeHint().width() + 8;
    // In a very narrow bar the difference falls below zero, which would be no valid width, so it
    // stops at 0.
    const int centred = std::max(0, whole - 2 * beside);
    // Measures the stored full texts, not what the labels show. Otherwise a title once shortened
    // would count as fitting and would not grow back when the bar widens.
    const int natural = std::max(m_sharedTitle->fontMetrics().horizontalAdvance(m_sharedTitleText),
                                 m_sharedMembers->fontMetrics().horizontalAdvance(m_sharedMembersText));
    const bool fitsCentred = natural <= centred;
    const int room = fitsCentred ? centred : std::max(0, whole - beside);
    grid->setAlignment(m_shared, fitsCentred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
    m_shared->setMaximumWidth(room);
    m_sharedTitle->setText(m_sharedTitle->fontMetrics().elidedText(m_sharedTitleText, Qt::ElideRight, room));
    m_sharedMembers->setText(m_sharedMembers->fontMetrics().elidedText(m_sharedMembersText, Qt::ElideRight, room));
}

void AssistantToolbar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The room depends on the bar's width, so the texts are shortened again from their full form
    // at the new size.
    fitSharedHeader();
}

void AssistantToolbar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const auto& colors = ui::SystemColors::current();
    painter.fillRect(rect(), colors.groupedBackground);
    // One device pixel expressed in logical units: at a ratio of 2 the line is 0.5 wide. The inner
    // maximum keeps a ratio below 1 from making it thicker than 1.
    painter.setPen(QPen(colors.separator, 1.0 / std::max(1.0, devicePixelRatioF())));
    // Half a unit above the lower edge, at 43.5 in a bar 44 high, the line lies wholly inside the
    // widget.
    painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

} // namespace wyvra
