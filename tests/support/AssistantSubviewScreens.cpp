/*
 * Describes five screens of assistant sheets and composer pieces, each with the function that
 * builds it. A Screen carries its state names, its sizes and that function; no widget exists until
 * the function is called with a state name and a size. Where a screen depends on shared settings
 * or documents, its function rewrites them first, then builds the widget, feeds it the state's
 * sample data and lets events settle. Pieces that need a tab sit in a holder widget that owns one.
 */
#include "tests/support/AssistantSubviewScreens.h"

#include "Wyvra/ui/SystemColors.h"

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/AssistantAttachments.h"
#include "Wyvra/assistant/AttachmentChipsRow.h"
#include "Wyvra/assistant/CameraCaptureView.h"
#include "Wyvra/assistant/ConfigPickerView.h"
#include "Wyvra/assistant/DocumentPickerSheet.h"
#include "Wyvra/assistant/MentionChip.h"
#include "Wyvra/assistant/ModelDownloadCard.h"
#include "Wyvra/assistant/ReplySaving.h"
#include "Wyvra/assistant/SelectionBar.h"
#include "Wyvra/assistant/SessionHistorySheet.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SystemColors.h"
#include "platform/defaults/Defaults.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// The second round handles events that the first one posted, such as a layout asked for by a
// nested widget.
void settleView(QWidget& view, QSize size)
{
    view.resize(size);
    view.show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// A view that owns the tab its pieces observe.
// The tab's pane under the pieces, in the current appearance's grouped background.
struct TabHolder final : QWidget {
    // The tab is a child of the holder and is deleted with it, so the raw pointer needs no
    // cleanup.
    TabHolder()
        : tab(new AIAssistantTab(this))
    {
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ui::SystemColors::current().groupedBackground);
    }
    AIAssistantTab* tab;
};

