/*
 * Builds the notebook editing screen from Qt widgets and keeps it in step with a NoteEditorState,
 * which holds the title, the pages, the draw mode and the AI results. User actions and page
 * callbacks change the state first; then syncPages() brings the column of page views in line, and
 * refresh() does the same for the bar, the toolbar row and the bottom panel. Page views are kept
 * by page id, and their blocks are made later, as scrolling brings them near. Resizes and the
 * first paint of the scroll viewport feed this through eventFilter(). The state must exist before
 * build() and outlive the page views, as both reach into it.
 */
#include "Wyvra/notebookeditor/NoteEditorView.h"

#include "Wyvra/documents/EditorAIPanel.h"
#include "Wyvra/documents/LibraryExport.h"
#include "Wyvra/documents/LibraryStates.h"
#include "Wyvra/notebooks/NoteBlockViews.h"
#include "Wyvra/notebooks/NoteDrawToolbar.h"
#include "Wyvra/notebooks/NotePageView.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/richtext/RichTextToolbar.h"
#include "Wyvra/richtext/WyvraSuggestionBanner.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/CloseQuestion.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/TitleField.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/defaults/Defaults.h"
#include "platform/time/Clock.h"

#include <QAbstractTextDocumentLayout>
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
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Looks the text up under the fixed context "NoteEditorView", so the strings here must be filed
// under that name. Text without a translation comes back as it was passed in.
QString editorText(const char* text)
{
    return QCoreApplication::translate("NoteEditorView", text);
}

// A row on the secondary grouped background.
class PanelRow final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is read at paint time and not stored, so after a change of appearance a repaint
    // is enough.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ui::SystemColors::current().secondaryGroupedBackground);
    }
};

