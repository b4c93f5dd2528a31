#include "Wyvra/documents/DocumentEditorView.h"

#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/documents/CapsuleButton.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/EditorAIPanel.h"
#include "Wyvra/documents/LibraryExport.h"
#include "Wyvra/documents/LibraryStates.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/richtext/ParagraphData.h"
#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RichTextEditor.h"
#include "Wyvra/richtext/RichTextToolbar.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "Wyvra/richtext/WyvraSuggestionBanner.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/CloseQuestion.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/TitleField.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/Counted.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/process/LargeBlocks.h"
#include "platform/tasks/LongWorkPool.h"
#include "platform/text/Characters.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QShortcut>
#include <QTextBlock>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <atomic>
#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString editorText(const char* text)
{
    return QCoreApplication::translate("DocumentEditorView", text);
}

QString trimmed(const QString& text)
{
    return text.trimmed();
}

// The body of a new document's prefilled text: the editor's font and the label colour.
AttributedText plainBody(const QString& text)
{
    TextAttributes attributes;
    attributes.font = RichTextController::baseFont();
    attributes.foreground = RichColor::label();
    return AttributedText(text, attributes);
}

// A stored body as styled text: its RTF when that reads, else its plain content.
AttributedText storedBody(const DocumentEntry& entry)
{
    if (entry.contentRTF)
        if (auto rich = RtfCodec::fromBase64(*entry.contentRTF))
            return *rich;
    return plainBody(entry.content);
}

// A row on the secondary grouped background.
class PanelRow final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ui::SystemColors::current().secondaryGroupedBackground);
    }
};

} // namespace

DocumentEditorView::DocumentEditorView(Arguments arguments, LLMService& llm, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent)
    , m_arguments(std::move(arguments))
    , m_llm(llm)
    , m_dismiss(std::move(dismiss))
    , m_controller(std::make_unique<RichTextController>())
{
    setObjectName(u"DocumentEditorView"_s);
    build();
    m_aiNoticeTimer.setSingleShot(true);
    connect(&m_aiNoticeTimer, &QTimer::timeout, this, &DocumentEditorView::clearExpiredNotice);
    connect(m_controller.get(), &RichTextController::attributedChanged, this, &DocumentEditorView::refresh);
    // The first edit of a long body: its save is the next thing to take much memory. Sized when
    // the body came in: asking for the text now would read it while it is typed.
    connect(m_controller.get(), &RichTextController::attributedChanged, this, [this] {
        if (m_largeBlocks && m_saveCopyBytes > 0)
            platform::LargeBlocksHold::prefault(std::exchange(m_saveCopyBytes, 0));
    });
    auto& center = platform::NotificationCenter::shared();
    center.observe(QString::fromLatin1(WyvraFlushOpenEditors), this, [this](const auto&) { saveIfDirty(); });
    // Quitting: stored before it returns.
    center.observe(QString::fromLatin1(WyvraWillTerminateFlushState), this, [this](const auto&) {
        finishSaving();
        if (hasUnsavedChanges())
            save(true);
    });
    // File > Save (Ctrl+S): saved as the flushes are, and the editor says so.
    center.observe(QString::fromLatin1(wyvraSaveOpenEditor), this, [this](const auto&) { saveFromCommand(); });
    center.observe(QString::fromLatin1(LibrarySyncService::wyvraDocumentTextSettled), this,
                   [this](const platform::NotificationCenter::Notification& note) { textSettledElsewhere(note.userInfo); });
    m_savedTimer.setSingleShot(true);
    m_savedTimer.setInterval(savedNoteMs);
    connect(&m_savedTimer, &QTimer::timeout, this, [this] { m_savedNote->hide(); });
    ui::followAppearance(this, [this] { restyle(); });
    refresh();
}

DocumentEditorView::~DocumentEditorView()
{
    // A save under way is stored before the editor lets go of its document.
    if (m_bodySave && QCoreApplication::instance())
        finishSaving();
    // The editor stops working on its document: what the sync held back for it may go in now.
    LibrarySyncService::shared().editorClosed(m_loadedDoc ? std::optional<QUuid>(m_loadedDoc->id) : std::nullopt);
    // Let go once the body's views are gone too, so that their memory goes back with the rest.
    if (m_largeBlocks && QCoreApplication::instance())
        QTimer::singleShot(0, qApp, [hold = std::shared_ptr<platform::LargeBlocksHold>(std::move(m_largeBlocks))] {});
}

void DocumentEditorView::holdLargeBlocksIfLong()
{
    if (!m_largeBlocks && m_controller->attributed().length() >= longBodyCharacters) {
        m_largeBlocks = std::make_unique<platform::LargeBlocksHold>();
        expectSaveCopy();
    }
}

void DocumentEditorView::takeBodyIn()
{
    // A long body's hold may have been taken while it loaded: the copy is sized for what came.
    if (m_largeBlocks)
        expectSaveCopy();
    else
        holdLargeBlocksIfLong();
}

void DocumentEditorView::expectSaveCopy()
{
    // The first save after an edit copies the body's runs and text once (what the store last
    // holds keeps the old ones), with room to grow.
    const AttributedText& body = m_controller->attributed();
    const std::size_t bytes = std::size_t(body.runs().size()) * sizeof(AttributedText::Run) + std::size_t(body.length()) * sizeof(QChar);
    m_saveCopyBytes = bytes + bytes / 2;
}

