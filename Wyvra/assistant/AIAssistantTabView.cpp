#include "Wyvra/assistant/AIAssistantTabView.h"

#include "Wyvra/assistant/AssistantEmptyState.h"
#include "Wyvra/assistant/AssistantImageViewer.h"
#include "Wyvra/assistant/AssistantSeams.h"
#include "Wyvra/assistant/AssistantSlots.h"
#include "Wyvra/assistant/AssistantToolbar.h"
#include "Wyvra/assistant/InputBar.h"
#include "Wyvra/assistant/TranscriptView.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/richtext/MarkdownParsing.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/defaults/Defaults.h"
#include "platform/log/Log.h"
#include "platform/notify/NotificationCenter.h"

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The in-process notifications the tab answers (names as the shell posts them).
constexpr auto openChatSession = "wyvraOpenChatSession";
constexpr auto startNewChatNotice = "wyvraStartNewChat";
constexpr auto chatHistoryCleared = "wyvraChatHistoryCleared";

// The standard defaults the tab keeps.
constexpr auto githubModeKey = "wyvra_assistant_github_mode";
constexpr auto workProvidersKey = "wyvra_assistant_work_providers";

constexpr int imageToastMs = 2200;

QString tabText(const char* text)
{
    return QCoreApplication::translate("AIAssistantTab", text);
}

// The save toast: bold white text on an accent capsule.
class ToastLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(BrandTheme::accent());
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.end();
        QLabel::paintEvent(event);
    }
};

