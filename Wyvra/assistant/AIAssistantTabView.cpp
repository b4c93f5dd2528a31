/*
 * Builds the assistant tab's widget around the engine object m_tab and keeps the two in step.
 * Signals of the child widgets change m_tab or call it, and its changed signal leads to refresh,
 * which picks the welcome page or the transcript pane and updates the toolbar, composer and toast.
 * Pickers and other screens are reached through AssistantSlots, whose functions may be unset.
 * Selection mode and picture toasts live in the widget; messages, typed text and attachments live
 * in m_tab, so a method that writes those directly has to announce or refresh afterwards. Showing
 * and hiding the widget tells the engine to start and stop.
 */
#include "Wyvra/assistant/AIAssistantTabView.h"

#include "Wyvra/assistant/AssistantAttachments.h"
#include "Wyvra/assistant/AssistantEmptyState.h"
#include "Wyvra/assistant/AssistantImageViewer.h"
#include "Wyvra/assistant/AssistantSeams.h"
#include "Wyvra/github/GithubReviewWindow.h"
#include "Wyvra/assistant/AssistantSlots.h"
#include "Wyvra/assistant/AssistantSubviews.h"
#include "Wyvra/assistant/CapsuleLabel.h"
#include "Wyvra/assistant/AssistantToolbar.h"
#include "Wyvra/assistant/ConfigPickerView.h"
#include "Wyvra/assistant/InputBar.h"
#include "Wyvra/assistant/MentionChip.h"
#include "Wyvra/assistant/ModelDownloadCard.h"
#include "Wyvra/assistant/ReplySaving.h"
#include "Wyvra/assistant/SelectionBar.h"
#include "Wyvra/assistant/SharedDraftImport.h"
#include "Wyvra/assistant/TranscriptPaneRules.h"
#include "Wyvra/assistant/TranscriptView.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/richtext/MarkdownParsing.h"
#include "Wyvra/sharing/SharedSessionView.h"
#include "Wyvra/ui/FocusRing.h"
#include "Wyvra/ui/ShareSheet.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/defaults/Defaults.h"
#include "Wyvra/ui/CloseQuestion.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QPlainTextEdit>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The standard defaults the tab keeps.
constexpr auto githubModeKey = "wyvra_assistant_github_mode";
constexpr auto workProvidersKey = "wyvra_assistant_work_providers";

// In milliseconds: the note on a picture stays for 2.2 s.
constexpr int imageToastMs = 2200;

// Uses the tab's translation context, the same one the engine's texts are looked up in.
QString tabText(const char* text)
{
    return QCoreApplication::translate("AIAssistantTab", text);
}

// Files dragged over a message field go to the tab, which attaches them, rather than into the
// text as their paths.
class FileDropPassing final : public QObject {
public:
    using QObject::QObject;

protected:
    // Installed on both message fields and their viewports. Returning true keeps the event from
    // the field; anything else goes on to it as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            // Drag enter and drag move events derive from the drop event in Qt, so one cast serves
            // the three cases.
            auto* drop = static_cast<QDropEvent*>(event);
            // A drag with no local file in it, such as selected text, is left to the field, which
            // can insert it.
            if (AIAssistantTabView::droppedFiles(drop->mimeData()).isEmpty())
                break;
            drop->ignore(); // handed on to the tab
            return true;
        }
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