void DocumentEditorView::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The navigation bar: Cancel, the title, Export and Save.
    auto* bar = new PanelRow(this);
    bar->setObjectName(u"editorBar"_s);
    m_panels << bar;
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 4, 8, 4);
    m_cancelButton = new BarButton(editorText("Cancel"), [this] { cancel(); }, bar);
    m_cancelButton->setObjectName(u"cancelButton"_s);
    barLayout->addWidget(m_cancelButton);
    // Escape anywhere in the editor is its Cancel (which asks about unsaved changes).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, m_cancelButton, &QAbstractButton::click);
    barLayout->addStretch();
    m_navTitle = new QLabel(isEditing() ? editorText("Edit Document") : editorText("New Document"), bar);
    m_navTitle->setObjectName(u"editorTitle"_s);
    barLayout->addWidget(m_navTitle);
    m_savedNote = new QLabel(editorText("Saved"), bar);
    m_savedNote->setObjectName(u"savedNote"_s);
    m_savedNote->hide();
    barLayout->addSpacing(6);
    barLayout->addWidget(m_savedNote);
    barLayout->addStretch();
    auto* exportButton = new QToolButton(bar);
    exportButton->setObjectName(u"exportButton"_s);
    exportButton->setAutoRaise(true);
    exportButton->setIconSize(QSize(18, 18));
    exportButton->setToolTip(editorText("Export as PDF"));
    exportButton->setAccessibleName(editorText("Export as PDF"));
    connect(exportButton, &QToolButton::clicked, this, [this] { exportPDF(); });
    m_exportButton = exportButton;
    barLayout->addWidget(exportButton);
    m_saveButton = new BarButton(editorText("Save"), [this] { saveAndClose(); }, bar);
    m_saveButton->setObjectName(u"saveButton"_s);
    m_saveButton->setFont(ui::font(ui::TextStyle::headline));
    barLayout->addWidget(m_saveButton);
    column->addWidget(bar);
    column->addWidget(LibraryStates::divider(this));

    // 1. The type chips.
    auto* typeRow = new PanelRow(this);
    m_panels << typeRow;
    auto* chips = new QWidget;
    auto* chipLayout = new QHBoxLayout(chips);
    chipLayout->setContentsMargins(16, 10, 16, 10);
    chipLayout->setSpacing(8);
    for (const QString& each : types) {
        auto* chip = CapsuleButton::typeChip(each, [this, each] { setType(each); }, chips);
        chip->setObjectName(u"typeChip_"_s + each);
        m_typeChips << chip;
        chipLayout->addWidget(chip);
    }
    chipLayout->addStretch();
    auto* typeScroll = LibraryStates::sidewaysRow(chips, typeRow);
    typeScroll->setObjectName(u"typeChips"_s);
    auto* typeLayout = new QVBoxLayout(typeRow);
    typeLayout->setContentsMargins(0, 0, 0, 0);
    typeLayout->addWidget(typeScroll);
    column->addWidget(typeRow);
    column->addWidget(LibraryStates::divider(this));

    // 3. The title.
    auto* titleBox = new QWidget(this);
    auto* titleLayout = new QVBoxLayout(titleBox);
    titleLayout->setContentsMargins(16, 14, 16, 14);
    auto* titleField = new ui::TitleField(editorText("Document title"), ui::TextStyle::title2, titleBox);
    m_titleField = titleField;
    titleLayout->addWidget(titleField);
    titleField->onEdited([this](const QString& single) {
        m_title = single;
        refresh();
    });
    column->addWidget(titleBox);
    column->addWidget(LibraryStates::divider(this));

    // 5. The formatting bar.
    auto* toolbarRow = new PanelRow(this);
    m_panels << toolbarRow;
    auto* toolbarLayout = new QVBoxLayout(toolbarRow);
    toolbarLayout->setContentsMargins(0, 0, 0, 0);
    toolbarLayout->addWidget(new RichTextToolbar(m_controller.get(), toolbarRow));
    column->addWidget(toolbarRow);
    column->addWidget(LibraryStates::divider(this));

    // 7. The body, its placeholder and the suggestion banner over its bottom edge.
    m_editor = new RichTextEditor(m_controller.get(), false, this);
    m_editor->setObjectName(u"bodyEditor"_s);
    m_editor->setOnFocusChange([](bool) {});
    m_bodyPlaceholder = new QLabel(editorText("Start writing, or click an AI action below to generate content…"), m_editor->viewport());
    m_bodyPlaceholder->setObjectName(u"bodyPlaceholder"_s);
    m_bodyPlaceholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_bodyPlaceholder->setWordWrap(true);
    m_bodyPlaceholder->move(16, 16);
    column->addWidget(m_editor, 1);
    // Tab and Return from the title go on to the body; the formatting bar comes after it.
    QWidget::setTabOrder(m_titleField, m_editor);
    WyvraSuggestionBanner::follow(m_editor, m_controller.get());
    column->addWidget(LibraryStates::divider(this));

    // 9. The word count.
    m_wordCountRow = new QWidget(this);
    auto* countColumn = new QVBoxLayout(m_wordCountRow);
    countColumn->setContentsMargins(0, 0, 0, 0);
    countColumn->setSpacing(0);
    auto* countLine = new QHBoxLayout;
    countLine->setContentsMargins(16, 4, 16, 4);
    countLine->addStretch();
    m_wordCount = new QLabel(m_wordCountRow);
    m_wordCount->setObjectName(u"wordCount"_s);
    countLine->addWidget(m_wordCount);
    countColumn->addLayout(countLine);
    countColumn->addWidget(LibraryStates::divider(m_wordCountRow));
    column->addWidget(m_wordCountRow);

    // 10. The bottom panel: AI actions, their lines, and the save error.
    m_aiPanel = new EditorAIPanel([this](EditorAIAction action) { runAIAction(action); }, [this] { undoAIReplacement(); },
                                  this);
    column->addWidget(m_aiPanel);
}

