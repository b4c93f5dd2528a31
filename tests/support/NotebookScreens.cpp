/*
 * Builds the notebook and sketch screens in named states for pictures. Each maker empties the
 * shared document database, saves the sample documents its state calls for, constructs the view
 * from them and settles it at the requested size, the editors once more after the state's own
 * actions. The editors talk to one canned model kept for the process, which is set to succeed or
 * fail before a notebook editor is made. Database and model are both shared, so each call removes
 * the documents saved for the screen before it. An unknown state name is not rejected: it falls
 * through to a plain variant of the screen.
 */
#include "tests/support/NotebookScreens.h"
#include "tests/support/ScreenCatalogue.h"

#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/ink/InkCanvas.h"
#include "Wyvra/notebookeditor/NoteEditorView.h"
#include "Wyvra/notebookeditor/NotesSegmentView.h"
#include "Wyvra/notebooks/NoteBlockViews.h"
#include "Wyvra/notebooks/NotePageView.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "Wyvra/sketcheditor/SketchEditorView.h"
#include "Wyvra/sketcheditor/SketchSegmentView.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>
#include <QtMath>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// Answers at once from its own fields. There is no co_await in the coroutine, so no network or
// timer decides when the result arrives.
class NotebookPictureModel final : public LLMService {
public:
    QCoro::Task<TextAnswer> generateWithCloudFallback(QString text) override
    {
        // Set before the task ends, so the status text is already in place when the caller sees
        // the result. On failure the caller gets its own text back, unchanged, with false.
        setStatus(status);
        if (fail)
            co_return TextAnswer{text, false};
        co_return TextAnswer{answer, true};
    }
    bool fail = false;
    QString answer = u"## Packing list\n\n- Passport and tickets\n- Rain jacket\n- Charger"_s;
    QString status = u"Done"_s;
};

NotebookPictureModel& model()
{
    // Never destroyed, so the reference given to an editor stays valid however long that view
    // lives.
    static auto* made = new NotebookPictureModel; // kept for the process
    return *made;
}


// Deletes every document of whatever database is the shared one at that moment, so a private
// database must be in place before any maker here is called.
void clearLibrary()
{
    auto& database = DocumentDatabase::shared();
    for (const DocumentEntry& entry : database.allDocuments())
        database.deleteDocument(entry.id);
}

// A wave across a width, as a hand would draw it.
Drawing wave(double left, double top, double width, double height, QColor colour)
{
    Stroke stroke;
    stroke.color = colour;
    // 61 points over 60 steps, so the line starts exactly at `left` and ends exactly at `left +
    // width`. The sine runs to 15 radians, a little over two periods, around the middle of the
    // height: with top 30 and height 60, y swings about 60 and stays between 30 and 90.
    for (int i = 0; i <= 60; ++i) {
        InkPoint point;
        point.location = QPointF(left + width * i / 60.0, top + height / 2 + std::sin(i / 4.0) * height / 2);
        point.size = QSizeF(4, 4);
        point.timeOffset = i * 0.01;
        stroke.points.append(point);
    }
    Drawing drawing;
    drawing.strokes.append(stroke);
    return drawing;
}

// An unsaved entry with a new id, created ten days ago and updated `minutesAgo`. Values under
// 14400 keep the update after the creation; the largest one used here is 60 * 24 * 9 = 12960.
DocumentEntry entry(const QString& title, const QString& type, qint64 minutesAgo)
{
    DocumentEntry made;
    made.id = QUuid::createUuid();
    made.title = title;
    made.type = type;
    made.createdAt = platform::Clock::now().addDays(-10);
    made.updatedAt = platform::Clock::now().addSecs(-minutesAgo * 60);
    return made;
}

// Stores the imported markdown twice, as plain text and as base64 RTF made from the same
// attributed text, so the two forms agree.
NoteBlock textBlock(const QString& markdown)
{
    NoteBlock block = NoteBlock::make(NoteBlockKind::text);
    const AttributedText text = RichTextController::importMarkdown(markdown, RichTextController::baseFont());
    block.text = text.text();
    block.textRTF = RtfCodec::toBase64(text);
    return block;
}

// Every page holds text, ink and text again, in that order. The entry is both saved and returned:
// the list finds it in the database, while the editor is handed it directly.
DocumentEntry sampleNotebook(PaperStyle style, int pages)
{
    DocumentEntry doc = entry(u"Trip to Lisbon"_s, u"notebook"_s, 5);
    QList<NotePage> list;
    for (int p = 0; p < pages; ++p) {
        NotePage page = NotePage::make(p, style);
        NoteBlock ink = NoteBlock::make(NoteBlockKind::ink);
        ink.inkData = wave(40, 30, 360, 60, QColor(0, 122, 255)).base64();
        page.blocks = QList<NoteBlock>{textBlock(u"**Day one**: the old town, trams and the river front."_s), ink,
                                       textBlock(u"Remember to book the museum."_s)};
        NotePage::plainText(page);
        list.append(page);
    }
    doc.pages = NotePage::encodePages(list);
    doc.content = u"Day one"_s;
    doc.paperStyle = rawValue(style);
    DocumentDatabase::shared().save(doc);
    return doc;
}

} // namespace