AIAssistantTabView::AIAssistantTabView(Environment environment, QWidget* parent)
    : QWidget(parent)
    , m_environment(std::move(environment))
{
    setObjectName(u"assistantTab"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_toolbar = new AssistantToolbar(m_tab, this);
    column->addWidget(m_toolbar);
    connect(m_toolbar, &AssistantToolbar::newChatClicked, this, &AIAssistantTabView::startNewChat);
    connect(m_toolbar, &AssistantToolbar::selectClicked, this, &AIAssistantTabView::toggleSelectionMode);
    connect(m_toolbar, &AssistantToolbar::historyClicked, this, [this] {
        // The slot is looked up on the click rather than here, so one that is filled in later
        // still works. An unset slot makes the click do nothing.
        if (const auto& history = AssistantSlots::shared().history)
            history(m_tab, this);
    });
    connect(m_toolbar, &AssistantToolbar::inviteClicked, this, [this] {
        if (const auto& invite = AssistantSlots::shared().invite)
            invite(m_tab, m_toolbar);
    });
    // Connects to the toolbar, so it has to come after the toolbar has been made.
    followSharedChat();
    connect(m_toolbar, &AssistantToolbar::voiceClicked, this, [this] { m_tab.toggleVoiceMode(); });

    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack, 1);

    // The welcome screen scrolls when the window is short.
    auto* emptyScroll = new QScrollArea(m_stack);
    emptyScroll->setObjectName(u"emptyStateScroll"_s);
    emptyScroll->setFrameShape(QFrame::NoFrame);
    emptyScroll->setWidgetResizable(true);
    emptyScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    emptyScroll->viewport()->setAutoFillBackground(false);
    emptyScroll->setAccessibleName(tr("Start a chat"));
    ui::ringOnFocus(emptyScroll, 10);
    m_emptyState = new AssistantEmptyState(m_tab);
    m_emptyState->displayName = m_environment.displayName;
    m_emptyState->setAutoFillBackground(false);
    // The welcome screen is made without a parent; the scroll area takes ownership of it here.
    emptyScroll->setWidget(m_emptyState);
    ui::keepWholeHeight(emptyScroll);
    // This becomes page 0 of the stack, and the transcript pane added further down becomes page 1.
    // refresh switches by these numbers, so the order must stay.
    m_stack->addWidget(emptyScroll);
    connect(m_emptyState, &AssistantEmptyState::sendRequested, this, &AIAssistantTabView::send);
    connect(m_emptyState, &AssistantEmptyState::quickPromptChosen, this, &AIAssistantTabView::applyQuickPrompt);
    connect(m_emptyState, &AssistantEmptyState::sourcePickerRequested, this, &AIAssistantTabView::showSourcePicker);

    // The transcript pane: the transcript, the quick prompts and download prompt, the input bar.
    m_pane = new QWidget(m_stack);
    m_pane->setObjectName(u"transcriptPane"_s);
    auto* paneColumn = new QVBoxLayout(m_pane);
    paneColumn->setContentsMargins(0, 0, 0, 0);
    paneColumn->setSpacing(0);
    m_transcript = new TranscriptView(m_tab, m_pane);
    // The stretch gives the transcript the spare height, while the rows below it keep their own.
    paneColumn->addWidget(m_transcript, 1);
    m_panePrompts = new QuickPromptsRow(m_pane);
    connect(m_panePrompts, &QuickPromptsRow::chosen, this, &AIAssistantTabView::applyQuickPrompt);
    paneColumn->addWidget(m_panePrompts);
    m_downloadCard = new ModelDownloadCard(m_tab, [this] {
        if (const auto& models = AssistantSlots::shared().modelsPage)
            models(m_tab, this);
    }, m_pane);
    paneColumn->addWidget(m_downloadCard);
    m_mentionRow = new QWidget(m_pane);
    m_mentionRow->setObjectName(u"mentionRow"_s);
    auto* mentionLayout = new QHBoxLayout(m_mentionRow);
    mentionLayout->setContentsMargins(12, 0, 12, 2);
    auto* mention = new MentionChip(m_mentionRow);
    mentionLayout->addWidget(mention);
    mentionLayout->addStretch(1);
    connect(mention, &QAbstractButton::clicked, this, [this] {
        // The engine's text is changed first and then announced, which brings it into the field;
        // the focus follows so the user can type on after the mention.
        m_tab.inputText = TranscriptPaneRules::insertMention(m_tab.inputText);
        Q_EMIT m_tab.changed();
        m_inputBar->focusInput();
    });
    paneColumn->addWidget(m_mentionRow);
    m_inputBar = new InputBar(m_tab, m_pane);
    paneColumn->addWidget(m_inputBar);
    // In selection mode the selection's own bar takes the composer's place.
    ReplySaving& saving = AssistantSubviews::saving(m_tab);
    m_selectionBar = new SelectionBar(m_tab, saving, m_pane);
    paneColumn->addWidget(m_selectionBar);
    connect(&saving, &ReplySaving::saveOptionsRequested, this, [this] { AssistantSubviews::presentSaveOptions(m_tab, this); });
    // toggleSelectionMode flips the mode, so without this check a save that ends outside selection
    // mode would switch it on.
    connect(&saving, &ReplySaving::selectionSaved, this, [this] {
        if (m_selectionMode)
            toggleSelectionMode();
    });
    m_stack->addWidget(m_pane);

    // The action travels as an int and is cast back to ChatBubble::Action in onTranscriptAction.
    connect(m_transcript, &TranscriptView::action, this,
            [this](const QUuid& id, ChatBubble::Action action, const QString& text) { onTranscriptAction(id, int(action), text); });
    // A tap on the transcript takes the focus out of the input field. If the focus is elsewhere it
    // stays there.
    connect(m_transcript, &TranscriptView::tapped, this, [this] {
        if (m_inputBar->textEdit()->hasFocus())
            m_transcript->setFocus();
    });
    connect(m_inputBar, &InputBar::sent, m_transcript, &TranscriptView::resumeFollowingTail);
    connect(&m_tab, &AIAssistantTab::resumeFollowingTail, m_transcript, &TranscriptView::resumeFollowingTail);
    connect(m_inputBar, &InputBar::sourcePickerRequested, this, &AIAssistantTabView::showSourcePicker);
    // The welcome screen has no attach menu of its own: the input bar's menu opens at the welcome
    // screen's button, even though the bar is on the hidden page.
    connect(m_emptyState, &AssistantEmptyState::attachRequested, this,
            [this] { m_inputBar->openAttachMenu(m_emptyState->attachButton()); });
    setAcceptDrops(true);
    auto* passing = new FileDropPassing(this);
    // A text edit is a scroll area and receives its drags through the viewport, so the filter sits
    // on the viewport as well as on the field.
    for (QPlainTextEdit* field : {m_emptyState->composer(), m_inputBar->textEdit()}) {
        field->installEventFilter(passing);
        field->viewport()->installEventFilter(passing);
    }
    // Takes a pointer to the slot's member instead of the function itself, so the slot is read
    // when the signal fires. The connections below copy this lambda, which as a local would
    // otherwise be gone by then.
    auto present = [this](AssistantSlots::Present AssistantSlots::*slot, QWidget* anchor) {
        if (const auto& show = AssistantSlots::shared().*slot)
            show(m_tab, anchor);
    };
    connect(m_inputBar, &InputBar::photoPickerRequested, this, [=, this] { present(&AssistantSlots::photoPicker, this); });
    connect(m_inputBar, &InputBar::fileImporterRequested, this, [=, this] { present(&AssistantSlots::fileImporter, this); });
    connect(m_inputBar, &InputBar::cameraRequested, this, [=, this] { present(&AssistantSlots::camera, this); });
    connect(m_inputBar, &InputBar::voiceInputRequested, this, [this] { m_tab.voiceButtonTapped(); });
    connect(m_inputBar, &InputBar::voiceSettingsRequested, this, [=, this] { present(&AssistantSlots::voiceSettings, this); });
    // Clears the focus just when it lies inside this tab; a field elsewhere in the window keeps
    // it.
    connect(&m_tab, &AIAssistantTab::inputFocusReleased, this, [this] {
        if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
            focused->clearFocus();
    });

    // The save toast: bold white text on an accent capsule.
    m_toast = new CapsuleLabel(BrandTheme::accent, this);
    m_toast->setObjectName(u"saveToast"_s);
    m_toast->setFont(ui::font(ui::TextStyle::subheadline, QFont::Bold));
    m_toast->setContentsMargins(18, 12, 18, 12);
    m_toast->setAlignment(Qt::AlignCenter);
    m_toast->hide();

    // Escape stops a reply wherever the focus is in the tab.
    auto* stop = new QAction(this);
    stop->setShortcut(QKeySequence(Qt::Key_Escape));
    stop->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Outside a reply the key does nothing here. After stopping, the transcript goes back to
    // following its end.
    connect(stop, &QAction::triggered, this, [this] {
        if (m_tab.isStreaming) {
            m_tab.cancelGeneration();
            m_transcript->resumeFollowingTail();
        }
    });
    addAction(stop);

    // The latest reply's actions, as its buttons' tooltips name them.
    const auto replyShortcut = [this](ChatBubble::Action action, auto run) {
        // Builds one shortcut that acts on the latest reply. What to run is passed in, and the
        // state is tested when the key is pressed, not when the shortcut is made.
        auto* item = new QAction(this);
        item->setShortcut(TranscriptView::replyShortcut(action));
        item->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(item, &QAction::triggered, this, [this, run] {
            // These shortcuts rest in a shared chat, while a reply is being written or a message
            // sent, and in selection mode.
            const bool allowed = !m_tab.sharedContext && !m_tab.isStreaming && !m_tab.isSendingShared && !m_selectionMode;
            if (const auto id = m_transcript->latestReplyId(); id && allowed && !showsEmptyState())
                run(*id);
        });
        addAction(item);
    };
    replyShortcut(ChatBubble::Action::copy, [this](const QUuid& id) { copyMessage(id); });
    replyShortcut(ChatBubble::Action::save, [this](const QUuid& id) { offerSaveMessage(id); });
    replyShortcut(ChatBubble::Action::regenerate, [this](const QUuid& id) {
        // The latest reply isn't necessarily one that can be regenerated. The shortcut acts when
        // both are the same message, so it doesn't cut the chat at another reply.
        const auto index = TranscriptView::regenerableReplyIndex(m_tab.messages);
        if (index && m_tab.messages[*index].id == id)
            regenerateReply();
    });

    // The one path from the engine's state to the screen: code that writes fields of m_tab
    // directly emits this signal to have them shown.
    connect(&m_tab, &AIAssistantTab::changed, this, &AIAssistantTabView::refresh);
    // A draft the share inbox left: a new chat with its text and files.
    connect(&m_tab, &AIAssistantTab::pendingSharedAskWanted, this, [this] {
        // The draft fills the tab first, and the transcript is then set to follow its end.
        SharedDraftImport::takePendingDraft(m_tab, AssistantSubviews::attachments(m_tab));
        m_transcript->resumeFollowingTail();
    });
    // Growing text goes straight to the transcript, without a full refresh of the tab for each
    // piece.
    connect(&m_tab.stream, &StreamingTranscript::textChanged, m_transcript, &TranscriptView::streamGrew);
    // The service ticks through a download: the card follows it itself; here it only comes and
    // goes as the model does.
    const auto placeDownloadCard = [this] {
        // The same condition stands in refreshComposer, and the two must agree or the card would
        // flicker between them.
        m_downloadCard->setVisible(!m_selectionMode && TranscriptPaneRules::showsModelDownloadCard(m_tab));
    };
    connect(&LLMService::shared(), &LLMService::changed, this, placeDownloadCard);
    connect(&ImageGenerationService::shared(), &ImageGenerationService::changed, this, placeDownloadCard);

    ui::followAppearance(this, [this] {
        ui::setTextColor(m_toast, Qt::white);
        update();
    });
    // Brings the new widgets in line with the engine before the first showing.
    refresh();
}