void DocumentEditorView::restyle()
{
    const auto& colors = ui::SystemColors::current();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colors.background);
    setPalette(palette);
    setAutoFillBackground(true);
    m_navTitle->setFont(ui::font(ui::TextStyle::headline));
    ui::setTextColor(m_navTitle, colors.label);
    m_savedNote->setFont(ui::font(ui::TextStyle::caption, QFont::DemiBold));
    ui::setTextColor(m_savedNote, colors.green);
    m_cancelButton->setTextColor(colors.secondaryLabel);
    m_cancelButton->setFont(ui::font(ui::TextStyle::body));
    QPalette titlePalette = m_titleField->palette();
    titlePalette.setColor(QPalette::Base, colors.background);
    titlePalette.setColor(QPalette::Text, colors.label);
    titlePalette.setColor(QPalette::PlaceholderText, ui::legibleOn(colors.tertiaryLabel, colors.background));
    m_titleField->setPalette(titlePalette);
    m_bodyPlaceholder->setFont(ui::font(ui::TextStyle::body));
    ui::setTextColor(m_bodyPlaceholder, ui::legibleOn(withOpacity(colors.label, 0.28), colors.background));
    m_wordCount->setFont(ui::font(ui::TextStyle::caption2));
    ui::setTextColor(m_wordCount, colors.tertiaryLabel);
    m_aiPanel->restyle();
    refresh();
    update();
}

void DocumentEditorView::refresh()
{
    if (!m_saveButton)
        return;
    // A new document, once stored, goes by its title.
    const QString navTitle = isEditing() ? editorText("Edit Document")
                             : m_loadedDoc ? m_loadedDoc->title
                                           : editorText("New Document");
    // Elided again only when the title or its font changed: refresh runs on every key.
    if (navTitle != m_navTitleSource || m_navTitle->font() != m_navTitleFont) {
        m_navTitleSource = navTitle;
        m_navTitleFont = m_navTitle->font();
        m_navTitle->setText(QFontMetrics(m_navTitleFont).elidedText(navTitle, Qt::ElideRight, 280));
    }
    const auto& colors = ui::SystemColors::current();
    const bool content = hasAnyContent();
    m_saveButton->setEnabled(content);
    m_exportButton->setEnabled(content);
    const ActionStyle style{content, BrandTheme::accent().rgba(), colors.secondaryLabel.rgba()};
    if (style != m_actionStyle) {
        m_actionStyle = style;
        const QColor tint = content ? BrandTheme::accent() : colors.secondaryLabel;
        m_saveButton->setTextColor(tint);
        if (auto* button = qobject_cast<QToolButton*>(m_exportButton))
            button->setIcon(symbolIcon(u"square.and.arrow.up"_s, tint));
    }
    for (qsizetype i = 0; i < m_typeChips.size(); ++i)
        m_typeChips[i]->setSelected(types[i] == m_type);
    // A key press costs what it changes: the counts are kept by the controller, the text is not read.
    const bool emptyBody = !m_bodyLoading && m_controller->isEmpty();
    const int words = m_bodyLoading ? m_loadingWords : m_controller->wordCount();
    const bool rowReading = m_rowReading.has_value();
    m_bodyPlaceholder->setVisible(emptyBody);
    if (emptyBody) { // laid out only while it shows
        m_bodyPlaceholder->setFixedWidth(std::max(m_editor->viewport()->width() - 32, 100));
        m_bodyPlaceholder->adjustSize();
    }
    m_wordCountRow->setVisible(!emptyBody);
    // Not known before the row is read: nothing rather than a wrong count.
    m_wordCount->setText(rowReading ? QString() : ui::counted(words, editorText("%1 word"), editorText("%1 words")));
    EditorAIPanel::Lines lines;
    lines.hasTitle = !trimmed(m_title).isEmpty();
    lines.hasText = rowReading || words > 0; // a word is a run of non-space characters
    lines.isGenerating = m_isAIGenerating;
    lines.aiError = m_aiError;
    lines.aiNotice = m_aiNotice;
    lines.offersUndo = isUndoOfferShown();
    lines.saveError = m_saveError;
    m_aiPanel->setLines(lines);
    Q_EMIT stateChanged();
}

void DocumentEditorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadIfNeeded();
    refresh();
}

// --- Derived values

bool DocumentEditorView::hasAnyContent() const
{
    // A row still being read holds a long body.
    return !trimmed(m_title).isEmpty() || m_rowReading || (m_bodyLoading ? m_loadingWords : m_controller->wordCount()) > 0;
}

bool DocumentEditorView::bodyChanged() const
{
    if (m_bodyLoading)
        return false; // nothing can be typed into a body still loading
    return m_controller->attributed().text() != m_baselineContent || m_controller->attributed() != m_baselineAttributed;
}

bool DocumentEditorView::hasUnsavedChanges() const
{
    if (!m_loadedDoc)
        return hasAnyContent();
    return m_title != m_baselineTitle || m_type != m_baselineType || bodyChanged();
}

QString DocumentEditorView::resolvedTitle(const QString& title, const QString& type)
{
    if (!trimmed(title).isEmpty())
        return title;
    QString capitalised = type.toLower();
    bool atWordStart = true;
    for (QChar& c : capitalised) {
        if (c.isSpace()) {
            atWordStart = true;
            continue;
        }
        if (atWordStart)
            c = c.toUpper();
        atWordStart = false;
    }
    return u"Untitled "_s + capitalised;
}

