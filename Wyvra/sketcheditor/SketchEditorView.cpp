/*
 * Runs one sketch from loading through editing to saving and closing. Strokes reach it through the
 * controller's drawingChanged signal and title edits through the field's callback; both end in
 * refresh, which brings the widgets into line with the state. The first show loads the stored row
 * and records its title and ink as baselines, against which unsaved changes are judged. A
 * successful save moves those baselines forward, and may leave the editor working on a document
 * with a different id. Closing passes through dismiss, which calls the owner's callback once.
 */
#include "Wyvra/sketcheditor/SketchEditorView.h"

#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/DocumentEditorView.h"
#include "Wyvra/documents/LibraryExport.h"
#include "Wyvra/documents/LibraryStates.h"
#include "Wyvra/ink/InkToolControls.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/CloseQuestion.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/TitleField.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/NotificationCenter.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString sketchText(const char* text)
{
    return QCoreApplication::translate("SketchEditorView", text);
}

// Each of these names triggers flushIfChanged, which saves what has changed and leaves the editor
// open.
constexpr const char* flushNotifications[] = {"WyvraWillTerminateFlushState", "WyvraFlushOpenEditors", "wyvraSaveOpenEditor"};

// Text made only of whitespace counts as blank, so a title of three spaces does not make a sketch
// worth saving.
bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

class SketchBar final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The colour is read at each paint, so after a change of scheme a repaint is enough.
        painter.fillRect(rect(), ui::SystemColors::current().secondaryGroupedBackground);
    }
};

// The canvas's page, as tall as the canvas. The sketch keeps its light look in either scheme
// (its ink is stored and shown in the colours drawn), so its paper is the light background.
class CanvasHost final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ui::SystemColors::of(ui::Scheme::light).background);
    }
};

} // namespace

SketchEditorView::SketchEditorView(std::optional<DocumentEntry> existing, LLMService& llm, std::function<void()> dismiss,
                                   QWidget* parent)
    : QWidget(parent)
    , existingDoc(std::move(existing))
    , m_llm(llm)
    , m_dismiss(std::move(dismiss))
    , m_inkController(std::make_unique<PencilCanvasController>())
    , m_toolState(std::make_unique<SketchToolState>())
{
    setObjectName(u"SketchEditorView"_s);
    // The widgets must exist before the handlers below are connected, because refresh and restyle
    // use them without checking for null.
    build();
    // Both helpers get the same copy of the drawing. The refresh comes last, so listeners to
    // stateChanged see the canvas height already grown.
    connect(m_inkController.get(), &PencilCanvasController::drawingChanged, this, [this] {
        const Drawing drawing = m_inkController->drawing();
        noteInkChange(drawing);
        growCanvas(drawing);
        refresh();
    });
    auto& center = platform::NotificationCenter::shared();
    for (const char* name : flushNotifications)
        center.observe(QString::fromLatin1(name), this, [this](const auto&) { flushIfChanged(); });
    ui::followAppearance(this, [this] { restyle(); });
    refresh();
}

// Ends the registration made in showEvent or during a save. The loaded document goes first because
// a save can have moved the editor to another id; a sketch that was never stored has no id to
// report.
SketchEditorView::~SketchEditorView()
{
    const std::optional<DocumentEntry>& document = m_loadedDoc ? m_loadedDoc : existingDoc;
    LibrarySyncService::shared().editorClosed(document ? std::optional<QUuid>(document->id) : std::nullopt);
}

