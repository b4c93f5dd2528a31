/*
 * Builds the library and the document editor in named states over sample documents, with a
 * scripted model behind the editor's AI actions. Each build first rewrites what outlives a view:
 * the shared document database, plus the library's pending requests and sync notice or the model's
 * mode and texts. The widget is then shown, driven into its state through its own methods and
 * given more event rounds. The model's mode has to be set before an action starts, since the call
 * reads it.
 */
#include "tests/support/DocumentScreens.h"

#include "Wyvra/documents/DocsSegmentView.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/DocumentEditorView.h"
#include "Wyvra/documents/InkSyncNotices.h"
#include "Wyvra/documents/LibraryView.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// A model service for pictures: answers at once, fails at once, or answers after a day (the
// generating state).
class PictureModel final : public LLMService {
public:
    enum class Mode { answer, fail, wait };
    // Failure isn't thrown: fail mode gives back the text it was handed, with a false flag. Answer
    // and fail modes run through without suspending, while wait mode parks the coroutine on a
    // one-day timer, so the action stays under way.
    QCoro::Task<TextAnswer> generateWithCloudFallback(QString text) override
    {
        if (mode == Mode::wait) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(std::chrono::hours(24));
            co_await timer;
        }
        // Set before the result is returned, so the status already fits when the caller goes on.
        setStatus(status);
        if (mode == Mode::answer)
            co_return TextAnswer{answer, true};
        co_return TextAnswer{text, false};
    }
    Mode mode = Mode::answer;
    QString answer;
    QString status = u"Done"_s;
};

// One model serves all editors, so what one state writes into it is still there for the next. It
// is never deleted, so an editor or a waiting coroutine can go on referring to it.
PictureModel& pictureModel()
{
    static auto* model = new PictureModel; // kept for the process
    return *model;
}

void settleShown(QWidget& view, QSize size)
{
    view.resize(size);
    view.show();
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

// Ages are given in minutes: 60 * 26 is 1560 minutes, which puts the last update 93600 seconds, or
// 26 hours, before now.
DocumentEntry sample(const QString& title, const QString& type, const QString& content, qint64 minutesAgo)
{
    DocumentEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = title;
    entry.type = type;
    entry.content = content;
    entry.createdAt = platform::Clock::now().addDays(-30);
    entry.updatedAt = platform::Clock::now().addSecs(-minutesAgo * 60);
    return entry;
}

// The private database holds exactly the samples.
void fillLibrary(bool withDocuments)
{
    auto& database = DocumentDatabase::shared();
    for (const DocumentEntry& entry : database.allDocuments())
        database.deleteDocument(entry.id);
    if (!withDocuments)
        return;
    database.save(sample(u"Quarterly review"_s, u"essay"_s,
                         u"Our quarterly review shows steady growth across every region. The team is ready to plan "
                         "the next release together with the design group, who asked for more time to test."_s, 3));
    database.save(sample(u"Standup notes"_s, u"note"_s, u"Ship the importer on Friday; QA signs off Thursday."_s, 50));
    database.save(sample(u"Release summary"_s, u"summary"_s, u"Seven fixes, two features, one migration."_s, 60 * 26));
    database.save(sample(u"parseHeaders()"_s, u"code"_s, u"for (const auto& line : lines) { … }"_s, 60 * 24 * 9));
    database.save(sample(u""_s, u"custom"_s, QString(), 60 * 24 * 40));
    database.save(sample(u"Travel journal"_s, u"notebook"_s, u"Day one: the train to the coast."_s, 8));
    database.save(sample(u"Floor plan"_s, u"sketch"_s, QString(), 20));
}

} // namespace