// Leaves the icon unset: icons carry a colour, so restyle() and refresh() put them on. The label
// serves as both tooltip and accessible name, and refresh() replaces both for the draw switch.
QToolButton* barSymbolButton(const QString& name, const QString& label, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIconSize(QSize(20, 20));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// Built anew on each call because the last entry follows the theme; build() hands the list to the
// draw toolbar and restyle() hands it over again.
QList<QColor> NoteEditorView::swatches()
{
    return {QColor(Qt::black),        Color::fromHex(u"8E8E93"), Color::fromHex(u"FF3B30"), Color::fromHex(u"FF9500"),
            Color::fromHex(u"FFCC00"), Color::fromHex(u"34C759"), Color::fromHex(u"007AFF"), BrandTheme::accent()};
}

NoteEditorView::NoteEditorView(std::optional<DocumentEntry> existingDoc, LLMService& llm, std::function<void()> dismiss,
                               QWidget* parent)
    : QWidget(parent)
    , m_llm(llm)
    , m_dismiss(std::move(dismiss))
{
    setObjectName(u"NoteEditorView"_s);
    // Created before build(), which passes pointers into the state to the draw toolbar. The state
    // closes the editor through this callback, which ends in dismiss().
    m_state = std::make_unique<NoteEditorState>(std::move(existingDoc), [this] { this->dismiss(); });
    connect(m_state.get(), &NoteEditorState::pagesChanged, this, &NoteEditorView::pagesChanged);
    connect(m_state.get(), &NoteEditorState::pendingFocusChanged, this, &NoteEditorView::syncPages);
    m_aiNoticeTimer.setSingleShot(true);
    connect(&m_aiNoticeTimer, &QTimer::timeout, this, &NoteEditorView::clearExpiredNotice);
    build();
    ui::followAppearance(this, [this] { restyle(); });
    // The first pages are there before the screen shows; a stored notebook's come with its load.
    syncPages();
    refresh();
}

// The page views are deleted by hand because members are destroyed after this body but before the
// base class deletes its child widgets: left to QWidget, the views would outlive m_state.
// disappeared() is called only if showEvent() had called appeared().
NoteEditorView::~NoteEditorView()
{
    if (m_appeared)
        m_state->disappeared();
    // The column goes first, so that no page or divider leaves it one by one; then the page views,
    // whose blocks write into the state.
    delete m_pagesLayout;
    // The null pointer also marks the view as closing: syncPages() and materializeVisiblePages()
    // return at once when they are called while the page views are being deleted.
    m_pagesLayout = nullptr;
    for (const auto& view : std::as_const(m_pageViews))
        delete view.data();
}

void NoteEditorView::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The bar: Cancel; the draw switch, the paper style, export and Save.
    auto* bar = new PanelRow(this);
    bar->setObjectName(u"editorBar"_s);
    m_panels << bar;
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 4, 8, 4);
    barLayout->setSpacing(4);
    m_cancelButton = new BarButton(editorText("Cancel"), [this] { cancel(); }, bar);
    m_cancelButton->setObjectName(u"cancelButton"_s);
    barLayout->addWidget(m_cancelButton);
    // Escape anywhere in the editor ends drawing first, then is its Cancel (which asks about
    // unsaved changes).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (m_state->isDrawing())
            toggleDrawMode();
        else
            m_cancelButton->click();
    });
    barLayout->addStretch();
    m_drawSwitch = barSymbolButton(u"drawSwitch"_s, editorText("Draw with pencil"), bar);
    connect(m_drawSwitch, &QToolButton::clicked, this, &NoteEditorView::toggleDrawMode);
    barLayout->addWidget(m_drawSwitch);
    m_paperButton = barSymbolButton(u"paperStyleButton"_s, editorText("Paper style"), bar);
    m_paperButton->setPopupMode(QToolButton::InstantPopup);
    auto* paperMenu = new QMenu(m_paperButton);
    paperMenu->setObjectName(u"paperStyleMenu"_s);
    // The menu is filled each time it opens, so the tick matches the state at that moment. When
    // paperStyle() holds no value, the comparison fails for all four styles and none is ticked.
    connect(paperMenu, &QMenu::aboutToShow, this, [this, paperMenu] {
        paperMenu->clear();
        const std::optional<PaperStyle> current = m_state->paperStyle();
        for (PaperStyle style : {PaperStyle::clean, PaperStyle::lined, PaperStyle::dotted, PaperStyle::grid}) {
            QAction* action = current == style ? paperMenu->addAction(symbolIcon(u"checkmark"_s), displayName(style))
                                               : paperMenu->addAction(displayName(style));
            action->setObjectName(u"paper_"_s + rawValue(style));
            connect(action, &QAction::triggered, this, [this, style] { setPaperStyle(style); });
        }
    });
    m_paperButton->setMenu(paperMenu);
    barLayout->addWidget(m_paperButton);
    m_exportButton = barSymbolButton(u"exportButton"_s, editorText("Export as PDF"), bar);
    connect(m_exportButton, &QToolButton::clicked, this, &NoteEditorView::exportPDF);
    barLayout->addWidget(m_exportButton);
    m_saveButton = new BarButton(editorText("Save"), [this] { saveAndClose(); }, bar);
    m_saveButton->setObjectName(u"saveButton"_s);
    barLayout->addWidget(m_saveButton);
    column->addWidget(bar);
    column->addWidget(LibraryStates::divider(this));

    // 1. The title.
    auto* titleBox = new QWidget(this);
    auto* titleLayout = new QVBoxLayout(titleBox);
    titleLayout->setContentsMargins(16, 14, 16, 14);
    auto* titleField = new ui::TitleField(editorText("Note title"), ui::TextStyle::title2, titleBox);
    m_titleField = titleField;
    titleField->installEventFilter(this); // Tab and Return go on to the first text block
    titleLayout->addWidget(titleField);
    // Typing reaches the state here, and refresh() then updates what depends on the title, such as
    // the Save button. If the reported text differs from what the field shows, refresh() writes
    // the reported text back into it.
    titleField->onEdited([this](const QString& single) {
        m_state->title = single;
        refresh();
    });
    column->addWidget(titleBox);
    column->addWidget(LibraryStates::divider(this));

    // 3. The toolbar row: formatting, or drawing in draw mode.
    auto* toolbarPanel = new PanelRow(this);
    m_panels << toolbarPanel;
    auto* toolbarLayout = new QVBoxLayout(toolbarPanel);
    toolbarLayout->setContentsMargins(0, 0, 0, 0);
    m_toolbarRow = new QStackedWidget(toolbarPanel);
    m_toolbarRow->setObjectName(u"toolbarRow"_s);
    NoteDrawToolbar::Callbacks drawCallbacks;
    drawCallbacks.onChange = [this] { m_state->applyDrawTool(); };
    drawCallbacks.onUndo = [this] { sendCanvasUndoCommand(false); };
    drawCallbacks.onRedo = [this] { sendCanvasUndoCommand(true); };
    drawCallbacks.onDone = [this] { toggleDrawMode(); };
    NoteEditorState& state = *m_state;
    // The toolbar gets pointers to the state's own tool, colour and width fields and not copies of
    // them, so a change needs no values passed along: onChange just has the state apply what the
    // fields hold.
    m_drawToolbar = new NoteDrawToolbar({&state.drawTool, &state.drawColor, &state.penWidth, &state.eraserWidth},
                                        std::move(drawCallbacks), swatches(), m_toolbarRow);
    m_toolbarRow->addWidget(m_drawToolbar);
    toolbarLayout->addWidget(m_toolbarRow);
    column->addWidget(toolbarPanel);
    column->addWidget(LibraryStates::divider(this));

    // 5. The page area.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"pageArea"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A page grows wider than the area for a drawing made in a wider window: it scrolls then.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The host widget takes the viewport's size where it can, but does not go below its own
    // minimum, which is when the scroll bars come in.
    m_scroll->setWidgetResizable(true);
    m_pagesHost = new QWidget;
    m_pagesHost->setObjectName(u"pages"_s);
    m_pagesLayout = new QVBoxLayout(m_pagesHost);
    m_pagesLayout->setContentsMargins(0, 0, 0, 0);
    m_pagesLayout->setSpacing(0);
    m_pagesLayout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_scroll->setWidget(m_pagesHost);
    // This filter supplies the page size, from the viewport's resizes, and the signal that the
    // first frame is being painted. Without it the pages would keep no metric height, and pages
    // out of sight would wait for a scroll or a sync to get their blocks.
    m_scroll->viewport()->installEventFilter(this);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &NoteEditorView::materializeVisiblePages);
    column->addWidget(m_scroll, 1);
    column->addWidget(LibraryStates::divider(this));

    // 7. The bottom area: AI actions and the editor's lines.
    m_aiPanel = new EditorAIPanel([this](EditorAIAction action) { runAI(action); }, [this] { undoAIChange(); }, this);
    column->addWidget(m_aiPanel);
}