// Stacks the bar, title, message lines, canvas area and tools from top to bottom. Fonts and most
// colours are left to restyle, so that they can follow the appearance.
void SketchEditorView::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new SketchBar(this);
    bar->setObjectName(u"editorBar"_s);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 4, 8, 4);
    m_cancelButton = new BarButton(sketchText("Cancel"), [this] { requestClose(); }, bar);
    m_cancelButton->setObjectName(u"cancelButton"_s);
    barLayout->addWidget(m_cancelButton);
    // Escape anywhere in the editor is its Cancel (which asks about unsaved changes).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, m_cancelButton, &QAbstractButton::click);
    barLayout->addStretch();
    // This depends on the entry passed to the constructor, so a sketch begun here keeps the "New
    // Sketch" heading even after its first save.
    m_navTitle = new QLabel(isEditing() ? sketchText("Edit Sketch") : sketchText("New Sketch"), bar);
    m_navTitle->setObjectName(u"editorTitle"_s);
    barLayout->addWidget(m_navTitle);
    barLayout->addStretch();
    m_exportButton = new QToolButton(bar);
    m_exportButton->setObjectName(u"exportButton"_s);
    m_exportButton->setAutoRaise(true);
    m_exportButton->setIconSize(QSize(20, 20));
    m_exportButton->setToolTip(sketchText("Share or export"));
    m_exportButton->setAccessibleName(sketchText("Share or export"));
    // The button has no action of its own; a click opens the menu straight away.
    m_exportButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_exportButton);
    menu->setObjectName(u"exportMenu"_s);
    menu->addAction(symbolIcon(u"square.and.arrow.up"_s), sketchText("Share"), this, [this] { exportDrawing(ExportFormat::png, true); })
        ->setObjectName(u"shareAction"_s);
    menu->addAction(symbolIcon(u"photo"_s), sketchText("Export as PNG"), this, [this] { exportDrawing(ExportFormat::png, false); })
        ->setObjectName(u"pngAction"_s);
    menu->addAction(symbolIcon(u"doc.richtext"_s), sketchText("Export as PDF"), this, [this] { exportDrawing(ExportFormat::pdf, false); })
        ->setObjectName(u"pdfAction"_s);
    m_exportButton->setMenu(menu);
    barLayout->addWidget(m_exportButton);
    m_saveButton = new BarButton(sketchText("Save"), [this] { saveAndClose(); }, bar);
    m_saveButton->setObjectName(u"saveButton"_s);
    barLayout->addWidget(m_saveButton);
    column->addWidget(bar);
    column->addWidget(LibraryStates::divider(this));

    auto* titleBox = new QWidget(this);
    auto* titleLayout = new QVBoxLayout(titleBox);
    titleLayout->setContentsMargins(16, 12, 16, 12);
    auto* titleField = new ui::TitleField(sketchText("Sketch title"), ui::TextStyle::title3, titleBox);
    m_titleField = titleField;
    titleLayout->addWidget(titleField);
    titleField->onEdited([this](const QString& single) {
        // m_title is updated before the refresh, which then finds the field and the state equal
        // and leaves the text and cursor alone while the user types.
        m_title = single;
        refresh();
    });
    column->addWidget(titleBox);
    m_saveErrorLine = new QLabel(this);
    m_saveErrorLine->setObjectName(u"saveError"_s);
    m_saveErrorLine->setWordWrap(true);
    m_saveErrorLine->setContentsMargins(16, 0, 16, 8);
    column->addWidget(m_saveErrorLine);
    m_syncNoticeLine = new QLabel(this);
    m_syncNoticeLine->setObjectName(u"syncNotice"_s);
    m_syncNoticeLine->setWordWrap(true);
    m_syncNoticeLine->setContentsMargins(16, 0, 16, 8);
    column->addWidget(m_syncNoticeLine);
    column->addWidget(LibraryStates::divider(this));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"canvasArea"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The host fills the viewport but never goes below its minimum size. fitCanvas and growCanvas
    // set that minimum, and so decide when scrolling starts.
    m_scroll->setWidgetResizable(true);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    m_canvasHost = new CanvasHost;
    m_canvasHost->setObjectName(u"canvasHost"_s);
    m_canvasHost->setMinimumHeight(int(m_canvasHeight));
    // The sketch keeps its light sheet in either scheme.
    PencilCanvasController::CanvasOptions options;
    options.pinsLightAppearance = true;
    m_canvas = m_inkController->makeCanvas(options, m_canvasHost);
    m_canvas->setObjectName(u"sketchCanvas"_s);
    takeUndoKeys(m_canvas);
    // No layout places the canvas in its host; eventFilter does it on every resize of the host.
    // The canvas must be made before this filter is installed, since the filter uses it.
    m_canvasHost->installEventFilter(this);
    m_scroll->setWidget(m_canvasHost);
    m_scroll->viewport()->installEventFilter(this);
    column->addWidget(m_scroll, 1);
    column->addWidget(LibraryStates::divider(this));

    m_toolbar = new SketchToolbar(m_toolState.get(), m_inkController.get(), this);
    column->addWidget(m_toolbar);
}