AIAssistantTabView::~AIAssistantTabView() = default;

bool AIAssistantTabView::showsEmptyState() const
{
    return TranscriptPaneRules::showsEmptyState(m_tab);
}

void AIAssistantTabView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a minimised window is restored. They
    // don't count as the tab appearing, so the engine isn't started again for them.
    if (!event->spontaneous())
        appear();
}

void AIAssistantTabView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The exchange reads and lowers the mark in one step: tabDisappeared runs once for each
    // appearance, and not for a tab that hadn't appeared.
    if (!event->spontaneous() && std::exchange(m_appeared, false))
        m_tab.tabDisappeared();
}

void AIAssistantTabView::appear()
{
    // Pairs with hideEvent, which lowers the mark again; a second show in between does nothing.
    if (m_appeared)
        return;
    m_appeared = true;
    // The source, GitHub mode and work services as last chosen; a stored text that names no
    // source leaves Wyvra AI.
    const auto defaults = platform::Defaults::standard();
    // Loaded before tabAppeared, so the engine starts with the user's stored choices. With nothing
    // stored, the work services are an empty text.
    m_tab.githubMode = defaults->boolValue(QString::fromLatin1(githubModeKey));
    m_tab.workProvidersRaw = defaults->string(QString::fromLatin1(workProvidersKey)).value_or(QString());
    // The engine restores the source, takes what other screens left for the tab while it was
    // not on screen, and listens for their requests while it is.
    if (AIAssistantTab::pendingChatId || AIAssistantTab::pendingSharedSessionId)
        m_transcript->resumeFollowingTail();
    m_tab.tabAppeared();
    m_tab.refreshBusyArea();
    // The fields above were written directly, so the views learn of them through this signal.
    Q_EMIT m_tab.changed();
    // The first time the tab shows (after signing in) the user can type at once; later the
    // keyboard stays where the user moved it (the sidebar, going from tab to tab).
    if (!std::exchange(m_focusedOnce, true))
        focusMessageField();
}