// Sets the colours and fonts that depend only on the appearance, then calls refresh() for those
// that also depend on the state, such as the Save button's text and the draw switch's icon. It
// needs the widgets from build().
void NoteEditorView::restyle()
{
    const auto& colors = ui::SystemColors::current();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colors.background);
    setPalette(palette);
    // A plain child widget does not paint its palette's window colour unless this is on.
    setAutoFillBackground(true);
    m_scroll->viewport()->setAutoFillBackground(true);
    QPalette areaPalette = m_scroll->viewport()->palette();
    areaPalette.setColor(QPalette::Window, colors.background);
    m_scroll->viewport()->setPalette(areaPalette);
    m_pagesHost->setPalette(areaPalette);
    m_cancelButton->setTextColor(colors.secondaryLabel);
    m_cancelButton->setFont(ui::font(ui::TextStyle::body));
    m_saveButton->setFont(ui::font(ui::TextStyle::headline));
    m_paperButton->setIcon(symbolIcon(u"doc.plaintext"_s, colors.label));
    QPalette titlePalette = m_titleField->palette();
    titlePalette.setColor(QPalette::Base, colors.background);
    titlePalette.setColor(QPalette::Text, colors.label);
    titlePalette.setColor(QPalette::PlaceholderText, ui::legibleOn(colors.tertiaryLabel, colors.background));
    m_titleField->setPalette(titlePalette);
    m_aiPanel->restyle();
    // The last swatch is the theme's accent.
    m_drawToolbar->swatchRow()->setSwatches(swatches());
    refresh();
    update();
}