// Applies the fonts and colours of the current scheme. It ends in refresh because the Save colour
// and the export icon depend on the content as well as on the scheme.
void SketchEditorView::restyle()
{
    const auto& colors = ui::SystemColors::current();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colors.background);
    setPalette(palette);
    setAutoFillBackground(true);
    m_navTitle->setFont(ui::font(ui::TextStyle::headline));
    ui::setTextColor(m_navTitle, colors.label);
    m_cancelButton->setTextColor(colors.secondaryLabel);
    m_cancelButton->setFont(ui::font(ui::TextStyle::body));
    m_saveButton->setFont(ui::font(ui::TextStyle::headline));
    QPalette titlePalette = m_titleField->palette();
    titlePalette.setColor(QPalette::Base, colors.background);
    titlePalette.setColor(QPalette::Text, colors.label);
    titlePalette.setColor(QPalette::PlaceholderText, ui::legibleOn(colors.tertiaryLabel, colors.background));
    m_titleField->setPalette(titlePalette);
    m_saveErrorLine->setFont(ui::font(ui::TextStyle::caption));
    ui::setTextColor(m_saveErrorLine, colors.red);
    m_syncNoticeLine->setFont(ui::font(ui::TextStyle::caption));
    ui::setTextColor(m_syncNoticeLine, colors.secondaryLabel);
    refresh();
}

// Copies the state into the widgets and emits stateChanged on each call, whether or not anything
// differs. Code that changes the title, ink, error or notice calls it afterwards.
void SketchEditorView::refresh()
{
    const auto& colors = ui::SystemColors::current();
    const bool content = hasContent();
    m_saveButton->setEnabled(content);
    m_saveButton->setTextColor(content ? BrandTheme::accent() : colors.secondaryLabel);
    // Export needs strokes, while Save accepts a title alone: with the title "Plan" and an empty
    // canvas, Save is enabled and Export is not.
    const bool strokes = !m_inkController->drawing().isEmpty();
    m_exportButton->setEnabled(strokes);
    m_exportButton->setIcon(symbolIcon(u"square.and.arrow.up"_s, strokes ? colors.label : colors.secondaryLabel));
    // The text is replaced only when it differs, since setPlainText resets the cursor and the undo
    // history. Signals are blocked so that the replacement is not taken for an edit by the user.
    if (m_titleField->toPlainText() != m_title) {
        const QSignalBlocker blocker(m_titleField);
        m_titleField->setPlainText(m_title);
        static_cast<ui::TitleField*>(m_titleField)->fit();
    }
    m_saveErrorLine->setVisible(m_saveError.has_value());
    m_saveErrorLine->setText(m_saveError.value_or(QString()));
    m_syncNoticeLine->setVisible(m_syncNotice.has_value());
    m_syncNoticeLine->setText(m_syncNotice.value_or(QString()));
    Q_EMIT stateChanged();
}

// --- Derived values

bool SketchEditorView::hasContent() const
{
    return !isBlank(m_title) || !m_inkController->drawing().isEmpty();
}

// A stored sketch is dirty once its ink is flagged or its title differs from the baseline; one not
// yet stored is dirty as soon as it has content. Undoing back to the stored drawing does not clear
// m_knownDirty, which only loading or saving resets.
bool SketchEditorView::isDirty() const
{
    if (hasDocument())
        return m_knownDirty || m_title != m_baselineTitle;
    return hasContent();
}