QString DocumentEditorView::resolvedTitle() const
{
    return resolvedTitle(m_title, m_type);
}

QString DocumentEditorView::singleLine(const QString& title)
{
    return ui::TitleField::singleLine(title);
}

bool DocumentEditorView::isUndoOfferShown() const
{
    return m_aiUndo && m_aiUndo->revision == m_controller->revision();
}

// --- Loading and saving

void DocumentEditorView::loadIfNeeded()
{
    if (!m_didLoadDoc) {
        m_didLoadDoc = true;
        if (!m_arguments.existingDoc) {
            if (m_arguments.prefillTitle)
                setTitle(*m_arguments.prefillTitle);
            if (m_arguments.prefillContent)
                m_controller->loadAttributed(plainBody(*m_arguments.prefillContent));
        } else {
            const DocumentEntry& given = *m_arguments.existingDoc;
            const std::optional<QString> path = DocumentDatabase::shared().openPath();
            if (path && given.content.size() >= RichTextController::longTextCharacters) {
                // Reading a long row and counting its words takes a while: a worker does it, and
                // the editor shows the title and type as listed meanwhile.
                m_loadedDoc = given;
                setTitle(given.title);
                m_type = given.type;
                resetBaselines();
                m_bodyLoading = true;
                m_editor->setEditable(false);
                if (given.content.size() >= longBodyCharacters)
                    m_largeBlocks = std::make_unique<platform::LargeBlocksHold>();
                readRowOnWorker(*path, given.id);
            } else {
                openStored(DocumentDatabase::shared().document(given.id).value_or(given));
            }
        }
        startEditingBody();
    }
    if (m_loadedDoc)
        LibrarySyncService::shared().openEditors.insert(m_loadedDoc->id);
    refresh();
}

void DocumentEditorView::openStored(const DocumentEntry& entry)
{
    m_textBaseline = LibrarySyncService::TextBaseline::of(entry);
    m_loadedDoc = entry;
    setTitle(entry.title);
    m_type = entry.type;
    loadBody(entry);
    resetBaselines();
}

void DocumentEditorView::startEditingBody()
{
    // Undo starts from the text as opened; its spelling is checked as after typing (a body
    // loading on a worker does both once it is in).
    if (!m_bodyLoading) {
        m_controller->clearUndoHistory();
        m_controller->scheduleLiveCheck();
    }
    // Writing starts where there is something to write: the title of a new document, else the body.
    if (m_bodyLoading)
        m_focusBodyWhenLoaded = true;
    else if (std::exchange(m_focusBodyWhenLoaded, false) || m_loadedDoc || !m_title.isEmpty())
        m_editor->setFocused(true);
    else
        m_titleField->setFocus();
}

void DocumentEditorView::readRowOnWorker(const QString& path, const QUuid& id)
{
    m_rowReading = QtConcurrent::run(&platform::longWorkPool(), [path, id] {
        StoredRow row;
        if (std::optional<platform::sqlite::Database> db = DocumentDatabase::openReader(path))
            row.entry = DocumentDatabase::readDocument(*db, id, row.read);
        if (row.entry)
            row.words = ParagraphData::countWords(row.entry->content);
        return row;
    });
    // Taken from the event loop, also when the worker is done at once. A view closed meanwhile
    // takes its watcher with it: the row is let go unseen.
    auto* watcher = new QFutureWatcher<StoredRow>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (m_rowReading) // else already taken
            takeRow(m_rowReading->result());
    });
    watcher->setFuture(*m_rowReading);
}

void DocumentEditorView::finishReadingRow()
{
    if (!m_rowReading)
        return;
    m_rowReading->waitForFinished();
    takeRow(m_rowReading->result());
}

void DocumentEditorView::takeRow(StoredRow row)
{
    m_rowReading.reset();
    m_bodyLoading = false;
    if (!row.read) // the worker could not open or read the file: the library's own connection can
        row.entry = DocumentDatabase::shared().document(m_arguments.existingDoc->id);
    const DocumentEntry entry = row.entry.value_or(*m_arguments.existingDoc);
    m_textBaseline = LibrarySyncService::TextBaseline::of(entry);
    m_loadedDoc = entry;
    // The stored title and type, unless the user changed them meanwhile (which stays unsaved).
    if (m_title == m_baselineTitle)
        setTitle(entry.title);
    if (m_type == m_baselineType)
        m_type = entry.type;
    m_baselineTitle = singleLine(entry.title);
    m_baselineType = entry.type;
    loadBody(entry, row.entry && row.read ? std::optional<int>(row.words) : std::nullopt);
    m_baselineContent = m_controller->attributed().text();
    m_baselineAttributed = m_controller->attributed();
    if (!m_bodyLoading)
        m_editor->setEditable(true);
    startEditingBody();
    refresh();
}

void DocumentEditorView::loadBody(const DocumentEntry& entry, std::optional<int> words)
{
    if (entry.content.size() < RichTextController::longTextCharacters) {
        setBody(storedBody(entry));
        return;
    }
    // Reading and writing a long body into a document takes seconds: a worker does it, and the
    // editor takes the finished document in one step.
    const quint64 load = ++m_bodyLoad;
    m_bodyLoading = true;
    m_loadingWords = words ? *words : ParagraphData::countWords(entry.content);
    m_editor->setEditable(false);
    if (!m_largeBlocks && entry.content.size() >= longBodyCharacters)
        m_largeBlocks = std::make_unique<platform::LargeBlocksHold>();
    loadBodyOnWorker(entry, load);
}