// The model download prompt above the input bar: icon, title and explanation, then the button or
// the progress of a download under way.
class DownloadPrompt final : public QWidget {
public:
    explicit DownloadPrompt(QWidget* parent) : QWidget(parent)
    {
        setObjectName(u"modelDownloadPrompt"_s);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16 + 12, 10, 16 + 12, 10);
        column->setSpacing(8);
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* icon = new ui::Canvas([](QPainter& painter, const QRectF& box) {
            paintSymbol(painter, box.adjusted(2, 2, -2, -2), u"arrow.down.circle.fill", BrandTheme::accent());
        }, this);
        icon->setFixedSize(24, 24);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_title = ui::makeLabel(tabText("In-app model not downloaded"), ui::font(ui::TextStyle::subheadline, QFont::Bold), {}, this);
        m_text = ui::makeLabel(tabText("Download the on-device model to chat privately, offline."),
                               ui::font(ui::TextStyle::caption), {}, this);
        texts->addWidget(m_title);
        texts->addWidget(m_text);
        row->addLayout(texts, 1);
        column->addLayout(row);
        m_button = new QPushButton(tabText("Download model"), this);
        m_button->setObjectName(u"downloadModelButton"_s);
        m_button->setCursor(Qt::PointingHandCursor);
        m_button->setFont(ui::font(ui::TextStyle::subheadline, QFont::DemiBold));
        column->addWidget(m_button, 0, Qt::AlignLeft);
        m_progress = new QProgressBar(this);
        m_progress->setRange(0, 1000);
        m_progress->setTextVisible(false);
        m_progress->setFixedHeight(4);
        m_progressText = ui::makeLabel({}, ui::font(ui::TextStyle::caption2), {}, this);
        column->addWidget(m_progress);
        column->addWidget(m_progressText);
        ui::followAppearance(this, [this] {
            const auto& colors = ui::SystemColors::current();
            ui::setTextColor(m_title, colors.label);
            ui::setTextColor(m_text, colors.secondaryLabel);
            ui::setTextColor(m_progressText, colors.secondaryLabel);
            const QColor accent = BrandTheme::accent();
            m_button->setStyleSheet(u"QPushButton { color: white; background: %1; border: none; border-radius: 15px;"
                                    " padding: 8px 16px; }"_s.arg(accent.name()));
        });
    }
    QPushButton* button() const { return m_button; }
    void show(bool downloading, double progress)
    {
        m_button->setVisible(!downloading);
        m_progress->setVisible(downloading);
        m_progressText->setVisible(downloading);
        const double fraction = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
        m_progress->setValue(int(std::lround(fraction * 1000)));
        m_progressText->setText(tabText("Downloading… %1%").arg(std::lround(fraction * 100)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(16, 4, -16, -4);
        painter.fillPath(ui::roundedRect(card, 14), ui::SystemColors::current().secondaryGroupedBackground);
    }

private:
    QLabel* m_title;
    QLabel* m_text;
    QPushButton* m_button;
    QProgressBar* m_progress;
    QLabel* m_progressText;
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
    connect(m_toolbar, &AssistantToolbar::inviteClicked, this, [this] {
        if (const auto& invite = AssistantSlots::shared().invite)
            invite(m_tab, m_toolbar);
    });
    connect(m_toolbar, &AssistantToolbar::voiceClicked, this, [this] {
        if (const auto& toggle = AssistantSlots::shared().toggleVoiceMode)
            toggle(m_tab);
    });

    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack, 1);

    // The welcome screen scrolls when the window is short.
    auto* emptyScroll = new QScrollArea(m_stack);
    emptyScroll->setObjectName(u"emptyStateScroll"_s);
    emptyScroll->setFrameShape(QFrame::NoFrame);
    emptyScroll->setWidgetResizable(true);
    emptyScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    emptyScroll->viewport()->setAutoFillBackground(false);
    m_emptyState = new AssistantEmptyState(m_tab);
    m_emptyState->displayName = m_environment.displayName;
    m_emptyState->setAutoFillBackground(false);
    emptyScroll->setWidget(m_emptyState);
    ui::keepWholeHeight(emptyScroll);
    m_stack->addWidget(emptyScroll);
    connect(m_emptyState, &AssistantEmptyState::sendRequested, this, &AIAssistantTabView::send);
    connect(m_emptyState, &AssistantEmptyState::quickPromptChosen, this, &AIAssistantTabView::applyQuickPrompt);

    // The transcript pane: the transcript, the quick prompts and download prompt, the input bar.
    m_pane = new QWidget(m_stack);
    m_pane->setObjectName(u"transcriptPane"_s);
    auto* paneColumn = new QVBoxLayout(m_pane);
    paneColumn->setContentsMargins(0, 0, 0, 0);
    paneColumn->setSpacing(0);
    m_transcript = new TranscriptView(m_tab, m_pane);
    paneColumn->addWidget(m_transcript, 1);
    m_panePrompts = new QuickPromptsRow(m_pane);
    connect(m_panePrompts, &QuickPromptsRow::chosen, this, &AIAssistantTabView::applyQuickPrompt);
    paneColumn->addWidget(m_panePrompts);
    auto* download = new DownloadPrompt(m_pane);
    connect(download->button(), &QPushButton::clicked, this, [this] {
        LLMService::shared().installModel();
        if (const auto& models = AssistantSlots::shared().modelsPage)
            models(m_tab, this);
    });
    m_downloadPrompt = download;
    paneColumn->addWidget(m_downloadPrompt);
    m_inputBar = new InputBar(m_tab, m_pane);
    paneColumn->addWidget(m_inputBar);
    m_stack->addWidget(m_pane);

    connect(m_transcript, &TranscriptView::action, this,
            [this](const QUuid& id, ChatBubble::Action action, const QString& text) { onTranscriptAction(id, int(action), text); });
    connect(m_transcript, &TranscriptView::tapped, this, [this] {
        if (m_inputBar->textEdit()->hasFocus())
            m_transcript->setFocus();
    });
    connect(m_inputBar, &InputBar::sent, m_transcript, &TranscriptView::resumeFollowingTail);
    connect(m_inputBar, &InputBar::sourcePickerRequested, this, &AIAssistantTabView::showSourcePicker);
    auto present = [this](AssistantSlots::Present AssistantSlots::*slot, QWidget* anchor) {
        if (const auto& show = AssistantSlots::shared().*slot)
            show(m_tab, anchor);
    };
    connect(m_inputBar, &InputBar::photoPickerRequested, this, [=, this] { present(&AssistantSlots::photoPicker, this); });
    connect(m_inputBar, &InputBar::fileImporterRequested, this, [=, this] { present(&AssistantSlots::fileImporter, this); });
    connect(m_inputBar, &InputBar::cameraRequested, this, [=, this] { present(&AssistantSlots::camera, this); });
    connect(m_inputBar, &InputBar::voiceInputRequested, this, [this] {
        if (const auto& voice = AssistantSlots::shared().beginVoiceInput)
            voice(m_tab);
    });

    m_toast = new ToastLabel(this);
    m_toast->setObjectName(u"saveToast"_s);
    m_toast->setFont(ui::font(ui::TextStyle::subheadline, QFont::Bold));
    m_toast->setContentsMargins(18, 12, 18, 12);
    m_toast->setAlignment(Qt::AlignCenter);
    m_toast->hide();

    // Escape stops a reply wherever the focus is in the tab.
    auto* stop = new QAction(this);
    stop->setShortcut(QKeySequence(Qt::Key_Escape));
    stop->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(stop, &QAction::triggered, this, [this] {
        if (m_tab.isStreaming) {
            m_tab.cancelGeneration();
            m_transcript->resumeFollowingTail();
        }
    });
    addAction(stop);

    connect(&m_tab, &AIAssistantTab::changed, this, &AIAssistantTabView::refresh);
    connect(&m_tab.stream, &StreamingTranscript::textChanged, m_transcript, &TranscriptView::streamGrew);
    connect(&LLMService::shared(), &LLMService::changed, this, [this] {
        if (m_tab.configMode == AIConfigMode::inApp)
            refresh();
    });

    auto& center = platform::NotificationCenter::shared();
    center.observe(QString::fromLatin1(openChatSession), this, [this](const platform::NotificationCenter::Notification& n) {
        bool ok = false;
        const qint64 id = n.userInfo.value(u"object"_s).toLongLong(&ok);
        if (!ok)
            return; // not a session id
        AIAssistantTab::pendingChatId.reset();
        openSession(id);
    });
    center.observe(QString::fromLatin1(startNewChatNotice), this, [this](const auto&) {
        AIAssistantTab::pendingNewChat = false;
        startNewChat();
    });
    center.observe(QString::fromLatin1(chatHistoryCleared), this, [this](const auto&) { startNewChat(); });

    ui::followAppearance(this, [this] {
        ui::setTextColor(m_toast, Qt::white);
        update();
    });
    refresh();
}