// The live canvas is asked first, and the controller's own drawing serves when there is no canvas.
Drawing SketchEditorView::currentDrawing() const
{
    if (InkCanvas* canvas = m_inkController->canvasView())
        return canvas->drawing();
    return m_inkController->drawing();
}

// An empty drawing becomes no value rather than an encoded empty one, so it compares equal to a
// document stored without ink.
std::optional<QString> SketchEditorView::inkText(const Drawing& drawing)
{
    if (drawing.isEmpty())
        return std::nullopt;
    return drawing.base64();
}

// Missing ink and ink that cannot be decoded both count as an empty drawing here.
Drawing SketchEditorView::baselineDrawing() const
{
    return Drawing::fromBase64(m_baselineInk).value_or(Drawing{});
}

// --- Loading

void SketchEditorView::showEvent(QShowEvent* event)
{
    // Runs at every show, not just the first. Loading guards itself against repetition, while the
    // tool, the open-editor entry, the canvas fit and the focus are set again each time.
    QWidget::showEvent(event);
    loadIfNeeded();
    m_toolState->canvasController = m_inkController.get();
    m_toolState->applyTool();
    if (const std::optional<DocumentEntry>& document = m_loadedDoc ? m_loadedDoc : existingDoc)
        LibrarySyncService::shared().openEditors.insert(document->id);
    // The viewport may be taller than the loaded canvas height. This runs after loading, and since
    // both steps only raise the height, the larger value stays.
    fitCanvas(m_scroll->viewport()->size());
    if (!hasDocument())
        m_titleField->setFocus();
    else
        m_canvas->setFocus(); // its keys: undo, redo, Delete on a selection
}

// Sets the field and not m_title, which is assigned in the callback that build gives to onEdited.
void SketchEditorView::setTitle(const QString& title)
{
    m_titleField->setPlainText(title);
}

// Loads once per editor, on the first call. For a new sketch it only marks loading as done,
// leaving the baselines empty.
void SketchEditorView::loadIfNeeded()
{
    if (m_didLoadDoc)
        return;
    m_didLoadDoc = true;
    m_knownDirty = false;
    if (!existingDoc)
        return;
    auto& sync = LibrarySyncService::shared();
    // The entry passed in may be older than the database row, so the row is read again; the passed
    // entry serves only if the row is not found.
    const DocumentEntry document = DocumentDatabase::shared().document(existingDoc->id).value_or(*existingDoc);
    // Taken from the same entry that is shown, because save hands it to editorSaved as the state
    // this editing began from.
    m_syncBaseline = sync.editorBaseline(document);
    m_loadedDoc = document;
    m_title = document.title;
    m_baselineTitle = m_title;
    m_syncNotice = sync.tooLargeNotice(document.id);
    // Only one notice is shown, and the one about size takes precedence over the one about a newer
    // version.
    if (!m_syncNotice)
        m_syncNotice = sync.newerVersionNotice(document.id);
    // Must be set before setDrawing: if that emits drawingChanged, noteInkChange then compares the
    // drawing with its own stored ink and sees no edit.
    m_baselineInk = document.sketchInk;
    if (const std::optional<Drawing> drawing = Drawing::fromBase64(document.sketchInk)) {
        m_inkController->setDrawing(*drawing);
        if (InkCanvas* canvas = m_inkController->canvasView())
            canvas->setDrawing(*drawing);
    }
    // The stored height can only raise the current one: from the initial 700, a stored 1500 gives
    // 1500, while a stored 500 leaves 700.
    if (document.sketchCanvasHeight)
        m_canvasHeight = std::max(m_canvasHeight, *document.sketchCanvasHeight);
    m_canvasHost->setMinimumHeight(int(std::ceil(m_canvasHeight)));
    // Loading does not count as a change.
    m_knownDirty = false;
    refresh();
}