void AIAssistantTabView::refresh()
{
    const bool empty = showsEmptyState();
    // Read before the switch: hiding the focused composer hands the focus to the next widget
    // of the window (the sidebar), which is not where the user was typing.
    const bool composerFocused = m_emptyState->composer()->hasFocus();
    // Page 0 is the welcome screen and page 1 the transcript pane, in the order the constructor
    // added them.
    m_stack->setCurrentIndex(empty ? 0 : 1);
    if (empty)
        m_emptyState->refresh();
    // m_wasEmpty makes the hand-over of the focus happen at the switch alone. Without it an
    // ordinary refresh could pull the focus into the input bar.
    if (empty != m_wasEmpty) {
        m_wasEmpty = empty;
        // The text typed in one composer carries on in the other.
        if (!empty && composerFocused)
            m_inputBar->focusInput();
    }
    // Selection mode belongs to this widget, so it is handed to the toolbar instead of being read
    // from the engine.
    m_toolbar->refresh(m_selectionMode);
    refreshPresentation();
    refreshComposer();
    // The toast.
    m_toast->setVisible(m_tab.saveToast.has_value());
    if (m_tab.saveToast) {
        // The text comes before placeToast because the size depends on it, and the toast is raised
        // last so that it isn't covered by its siblings.
        m_toast->setText(*m_tab.saveToast);
        placeToast();
        m_toast->raise();
    }
    m_tab.refreshBusyArea();
}

