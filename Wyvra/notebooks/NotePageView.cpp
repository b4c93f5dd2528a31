/*
 * Keeps one page's child views in step with its blocks and stacks them down a sheet that can
 * outgrow the page. New inputs or materialising run syncBlocks, which makes, keeps or drops a view
 * per block id and then calls relayout. The views report back through callbacks: a height goes to
 * recordHeight, which stores it, lays the sheet out again and tests the next-page threshold. The
 * page itself is not held here; it is read and written through the binding, so a write takes a
 * fresh copy, changes it and sets it back.
 */
#include "Wyvra/notebooks/NotePageView.h"

#include "Wyvra/notebooks/NoteBlockViews.h"
#include "Wyvra/notebooks/PaperBackground.h"
#include "Wyvra/ui/SystemColors.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

// m_materialized must be set before syncBlocks runs: when false, no block views are made and the
// widget takes its nominal size from relayout.
NotePageView::NotePageView(PageBinding page, Inputs inputs, Callbacks callbacks, QWidget* parent, bool materialized)
    : QWidget(parent)
    , m_page(std::move(page))
    , m_inputs(std::move(inputs))
    , m_callbacks(std::move(callbacks))
    , m_materialized(materialized)
{
    setObjectName(u"NotePageView"_s);
    // relayout sets the exact size, so a surrounding layout must not stretch or squeeze the sheet.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    syncBlocks();
}

QList<NoteBlock> NotePageView::blocks() const
{
    // A page with stored blocks is used as it is; one without gets the list resolvedBlocks makes
    // for it, or an empty list if that gives none.
    const NotePage page = m_page.get();
    if (page.blocks)
        return *page.blocks;
    return NotePage::resolvedBlocks(page).blocks.value_or(QList<NoteBlock>{});
}

// The binding holds the block's id, not the block, and looks it up in the current page on each
// call, so it stays right when blocks are reordered or changed. Its functions capture this page
// view and must not be called after it is gone.
BlockBinding NotePageView::bindingFor(const QUuid& id)
{
    BlockBinding binding;
    binding.get = [this, id] {
        for (const NoteBlock& block : blocks())
            if (block.id == id)
                return block;
        // A view may still ask for its block after the block has left the page; it gets a default
        // block carrying the same id.
        NoteBlock gone;
        gone.id = id;
        return gone;
    };
    binding.set = [this, id](const NoteBlock& changed) {
        NotePage page = m_page.get();
        // For a page without stored blocks, the first write stores the resolved list along with
        // the change. An id that is not in the list writes nothing.
        QList<NoteBlock> list = page.blocks ? *page.blocks : NotePage::resolvedBlocks(page).blocks.value_or(QList<NoteBlock>{});
        for (NoteBlock& block : list)
            if (block.id == id) {
                block = changed;
                page.blocks = list;
                m_page.set(page);
                return;
            }
    };
    if (m_page.measure) {
        binding.measure = [this](const NoteBlock& measured) { m_page.measure(measured); };
    } else {
        // Without a measure function on the page, measurements go through the ordinary set. Only
        // the three measured fields are copied, so text or ink that changed since the view took
        // its copy is not overwritten.
        binding.measure = [this, id](const NoteBlock& measured) {
            NotePage page = m_page.get();
            QList<NoteBlock> list = page.blocks ? *page.blocks : NotePage::resolvedBlocks(page).blocks.value_or(QList<NoteBlock>{});
            for (NoteBlock& block : list)
                if (block.id == id) {
                    block.inkHeight = measured.inkHeight;
                    block.lastTextHeight = measured.lastTextHeight;
                    block.lastTextWidth = measured.lastTextWidth;
                    page.blocks = list;
                    m_page.set(page);
                    return;
                }
        };
    }
    return binding;
}

// Sums the reported heights. A block that has not reported adds nothing here, although relayout
// gives it room by its view's current height.
double NotePageView::contentHeight() const
{
    double sum = 0;
    for (double height : m_blockHeights)
        sum += height;
    return sum;
}

double NotePageView::sheetHeight() const
{
    // Never shorter than the page: blocks of 500 on a page of 800 give 800, blocks of 950 give
    // 950.
    return std::max(contentHeight(), m_inputs.size.height());
}

QSize NotePageView::sizeHint() const
{
    // The height is rounded up so that a fraction of a pixel never cuts off the last block: 800.2
    // becomes 801.
    return {int(std::lround(sheetWidth())), int(std::ceil(sheetHeight()))};
}

double NotePageView::sheetWidth() const
{
    // As wide as the widest drawing on it, so a drawing made in a wider window is shown whole.
    double width = m_inputs.size.width();
    // Text blocks do not count, as relayout gives them the page's own width. With a page 800 wide
    // and a drawing 950 wide the sheet is 950 and the text stays at 800. A view already deleted
    // reads as null and is passed over.
    for (const QPointer<QWidget>& view : m_views)
        if (const auto* ink = qobject_cast<const NoteInkBlockView*>(view.data()))
            width = std::max(width, ink->blockWidth());
    return width;
}