// --- Saving

bool SketchEditorView::storeAsNew(const QString& storedTitle, const std::optional<QString>& ink)
{
    // Creates a row under a fresh id, both for a first save and for a sketch whose row has
    // vanished. If the write fails it sets m_saveError and leaves m_loadedDoc as it was; the
    // caller does the refresh in either case.
    auto& sync = LibrarySyncService::shared();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    DocumentEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = storedTitle;
    entry.content = QString();
    entry.type = u"sketch"_s;
    entry.createdAt = now;
    entry.updatedAt = now;
    entry.sketchInk = ink;
    entry.sketchCanvasHeight = m_canvasHeight;
    if (!DocumentDatabase::shared().save(entry)) {
        m_saveError = FriendlyError::saveFailureMessage(DocumentDatabase::shared().lastWriteRanOutOfSpace());
        return false;
    }
    // The upload starts from the event loop, after this call has returned. It holds its own copy
    // of the entry and is tied to the application object, so it still runs when saveAndClose
    // closes the editor at once.
    QMetaObject::invokeMethod(
        qApp, [entry] { QCoro::connect(LibrarySyncService::shared().pushInk(entry, true), qApp, [](bool) {}); },
        Qt::QueuedConnection);
    m_syncBaseline = sync.editorBaseline(entry);
    m_loadedDoc = entry;
    sync.openEditors.insert(entry.id);
    ActivityTracker::shared().track(u"sketch_saved"_s, u"sketch"_s, {{u"mode"_s, u"create"_s}});
    return true;
}

// Writes the current title and ink, creating a row or updating the existing one. Each successful
// branch reaches the baseline update at the end; each failing one returns false with m_saveError
// set and the baselines untouched, so the sketch still counts as changed.
bool SketchEditorView::save()
{
    // The placeholder goes only into the stored entry. The field stays blank, and so does the
    // baseline title taken from it below.
    QString storedTitle = isBlank(m_title) ? u"Untitled Sketch"_s : m_title;
    const Drawing drawing = currentDrawing();
    const std::optional<QString> ink = inkText(drawing);
    const std::optional<DocumentEntry> document = m_loadedDoc ? m_loadedDoc : existingDoc;
    auto& sync = LibrarySyncService::shared();
    // A title the user left alone is the stored one as it is now: a rename that arrived meanwhile
    // (from the server, say) is not written back over.
    if (document && m_title == m_baselineTitle)
        if (const std::optional<DocumentEntry> current = DocumentDatabase::shared().document(document->id))
            if (current->title != storedTitle && !isBlank(current->title)) {
                // With "Map" loaded and left alone while the row now says "City map", "City map"
                // is kept. Had the user typed "Plan", the title would differ from its baseline and
                // "Plan" would be stored.
                storedTitle = current->title;
                m_title = current->title;
                m_baselineTitle = m_title;
                const QSignalBlocker blocker(m_titleField);
                m_titleField->setPlainText(m_title);
            }

    if (!document) {
        if (!storeAsNew(storedTitle, ink)) {
            refresh();
            return false;
        }
    } else {
        // Starting from the loaded entry carries over the fields not set here, such as the id and
        // the creation time.
        DocumentEntry entry = *document;
        entry.title = storedTitle;
        entry.sketchInk = ink;
        entry.sketchCanvasHeight = m_canvasHeight;
        entry.type = u"sketch"_s;
        entry.updatedAt = QDateTime::currentDateTimeUtc();
        // Compared as encoded text with the ink of the last load or save, so a save that only
        // renames passes false.
        const bool inkChanged = ink != m_baselineInk;
        const auto result = sync.editorSaved(entry, m_syncBaseline, inkChanged);
        if (!result) {
            // The row was deleted elsewhere while this editor had it open: the drawing is kept as
            // a new sketch rather than failing every save from now on.
            if (!DocumentDatabase::shared().document(entry.id)) {
                // The old id is released here, and storeAsNew registers the new one as open.
                sync.editorClosed(entry.id);
                if (!storeAsNew(storedTitle, ink)) {
                    refresh();
                    return false;
                }
                m_syncNotice = sketchText("This sketch was deleted elsewhere, so it was saved again as a new sketch.");
            } else {
                m_saveError = FriendlyError::saveFailureMessage(DocumentDatabase::shared().lastWriteRanOutOfSpace());
                refresh();
                return false;
            }
        } else {
            // The save can come back with a separate copy. The editor then moves to it, swapping
            // the open-editor entry and taking its title, so that later saves go to the copy.
            if (result->copy) {
                sync.editorClosed(entry.id);
                sync.openEditors.insert(result->copy->id);
                m_loadedDoc = result->copy;
                m_title = result->copy->title;
            } else {
                m_loadedDoc = entry;
                // A rename made elsewhere, kept because this editor left the title alone.
                m_loadedDoc->title = result->title;
                // Compared with the stored title rather than m_title, so a blank field saved as
                // "Untitled Sketch" is not filled with the placeholder.
                if (result->title != storedTitle)
                    m_title = result->title;
            }
            ActivityTracker::shared().track(u"sketch_saved"_s, u"sketch"_s, {{u"mode"_s, u"update"_s}});
        }
    }
    // From here isDirty and flushIfChanged measure against what was just written, including any
    // title adopted above.
    m_baselineTitle = m_title;
    m_baselineInk = ink;
    m_knownDirty = false;
    m_saveError.reset();
    refresh();
    return true;
}