void AIAssistantTabView::refreshComposer()
{
    // Under the transcript: the selection bar in selection mode, else the quick prompts, the
    // model card, the mention chip and the input bar, each while it applies.
    m_selectionBar->setVisible(m_selectionMode);
    m_inputBar->setVisible(!m_selectionMode);
    // A hidden input bar isn't brought up to date here; leaving selection mode refreshes the tab
    // and catches up with what changed meanwhile.
    if (!m_selectionMode)
        m_inputBar->refresh();
    m_panePrompts->setVisible(!m_selectionMode && TranscriptPaneRules::showsQuickPrompts(m_tab));
    m_downloadCard->setVisible(!m_selectionMode && TranscriptPaneRules::showsModelDownloadCard(m_tab));
    // The mention chip needs a shared chat as well as the pane rule, which is asked with the
    // current mention setting.
    m_mentionRow->setVisible(!m_selectionMode && m_tab.sharedContext
                             && TranscriptPaneRules::showsMentionChip(m_tab, ConfigPickerView::mentionOnly()));
}

void AIAssistantTabView::refreshPresentation()
{
    // Built from scratch and handed over whole, so the transcript doesn't keep a part of the
    // earlier state.
    TranscriptView::Presentation presentation;
    presentation.selectionMode = m_selectionMode;
    presentation.imageToasts = m_imageToasts;
    const InputBar::Label label = InputBar::inlineSourceLabel(m_tab);
    presentation.sourceSymbol = label.symbol;
    presentation.sourceText = label.text;
    m_transcript->setPresentation(presentation);
}

void AIAssistantTabView::placeToast()
{
    // Leaves 24 pixels on either side but doesn't go below 120: a tab 800 wide allows 752, one 150
    // wide still allows 120. The limit and the wrapping must be set before adjustSize, which works
    // out the size from them.
    m_toast->setMaximumWidth(std::max(120, width() - 48));
    m_toast->setWordWrap(true);
    m_toast->adjustSize();
    // Centred, with the lower edge 90 pixels above the tab's. In a tab of 800 by 600 a toast of
    // 300 by 44 lands at 250, 466.
    m_toast->move((width() - m_toast->width()) / 2, height() - 90 - m_toast->height());
}

void AIAssistantTabView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A hidden toast needs no placing, as refresh places it when it is shown.
    if (m_toast->isVisible())
        placeToast();
}

void AIAssistantTabView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The colour is fetched at each painting, so a repaint after a change of appearance is enough
    // to show the new one.
    painter.fillRect(rect(), ui::SystemColors::current().groupedBackground);
}

// --- Actions

void AIAssistantTabView::send()
{
    // Tested before sendTurn, which may change both the text and the streaming state. A blank
    // prompt or a running reply leaves the scroll position as it is.
    if (!m_tab.isStreaming && !m_tab.inputText.trimmed().isEmpty())
        m_transcript->resumeFollowingTail();
    m_tab.sendTurn();
    // A first message replaces the welcome screen with the transcript pane, so the focus has to
    // move to the composer that is now visible.
    if (!showsEmptyState())
        m_inputBar->focusInput();
}

void AIAssistantTabView::startNewChat()
{
    m_transcript->resumeFollowingTail();
    m_tab.startNewChat();
    // What the user had prepared for the previous chat goes too: text, attachments, selection, and
    // the armed voice and image requests.
    m_tab.inputText.clear();
    m_tab.pendingAttachments.clear();
    m_tab.selectedMessageIDs.clear();
    m_tab.pendingVoiceSubmit = false;
    m_tab.imageRequestArmed = false;
    // Set directly rather than through toggleSelectionMode, since the signal at the end refreshes
    // the whole tab anyway.
    m_selectionMode = false;
    m_imageToasts.clear();
    Q_EMIT m_tab.changed();
}

void AIAssistantTabView::focusMessageField()
{
    // There are two composers, one on each page, and the one on the visible page gets the focus.
    if (showsEmptyState())
        m_emptyState->focusComposer();
    else
        m_inputBar->focusInput();
}

void AIAssistantTabView::toggleSelectionMode()
{
    m_selectionMode = !m_selectionMode;
    // Leaving the mode forgets the selection, so the next time starts with nothing selected.
    // Entering it keeps an id that was put there beforehand.
    if (!m_selectionMode)
        m_tab.selectedMessageIDs.clear();
    refresh();
}

void AIAssistantTabView::applyQuickPrompt(const QString& text)
{
    // The prompt replaces what was typed and isn't sent: the user can still complete it in the
    // field.
    m_tab.inputText = text;
    Q_EMIT m_tab.changed();
    if (showsEmptyState())
        m_emptyState->focusComposer();
    else
        m_inputBar->focusInput();
}

// Finds a message by id, or null when it has gone from the chat meanwhile. The pointer leads into
// m_tab.messages, so use it at once and don't keep it past a change of that list.
const AssistantMessage* AIAssistantTabView::message(const QUuid& id) const
{
    for (const AssistantMessage& m : m_tab.messages)
        if (m.id == id)
            return &m;
    return nullptr;
}