void DocumentEditorView::setBody(const AttributedText& body)
{
    // Replaces a body still loading, too.
    ++m_bodyLoad;
    if (std::exchange(m_bodyLoading, false))
        m_editor->setEditable(true);
    m_controller->loadAttributed(body);
    takeBodyIn();
}

QCoro::Task<> DocumentEditorView::loadBodyOnWorker(DocumentEntry entry, quint64 load)
{
    QPointer<DocumentEditorView> self(this);
    const bool dark = m_controller->isDarkAppearance();
    const QFont font = RichTextController::baseQFont();
    using Built = std::shared_ptr<RichTextController::BuiltDocument>;
    // Its first paragraphs are read and shown while the whole body is: reading and writing all of
    // it takes seconds, its first screens a few milliseconds.
    QFuture<Built> leading;
    if (entry.contentRTF)
        leading = QtConcurrent::run(&platform::longWorkPool(), [rtf = *entry.contentRTF, dark, font]() -> Built {
            const std::optional<AttributedText> first = RtfCodec::leadingParagraphsFromBase64(rtf, leadingCharacters);
            return first ? RichTextController::buildDocument(*first, dark, font) : nullptr;
        });
    QFuture<Built> building =
        QtConcurrent::run(&platform::longWorkPool(), [entry = std::move(entry), dark, font] { return RichTextController::buildDocument(storedBody(entry), dark, font); });
    if (leading.isValid()) {
        const Built first = co_await leading;
        if (!self || load != m_bodyLoad)
            co_return;
        // Shown as the body still loading: it takes no typing, and saves keep the stored body.
        if (first && !building.isFinished())
            m_controller->adoptDocument(*first);
    }
    const Built built = co_await building;
    if (!self || load != m_bodyLoad)
        co_return; // closed or replaced meanwhile: the document is deleted unseen
    m_bodyLoading = false;
    m_editor->setEditable(true);
    // Where its first paragraphs were scrolled to, the whole body is too.
    const int scrolled = m_editor->verticalScrollBar()->value();
    m_controller->adoptDocument(*built);
    m_editor->verticalScrollBar()->setValue(scrolled);
    takeBodyIn();
    // The title and type keep their own baselines: they may have been edited meanwhile.
    m_baselineContent = m_controller->attributed().text();
    m_baselineAttributed = m_controller->attributed();
    m_controller->scheduleLiveCheck();
    if (std::exchange(m_focusBodyWhenLoaded, false))
        m_editor->setFocused(true);
    refresh();
}

AttributedText DocumentEditorView::bodyText() const
{
    if (m_bodyLoading && m_loadedDoc)
        return storedBody(*m_loadedDoc);
    return m_controller->attributed();
}

void DocumentEditorView::resetBaselines()
{
    m_baselineTitle = m_title;
    m_baselineType = m_type;
    m_baselineContent = m_controller->attributed().text();
    m_baselineAttributed = m_controller->attributed();
}

void DocumentEditorView::setTitle(const QString& title)
{
    const QString single = singleLine(title);
    m_title = single;
    if (m_titleField->toPlainText() != single) {
        const QSignalBlocker blocker(m_titleField);
        m_titleField->setPlainText(single);
        static_cast<ui::TitleField*>(m_titleField)->fit();
    }
    refresh();
}

void DocumentEditorView::setType(const QString& type)
{
    m_type = type;
    refresh();
}

// A long body's save: the text is taken from the editor on the main thread, its RTF is written on
// a worker from that copy, and the row is stored back on the main thread. Whoever needs the RTF
// first writes it: a worker that has not started by then is spared.
struct DocumentEditorView::BodySave {
    AttributedText body;
    DocumentEditorView::Saved saved;
    QString title;
    int words = 0;
    bool edited = false;
    quint64 revision = 0;
    // The baselines before the save moved them, for a save that fails.
    QString baselineTitle, baselineType, baselineContent;
    AttributedText baselineAttributed;
    // A long row takes a while to write too: the worker writes it, through a connection of its
    // own to `path`, while the store still holds the text of `since` (else the save goes on as a
    // short one does, reconciled on the main thread).
    std::optional<QString> path;
    DocumentEntry row;
    std::optional<LibrarySyncService::TextBaseline> since;
    DocumentDatabase::GuardedWrite outcome = DocumentDatabase::GuardedWrite::failed;

    void encode(bool onWorker)
    {
        if (m_claimed.exchange(true))
            return;
        m_rtf = body.length() > 0 ? RtfCodec::toBase64(body) : QString();
        if (onWorker && path && since) {
            row.contentRTF = m_rtf.isEmpty() ? std::nullopt : std::optional<QString>(m_rtf);
            outcome = DocumentDatabase::updateIfStoring(*path, row, since->content, since->contentRTF);
        }
        m_written.release();
    }
    // Once written, by the worker or here.
    QString rtf()
    {
        encode(false);
        m_written.acquire();
        m_written.release();
        return m_rtf;
    }

private:
    std::atomic<bool> m_claimed{false};
    QSemaphore m_written;
    QString m_rtf;
};

bool DocumentEditorView::save()
{
    return save(false);
}