// A failed save keeps the editor open with its error line showing, so the drawing is not lost.
void SketchEditorView::saveAndClose()
{
    if (save())
        dismiss();
}

void SketchEditorView::requestClose()
{
    if (isDirty())
        presentDiscardConfirm();
    else
        dismiss();
}

// Compares the drawings directly instead of trusting m_knownDirty, because that flag is set by a
// queued call that may not have run when a flush arrives. A sketch not yet stored is saved only if
// it has a title or strokes.
void SketchEditorView::flushIfChanged()
{
    if (hasDocument()) {
        if (m_title != m_baselineTitle || currentDrawing() != baselineDrawing())
            save();
        return;
    }
    if (!isBlank(m_title) || !currentDrawing().isEmpty())
        save();
}

void SketchEditorView::noteInkChange(const Drawing& drawing)
{
    // A sketch without a document needs no flag, since isDirty looks at its content. Once the flag
    // is set, further strokes skip the encoding and comparing below.
    if (!hasDocument() || m_knownDirty || !m_didLoadDoc)
        return;
    if (inkText(drawing) == m_baselineInk)
        return;
    // Different text can still decode to an equal drawing, so the decoded forms decide. The flag
    // is set in a later turn of the event loop, and the call is dropped if the editor is destroyed
    // first.
    if (drawing != baselineDrawing())
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_knownDirty = true;
                refresh();
            },
            Qt::QueuedConnection);
}

// --- Canvas size

void SketchEditorView::fitCanvas(QSize area)
{
    // The canvas grows with the window and never shrinks with it: a viewport 900 high raises 700
    // to 900, and a later one of 600 leaves it at 900.
    if (area.height() > m_canvasHeight) {
        m_canvasHeight = area.height();
        m_canvasHost->setMinimumHeight(int(std::ceil(m_canvasHeight)));
    }
    // A width of 0 or 1 is not recorded, so the last real width stays in the defaults.
    if (area.width() > 1)
        platform::Defaults::standard()->setDouble(QString::fromLatin1(canvasWidthKey), double(area.width()));
}

QSize SketchEditorView::canvasSize() const
{
    return m_canvas->size();
}