void AIAssistantTabView::copyMessage(const QUuid& id)
{
    // The clipboard gets the text without its Markdown marks.
    if (const AssistantMessage* m = message(id))
        QGuiApplication::clipboard()->setText(MarkdownParsing::plainText(m->content));
}

QString AIAssistantTabView::saveTitle() const
{
    // The shared chat's title comes first, then the first 60 characters of the user's first
    // message, and a general title if the user hasn't written anything.
    if (m_tab.sharedContext)
        return m_tab.sharedContext->title;
    for (const AssistantMessage& m : m_tab.messages)
        if (m.isUser())
            return m.content.left(60);
    return tabText("AI Chat");
}

void AIAssistantTabView::offerSaveMessage(const QUuid& id)
{
    // The message may have gone by the time the action arrives, so a missing one ends quietly.
    const AssistantMessage* m = message(id);
    if (!m)
        return;
    if (const auto& save = AssistantSlots::shared().saveReply)
        save(m_tab, this, saveTitle(), MarkdownParsing::plainText(m->content));
}

void AIAssistantTabView::toggleSpeakMessage(const QUuid& id)
{
    // Stopping must stay possible when reading aloud isn't available, so a message being read at
    // present gets past this check.
    if (!AIAssistantTab::canReadAloud() && m_tab.manualSpeakingMessageID != id)
        return; // nothing would be read: no mark that says otherwise
    if (m_tab.manualSpeakingMessageID == id) {
        m_tab.voiceSpeaker->stop();
        m_tab.manualSpeakingMessageID.reset();
    } else if (const AssistantMessage* m = message(id)) {
        // The speaker's callbacks may come after the tab has been destroyed, so they hold a
        // guarded pointer and not the tab itself.
        const QPointer<AIAssistantTab> tab(&m_tab);
        // One handler serves both the normal end and the cancel. It carries the id of its own
        // message, so that the mark is cleared for that reading.
        const auto ended = [tab, id] {
            if (tab)
                TranscriptPaneRules::clearManualSpeaking(*tab, id);
        };
        // The reading it replaces clears its own mark first (its cancel handler).
        m_tab.voiceSpeaker->speak(m->content, {}, ended, ended);
        // The mark is set when speech has really begun; otherwise the button would offer to stop
        // something that isn't playing.
        if (m_tab.voiceSpeaker->isSpeaking)
            m_tab.manualSpeakingMessageID = id;
    }
    Q_EMIT m_tab.changed();
}

void AIAssistantTabView::beginEditMessage(const QUuid& id)
{
    // Entering an edit changes only the input; the transcript is cut when the edit is sent.
    const AssistantMessage* edited = message(id);
    if (!edited)
        return;
    m_tab.beginEditMessage(*edited);
    // The engine may decline the edit. The field takes the focus when this message has become the
    // one being edited.
    if (m_tab.editingMessageID == id)
        m_inputBar->focusInput();
}

void AIAssistantTabView::regenerateReply()
{
    // The engine cuts the chat here and on the backend, and forgets the cut exchanges.
    m_tab.regenerateReply();
}

void AIAssistantTabView::openImage(const QUuid& id)
{
    // A message without a picture, or one no longer in the chat, opens nothing.
    if (const AssistantMessage* m = message(id); m && m->image)
        AssistantImageViewer::present(this, *m->image);
}

void AIAssistantTabView::copyImage(const QUuid& id)
{
    if (const AssistantMessage* m = message(id); m && m->image)
        QGuiApplication::clipboard()->setImage(*m->image);
}

QString AIAssistantTabView::picturesFolder()
{
    // A folder of the app's own inside the user's pictures folder. This just names the path and
    // doesn't create it.
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + u"/Wyvra"_s;
}

void AIAssistantTabView::saveImage(const QUuid& id)
{
    const AssistantMessage* m = message(id);
    if (!m || !m->image)
        return;
    // Success and failure both answer at the picture itself, through the toast for this message.
    showImageToast(id, AssistantImageViewer::saveToPictures(*m->image) ? AssistantImageViewer::savedText()
                                                                      : AssistantImageViewer::notSavedText());
}

void AIAssistantTabView::showImageToast(const QUuid& id, const QString& text)
{
    // Toasts are kept by message id, so pictures can show theirs side by side, while a second one
    // for the same picture takes the place of the first.
    m_imageToasts.insert(id, text);
    refreshPresentation();
    // Cleared only while it still shows this text, so a newer toast keeps its full time.
    QTimer::singleShot(imageToastMs, this, [this, id, text] {
        if (m_imageToasts.value(id) == text) {
            m_imageToasts.remove(id);
            refreshPresentation();
        }
    });
}