void NotePageView::setInputs(const Inputs& inputs)
{
    // Both comparisons need the old inputs, so they come before the assignment; syncBlocks comes
    // after it, because the views it makes read the new inputs.
    const bool activeChanged = inputs.activeInkBlockId != m_inputs.activeInkBlockId;
    const bool focusChanged = inputs.pendingFocusBlockId != m_inputs.pendingFocusBlockId;
    m_inputs = inputs;
    syncBlocks();
    // Views just made already have these states; this brings the kept ones up to date. Focus is
    // requested only when the pending id changes, so sending the same inputs again does not pull
    // the focus back.
    if (activeChanged || focusChanged)
        for (const QUuid& id : std::as_const(m_order)) {
            if (auto* text = textBlockView(id)) {
                // While any drawing on the page is active, no text block can be edited.
                text->setEditable(!hasActiveInk());
                if (focusChanged && m_inputs.pendingFocusBlockId == id)
                    text->setFocusRequested(true);
            } else if (auto* ink = inkBlockView(id)) {
                ink->setActive(m_inputs.activeInkBlockId == id);
            }
        }
}

void NotePageView::setMaterialized(bool materialized)
{
    if (materialized == m_materialized)
        return;
    // Going back to false removes no views; it only stops syncBlocks from following the page's
    // blocks.
    m_materialized = materialized;
    syncBlocks();
}

// Matches the views to the page's blocks by id: makes the missing ones, updates the kept ones,
// drops those whose block is gone, then lays out. The order list is replaced only after the views
// exist, so the final relayout finds a view for each id in it.
void NotePageView::syncBlocks()
{
    if (!m_materialized) {
        relayout();
        return;
    }
    const QList<NoteBlock> list = blocks();
    QList<QUuid> ids;
    ids.reserve(list.size());
    const double width = m_inputs.size.width();
    for (const NoteBlock& block : list) {
        ids.append(block.id);
        // A reference into the hash, which adds an empty entry for a new id; assigning to it below
        // stores the view in place.
        QPointer<QWidget>& view = m_views[block.id];
        const bool ink = block.kind == NoteBlockKind::ink;
        // A block whose kind changed is a new view.
        if (view && (ink != bool(qobject_cast<NoteInkBlockView*>(view)))) {
            view->hide();
            view->deleteLater();
            view = nullptr;
        }
        const QUuid id = block.id;
        if (!view) {
            if (ink) {
                NoteInkBlockView::Callbacks callbacks;
                // The callbacks capture the id and fetch the block when they fire, so the editor
                // is handed the block as it is then, not as it was when the view was made.
                callbacks.onHeightChange = [this, id](double height) { recordHeight(id, height); };
                callbacks.onControllerReady = [this, id](std::shared_ptr<PencilCanvasController> controller) {
                    if (m_callbacks.onInkControllerReady)
                        m_callbacks.onInkControllerReady(bindingFor(id).get(), std::move(controller));
                };
                callbacks.onTap = [this, id] { inkTapped(id); };
                view = new NoteInkBlockView(bindingFor(id), width, m_inputs.activeInkBlockId == id, std::move(callbacks), this);
            } else {
                NoteTextBlockView::Callbacks callbacks;
                callbacks.onHeightChange = [this, id](double height) { recordHeight(id, height); };
                callbacks.onControllerReady = [this, id](std::shared_ptr<RichTextController> controller) {
                    if (m_callbacks.onTextControllerReady)
                        m_callbacks.onTextControllerReady(bindingFor(id).get(), std::move(controller));
                };
                callbacks.onFocused = [this, id] {
                    if (m_callbacks.onTextFocused)
                        m_callbacks.onTextFocused(bindingFor(id).get());
                };
                callbacks.onTextChanged = [this] {
                    NotePage page = m_page.get();
                    NotePage::plainText(page);
                    m_page.set(page);
                };
                auto* text = new NoteTextBlockView(bindingFor(id), width, std::move(callbacks), this);
                text->setEditable(!hasActiveInk());
                if (m_inputs.pendingFocusBlockId == id)
                    text->setFocusRequested(true);
                view = text;
            }
            // Qt leaves a child added to an already visible parent hidden until it is shown. On a
            // page not yet visible, the children appear with it. For a text view, being shown is
            // also what loads its text.
            if (isVisible())
                view->show();
        } else if (auto* text = qobject_cast<NoteTextBlockView*>(view)) {
            text->setWidth(width);
        } else if (auto* inkView = qobject_cast<NoteInkBlockView*>(view)) {
            // A kept drawing is told to look at its block again even when the width is the same,
            // whereas a kept text view is given just the width.
            inkView->setWidth(width);
            inkView->blockChanged();
        }
    }
    for (auto it = m_views.begin(); it != m_views.end();) {
        if (!ids.contains(it.key())) {
            if (it.value()) {
                it.value()->hide(); // gone from the picture now, deleted once the loop is back
                it.value()->deleteLater();
            }
            it = m_views.erase(it);
        } else {
            ++it;
        }
    }
    // Heights need pruning only when the list of ids differs; a mere reorder passes through here
    // too and removes none.
    if (ids != m_order) {
        m_order = ids;
        pruneHeights(ids);
    }
    relayout();
}