// Copies the state into the controls and can be called at any time after build(). It ends by
// emitting stateChanged() on every call, changed or not, so a directly connected slot that calls
// refresh() again would recurse.
void NoteEditorView::refresh()
{
    const NoteEditorState& state = *m_state;
    const auto& colors = ui::SystemColors::current();
    const QColor accent = BrandTheme::accent();
    const bool drawing = state.isDrawing();
    m_drawSwitch->setIcon(drawing ? symbolIcon(u"pencil.tip.crop.circle.fill"_s, accent)
                                  : symbolIcon(u"pencil.tip.crop.circle"_s, colors.label));
    const QString switchLabel = drawing ? editorText("Switch to typing") : editorText("Draw with pencil");
    m_drawSwitch->setAccessibleName(switchLabel);
    m_drawSwitch->setToolTip(switchLabel);
    // A notebook whose load failed can be neither saved nor exported, even if it has content by
    // now.
    const bool canSave = state.hasContent() && !state.loadFailed;
    m_saveButton->setEnabled(canSave);
    m_saveButton->setTextColor(canSave ? accent : colors.secondaryLabel);
    m_exportButton->setEnabled(canSave);
    m_exportButton->setIcon(symbolIcon(u"square.and.arrow.up"_s, canSave ? colors.label : colors.secondaryLabel));
    // Written only when the texts differ, because setPlainText() resets the cursor, which would
    // disturb typing. With signals blocked the write does not come back as a user edit, so the
    // field's height is fitted by hand.
    if (m_titleField->toPlainText() != state.title) {
        const QSignalBlocker blocker(m_titleField);
        m_titleField->setPlainText(state.title);
        static_cast<ui::TitleField*>(m_titleField)->fit();
    }
    refreshToolbarRow();

    EditorAIPanel::Lines lines;
    lines.hasTitle = !state.title.trimmed().isEmpty();
    lines.hasText = state.hasText();
    lines.isGenerating = state.isAIGenerating;
    lines.aiError = state.aiError;
    lines.aiNotice = state.aiNotice;
    lines.offersUndo = state.aiUndo.has_value();
    lines.saveError = state.saveError;
    lines.syncNotice = state.syncNotice;
    m_aiPanel->setLines(lines);
    Q_EMIT stateChanged();
}

// Shows the drawing tools in draw mode, else a formatting toolbar bound to the state's current
// text controller. A toolbar belongs to one controller, so a new one is built when the controller
// changes; while drawing, this waits until the mode ends.
void NoteEditorView::refreshToolbarRow()
{
    if (m_state->isDrawing()) {
        m_drawToolbar->refresh();
        m_toolbarRow->setCurrentWidget(m_drawToolbar);
        // A stacked widget asks for the height of its tallest page, so the row is fixed to the
        // height of the one on show.
        m_toolbarRow->setFixedHeight(m_drawToolbar->sizeHint().height());
        return;
    }
    RichTextController* controller = &m_state->toolbarController();
    if (controller != m_toolbarController || !m_textToolbar) {
        m_toolbarController = controller;
        if (m_textToolbar) {
            m_toolbarRow->removeWidget(m_textToolbar);
            m_textToolbar->hide();
            // Deferred, because this call may have begun in a signal from the old toolbar, which
            // must still exist when that signal returns. The banner below is replaced along with
            // it, as it follows the same controller.
            m_textToolbar->deleteLater();
        }
        m_textToolbar = new RichTextToolbar(controller, m_toolbarRow);
        m_textToolbar->setObjectName(u"formattingToolbar"_s);
        m_toolbarRow->addWidget(m_textToolbar);
        if (m_banner)
            m_banner->deleteLater();
        m_banner = WyvraSuggestionBanner::follow(m_scroll, controller);
    }
    m_toolbarRow->setCurrentWidget(m_textToolbar);
    m_toolbarRow->setFixedHeight(m_textToolbar->sizeHint().height());
}

// --- Pages