void AIAssistantTabView::showSourcePicker()
{
    if (const auto& picker = AssistantSlots::shared().sourcePicker) {
        // The picker opens at the source button of the visible page, as the other page's button is
        // hidden.
        picker(m_tab, showsEmptyState() ? m_emptyState->sourceButton() : m_inputBar->sourceButton());
        return;
    }
    // Until the picker lands: the four sources as a list.
    QMenu menu(this);
    menu.setObjectName(u"sourceMenu"_s);
    // A Qt action group is exclusive by default, so one source carries the check mark at a time.
    auto* group = new QActionGroup(&menu);
    for (AIConfigMode mode : AIConfigModes::allCases) {
        QAction* action = menu.addAction(AIConfigModes::title(mode));
        action->setCheckable(true);
        action->setChecked(mode == m_tab.configMode);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, mode] { m_tab.setConfigMode(mode); });
    }
    QWidget* anchor = showsEmptyState() ? m_emptyState->sourceButton() : m_inputBar->sourceButton();
    // Placed above the button: with its top at 700 and a menu 120 high, the menu starts at 580.
    // exec waits until the menu closes, which is why it can live on the stack.
    menu.exec(anchor->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu.sizeHint().height()));
}

QStringList AIAssistantTabView::droppedFiles(const QMimeData* data)
{
    QStringList paths;
    // Null data gives an empty list, so the callers need no check of their own.
    if (!data || !data->hasUrls())
        return paths;
    // Web links and folders are left out: attaching works on files that exist on this computer.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            paths << url.toLocalFile();
    return paths;
}

bool AIAssistantTabView::attachDroppedFiles(const QStringList& paths)
{
    // As the attach menu: only where attachments are allowed, and not in selection mode.
    if (paths.isEmpty() || m_selectionMode || !(m_tab.sharedContext || m_tab.configMode == AIConfigMode::wyvraAI))
        return false;
    // The files go through the same attachment object that the rest of the tab uses, one after the
    // other in the order of the drop.
    AssistantAttachments& attachments = AssistantSubviews::attachments(m_tab);
    for (const QString& path : paths)
        attachments.attachFile(path);
    if (showsEmptyState())
        m_emptyState->focusComposer();
    else
        m_inputBar->focusInput();
    // True tells dropEvent that the files were taken; the field has the focus by then, so the user
    // can type the question to go with them.
    return true;
}

