/*
 * Shows one text block in a rich text editor and keeps the block and the editor in step. The first
 * show loads the stored text into the controller, and later edits are written back through the
 * block binding one event loop turn later. The editor's content height sets this widget's fixed
 * size and is passed on to the page, which places the blocks by it. Changes published by loading
 * itself are told apart from edits, so opening a note does not rewrite it.
 */
#include "Wyvra/notebooks/NoteBlockViews.h"

#include "Wyvra/richtext/RichTextEditor.h"
#include "Wyvra/richtext/RtfCodec.h"

#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

NoteTextBlockView::NoteTextBlockView(BlockBinding block, double width, Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , m_block(std::move(block))
    , m_width(width)
    , m_callbacks(std::move(callbacks))
    , m_controller(std::make_shared<RichTextController>())
{
    setObjectName(u"NoteTextBlockView"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_editor = new RichTextEditor(m_controller.get(), true, this);
    m_editor->setObjectName(u"noteTextEditor"_s);
    m_editor->setOnContentHeightChange([this](double height) { contentHeightChanged(height); });
    m_editor->setOnFocusChange([this](bool gained) {
        if (gained && m_callbacks.onFocused)
            m_callbacks.onFocused();
    });
    column->addWidget(m_editor);
    connect(m_controller.get(), &RichTextController::attributedChanged, this, &NoteTextBlockView::receiveEdit);
    // Nothing is measured yet, so this starts from the height stored in the block, if it still
    // fits the width.
    setFixedSize(int(std::lround(m_width)), int(std::ceil(blockHeight())));
}

// A real measurement wins, then the height stored from an earlier layout, then the minimum. A
// stored height counts only for nearly the same width, since text wraps differently at another:
// one taken at 600.3 serves for 600, one taken at 601 does not.
double NoteTextBlockView::blockHeight(double measured, const NoteBlock& block, double width)
{
    if (measured > 0)
        return std::max(measured, minimumHeight);
    if (block.kind == NoteBlockKind::text && block.lastTextHeight && block.lastTextWidth
        && std::abs(*block.lastTextWidth - width) < 0.5)
        return std::max(*block.lastTextHeight, minimumHeight);
    return minimumHeight;
}

double NoteTextBlockView::blockHeight() const
{
    return blockHeight(m_measuredHeight, m_block.get(), m_width);
}

void NoteTextBlockView::setWidth(double width)
{
    if (std::abs(width - m_width) < 0.01)
        return;
    // The last measurement stays in use until the editor reports one for the new width.
    m_width = width;
    heightMayHaveChanged();
}

void NoteTextBlockView::setEditable(bool editable)
{
    m_editor->setEditable(editable);
    // Not editable: presses go through to the page beneath.
    m_editor->setAttribute(Qt::WA_TransparentForMouseEvents, !editable);
    setAttribute(Qt::WA_TransparentForMouseEvents, !editable);
}

void NoteTextBlockView::setFocusRequested(bool requested)
{
    m_editor->setFocused(requested);
}

void NoteTextBlockView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadIfNeeded();
}

// Runs on each show. The size and height are reported every time, so the page has a height for
// this block before the editor has measured it; the text is loaded only the first time.
void NoteTextBlockView::loadIfNeeded()
{
    const double height = blockHeight();
    m_reportedHeight = height;
    setFixedSize(int(std::lround(m_width)), int(std::ceil(height)));
    if (m_callbacks.onHeightChange)
        m_callbacks.onHeightChange(height);
    if (m_didLoad)
        return;
    // Set before loading, so that a show event arriving meanwhile does not load a second time.
    m_didLoad = true;
    const NoteBlock block = m_block.get();
    std::optional<AttributedText> loaded;
    if (block.textRTF)
        loaded = RtfCodec::fromBase64(*block.textRTF);
    // Rich text that is absent or cannot be decoded falls back to the block's plain text, in the
    // default attributes and the label colour. If that is empty too, nothing is loaded and the
    // first change counts as an edit.
    if (!loaded && !block.text.isEmpty()) {
        TextAttributes attributes = RichTextController::defaultAttributes();
        attributes.foreground = RichColor::label();
        loaded = AttributedText(block.text, attributes);
    }
    if (loaded) {
        // loadAttributed changes the controller, and receiveEdit must not take that for typing.
        m_loadingText = true;
        m_controller->loadAttributed(*loaded);
        // The stored text is where the page starts, not an edit to undo.
        m_controller->clearUndoHistory();
        m_loadingText = false;
        // Remembered after loading, so receiveEdit can recognise the same content when it is
        // published again later.
        m_loadedRevision = m_controller->revision();
        m_loadedText = m_controller->attributed();
    }
    // Handed over after the load, so the receiver finds the text already in the controller.
    if (m_callbacks.onControllerReady)
        m_callbacks.onControllerReady(m_controller);
}

void NoteTextBlockView::contentHeightChanged(double height)
{
    if (height == m_measuredHeight)
        return;
    m_measuredHeight = height;
    // The height is saved with the width it was measured at, so the next opening can reserve the
    // right room before any layout. It goes through setMeasured rather than set, as a measurement
    // is not an edit. A height of zero is not saved.
    if (height > 0) {
        NoteBlock block = m_block.get();
        block.lastTextHeight = std::max(height, minimumHeight);
        block.lastTextWidth = m_width;
        m_block.setMeasured(block);
    }
    heightMayHaveChanged();
}

void NoteTextBlockView::heightMayHaveChanged()
{
    const double height = blockHeight();
    setFixedSize(int(std::lround(m_width)), int(std::ceil(height)));
    // The widget takes its size in any case, but the page hears only of a real change: 40.004
    // after 40 is not reported, which spares it a new layout.
    if (std::abs(height - m_reportedHeight) < 0.01)
        return;
    m_reportedHeight = height;
    if (m_callbacks.onHeightChange)
        m_callbacks.onHeightChange(height);
}

// The text is copied at once and stored later, so each queued call writes what was there when it
// was published, in order. With this view as the context object, Qt drops the call if the view is
// deleted first.
void NoteTextBlockView::receiveEdit()
{
    if (!m_didLoad || m_loadingText)
        return;
    // What loading put in is not an edit, also when the editor publishes it again as it lays it out.
    if (m_loadedRevision && (*m_loadedRevision == m_controller->revision() || m_controller->attributed() == m_loadedText))
        return;
    // Stored one turn later, with the text as it was published.
    QMetaObject::invokeMethod(
        this, [this, text = m_controller->attributed()] { storeText(text); }, Qt::QueuedConnection);
}

void NoteTextBlockView::storeText(const AttributedText& text)
{
    NoteBlock block = m_block.get();
    block.text = text.text();
    std::optional<QString> rtf;
    // Empty text stores no rich text, and so does a failed encoding; the plain text is written
    // either way and is what the next load falls back on.
    if (text.length() >= 1) {
        const QString written = RtfCodec::toBase64(text);
        if (!written.isEmpty())
            rtf = written;
    }
    block.textRTF = rtf;
    // The block must be stored before onTextChanged, whose receiver reads the page again.
    m_block.set(block);
    if (m_callbacks.onTextChanged)
        m_callbacks.onTextChanged();
}

} // namespace wyvra