PageBinding NoteEditorView::pageBinding(const QUuid& pageId)
{
    PageBinding binding;
    // Searches by id on each call, since a page's index shifts when others are added or removed. A
    // page that is gone yields an empty one with the same id, so a view awaiting deletion can
    // still ask.
    binding.get = [this, pageId] {
        for (const NotePage& page : m_state->loadedPages())
            if (page.id == pageId)
                return page;
        NotePage gone;
        gone.id = pageId;
        gone.blocks = QList<NoteBlock>{};
        return gone;
    };
    // Replaces the one page in a copy of the list and hands the whole list back to the state. A
    // change for a page that no longer exists is dropped.
    binding.set = [this, pageId](const NotePage& changed) {
        QList<NotePage> pages = m_state->pages();
        for (NotePage& page : pages)
            if (page.id == pageId) {
                page = changed;
                m_state->setPages(std::move(pages));
                return;
            }
    };
    // A block measured as it is shown changes no content: the pages are not laid out again.
    binding.measure = [this](const NoteBlock& block) { m_state->setMeasurements(block); };
    return binding;
}

// As wide as the viewport and as high as the remembered metric height, or the viewport's present
// height while none is remembered, but not below minimumPageHeight.
QSizeF NoteEditorView::pageSize() const
{
    const QSize area = m_scroll->viewport()->size();
    const double metric = m_state->pageMetricHeight > 0 ? m_state->pageMetricHeight : area.height();
    return {double(area.width()), std::max(minimumPageHeight, metric)};
}

// Keeps the page height steady while the keyboard covers part of the area: with a metric of 800
// and the keyboard up, a shrink to 500 leaves 800, while growth to 900 is taken. In draw mode the
// height is left alone altogether. Sizes of 1 or less are ignored as not yet laid out.
void NoteEditorView::pageAreaResized(QSize size)
{
    if (size.height() > 1 && !m_state->isDrawing()) {
        if (!m_state->keyboardIsUp || size.height() > m_state->pageMetricHeight)
            m_state->pageMetricHeight = size.height();
    }
    if (size.width() > 1)
        platform::Defaults::standard()->setDouble(QString::fromLatin1(canvasWidthKey), double(size.width()));
    syncPages();
}

// Follows the order of the column as last laid out by syncPages(), skipping views that no longer
// exist.
QList<NotePageView*> NoteEditorView::pageViews() const
{
    QList<NotePageView*> views;
    for (const QUuid& id : m_pageOrder)
        if (NotePageView* view = m_pageViews.value(id))
            views.append(view);
    return views;
}

void NoteEditorView::pagesChanged()
{
    syncPages();
    refresh();
}