void AIAssistantTabView::dragEnterEvent(QDragEnterEvent* event)
{
    // The same conditions as in attachDroppedFiles, so the cursor doesn't promise a drop that
    // would then be turned down. Change the two together.
    const bool allowed = !m_selectionMode && (m_tab.sharedContext || m_tab.configMode == AIConfigMode::wyvraAI);
    if (allowed && !droppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void AIAssistantTabView::dropEvent(QDropEvent* event)
{
    // The rules are checked again at the drop, since the mode or the source may have changed
    // during the drag.
    if (attachDroppedFiles(droppedFiles(event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

void AIAssistantTabView::openSession(qint64 id)
{
    // Set before the chat is loaded, so that its messages appear with the transcript following its
    // end.
    m_transcript->resumeFollowingTail();
    m_tab.openSessionTask(id);
}

void AIAssistantTabView::onTranscriptAction(const QUuid& id, int action, const QString& text)
{
    using Action = ChatBubble::Action;
    // Carries out what was asked on a message. The id names the message, and the text is used by
    // openReview alone.
    switch (Action(action)) {
    case Action::toggleSelect:
        // Asked from outside selection mode (the message's accessible action): it starts it.
        if (!m_selectionMode)
            toggleSelectionMode();
        // Asked from outside selection mode, the message ends up selected, as the mode has just
        // been started and its earlier selection was cleared on leaving.
        if (m_tab.selectedMessageIDs.contains(id))
            m_tab.selectedMessageIDs.remove(id);
        else
            m_tab.selectedMessageIDs.insert(id);
        // The selection was changed without the engine's signal, so the two views that show it are
        // refreshed directly.
        refreshPresentation();
        m_selectionBar->refresh();
        break;
    case Action::copy:
        copyMessage(id);
        break;
    case Action::save:
        offerSaveMessage(id);
        break;
    case Action::speak:
        toggleSpeakMessage(id);
        break;
    case Action::regenerate:
        // The id isn't needed: which reply is done again is the engine's choice.
        regenerateReply();
        break;
    case Action::edit:
        beginEditMessage(id);
        break;
    case Action::openImage:
        openImage(id);
        break;
    case Action::openReview:
        GithubReviewWindows::open(text);
        break;
    case Action::copyImage:
        copyImage(id);
        break;
    case Action::saveImage:
        saveImage(id);
        break;
    case Action::shareImage:
        if (const AssistantMessage* m = message(id); m && m->image)
            AssistantImageViewer::share(this, *m->image);
        break;
    // Actions without a case here are ignored.
    default:
        break;
    }
}

// --- The shared chat's sheets and alerts

void AIAssistantTabView::followSharedChat()
{
    // Goes straight to the engine, which opens the sheet by way of membersSheetChanged.
    connect(m_toolbar, &AssistantToolbar::membersClicked, &m_tab, &AIAssistantTab::membersRequested);
    connect(&m_tab, &AIAssistantTab::inviteShareWanted, this, [this] {
        // The share menu returns once it has closed; a chat that was just shared opens then.
        // Under the invite button, where the user asked for it (the button may have been hidden
        // meanwhile, as a personal chat leaves the tab when it is shared; its place stays).
        auto* invite = m_toolbar->findChild<QWidget*>(u"inviteButton"_s);
        // The button is found by its object name, so renaming it there would move the menu to the
        // toolbar, which is the fallback anchor.
        ShareSheet::shared().present(invite ? invite : m_toolbar, m_tab.inviteShareItems());
        // Must come after the menu: this call clears the chat that was just shared and opens it
        // again as a shared one.
        m_tab.inviteShareClosed();
    });
    connect(&m_tab, &AIAssistantTab::stopInviteConfirmWanted, this, [this] {
        auto* alert = new QMessageBox(QMessageBox::NoIcon, AIAssistantTab::stopInviteAlertTitle(),
                                      AIAssistantTab::stopInviteAlertTitle(), QMessageBox::NoButton, this);
        ui::fitTitle(alert);
        alert->setObjectName(u"stopInviteAlert"_s);
        alert->setInformativeText(AIAssistantTab::stopInviteAlertMessage());
        QPushButton* turnOff = alert->addButton(tr("Turn Off"), QMessageBox::DestructiveRole);
        ui::addCancelButton(alert, tr("Cancel"));
        // open returns at once and the alert lives on, so it deletes itself when closed.
        // Cancelling needs no handler, as closing the alert changes nothing.
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        connect(turnOff, &QPushButton::clicked, &m_tab, &AIAssistantTab::turnOffInviteRequested);
        alert->open();
    });
    connect(&m_tab, &AIAssistantTab::sharedAiErrorWanted, this, [this] {
        // The message is read as the alert is built, so the engine has to store it before it emits
        // the signal.
        auto* alert = new QMessageBox(QMessageBox::NoIcon, AIAssistantTab::sharedAiErrorTitle(),
                                      m_tab.sharedAiErrorMessage.value_or(QString()), QMessageBox::NoButton, this);
        ui::fitTitle(alert);
        alert->setObjectName(u"sharedAiErrorAlert"_s);
        alert->addButton(tr("OK"), QMessageBox::RejectRole);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
    });
    connect(&m_tab, &AIAssistantTab::focusInputWanted, this, [this] {
        // A send can finish while another tab is on screen, and the focus must not be pulled away
        // from there.
        if (!isVisible())
            return;
        focusMessageField();
        // Once more after a shared send, whose field is taken again when the send has settled.
        QTimer::singleShot(100, this, [this] {
            // The tab may have been hidden during the 100 ms, so this is asked again.
            if (isVisible())
                focusMessageField();
        });
    });
    // Remembers the open sheet from one signal to the next. The guarded pointer turns null when
    // the sheet is destroyed, so the next opening makes a new one instead of using a dead one.
    auto sheet = std::make_shared<QPointer<SessionMembersSheet>>();
    connect(&m_tab, &AIAssistantTab::membersSheetChanged, this, [this, sheet] {
        // One signal serves closing, updating and opening. The engine's showMembers and whether a
        // sheet exists decide which it is.
        if (!m_tab.showMembers) {
            if (*sheet)
                Sheet::dismiss(*sheet);
            return;
        }
        // The fetched list arrives while the sheet is open and is put into it, without a second
        // sheet being presented.
        if (*sheet) {
            (*sheet)->setMembers(m_tab.sharedMembers);
            return;
        }
        const bool owner = m_tab.sharedContext && m_tab.sharedContext->myRole == u"owner"_s;
        QPointer<AIAssistantTab> tab(&m_tab);
        std::function<void()> leave;
        // An owner gets no way to leave: the callback stays empty. Others get one that goes to the
        // engine, which closes the sheet after the service has agreed.
        if (!owner) {
            leave = [tab] {
                if (tab)
                    tab->leaveSharedChat();
            };
        }
        auto* members = new SessionMembersSheet(
            m_tab.sharedMembers, owner,
            [tab](const QString& userId) {
                if (tab)
                    tab->removeSharedMember(userId);
            },
            std::move(leave),
            [sheet] {
                if (*sheet)
                    Sheet::dismiss(*sheet);
            });
        *sheet = members;
        // Closing the sheet by hand has to lower the flag as well. Otherwise a member list that
        // arrives afterwards would emit membersSheetChanged and open the sheet again.
        connect(members, &QObject::destroyed, &m_tab, [tab] {
            if (tab)
                tab->showMembers = false;
        });
        Sheet::present(this, members, false, tr("Members"));
    });
}

} // namespace wyvra