// Keeps growMargin of free paper below the lowest stroke. The height only grows, while the minimum
// width follows the drawing and can become smaller again.
void SketchEditorView::growCanvas(const Drawing& drawing)
{
    if (drawing.isEmpty()) {
        m_canvasHost->setMinimumWidth(0);
        return;
    }
    const QRectF bounds = drawing.bounds();
    // A drawing made in a wider window, or drawn long, is shown whole: the canvas takes its size
    // and the area scrolls both ways.
    if (bounds.bottom() > m_canvasHeight - growMargin) {
        // From 700, growth starts once a stroke passes 500. A bottom edge at 520 needs one step,
        // to 1100; one at 950 still passes the new limit of 900 and takes the height to 1500.
        while (bounds.bottom() > m_canvasHeight - growMargin)
            m_canvasHeight += growStep;
        m_canvasHost->setMinimumHeight(int(std::ceil(m_canvasHeight)));
    }
    // A right edge at 1000 gives a minimum width of 1024. A drawing lying wholly left of zero
    // counts as 0 and gives 24.
    m_canvasHost->setMinimumWidth(int(std::ceil(std::max(0.0, bounds.right()) + sideMargin)));
}

bool SketchEditorView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == m_canvasHost)
            m_canvas->setGeometry(0, 0, m_canvasHost->width(), int(std::ceil(m_canvasHeight)));
        else if (watched == m_scroll->viewport())
            fitCanvas(m_scroll->viewport()->size());
    }
    // The filter only observes; the event still goes on to the host or viewport itself.
    return QWidget::eventFilter(watched, event);
}

// --- Export

void SketchEditorView::exportDrawing(ExportFormat format, bool share)
{
    // Encodes the drawing in memory, writes it to a file and hands that file to the presenter.
    // Sharing and exporting differ only in the flag passed at the end, and every failure is
    // reported through this helper.
    auto fail = [](LibraryExport::Failure failure) {
        LibraryExport::Presenter::shared().presentFailure(LibraryExport::message(failure));
    };
    const Drawing drawing = currentDrawing();
    // The export button is disabled without strokes, but this method is public and so checks for
    // itself.
    if (drawing.isEmpty())
        return fail(LibraryExport::Failure::nothingToExport);
    QByteArray bytes;
    if (format == ExportFormat::png) {
        const QImage image = LibraryExport::renderDrawing(drawing);
        QBuffer buffer(&bytes);
        // The tests run left to right, so the buffer is opened only for a real image and written
        // only once it is open.
        if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return fail(LibraryExport::Failure::nothingToExport);
    } else {
        const std::optional<QByteArray> pdf = LibraryExport::drawingPDF(drawing, m_title);
        if (!pdf)
            return fail(LibraryExport::Failure::nothingToExport);
        bytes = *pdf;
    }
    const QString name = LibraryExport::fileName(m_title, format == ExportFormat::png ? u"png"_s : u"pdf"_s);
    const std::optional<QString> file = LibraryExport::writeExport(bytes, name);
    if (!file)
        return fail(LibraryExport::Failure::writeFailed);
    LibraryExport::Presenter::shared().presentFile(*file, share);
}

// --- Closing

void SketchEditorView::presentDiscardConfirm()
{
    // One question at a time: pressing Escape again while it is showing does nothing.
    if (m_discardConfirm)
        return;
    const QString question = hasDocument() ? sketchText("Save these changes before closing?")
                                           : sketchText("Save this sketch before closing?");
    m_discardConfirm = ui::askBeforeClosing(this, question, hasContent(), [this](ui::CloseAnswer answer) {
        // Cleared before the answer is acted on, so that after a failed save the question can be
        // asked again. Any answer other than save or discard leaves the editor open.
        m_discardConfirm = nullptr;
        if (answer == ui::CloseAnswer::save)
            saveAndClose();
        else if (answer == ui::CloseAnswer::discard)
            dismiss();
    });
}

void SketchEditorView::dismiss()
{
    if (m_dismissed)
        return;
    // Set before the callback runs, so a second dismissal arriving from inside it returns at once.
    m_dismissed = true;
    if (m_dismiss)
        m_dismiss();
}

} // namespace wyvra