// Brings the page views in line with the state in three steps: give existing views their new
// inputs and create missing ones, rebuild the column if the set or order of pages changed, then
// fill in the blocks of pages near the sight. It is cheap to repeat, as existing views are reused.
void NoteEditorView::syncPages()
{
    if (!m_pagesLayout) // closing
        return;
    // Pages still being read stand as blank space of their size until they are in.
    const QList<NotePage>& pages = m_state->loadedPages();
    const qsizetype stillLoading = m_state->pagesStillLoading();
    const QSizeF size = pageSize();
    QList<QUuid> ids;
    for (const NotePage& page : pages)
        ids.append(page.id);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QUuid id = pages[i].id;
        // The first input is true for the last page, and only once all pages are in: with three
        // pages and none loading it is the third, but with one still loading it is none of them,
        // since the last loaded page is not yet the last of the notebook.
        NotePageView::Inputs inputs{i == pages.size() - 1 && stillLoading == 0, size, m_state->activeInkBlockId,
                                    m_state->pendingFocusBlockId};
        if (NotePageView* view = m_pageViews.value(id)) {
            view->setInputs(inputs);
            continue;
        }
        NotePageView::Callbacks callbacks;
        callbacks.onCrossedThreshold = [this] {
            // Added after the page's own report has returned.
            QMetaObject::invokeMethod(this, [this] { m_state->addPage(); }, Qt::QueuedConnection);
        };
        // The state is told first, because its answer to toolbarController() may change with this
        // and refreshToolbarRow() asks for it. The same order holds for onTextFocused.
        callbacks.onTextControllerReady = [this](const NoteBlock& block, std::shared_ptr<RichTextController> controller) {
            m_state->onTextControllerReady(block, std::move(controller));
            refreshToolbarRow();
        };
        callbacks.onInkControllerReady = [this](const NoteBlock& block, std::shared_ptr<PencilCanvasController> controller) {
            m_state->onInkControllerReady(block, std::move(controller));
        };
        callbacks.onTextFocused = [this](const NoteBlock& block) {
            m_state->onTextFocused(block);
            refreshToolbarRow();
        };
        // The state wants an index, so it is looked up from the id at the time of the tap; an
        // index captured when the view was made could point to another page by then.
        callbacks.onTapEmptyArea = [this, id](std::optional<QUuid> block) {
            const auto& all = m_state->pages();
            for (qsizetype p = 0; p < all.size(); ++p)
                if (all[p].id == id) {
                    m_state->tapEmptyArea(p, block);
                    break;
                }
        };
        callbacks.onActivateInk = [this](const NoteBlock& block) {
            m_state->onActivateInk(block);
            syncPages();
            refresh();
        };
        // Its blocks come when it nears the sight: the first page's at once, the next one's once
        // the first frame is shown.
        auto* view = new NotePageView(pageBinding(id), inputs, std::move(callbacks), m_pagesHost, i < (m_firstFramePainted ? 2 : 1));
        m_pageViews.insert(id, view);
    }
    // The column is rebuilt when the pages differ from the last layout or when the loading space
    // has to appear or go. A mere change in how many pages are loading needs only the new size set
    // further down.
    if (ids != m_pageOrder || (stillLoading > 0) != bool(m_loadingSpace)) {
        for (auto it = m_pageViews.begin(); it != m_pageViews.end();) {
            if (!ids.contains(it.key())) {
                if (it.value()) {
                    it.value()->hide();
                    it.value()->deleteLater();
                }
                it = m_pageViews.erase(it);
            } else {
                ++it;
            }
        }
        // Pages follow one another, a divider between two.
        m_loadingSpace = nullptr;
        // takeAt() hands over the layout item but not its widget. Page views stay alive to be
        // added again below, while dividers and the old loading space are dropped and made anew.
        while (QLayoutItem* item = m_pagesLayout->takeAt(0)) {
            if (QWidget* widget = item->widget(); widget && !qobject_cast<NotePageView*>(widget)) {
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
        // Three pages give five items, the dividers standing second and fourth.
        for (qsizetype i = 0; i < ids.size(); ++i) {
            if (i > 0)
                m_pagesLayout->addWidget(LibraryStates::divider(m_pagesHost));
            m_pagesLayout->addWidget(m_pageViews.value(ids[i]));
            m_pageViews.value(ids[i])->show();
        }
        if (stillLoading > 0) {
            m_loadingSpace = new QWidget(m_pagesHost);
            m_loadingSpace->setObjectName(u"pagesStillLoading"_s);
            m_pagesLayout->addWidget(m_loadingSpace);
            m_loadingSpace->show();
        }
        m_pageOrder = ids;
    }
    if (m_loadingSpace)
        m_loadingSpace->setFixedSize(int(std::lround(size.width())), int(stillLoading * (std::ceil(size.height()) + 1)));
    materializeVisiblePages();
}

// Walks the column from the top, adding up heights, and gives blocks to pages within reach. It
// only adds: a page that scrolls away keeps its blocks. It runs on scrolling, after each
// syncPages() and once after the first frame.
void NoteEditorView::materializeVisiblePages()
{
    if (!m_pagesLayout)
        return;
    const int top = m_scroll->verticalScrollBar()->value();
    const int height = std::max(1, m_scroll->viewport()->height());
    // In sight, and a screenful either side; until the first frame is shown only what is in
    // sight (the first frame waits for no page it does not show). Places are summed from the
    // column's sizes, not read from geometries a layout pass has yet to set (a notebook being
    // opened has none yet).
    const int reachTop = m_firstFramePainted ? top - height : top;
    const int reachBottom = m_firstFramePainted ? top + 2 * height : top + height;
    int y = 0;
    // Once the first frame is out the first two pages have their blocks whatever is in sight.
    int firstPages = m_firstFramePainted ? 2 : 0;
    for (int i = 0; i < m_pagesLayout->count() && (y < reachBottom || firstPages > 0); ++i) {
        QLayoutItem* item = m_pagesLayout->itemAt(i);
        auto* page = qobject_cast<NotePageView*>(item->widget());
        if (page && !page->isMaterialized() && (firstPages > 0 || y + page->sizeHint().height() > reachTop))
            page->setMaterialized(true); // it may grow with its blocks
        // Counts page views alone, so the divider between the first two does not use up a place.
        // Going below zero is harmless, as the tests ask for more than zero.
        if (page)
            --firstPages;
        // Read after the page may have got its blocks, so its growth pushes the later pages down
        // and can end the walk sooner.
        y += item->sizeHint().height();
    }
}

// The paper style changes neither the set of pages nor their inputs, so a repaint of the views is
// enough.
void NoteEditorView::setPaperStyle(PaperStyle style)
{
    m_state->setPaperStyle(style);
    for (NotePageView* view : pageViews())
        view->update();
}

// --- Draw mode

void NoteEditorView::toggleDrawMode()
{
    if (m_state->isDrawing())
        m_state->exitDrawMode();
    else
        m_state->enterDrawMode();
    syncPages();
    refresh();
}

// Acts on the undo stack of the active drawing's own canvas, so other drawings are not touched. It
// does nothing without an active ink block, a controller or a canvas, and an undo or redo with
// nothing left to do has no effect.
void NoteEditorView::sendCanvasUndoCommand(bool redo)
{
    if (!m_state->activeInkBlockId)
        return;
    const auto controller = m_state->inkControllers.value(*m_state->activeInkBlockId);
    if (!controller || !controller->canvasView())
        return;
    QUndoStack* stack = controller->canvasView()->undoStack();
    if (redo)
        stack->redo();
    else
        stack->undo();
}

// Gets the keys that the focused child did not accept, and takes them over only in draw mode.
void NoteEditorView::keyPressEvent(QKeyEvent* event)
{
    if (m_state->isDrawing()) {
        if (event->key() == Qt::Key_Escape) {
            toggleDrawMode();
            return;
        }
        if (event->matches(QKeySequence::Undo)) {
            sendCanvasUndoCommand(false);
            return;
        }
        // Ctrl+Shift+Z is tested separately because not every platform lists it as a redo key.
        if (event->matches(QKeySequence::Redo)
            || (event->key() == Qt::Key_Z && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier))) {
            sendCanvasUndoCommand(true);
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// --- Export and AI

void NoteEditorView::exportPDF()
{
    const auto outcome = LibraryExport::exportNotebookPDF(m_state->title, m_state->pagesForExport());
    if (outcome.failure)
        LibraryExport::Presenter::shared().presentFailure(LibraryExport::message(*outcome.failure));
    else
        LibraryExport::Presenter::shared().presentFile(outcome.file, false);
}

// The title and text are taken now, but the answer is applied to the state as it is when it
// arrives. If this view is destroyed first, the callback is not run, as the view is the
// connection's context.
void NoteEditorView::runAI(EditorAIAction action)
{
    m_state->aiError.reset();
    m_state->aiNotice.reset();
    m_state->isAIGenerating = true;
    refresh();
    QCoro::connect(DocumentEditorView::makeAIOutcome(m_llm, m_state->title, u"notebook"_s, m_state->plainText(), action),
                   this, [this](const EditorAIOutcome& outcome) {
                       applyAIOutcome(outcome);
                       // Cleared after the outcome is applied, so the refresh() inside
                       // applyAIOutcome() still shows the work as running; the second refresh()
                       // ends that.
                       m_state->isAIGenerating = false;
                       refresh();
                   });
}

void NoteEditorView::applyAIOutcome(const EditorAIOutcome& outcome)
{
    switch (outcome.kind) {
    case EditorAIOutcome::Kind::text:
        m_state->applyAIAnswer(RichTextController::importMarkdown(outcome.value, RichTextController::baseFont()));
        break;
    case EditorAIOutcome::Kind::error:
        m_state->aiError = outcome.value;
        break;
    case EditorAIOutcome::Kind::notice:
        showAINotice(outcome.value);
        break;
    }
    refresh();
}

void NoteEditorView::showAINotice(const QString& message)
{
    ++m_state->aiNoticeToken;
    m_state->aiNotice = message;
    // A newer notice keeps its own full four seconds.
    m_aiNoticeUntil = platform::Clock::now().addSecs(aiNoticeSeconds);
    // Starting a running timer restarts it, so the earlier notice's timeout does not cut this one
    // short.
    m_aiNoticeTimer.start(aiNoticeSeconds * 1000);
    refresh();
}

// The timeout alone does not clear the notice: the clock must also have reached m_aiNoticeUntil.
// With four seconds as the full time, 1500 ms left starts another wait of 1500 ms, and 9000 ms
// left is cut to 4000 ms and checked again. A notice already cleared by runAI() needs nothing
// here.
void NoteEditorView::clearExpiredNotice()
{
    if (!m_state->aiNotice)
        return;
    const qint64 left = platform::Clock::now().msecsTo(m_aiNoticeUntil);
    if (left > 0) {
        m_aiNoticeTimer.start(int(std::min<qint64>(left, aiNoticeSeconds * 1000)));
        return;
    }
    m_state->aiNotice.reset();
    refresh();
}

void NoteEditorView::undoAIChange()
{
    m_state->undoAIChange();
    refresh();
}

// --- Appearing, closing

void NoteEditorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Widgets can be hidden and shown many times; appeared() and the choice of first focus belong
    // to the first showing only.
    if (m_appeared)
        return;
    m_appeared = true;
    m_state->appeared();
    refresh();
    // Writing starts in the title of a new notebook, else at the first text block.
    if (m_state->hasDocument()) {
        if (const auto first = m_state->firstTextBlockId()) {
            m_state->pendingFocusBlockId = first;
            syncPages();
        }
    } else {
        m_titleField->setFocus();
    }
}

void NoteEditorView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
}

bool NoteEditorView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_titleField && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The mask lets a plain Tab through, keypad flag or not, and leaves Ctrl+Tab and the like
        // to the field. Return and Enter count with any modifiers. Without a text block to go to,
        // the key stays with the title field.
        const bool tab = key->key() == Qt::Key_Tab && !(key->modifiers() & ~Qt::KeypadModifier);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (tab || enter) {
            if (const auto first = m_state->firstTextBlockId()) {
                // The pages act on a change of the block asked for: the same block again counts.
                m_state->pendingFocusBlockId.reset();
                syncPages();
                m_state->pendingFocusBlockId = first;
                syncPages();
                return true;
            }
        }
    }
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        pageAreaResized(m_scroll->viewport()->size());
    if (watched == m_scroll->viewport() && event->type() == QEvent::Paint && !m_firstFramePainted) {
        // The pages around the sight come once the first frame is out.
        m_firstFramePainted = true;
        // The filter sees the paint event before the viewport does, so the work is put off until
        // control returns to the event loop.
        QTimer::singleShot(0, this, &NoteEditorView::materializeVisiblePages);
    }
    return QWidget::eventFilter(watched, event);
}