AIAssistantTabView::~AIAssistantTabView() = default;

bool AIAssistantTabView::showsEmptyState() const
{
    return m_tab.messages.isEmpty() && !m_tab.isStreaming && !m_tab.currentSessionId && !m_tab.openingSessionId;
}

bool AIAssistantTabView::needsOnDeviceModelDownload() const
{
    if (m_tab.configMode != AIConfigMode::inApp)
        return false;
    const LLMService& llm = LLMService::shared();
    return !llm.isModelLoaded() && !llm.isModelDownloaded(llm.selectedModel());
}

void AIAssistantTabView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        appear();
}

void AIAssistantTabView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        m_appeared = false;
}

void AIAssistantTabView::appear()
{
    if (m_appeared)
        return;
    m_appeared = true;
    // The source, GitHub mode and work services as last chosen; a stored text that names no
    // source leaves Wyvra AI.
    const auto defaults = platform::Defaults::standard();
    const auto stored = AIConfigModes::fromRawValue(
        defaults->string(QString::fromLatin1(AIConfigModes::storageKey)).value_or(QString()));
    m_tab.configMode = stored.value_or(AIConfigMode::wyvraAI);
    m_tab.githubMode = defaults->boolValue(QString::fromLatin1(githubModeKey));
    m_tab.workProvidersRaw = defaults->string(QString::fromLatin1(workProvidersKey)).value_or(QString());
    m_tab.prepareModelForSource(m_tab.configMode);
    m_tab.refreshBusyArea();

    // What other screens left for the tab while it was not on screen.
    if (const auto shared = std::exchange(AIAssistantTab::pendingSharedSessionId, std::nullopt))
        openSession(*shared);
    else if (const auto chat = std::exchange(AIAssistantTab::pendingChatId, std::nullopt))
        openSession(*chat);
    if (std::exchange(AIAssistantTab::pendingNewChat, false))
        startNewChat();
    Q_EMIT m_tab.changed();
}