std::unique_ptr<QWidget> makeConfigPicker(const QString& state, QSize size)
{
    // Both settings are written on every call, with false or an empty string where the state has
    // no use for them, so values from a state built earlier don't show up in this picker.
    platform::Defaults::standard()->setBool(QString::fromLatin1(ConfigPickerView::mentionOnlyKey), state == u"shared-owner"_s);
    platform::Defaults::standard()->setString(QString::fromLatin1(ConfigPickerView::workProvidersKey),
                                              state.startsWith(u"work-tools"_s) ? u"linear"_s : QString());
    auto holder = std::make_unique<TabHolder>();
    holder->tab->configMode = state == u"work-tools-warning"_s ? AIConfigMode::byok : AIConfigMode::wyvraAI;
    std::optional<ConfigPickerView::SharedChatInfo> shared;
    if (state == u"shared-owner"_s)
        shared = ConfigPickerView::SharedChatInfo{4, true};
    else if (state == u"shared-member"_s)
        shared = ConfigPickerView::SharedChatInfo{4, false};
    ConfigPickerView::Callbacks callbacks{[] {}, [] {}, [] {}, [] {}, [] {}};
    auto* picker = new ConfigPickerView(*holder->tab, callbacks, shared, holder.get());
    auto* column = new QVBoxLayout(holder.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(picker);
    settleView(*holder, size);
    // Status is applied only once the picker is on screen. Loading gets none, and neither do the
    // two shared states; personal gets two empty lists, which is not the same as no status. The
    // prefix test also takes in work-tools-warning.
    if (state.startsWith(u"work-tools"_s)) {
        picker->applyStatus(QList<GithubReviewService::Installation>{{u"1"_s, u"11"_s, u"wyvra"_s, u"Organization"_s, u"all"_s, {}, {}}},
                            QList<IntegrationsService::Connection>{
                                {u"c1"_s, u"linear"_s, u"Acme workspace"_s, {}, false},
                                {u"c2"_s, u"jira"_s, u"acme.atlassian.net"_s, {}, false},
                                {u"c3"_s, u"jira"_s, u"Side project"_s, {}, true}});
    } else if (state == u"personal"_s) {
        picker->applyStatus(QList<GithubReviewService::Installation>{}, QList<IntegrationsService::Connection>{});
    }
    settleView(*holder, size);
    return holder;
}

// The rows cover optional data: 103 has no text under its title, 104 has one that is an empty
// string, and the flag after the number is true for 101, false for 102 and unset for the other
// two.
QList<ChatSessionSummary> sampleChats()
{
    return {
        {101, u"Trip to Goa in March"_s, u"Here is a three-day plan with beaches, food and a sunset cruise."_s, 12, true,
         u"owner"_s, true, {}, {}},
        {102, u"Cover letter for the design role"_s, u"I tightened the opening paragraph and moved your portfolio link up."_s,
         6, false, {}, false, {}, {}},
        {103, u"Review of PR #214"_s, std::nullopt, 3, std::nullopt, {}, true, {}, {}},
        {104, u"Quick question"_s, u""_s, 2, std::nullopt, {}, std::nullopt, {}, {}},
    };
}

// Loading and error are passed the same four chats as list, so the sheet holds rows in those
// states too; only empty passes none.
std::unique_ptr<QWidget> makeChatHistory(const QString& state, QSize size)
{
    auto view = std::make_unique<SessionHistorySheet>(SessionHistorySheet::Callbacks{[](qint64) {}, [] {}, [](qint64) {}});
    if (state == u"loading"_s)
        view->setState(sampleChats(), true, std::nullopt);
    else if (state == u"error"_s)
        view->setState(sampleChats(), false, u"Couldn't load your chats. Check your connection and try again."_s);
    else if (state == u"empty"_s)
        view->setState({}, false, std::nullopt);
    else
        view->setState(sampleChats(), false, std::nullopt);
    settleView(*view, size);
    return view;
}

// Empties the shared document database and refills it before the picker is built, since nothing
// here reloads the picker afterwards. Must run only against a database made for tests.
std::unique_ptr<QWidget> makeDocumentPicker(const QString& state, QSize size)
{
    DocumentDatabase& db = DocumentDatabase::shared();
    for (const DocumentEntry& entry : db.allDocuments())
        db.deleteDocument(entry.id);
    // Both dates lie the given number of minutes in the past: 90 becomes 5400 seconds before now.
    // The differing ages give the documents a definite order by date.
    auto add = [&db](const QString& title, const QString& content, const QString& type, int minutesAgo) {
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = title;
        entry.content = content;
        entry.type = type;
        entry.createdAt = entry.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
        db.save(entry);
    };
    // Added for both states, so empty means a database whose only document is a sketch, not one
    // without documents.
    add(u"Sketch of the garden"_s, {}, u"sketch"_s, 1);
    if (state == u"list"_s) {
        add(u"Weekly plan"_s, u"Monday: finish the proposal draft and send it to Priya for a first read. Tuesday: dentist at 4."_s,
            u"note"_s, 2);
        add({}, u"Lecture notes on photosynthesis and the light reactions."_s, u"notebook"_s, 5);
        add(u"Why cities need more trees"_s, {}, u"essay"_s, 30);
        add(u"Sprint retro summary"_s, u"What went well: the release; what didn't: flaky tests."_s, u"summary"_s, 90);
    }
    auto view = std::make_unique<DocumentPickerSheet>([](const DocumentEntry&) {});
    settleView(*view, size);
    return view;
}

// The no-camera state is the view as it comes up; review hands it a drawn photo, so that step is
// reached without taking a picture.
std::unique_ptr<QWidget> makeCamera(const QString& state, QSize size)
{
    auto view = std::make_unique<CameraCaptureView>([](std::optional<QImage>) {});
    settleView(*view, size);
    if (state == u"review"_s) {
        QImage photo(1600, 1200, QImage::Format_RGB32);
        QPainter p(&photo);
        QLinearGradient sky(0, 0, 0, 1200);
        sky.setColorAt(0, QColor(0x7db9e8));
        sky.setColorAt(1, QColor(0xf6d365));
        p.fillRect(photo.rect(), sky);
        p.setBrush(QColor(0x2e7d32));
        p.setPen(Qt::NoPen);
        // The centre lies 100 below the bottom edge at 1200 and the vertical radius is 500, so
        // what shows is a hill with its top at y 800; the horizontal radius of 1100 carries it
        // past both sides.
        p.drawEllipse(QPoint(800, 1300), 1100, 500);
        // The painter has to let go of the photo before it is passed on.
        p.end();
        view->acceptCaptured(photo);
    }
    return view;
}

// Places one piece per state in a column whose leading stretch pushes it to the bottom. The
// attachment and saving helpers are made for every state, though only the chips row and the
// selection bar are given them.
std::unique_ptr<QWidget> makeComposerHelpers(const QString& state, QSize size)
{
    auto holder = std::make_unique<TabHolder>();
    AIAssistantTab& tab = *holder->tab;
    auto* attachments = new AssistantAttachments(tab, holder.get());
    auto* saving = new ReplySaving(tab, holder.get());
    auto* column = new QVBoxLayout(holder.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addStretch(1);
    if (state == u"model-card"_s) {
        tab.configMode = AIConfigMode::inApp;
        column->addWidget(new ModelDownloadCard(tab, {}, holder.get()));
    }
    if (state == u"mention"_s) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(12, 0, 12, 2);
        row->addWidget(new MentionChip(holder.get()));
        row->addStretch(1);
        column->addLayout(row);
    }
    if (state == u"attachments"_s) {
        using Chip = AIAssistantTab::PendingAttachment;
        tab.pendingAttachments = {
            {-1, u"IMG_2041.jpg"_s, u"document"_s, Chip::Status::uploading, {}},
            {51, u"Quarterly report with a rather long file name.pdf"_s, u"document"_s, Chip::Status::ready, {}},
            {52, u"voice-note.m4a"_s, u"audio"_s, Chip::Status::ready, {}},
        };
        // The key -2 has to equal the id of the failed chip appended below, as that is what ties
        // the chip to its payload.
        attachments->failedAttachmentPayloads.insert(-2, AttachmentPayload{"x", u"photo.jpg"_s, u"image/jpeg"_s});
        tab.pendingAttachments.append({-2, u"photo.jpg"_s, u"document"_s, Chip::Status::failed, u"The upload didn't finish."_s});
        column->addWidget(new AttachmentChipsRow(tab, *attachments, holder.get()));
    }
    // The prefix test also covers selection-empty, which gets the bar with no ids added. The two
    // random ids belong to no message, as none was added to this tab; they only give the bar a
    // selection of two.
    if (state.startsWith(u"selection"_s)) {
        if (state == u"selection"_s)
            tab.selectedMessageIDs = {QUuid::createUuid(), QUuid::createUuid()};
        column->addWidget(new SelectionBar(tab, *saving, holder.get()));
    }
    Q_EMIT tab.changed();
    settleView(*holder, size);
    return holder;
}

} // namespace