void NoteEditorView::setTitle(const QString& title)
{
    m_titleField->setPlainText(title);
}

// The state decides whether a question is needed, and the view reads that from showDiscardConfirm
// right after the call.
void NoteEditorView::cancel()
{
    m_state->cancel();
    if (m_state->showDiscardConfirm)
        presentDiscardConfirm();
}

void NoteEditorView::saveAndClose()
{
    m_state->saveAndClose();
    refresh();
}

void NoteEditorView::presentDiscardConfirm()
{
    // A second Cancel or Escape while the question is open does not open another.
    if (m_discardConfirm)
        return;
    const QString question = m_state->hasDocument() ? editorText("Save these changes before closing?")
                                                    : editorText("Save this note before closing?");
    m_discardConfirm = ui::askBeforeClosing(this, question, m_state->promptCanSave(), [this](ui::CloseAnswer answer) {
        // Cleared before the answer is passed on, so that after "keep editing" a later Cancel can
        // ask again.
        m_discardConfirm = nullptr;
        switch (answer) {
        case ui::CloseAnswer::save: m_state->promptSave(); break;
        case ui::CloseAnswer::discard: m_state->promptDiscard(); break;
        case ui::CloseAnswer::keepEditing: m_state->promptKeepEditing(); break;
        }
        refresh();
    });
}

// Runs the owner's callback at most once. The flag is set before the call, so a dismissal that
// arrives from within the callback returns at once.
void NoteEditorView::dismiss()
{
    if (m_dismissed)
        return;
    m_dismissed = true;
    if (m_dismiss)
        m_dismiss();
}

} // namespace wyvra