void NotePageView::relayout()
{
    // Resizing a child can make it report a height, which leads back here through recordHeight.
    // The flag ends that inner call at once instead of recursing.
    if (m_laying)
        return;
    m_laying = true;
    double y = 0;
    const double width = m_inputs.size.width();
    for (const QUuid& id : std::as_const(m_order)) {
        QWidget* view = m_views.value(id);
        if (!view)
            continue;
        const double height = m_blockHeights.value(id, view->height());
        const auto* ink = qobject_cast<const NoteInkBlockView*>(view);
        // The running offset stays fractional and is rounded per block, so rounding errors do not
        // add up: with two blocks of 100.4, the tops are 0 and 100 and a third block starts at
        // 201, from 200.8.
        view->setGeometry(0, int(std::lround(y)), int(std::lround(ink ? ink->blockWidth() : width)), int(std::ceil(height)));
        y += height;
    }
    const QSize size = sizeHint();
    if (this->size() != size) {
        setFixedSize(size);
        updateGeometry();
    }
    m_laying = false;
    // Repaints even when the size is the same, since the paper style may have changed.
    QWidget::update();
}

// The height is stored first because both the layout and the threshold test read it from the
// table.
void NotePageView::recordHeight(const QUuid& block, double height)
{
    m_blockHeights.insert(block, height);
    relayout();
    checkThreshold();
}

// Asks for the next page at most once per page, the flag being kept in the page itself. With a
// nominal height of 1000, blocks of 400 and 320 give 0.72 and cross the ratio of 0.7; blocks of
// 400 and 290 give 0.69 and do not.
void NotePageView::checkThreshold()
{
    if (!m_inputs.isLastPage)
        return;
    NotePage page = m_page.get();
    if (page.hasTriggeredNextPage)
        return;
    const QList<NoteBlock> list = blocks();
    if (list.isEmpty())
        return;
    // Until each block has reported, the sum is too low to judge, so the test waits for a later
    // report.
    for (const NoteBlock& block : list)
        if (!m_blockHeights.contains(block.id))
            return;
    const double nominal = m_inputs.size.height();
    // Keeps a page that has no real size yet from dividing by zero or crossing at once.
    if (nominal <= 1)
        return;
    if (contentHeight() / nominal < thresholdRatio)
        return;
    // Stored before the callback, so that a further height report during the callback finds the
    // flag set and does not ask again.
    page.hasTriggeredNextPage = true;
    m_page.set(page);
    if (m_callbacks.onCrossedThreshold)
        m_callbacks.onCrossedThreshold();
}

// contentHeight adds up each entry in the table, so the height of a removed block would keep the
// sheet too tall.
void NotePageView::pruneHeights(const QList<QUuid>& ids)
{
    for (auto it = m_blockHeights.begin(); it != m_blockHeights.end();)
        it = ids.contains(it.key()) ? std::next(it) : m_blockHeights.erase(it);
}

void NotePageView::inkTapped(const QUuid& block)
{
    // With a drawing active, a tap on another one moves the activity there. Otherwise the tap
    // counts as one on the page, with the block's id saying where it landed.
    if (hasActiveInk()) {
        if (m_callbacks.onActivateInk)
            m_callbacks.onActivateInk(bindingFor(block).get());
    } else if (m_callbacks.onTapEmptyArea) {
        m_callbacks.onTapEmptyArea(block);
    }
}

QWidget* NotePageView::blockView(const QUuid& id) const
{
    // Null for an unknown id and for a page whose views are not made yet.
    return m_views.value(id);
}

NoteTextBlockView* NotePageView::textBlockView(const QUuid& id) const
{
    // Also null when the block is of the other kind, which setInputs uses to tell the two apart.
    return qobject_cast<NoteTextBlockView*>(m_views.value(id));
}

NoteInkBlockView* NotePageView::inkBlockView(const QUuid& id) const
{
    return qobject_cast<NoteInkBlockView*>(m_views.value(id));
}

void NotePageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::SystemColors::current().background);
    // The ruling covers the whole sheet, including what it has grown beyond the page's nominal
    // size.
    PaperBackground::drawRuling(painter, m_page.get().paperStyle, QRectF(0, 0, sheetWidth(), sheetHeight()));
}

void NotePageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // No id means the release was on the sheet itself. Presses on text blocks that are not
    // editable arrive here too, as those views let the mouse through.
    if (m_callbacks.onTapEmptyArea)
        m_callbacks.onTapEmptyArea(std::nullopt);
}

} // namespace wyvra