Screen configPickerScreen()
{
    const QSize size = ConfigPickerView::popoverSize;
    return {u"ai-source-picker"_s,
            {u"personal"_s, u"loading"_s, u"work-tools"_s, u"work-tools-warning"_s, u"shared-owner"_s, u"shared-member"_s},
            size,
            makeConfigPicker,
            size,
            size,
            {u"doneButton"_s, u"source_wyvraAI"_s, u"source_imageGen"_s, u"mentionOnlySwitch"_s, u"githubRow"_s,
             u"workTool_linear"_s, u"membersRow"_s, u"inviteRow"_s, u"stopInviteRow"_s}};
}

Screen chatHistoryScreen()
{
    const SheetFrame small = sheetFrame(false);
    return {u"chat-history"_s,
            {u"list"_s, u"loading"_s, u"error"_s, u"empty"_s},
            small.ideal,
            makeChatHistory,
            small.ideal,
            small.minimum,
            {u"doneButton"_s, u"retryButton"_s}};
}

Screen documentPickerScreen()
{
    const SheetFrame large = sheetFrame(true);
    return {u"document-picker"_s, {u"list"_s, u"empty"_s}, large.ideal, makeDocumentPicker, large.ideal, large.minimum,
            {u"cancelButton"_s}};
}

// The sizes come from the caller, unlike those of the sheets above, which look up their own frame.
Screen cameraScreen(QSize windowDefault, QSize windowMinimum)
{
    return {u"camera"_s,   {u"no-camera"_s, u"review"_s}, windowDefault, makeCamera, windowDefault, windowMinimum,
            {u"cancelButton"_s, u"usePhotoButton"_s, u"retakeButton"_s}};
}

Screen composerHelpersScreen(QSize detailDefault, QSize detailMinimum)
{
    // Only the width follows the caller; the height is fixed at 200, so a detail pane of 900 by
    // 700 gives 900 by 200. The minimum is cut the same way.
    const QSize size(detailDefault.width(), 200);
    return {u"assistant-composer"_s,
            {u"attachments"_s, u"selection"_s, u"selection-empty"_s, u"mention"_s, u"model-card"_s},
            size,
            makeComposerHelpers,
            size,
            QSize(detailMinimum.width(), 200),
            {u"selectionBar"_s, u"shareSelectionButton"_s, u"saveSelectionButton"_s, u"mentionChip"_s,
             u"downloadModelButton"_s, u"attachmentChipsRow"_s}};
}

} // namespace wyvra::testing