void AIAssistantTabView::refresh()
{
    const bool empty = showsEmptyState();
    m_stack->setCurrentIndex(empty ? 0 : 1);
    if (empty)
        m_emptyState->refresh();
    if (empty != m_wasEmpty) {
        m_wasEmpty = empty;
        // The text typed in one composer carries on in the other.
        if (!empty && m_emptyState->composer()->hasFocus())
            m_inputBar->focusInput();
    }
    m_toolbar->refresh(m_selectionMode);
    refreshPresentation();
    m_inputBar->refresh();
    m_panePrompts->setVisible(m_tab.messages.isEmpty() && !m_tab.isStreaming && !m_tab.sharedContext
                              && !m_tab.openingSessionId && !m_selectionMode);
    const bool download = needsOnDeviceModelDownload() && !m_tab.sharedContext && !m_selectionMode;
    m_downloadPrompt->setVisible(download);
    if (download) {
        const LLMService& llm = LLMService::shared();
        static_cast<DownloadPrompt*>(m_downloadPrompt)->show(llm.isDownloading(), llm.downloadProgress());
    }
    // The toast.
    m_toast->setVisible(m_tab.saveToast.has_value());
    if (m_tab.saveToast) {
        m_toast->setText(*m_tab.saveToast);
        placeToast();
        m_toast->raise();
    }
    m_tab.refreshBusyArea();
}

void AIAssistantTabView::refreshPresentation()
{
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
    m_toast->setMaximumWidth(std::max(120, width() - 48));
    m_toast->setWordWrap(true);
    m_toast->adjustSize();
    m_toast->move((width() - m_toast->width()) / 2, height() - 90 - m_toast->height());
}

void AIAssistantTabView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_toast->isVisible())
        placeToast();
}

void AIAssistantTabView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::SystemColors::current().groupedBackground);
}

// --- Actions

void AIAssistantTabView::send()
{
    if (!m_tab.isStreaming && !m_tab.inputText.trimmed().isEmpty())
        m_transcript->resumeFollowingTail();
    m_tab.sendTurn();
    if (!showsEmptyState())
        m_inputBar->focusInput();
}

void AIAssistantTabView::startNewChat()
{
    m_transcript->resumeFollowingTail();
    m_tab.startNewChat();
    m_tab.inputText.clear();
    m_tab.pendingAttachments.clear();
    m_tab.selectedMessageIDs.clear();
    m_tab.pendingVoiceSubmit = false;
    m_tab.imageRequestArmed = false;
    m_selectionMode = false;
    m_imageToasts.clear();
    Q_EMIT m_tab.changed();
}

void AIAssistantTabView::toggleSelectionMode()
{
    m_selectionMode = !m_selectionMode;
    if (!m_selectionMode)
        m_tab.selectedMessageIDs.clear();
    refresh();
}

void AIAssistantTabView::applyQuickPrompt(const QString& text)
{
    m_tab.inputText = text;
    Q_EMIT m_tab.changed();
    if (showsEmptyState())
        m_emptyState->focusComposer();
    else
        m_inputBar->focusInput();
}

const AssistantMessage* AIAssistantTabView::message(const QUuid& id) const
{
    for (const AssistantMessage& m : m_tab.messages)
        if (m.id == id)
            return &m;
    return nullptr;
}

void AIAssistantTabView::copyMessage(const QUuid& id)
{
    if (const AssistantMessage* m = message(id))
        QGuiApplication::clipboard()->setText(MarkdownParsing::plainText(m->content));
}

QString AIAssistantTabView::saveTitle() const
{
    if (m_tab.sharedContext)
        return m_tab.sharedContext->title;
    for (const AssistantMessage& m : m_tab.messages)
        if (m.isUser())
            return m.content.left(60);
    return tabText("AI Chat");
}

void AIAssistantTabView::offerSaveMessage(const QUuid& id)
{
    const AssistantMessage* m = message(id);
    if (!m)
        return;
    if (const auto& save = AssistantSlots::shared().saveReply)
        save(m_tab, this, saveTitle(), MarkdownParsing::plainText(m->content));
}

void AIAssistantTabView::toggleSpeakMessage(const QUuid& id)
{
    if (m_tab.manualSpeakingMessageID == id) {
        VoiceSpeaker::shared().stop();
        m_tab.manualSpeakingMessageID.reset();
    } else if (const AssistantMessage* m = message(id)) {
        m_tab.manualSpeakingMessageID = id;
        VoiceSpeaker::shared().speak(m->content);
    }
    Q_EMIT m_tab.changed();
}