bool DocumentEditorView::save(bool wait)
{
    finishReadingRow();
    m_controller->finishPendingEdit(); // a paste still going in is saved whole
    holdLargeBlocksIfLong();
    if (m_bodySave) {
        if (!wait) {
            // The save under way is followed by another once it is stored.
            m_saveAgain = true;
            return true;
        }
        if (!finishSaving())
            return false;
        if (!hasUnsavedChanges())
            return true;
    }
    const QString title = resolvedTitle();
    // Kept by the controller as it is typed.
    const int words = m_bodyLoading ? m_loadingWords : m_controller->wordCount();
    if (m_bodyLoading && m_loadedDoc) {
        // The body as stored, byte for byte: it was not changed.
        return store(title, m_loadedDoc->content, m_loadedDoc->contentRTF, words, bodyChanged(), std::nullopt);
    }
    const AttributedText body = m_controller->attributed();
    const Saved saved{m_title, m_type, body};
    if (wait || body.length() < RichTextController::longTextCharacters) {
        std::optional<QString> rtf;
        if (body.length() > 0) {
            const QString encoded = RtfCodec::toBase64(body);
            if (!encoded.isEmpty())
                rtf = encoded;
        }
        return store(title, body.text(), rtf, words, bodyChanged(), saved);
    }

    auto pending = std::make_shared<BodySave>();
    pending->body = body;
    pending->saved = saved;
    pending->title = title;
    pending->words = words;
    pending->edited = bodyChanged();
    pending->revision = m_controller->revision();
    pending->baselineTitle = m_baselineTitle;
    pending->baselineType = m_baselineType;
    pending->baselineContent = m_baselineContent;
    pending->baselineAttributed = m_baselineAttributed;
    if (m_loadedDoc && m_textBaseline && !m_textBaseline->storedAsNoRtf() && !m_loadedDoc->pages) {
        pending->path = DocumentDatabase::shared().openPath();
        pending->since = m_textBaseline;
        pending->row = *m_loadedDoc;
        pending->row.title = title;
        pending->row.content = body.text();
        pending->row.type = saved.type;
        pending->row.updatedAt = platform::Clock::now();
    }
    // What is being stored counts as saved meanwhile; a failure puts the baselines back.
    m_baselineTitle = saved.title;
    m_baselineType = saved.type;
    m_baselineContent = body.text();
    m_baselineAttributed = body;
    m_bodySave = pending;
    storeWhenEncoded(pending);
    refresh();
    return true;
}

QCoro::Task<> DocumentEditorView::storeWhenEncoded(std::shared_ptr<BodySave> pending)
{
    QPointer<DocumentEditorView> self(this);
    // Made apart from the await: GCC destroys temporaries of an awaited expression twice.
    QFuture<void> encoding = QtConcurrent::run(&platform::longWorkPool(), [pending] { pending->encode(true); });
    co_await encoding;
    if (!self || m_bodySave != pending)
        co_return; // stored already: closed, flushed or saved again meanwhile
    completeBodySave();
    if (std::exchange(m_saveAgain, false) && hasUnsavedChanges())
        save();
}

bool DocumentEditorView::isSaving() const
{
    return m_bodySave != nullptr;
}

bool DocumentEditorView::finishSaving()
{
    if (!m_bodySave)
        return true;
    return completeBodySave();
}

bool DocumentEditorView::completeBodySave()
{
    const std::shared_ptr<BodySave> pending = std::exchange(m_bodySave, nullptr);
    const QString encoded = pending->rtf();
    std::optional<QString> rtf;
    if (!encoded.isEmpty())
        rtf = encoded;
    const bool typedSince = m_controller->revision() != pending->revision;
    // Written by the worker into the file still open: what is left is the main thread's part.
    std::optional<DocumentEntry> written;
    if (pending->outcome == DocumentDatabase::GuardedWrite::written && DocumentDatabase::shared().openPath() == pending->path)
        written = pending->row;
    const bool stored =
        store(pending->title, pending->body.text(), rtf, pending->words, pending->edited, pending->saved, typedSince, written);
    if (stored && std::exchange(m_noteWhenSaved, false) && !m_bodySave) {
        m_savedNote->show();
        m_savedTimer.start();
    }
    if (!stored) {
        m_noteWhenSaved = false;
        m_baselineTitle = pending->baselineTitle;
        m_baselineType = pending->baselineType;
        m_baselineContent = pending->baselineContent;
        m_baselineAttributed = pending->baselineAttributed;
        refresh();
    }
    return stored;
}

bool DocumentEditorView::store(const QString& title, const QString& content, const std::optional<QString>& rtf, int words,
                               bool edited, const std::optional<Saved>& saved, bool typedSince,
                               const std::optional<DocumentEntry>& written)
{
    if (!m_loadedDoc) {
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = title;
        entry.content = content;
        entry.type = saved ? saved->type : m_type;
        entry.createdAt = platform::Clock::now();
        entry.updatedAt = entry.createdAt;
        entry.contentRTF = rtf;
        if (!DocumentDatabase::shared().save(entry)) {
            m_saveError = FriendlyError::saveFailureMessage(DocumentDatabase::shared().lastWriteRanOutOfSpace());
            refresh();
            return false;
        }
        QCoro::connect(LibrarySyncService::shared().pushInk(entry, true), qApp, [](bool) {});
        const DocumentEntry stored = DocumentDatabase::shared().document(entry.id).value_or(entry);
        m_textBaseline = LibrarySyncService::TextBaseline::of(stored);
        adoptSaved(stored, false, saved);
        ActivityTracker::shared().track(u"doc_saved"_s, entry.type, {{u"mode"_s, u"create"_s}, {u"words"_s, words}});
    } else {
        DocumentEntry entry = *m_loadedDoc;
        entry.title = title;
        entry.content = content;
        entry.contentRTF = rtf;
        entry.type = saved ? saved->type : m_type;
        entry.updatedAt = platform::Clock::now();
        if (written)
            entry = *written;
        const std::optional<LibrarySyncService::TextBaseline> before = m_textBaseline;
        auto& sync = LibrarySyncService::shared();
        const auto stored = written ? sync.applyWrittenText(entry, m_textBaseline, edited)
                                    : sync.applyDeferredText(entry, m_textBaseline, edited);
        if (!stored) {
            m_saveError = FriendlyError::saveFailureMessage(DocumentDatabase::shared().lastWriteRanOutOfSpace());
            refresh();
            return false;
        }
        // The sync merged a server change into the body. Typing since the text was taken is
        // kept instead: the next save meets the merged text again and settles it.
        bool reload = stored->content != content || stored->contentRTF != rtf;
        if (reload && typedSince && stored->id == entry.id) {
            m_textBaseline = before;
            reload = false;
        }
        adoptSaved(*stored, reload, saved);
        ActivityTracker::shared().track(u"doc_saved"_s, entry.type, {{u"mode"_s, u"update"_s}, {u"words"_s, words}});
    }
    m_saveError.reset();
    refresh();
    return true;
}