std::unique_ptr<QWidget> makeNotebookEditorScreen(const QString& state, QSize size)
{
    clearLibrary();
    // Set on every call, success included, because the model is shared and would otherwise keep
    // the failure of an earlier error screen.
    model().fail = state == u"error"_s;
    model().status = model().fail ? u"Add your API key in Settings → Cloud AI, or download the on-device model."_s : u"Done"_s;
    std::optional<DocumentEntry> doc;
    // The other states pass no document, so the editor opens on a new note.
    if (state == u"lined-ink"_s || state == u"replaced"_s || state == u"drawing"_s)
        doc = sampleNotebook(state == u"drawing"_s ? PaperStyle::grid : PaperStyle::lined, 2);
    auto view = std::make_unique<NoteEditorView>(doc, model(), [] {});
    settleScreen(*view, size, 8);
    if (state == u"typed"_s) {
        view->setTitle(u"Weekly plan"_s);
        view->state().setPaperStyle(PaperStyle::dotted);
    } else if (state == u"drawing"_s) {
        // Draw mode is switched on and the view settled before the active ink block is looked up.
        // Without such a block no stroke is added, and pages that don't hold it return null and
        // are passed over.
        view->toggleDrawMode();
        settleScreen(*view, size, 8);
        if (const auto active = view->state().activeInkBlockId)
            for (NotePageView* page : view->pageViews())
                if (NoteInkBlockView* ink = page->inkBlockView(*active))
                    ink->controller()->canvasView()->commit(wave(30, 20, 300, 80, Qt::black), u"draw"_s);
    } else if (state == u"replaced"_s) {
        // The model succeeds in this state, so its packing list is the answer the editor receives
        // for the sample notebook.
        view->runAI(EditorAIAction::improve);
    } else if (state == u"error"_s) {
        view->setTitle(u"Trip to Lisbon"_s);
        view->runAI(EditorAIAction::write);
    }
    settleScreen(*view, size, 8);
    return view;
}

std::unique_ptr<QWidget> makeNotebookListScreen(const QString& state, QSize size)
{
    clearLibrary();
    if (state == u"rows"_s) {
        sampleNotebook(PaperStyle::lined, 3);
        // A title of spaces only and content that opens with an empty line, so the list has to
        // draw a row for a note without a usable title.
        DocumentEntry plain = entry(u"   "_s, u"notebook"_s, 90);
        plain.content = u"\nGrocery list\nmilk"_s;
        plain.paperStyle = u"dotted"_s;
        DocumentDatabase::shared().save(plain);
        // 60 * 30 minutes is 30 hours, so this row's time falls on an earlier day than the others'
        // usually do.
        DocumentEntry grid = entry(u"Sprint retro"_s, u"notebook"_s, 60 * 30);
        grid.pages = NotePage::encodePages({NotePage::make(0, PaperStyle::grid)});
        DocumentDatabase::shared().save(grid);
    }
    QList<DocumentEntry> documents;
    for (const DocumentEntry& listed : DocumentDatabase::shared().listedDocuments())
        if (listed.type == u"notebook"_s)
            documents.append(listed);
    auto view = std::make_unique<NotesSegmentView>(documents, [] {});
    settleScreen(*view, size, 8);
    return view;
}

std::unique_ptr<QWidget> makeSketchEditorScreen(const QString& state, QSize size)
{
    clearLibrary();
    std::optional<DocumentEntry> doc;
    // The ruler state opens the same saved sketch as the drawing state; only its toolbar differs,
    // further down.
    if (state != u"new"_s) {
        DocumentEntry sketch = entry(u"Bridge study"_s, u"sketch"_s, 3);
        Drawing drawing = wave(40, 60, 420, 120, Qt::black);
        drawing.append(wave(60, 220, 380, 60, QColor(255, 59, 48)));
        sketch.sketchInk = drawing.base64();
        sketch.sketchCanvasHeight = 900;
        DocumentDatabase::shared().save(sketch);
        doc = sketch;
    }
    auto view = std::make_unique<SketchEditorView>(doc, model(), [] {});
    settleScreen(*view, size, 8);
    if (state == u"ruler"_s) {
        view->toolbar()->chooseKind(SketchToolKind::marker);
        view->toolbar()->toggleRuler();
    }
    settleScreen(*view, size, 8);
    return view;
}

std::unique_ptr<QWidget> makeSketchGridScreen(const QString& state, QSize size)
{
    clearLibrary();
    if (state == u"cards"_s) {
        // The minutes also tell the samples apart below: 45 marks the untitled sketch, which is
        // saved without ink.
        const struct {
            const char* title;
            int minutes;
        } samples[] = {{"Bridge study", 3}, {"", 45}, {"Floor plan", 60 * 26}, {"Logo ideas", 60 * 24 * 9}};
        for (const auto& each : samples) {
            DocumentEntry sketch = entry(QString::fromUtf8(each.title), u"sketch"_s, each.minutes);
            // The width varies with the age: 3 minutes gives 303, while 1560 and 12960 both leave
            // 160 and give 460.
            if (each.minutes != 45)
                sketch.sketchInk = wave(0, 0, 300 + each.minutes % 200, 120, Qt::black).base64();
            DocumentDatabase::shared().save(sketch);
        }
    }
    QList<DocumentEntry> documents;
    for (const DocumentEntry& listed : DocumentDatabase::shared().listedDocuments())
        if (listed.type == u"sketch"_s)
            documents.append(listed);
    auto view = std::make_unique<SketchSegmentView>(documents, [] {});
    settleScreen(*view, size, 8);
    return view;
}

} // namespace wyvra::testing