std::unique_ptr<QWidget> makeLibraryScreen(const QString& state, QSize size)
{
    LibraryView::pendingSegment.reset();
    LibraryView::pendingOpenDocumentID.reset();
    DocsSegmentView::pendingNewDocument = false;
    InkSyncNotices::shared().setMessage(std::nullopt);
    fillLibrary(state != u"docs-empty"_s);
    // The match on search is exact, so search-none isn't included and opens with the docs segment
    // fixed.
    const bool unfixed = state.startsWith(u"unfixed"_s) || state == u"notice"_s || state == u"search"_s;
    auto view = std::make_unique<LibraryView>(unfixed ? std::nullopt : std::optional(LibraryView::Segment::docs));
    settleShown(*view, size);
    // Removes the one essay among the samples and then filters by essay, so the list is empty
    // because of the filter while other documents remain. The view was built before the deletion,
    // hence the reload.
    if (state == u"docs-filtered-none"_s) {
        auto& database = DocumentDatabase::shared();
        for (const DocumentEntry& entry : database.allDocuments())
            if (entry.type == u"essay"_s)
                database.deleteDocument(entry.id);
        view->reload();
        view->docsSegment()->setSelectedFilter(u"essay"_s);
    }
    // The word occurs in the text of three samples; zebra, below, occurs in none.
    if (state == u"search"_s)
        view->setSearchText(u"the"_s);
    if (state == u"search-none"_s)
        view->setSearchText(u"zebra"_s);
    if (state == u"unfixed-notebook"_s)
        view->setSegment(LibraryView::Segment::notes);
    if (state == u"notice"_s)
        InkSyncNotices::shared().setMessage(
            u"“Floor plan” was changed on another device too. This device's version was saved as “Floor plan (copy)”."_s);
    if (state == u"syncing"_s)
        view->syncNow(); // "Syncing…" stays up a moment however quickly the pass ends
    settleShown(*view, size);
    return view;
}

std::unique_ptr<QWidget> makeDocumentEditorScreen(const QString& state, QSize size)
{
    fillLibrary(true);
    // Put back to a plain answer on every call, since an earlier state may have left the shared
    // model waiting or failing.
    auto& model = pictureModel();
    model.mode = PictureModel::Mode::answer;
    model.answer = u"# Quarterly review\n\nGrowth was **steady** in every region.\n\n- Plan the release\n- Test onboarding"_s;
    model.status = u"Done"_s;
    std::optional<DocumentEntry> existing;
    if (state == u"existing"_s || state == u"replaced"_s) {
        DocumentEntry entry = sample(u"Quarterly review"_s, u"essay"_s, QString(), 3);
        AttributedText body = RichTextController::importMarkdown(
            u"## Highlights\n\nOur quarterly review shows **steady growth** across every region, and the team is ready "
            "to plan the next release.\n\n- Ship the importer\n- Test onboarding on small screens"_s,
            RichTextController::baseFont());
        // Plain text and RTF are taken from the same attributed body, so the two stored forms
        // agree.
        entry.content = body.text();
        entry.contentRTF = RtfCodec::toBase64(body);
        DocumentDatabase::shared().save(entry);
        existing = entry;
    }
    auto view = std::make_unique<DocumentEditorView>(DocumentEditorView::Arguments{existing, std::nullopt, std::nullopt},
                                                     model, [] {});
    settleShown(*view, size);
    if (state == u"generating"_s) {
        view->setTitle(u"Quarterly review"_s);
        model.mode = PictureModel::Mode::wait;
        view->runAIAction(EditorAIAction::write);
    } else if (state == u"hint"_s) {
        // Runs on an editor opened with no document and no title, so there is nothing to
        // summarize.
        view->runAIAction(EditorAIAction::summarize);
    } else if (state == u"error"_s) {
        view->setTitle(u"Quarterly review"_s);
        model.mode = PictureModel::Mode::fail;
        model.status = u"Add your API key in Settings → Cloud AI, or download the on-device model."_s;
        view->runAIAction(EditorAIAction::write);
    } else if (state == u"replaced"_s) {
        view->runAIAction(EditorAIAction::improve);
    } else if (state == u"save-error"_s) {
        view->setTitle(u"Standup notes"_s);
        view->controller().loadAttributed(AttributedText(u"Ship the importer on Friday."_s));
        // The database is closed so that this save can't succeed, and opened again straight after,
        // because later screens use the same shared database.
        DocumentDatabase::shared().close();
        view->save();
        DocumentDatabase::shared().open();
    }
    // Gives the action started above rounds to deliver its result before the final layout.
    for (int i = 0; i < 6; ++i)
        QCoreApplication::processEvents();
    settleShown(*view, size);
    return view;
}

} // namespace wyvra::testing