void DocumentEditorView::textSettledElsewhere(const QVariantMap& info)
{
    if (!m_loadedDoc || QUuid::fromString(info.value(u"id"_s).toString()) != m_loadedDoc->id)
        return;
    // Settled against the row as stored: the row being read and a save under way go in first.
    finishReadingRow();
    finishSaving();
    DocumentDatabase& database = DocumentDatabase::shared();
    auto& sync = LibrarySyncService::shared();
    if (info.contains(u"copy"_s)) {
        // This computer's text went into a conflict copy: the editor goes on with it, unsaved
        // typing included.
        const std::optional<DocumentEntry> copy = database.document(QUuid::fromString(info.value(u"copy"_s).toString()));
        if (!copy)
            return;
        sync.editorClosed(m_loadedDoc->id);
        sync.openEditors.insert(copy->id);
        m_loadedDoc = *copy;
        m_textBaseline = LibrarySyncService::TextBaseline::of(*copy);
        if (m_title == m_baselineTitle) {
            setTitle(copy->title);
            m_baselineTitle = m_title;
        }
        return;
    }
    // The other computer's text was taken: shown unless the user has typed since (the next save
    // then meets it).
    if (hasUnsavedChanges())
        return;
    if (const std::optional<DocumentEntry> stored = database.document(m_loadedDoc->id)) {
        m_textBaseline = LibrarySyncService::TextBaseline::of(*stored);
        adoptSaved(*stored, true);
    }
}

void DocumentEditorView::adoptSaved(const DocumentEntry& entry, bool reloadBody, const std::optional<Saved>& saved)
{
    auto& sync = LibrarySyncService::shared();
    if (!m_loadedDoc || entry.id != m_loadedDoc->id) {
        sync.editorClosed(m_loadedDoc ? std::optional<QUuid>(m_loadedDoc->id) : std::nullopt);
        sync.openEditors.insert(entry.id);
    }
    m_loadedDoc = entry;
    if (reloadBody) {
        loadBody(entry);
        // Undo must not bring back text from before the merge.
        m_controller->clearUndoHistory();
    }
    const bool retitled = entry.title != resolvedTitle();
    if (retitled)
        setTitle(entry.title);
    if (!saved || reloadBody) {
        resetBaselines();
        return;
    }
    // What was stored is the baseline, not the editor's text now: typing since a long body was
    // taken stays unsaved.
    m_baselineTitle = retitled ? m_title : saved->title;
    m_baselineType = saved->type;
    m_baselineContent = saved->body.text();
    m_baselineAttributed = saved->body;
}

void DocumentEditorView::dismiss()
{
    if (m_dismissed)
        return;
    m_dismissed = true;
    if (m_dismiss)
        m_dismiss();
}

void DocumentEditorView::saveAndClose()
{
    // Closing waits for the row: a save that fails keeps the editor open with its error.
    if (save(true))
        dismiss();
}

void DocumentEditorView::cancel()
{
    if (hasUnsavedChanges())
        presentDiscardConfirm();
    else
        dismiss();
}

void DocumentEditorView::saveIfDirty()
{
    if (hasUnsavedChanges())
        save();
}

bool DocumentEditorView::isSavedNoteShown() const
{
    return !m_savedNote->isHidden();
}

void DocumentEditorView::saveFromCommand()
{
    // Nothing to store yet: the command says nothing rather than pretend.
    if (!hasAnyContent() && !m_loadedDoc)
        return;
    if (hasUnsavedChanges() && !save())
        return;
    if (m_bodySave) {
        m_noteWhenSaved = true;
        return;
    }
    if (!m_loadedDoc)
        return;
    m_savedNote->show();
    m_savedTimer.start();
}

void DocumentEditorView::presentDiscardConfirm()
{
    if (m_discardConfirm)
        return;
    const QString question = hasLoadedDocument() ? editorText("Save these changes before closing?")
                                                  : editorText("Save this document before closing?");
    m_discardConfirm = ui::askBeforeClosing(this, question, hasAnyContent(), [this](ui::CloseAnswer answer) {
        m_discardConfirm = nullptr;
        if (answer == ui::CloseAnswer::save)
            saveAndClose();
        else if (answer == ui::CloseAnswer::discard)
            dismiss();
    });
}