void AIAssistantTabView::beginEditMessage(const QUuid& id)
{
    // Entering an edit changes only the input; the transcript is cut when the edit is sent.
    if (m_tab.isStreaming || m_tab.sharedContext)
        return;
    const AssistantMessage* edited = message(id);
    if (!edited || !edited->isUser())
        return;
    m_tab.editingMessageID = id;
    m_tab.inputText = edited->content;
    m_tab.imageRequestArmed = false;
    Q_EMIT m_tab.changed();
    m_inputBar->focusInput();
}

void AIAssistantTabView::regenerateReply()
{
    if (m_tab.isStreaming || m_tab.sharedContext || m_tab.isSendingShared)
        return;
    const std::optional<qsizetype> index = TranscriptView::regenerableReplyIndex(m_tab.messages);
    if (!index)
        return;
    const AssistantMessage reply = m_tab.messages[*index];
    const AssistantMessage prompt = m_tab.messages[*index - 1];
    AIAssistantTab::TurnRequest request;
    if (const auto stored = m_tab.turnRequests.constFind(prompt.id); stored != m_tab.turnRequests.cend()) {
        request = *stored;
    } else {
        // A chat reopened from the history keeps no requests: the message is asked again of the
        // source in force now.
        request.prompt = prompt.content;
        request.attachmentIds = prompt.attachmentIds;
        request.mode = m_tab.configMode;
        request.github = m_tab.isGithubModeActive();
        request.workProviders = m_tab.activeWorkProviders();
        if (m_tab.configMode == AIConfigMode::imageGen)
            request.imageTrigger = u"mode"_s;
        else if (reply.image)
            request.imageTrigger = u"explicit"_s;
    }
    if (m_tab.editingMessageID && message(*m_tab.editingMessageID)) {
        m_tab.editingMessageID.reset();
        m_tab.inputText.clear();
    }
    m_transcript->resumeFollowingTail();
    const std::optional<qint64> sessionId = m_tab.currentSessionId;
    QList<AssistantMessage> removed = m_tab.truncateTranscript(*index);
    // The user message is stored with the chat already: only the new reply is saved.
    const QUuid generation = m_tab.startTurn(request, prompt.id, false);
    m_tab.pendingReplacement =
        AIAssistantTab::PendingReplacement{generation, *index, std::move(removed), sessionId, QUuid(), QUuid(), QString()};
    Q_EMIT m_tab.changed();
}

void AIAssistantTabView::openImage(const QUuid& id)
{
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
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + u"/Wyvra"_s;
}

void AIAssistantTabView::saveImage(const QUuid& id)
{
    const AssistantMessage* m = message(id);
    if (!m || !m->image)
        return;
    showImageToast(id, AssistantImageViewer::saveToPictures(*m->image) ? AssistantImageViewer::savedText()
                                                                      : AssistantImageViewer::notSavedText());
}

void AIAssistantTabView::showImageToast(const QUuid& id, const QString& text)
{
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
        picker(m_tab, m_inputBar->sourceButton());
        return;
    }
    // Until the picker lands: the four sources as a list.
    QMenu menu(this);
    menu.setObjectName(u"sourceMenu"_s);
    auto* group = new QActionGroup(&menu);
    for (AIConfigMode mode : AIConfigModes::allCases) {
        QAction* action = menu.addAction(AIConfigModes::title(mode));
        action->setCheckable(true);
        action->setChecked(mode == m_tab.configMode);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, mode] { m_tab.setConfigMode(mode); });
    }
    QWidget* anchor = m_inputBar->sourceButton();
    menu.exec(anchor->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu.sizeHint().height()));
}

void AIAssistantTabView::openSession(qint64 id)
{
    m_tab.openSessionTask(id);
}

void AIAssistantTabView::onTranscriptAction(const QUuid& id, int action, const QString&)
{
    using Action = ChatBubble::Action;
    switch (Action(action)) {
    case Action::toggleSelect:
        if (m_tab.selectedMessageIDs.contains(id))
            m_tab.selectedMessageIDs.remove(id);
        else
            m_tab.selectedMessageIDs.insert(id);
        refreshPresentation();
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
        regenerateReply();
        break;
    case Action::edit:
        beginEditMessage(id);
        break;
    case Action::openImage:
        openImage(id);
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
    default:
        break;
    }
}

} // namespace wyvra