void DocumentEditorView::discardAndClose()
{
    keepEditing();
    dismiss();
}

void DocumentEditorView::keepEditing()
{
    if (QPointer<QWidget> dialog = m_discardConfirm) {
        m_discardConfirm = nullptr;
        dialog->close();
    }
}

void DocumentEditorView::exportPDF()
{
    finishReadingRow();
    const auto outcome = LibraryExport::exportDocumentPDF(m_title, bodyText());
    if (outcome.failure)
        LibraryExport::Presenter::shared().presentFailure(LibraryExport::message(*outcome.failure));
    else
        LibraryExport::Presenter::shared().presentFile(outcome.file, false);
}

// --- AI actions

EditorAIOutcome DocumentEditorView::prepareAIPrompt(EditorAIAction action, const QString& title, const QString& type,
                                                    const QString& body)
{
    using Kind = EditorAIOutcome::Kind;
    const QString trimmedBody = trimmed(body);
    const qsizetype characters = platform::characterCount(trimmedBody);
    switch (action) {
    case EditorAIAction::write:
        if (trimmed(title).isEmpty())
            return {Kind::notice, editorText("Add a title first — AI Write uses it as the topic.")};
        return {Kind::text, u"Write a well-structured "_s + type + u" about: "_s + trimmed(title)
                                + u". Be comprehensive and professional."_s};
    case EditorAIAction::improve:
        if (trimmedBody.isEmpty())
            return {Kind::notice, editorText("There's nothing to improve yet. Write some text first.")};
        if (characters < improveMinimumCharacters)
            return {Kind::notice, editorText("Add a bit more text before using Improve — at least a sentence or two.")};
        return {Kind::text, u"Improve this text — make it more professional, clear, and well-structured:\n\n"_s + body};
    case EditorAIAction::summarize:
        if (trimmedBody.isEmpty())
            return {Kind::notice, editorText("There's nothing to summarize yet. Write some text first.")};
        if (characters < improveMinimumCharacters)
            return {Kind::notice, editorText("This is already short — there's nothing to summarize yet.")};
        return {Kind::text, u"Write a concise summary of the following text:\n\n"_s + body};
    }
    return {Kind::notice, QString()};
}

QCoro::Task<EditorAIOutcome> DocumentEditorView::makeAIOutcome(LLMService& llm, QString title, QString type,
                                                               QString body, EditorAIAction action)
{
    using Kind = EditorAIOutcome::Kind;
    const EditorAIOutcome prepared = prepareAIPrompt(action, title, type, body);
    if (prepared.kind == Kind::notice)
        co_return prepared;
    const QString prompt = prepared.value;
    QPointer<LLMService> service(&llm);
    auto asking = llm.generateWithCloudFallback(prompt);
    const LLMService::TextAnswer answer = co_await std::move(asking);
    const QString reply = trimmed(answer.text);
    if (!reply.isEmpty() && answer.text != prompt && reply != trimmed(prompt))
        co_return EditorAIOutcome{Kind::text, reply};
    const QString status = service ? service->status() : QString();
    if (status.isEmpty() || status.startsWith(u"Error"_s) || status == u"Done"_s)
        co_return EditorAIOutcome{Kind::error, editorText("Couldn't generate content — please try again.")};
    co_return EditorAIOutcome{Kind::error, LLMService::localizedStatus(status)};
}

void DocumentEditorView::runAIAction(EditorAIAction action)
{
    finishReadingRow();
    m_aiError.reset();
    m_aiNotice.reset();
    m_isAIGenerating = true;
    refresh();
    QCoro::connect(makeAIOutcome(m_llm, m_title, m_type, m_bodyLoading && m_loadedDoc ? m_loadedDoc->content : m_controller->attributed().text(), action), this,
                   [this](const EditorAIOutcome& outcome) {
                       applyOutcome(outcome);
                       m_isAIGenerating = false;
                       refresh();
                   });
}

void DocumentEditorView::applyOutcome(const EditorAIOutcome& outcome)
{
    switch (outcome.kind) {
    case EditorAIOutcome::Kind::text: {
        const AttributedText old = bodyText();
        setBody(RichTextController::importMarkdown(outcome.value, RichTextController::baseFont()));
        if (old.length() > 0)
            m_aiUndo = AIUndo{old, m_controller->revision()};
        else
            m_aiUndo.reset();
        break;
    }
    case EditorAIOutcome::Kind::error:
        m_aiError = outcome.value;
        break;
    case EditorAIOutcome::Kind::notice:
        showAINotice(outcome.value);
        break;
    }
}

void DocumentEditorView::showAINotice(const QString& message)
{
    ++m_aiNoticeToken;
    m_aiNotice = message;
    // A newer hint keeps its own full four seconds.
    m_aiNoticeUntil = platform::Clock::now().addSecs(aiNoticeSeconds);
    m_aiNoticeTimer.start(aiNoticeSeconds * 1000);
    refresh();
}

void DocumentEditorView::clearExpiredNotice()
{
    if (!m_aiNotice)
        return;
    const qint64 left = platform::Clock::now().msecsTo(m_aiNoticeUntil);
    if (left > 0) {
        m_aiNoticeTimer.start(int(std::min<qint64>(left, aiNoticeSeconds * 1000)));
        return;
    }
    m_aiNotice.reset();
    refresh();
}

void DocumentEditorView::undoAIReplacement()
{
    if (!m_aiUndo)
        return;
    const AttributedText replaced = m_aiUndo->replaced;
    m_aiUndo.reset();
    setBody(replaced);
    refresh();
}

} // namespace wyvra
