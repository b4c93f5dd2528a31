/*
 * Keeps one open notebook: its pages of text and ink blocks, the controllers of their views, and
 * the baseline that tells whether something is left to save. load reads the first page of a long
 * notebook at once and the rest on a worker; completeLoading joins them and has to run before
 * anything that needs the whole list. Edits copy the page list, change the copy and hand it to
 * setPages, which marks changes, drops stale ids and signals the views. save takes in the live
 * ink, compares with the baseline, writes, and then makes the written pages the new baseline.
 * Pages left unchanged keep the very bytes they were read from, so a save encodes only the others.
 */
#include "Wyvra/notebookeditor/NoteEditorState.h"

#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/process/LargeBlocks.h"
#include "platform/tasks/LongWorkPool.h"
#include "platform/tasks/ParallelFor.h"

#include <QApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Open editors store their content when these arrive (termination, leaving for another document or
// area, the Save menu command).
constexpr const char* flushNotifications[] = {"WyvraWillTerminateFlushState", "WyvraFlushOpenEditors", "wyvraSaveOpenEditor"};

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// Hashes stand in for the fields in the cache key of pagesEquivalent, so the cache does not hold
// drawings that run to megabytes. A missing field counts as "0".
QString hashText(const std::optional<QString>& field)
{
    return field ? QString::number(qHash(*field)) : u"0"_s;
}

// The text of UTF-8 that is mostly a drawing's base64: ASCII alone is widened as Latin-1, which
// runs several times faster than reading UTF-8.
QString textOfUtf8(const QByteArray& bytes)
{
    // The bytes are joined with OR, so a single one of 0x80 or more leaves the top bit set. "é" is
    // C3 A9 in UTF-8, which ends at 0x80 or above and takes the UTF-8 path.
    unsigned char high = 0;
    for (const char c : bytes)
        high |= static_cast<unsigned char>(c);
    return high < 0x80 ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
}

// The same text, told at once when both hold one buffer: a page nobody changed keeps the very
// strings it was read with, and a notebook's drawings run to megabytes.
bool sameText(const QString& a, const QString& b)
{
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    // A missing field and an empty string are different here, while two missing ones are the same
    // without a look at their contents.
    return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

// Takes an optional id so that callers can pass a focus or split field as it stands; an unset one
// is simply not found.
std::optional<qsizetype> indexOfBlock(const QList<NoteBlock>& blocks, const std::optional<QUuid>& id)
{
    if (!id)
        return std::nullopt;
    for (qsizetype i = 0; i < blocks.size(); ++i)
        if (blocks[i].id == *id)
            return i;
    return std::nullopt;
}

} // namespace

// A new note starts with one clean page, so there is something to show and write on before load
// runs. For a stored notebook load replaces that page.
NoteEditorState::NoteEditorState(std::optional<DocumentEntry> existing, std::function<void()> dismiss, QObject* parent)
    : QObject(parent)
    , existingDoc(std::move(existing))
    , placeholderController(std::make_shared<RichTextController>())
    , knownEquivalent(std::make_shared<EquivalentBlocks>())
    , m_dismiss(std::move(dismiss))
    , m_pages{NotePage::make(0, PaperStyle::clean)}
{
    m_blockIds = blockIds(m_pages);
    auto& center = platform::NotificationCenter::shared();
    for (const char* name : flushNotifications)
        center.observe(QString::fromLatin1(name), this, [this](const auto&) { saveIfNeeded(); });
}

// The hold is moved into a shared pointer because a unique one would make the lambda move-only. It
// ends when the timer's lambda is destroyed, on a later turn of the event loop. Without an
// application there is no such turn, and the member releases the hold here as usual.
NoteEditorState::~NoteEditorState()
{
    // Let go once the pages' views are gone too, so that their memory goes back with the rest.
    if (m_largeBlocks && QCoreApplication::instance())
        QTimer::singleShot(0, qApp, [hold = std::shared_ptr<platform::LargeBlocksHold>(std::move(m_largeBlocks))] {});
}

// The way in for edits. A caller that builds its list from m_pages must have completed the loading
// before it copies them: the loading done here comes too late for that copy, and the pages still
// being read would be missing from the list that replaces them.
void NoteEditorState::setPages(QList<NotePage> pages)
{
    completeLoading();
    replacePages(std::move(pages));
}

// Does not wait for the remaining pages, unlike setPages, because load and takeRestOfPages call it
// while they are putting the pages together. The change check comes first, since the split below
// depends on its mark.
void NoteEditorState::replacePages(QList<NotePage> pages)
{
    m_pages = std::move(pages);
    markDirtyIfChanged();
    if (knownDirty && m_storedWhole)
        splitStoredWhole();
    // The AI change can be undone only while the pages still are what it left behind; the first
    // edit after it takes the undo away.
    if (aiUndo && !pagesEquivalent(m_pages, aiUndo->after, nullptr))
        aiUndo.reset();
    QList<QUuid> ids = blockIds(m_pages);
    // Typing changes the text and leaves the ids alone, so the clean-up of controllers runs only
    // when blocks came, went or moved.
    if (ids != m_blockIds) {
        m_blockIds = std::move(ids);
        prune();
    }
    Q_EMIT pagesChanged();
}

// Writes the measured sizes straight into the pages, with no signal and no change check. Sizes are
// not part of any comparison with the baseline or the stored form, so laying out a notebook does
// not make it count as edited. Pages still being read are not searched.
void NoteEditorState::setMeasurements(const NoteBlock& measured)
{
    for (NotePage& page : m_pages) {
        if (!page.blocks)
            continue;
        for (NoteBlock& block : *page.blocks)
            if (block.id == measured.id) {
                block.inkHeight = measured.inkHeight;
                block.lastTextHeight = measured.lastTextHeight;
                block.lastTextWidth = measured.lastTextWidth;
                return;
            }
    }
}

QList<QUuid> NoteEditorState::blockIds(const QList<NotePage>& pages)
{
    QList<QUuid> ids;
    for (const NotePage& page : pages)
        for (const NoteBlock& block : blocksOf(page))
            ids.append(block.id);
    return ids;
}

// Relies on resolvedBlocks filling in the block list of a page that has none; the result is
// dereferenced without a check.
QList<NoteBlock> NoteEditorState::blocksOf(const NotePage& page)
{
    if (page.blocks)
        return *page.blocks;
    return *NotePage::resolvedBlocks(page).blocks;
}

TextAttributes NoteEditorState::bodyAttributes()
{
    TextAttributes attributes = RichTextController::defaultAttributes();
    attributes.foreground = RichColor::label();
    return attributes;
}

// Derived values.

const QString& NoteEditorState::baselineSnapshot() const
{
    // Encoded on first use and kept. Code that replaces baselinePages has to reset the kept text
    // as well, as load, takeRestOfPages and save do. An encoding that fails gives an empty string.
    if (!m_baselineSnapshot)
        m_baselineSnapshot = encodeKeepingStoredForms(baselinePages).value_or(QString());
    return *m_baselineSnapshot;
}

QString NoteEditorState::plainText() const
{
    completeLoading();
    QStringList texts;
    for (const NotePage& page : m_pages)
        texts.append(page.text);
    return texts.join(u"\n\n"_s);
}

bool NoteEditorState::hasContent() const
{
    if (!isBlank(title))
        return true;
    const auto anyContent = [](const QList<NotePage>& pages) {
        // The last condition matters for a page whose own inkData is set although hasInk finds
        // nothing in it: it still counts as content.
        return std::any_of(pages.begin(), pages.end(),
                           [](const NotePage& page) { return !isBlank(page.text) || NotePage::hasInk(page) || page.inkData; });
    };
    // The pages read so far usually answer it: the rest is waited for only when they do not.
    if (anyContent(m_pages))
        return true;
    completeLoading();
    return anyContent(m_pages);
}

bool NoteEditorState::hasText() const
{
    const auto anyText = [](const QList<NotePage>& pages) {
        return std::any_of(pages.begin(), pages.end(), [](const NotePage& page) { return !isBlank(page.text); });
    };
    if (anyText(m_pages))
        return true;
    completeLoading();
    return anyText(m_pages);
}

// A cheap test that compares no pages. A stored notebook goes by the mark and the title, so a
// change that was undone may still answer true; saveIfNeeded looks closer afterwards. A note not
// stored yet needs saving once it holds something, so an empty new one is not written.
bool NoteEditorState::needsSave() const
{
    if (hasDocument())
        return knownDirty || title != baselineTitle;
    return hasContent();
}

std::optional<QUuid> NoteEditorState::firstTextBlockId() const
{
    if (m_pages.isEmpty())
        return std::nullopt;
    for (const NoteBlock& block : blocksOf(m_pages.first()))
        if (block.kind == NoteBlockKind::text)
            return block.id;
    return std::nullopt;
}

// Falls back from the focused block to the first text block of the first page, then to a
// placeholder, so the toolbar has a controller to talk to even before a text view exists. Use the
// reference at once: prune may drop the controller behind it.
RichTextController& NoteEditorState::toolbarController() const
{
    if (focusedBlockId)
        if (const auto controller = rtControllers.value(*focusedBlockId))
            return *controller;
    if (const auto first = firstTextBlockId())
        if (const auto controller = rtControllers.value(*first))
            return *controller;
    return *placeholderController;
}

namespace {

// Walks two notebooks block by block: pages, paper, kinds and texts must match; a block whose
// stored field (drawing or rich text) differs as text is handed to `sameField` to decide.
template <typename SameField>
bool samePagesBy(const QList<NotePage>& lhs, const QList<NotePage>& rhs, SameField&& sameField)
{
    if (lhs.size() != rhs.size())
        return false;
    for (qsizetype p = 0; p < lhs.size(); ++p) {
        if (lhs[p].paperStyle != rhs[p].paperStyle)
            return false;
        const QList<NoteBlock> left = NoteEditorState::blocksOf(lhs[p]);
        const QList<NoteBlock> right = NoteEditorState::blocksOf(rhs[p]);
        if (left.size() != right.size())
            return false;
        for (qsizetype b = 0; b < left.size(); ++b) {
            const NoteBlock& x = left[b];
            const NoteBlock& y = right[b];
            // Block ids are not compared. Two notebooks with the same content under different ids
            // count as the same.
            if (x.kind != y.kind)
                return false;
            // The kind decides which fields count: an ink block is judged by its drawing alone, a
            // text block by its plain text and its rich text.
            const bool ink = x.kind == NoteBlockKind::ink;
            if (!ink && !sameText(x.text, y.text))
                return false;
            const std::optional<QString>& xField = ink ? x.inkData : x.textRTF;
            const std::optional<QString>& yField = ink ? y.inkData : y.textRTF;
            // The strings are compared first, so sameField, which may decode whole drawings, is
            // asked only about fields that really differ.
            if (!sameText(xField, yField) && !sameField(x, xField, yField))
                return false;
        }
    }
    return true;
}

} // namespace

// Compares by meaning: two encodings of the same drawing or rich text are equal although their
// strings differ. The cache is optional; without one, each differing pair is decoded again.
bool NoteEditorState::pagesEquivalent(const QList<NotePage>& lhs, const QList<NotePage>& rhs, EquivalentBlocks* cache)
{
    return samePagesBy(lhs, rhs, [cache](const NoteBlock& x, const std::optional<QString>& xField,
                                         const std::optional<QString>& yField) {
        // The key joins the block id and the hashes of both fields, as in "ID|hash|hash". A new
        // stroke changes one hash and so leads to a fresh comparison, while an untouched pair is
        // answered from the cache.
        const QString key = x.id.toString(QUuid::WithoutBraces).toUpper() + u'|' + hashText(xField) + u'|' + hashText(yField);
        if (cache && cache->keys.contains(key))
            return true;
        bool equal = false;
        if (x.kind == NoteBlockKind::ink) {
            // The two drawings are read side by side: this runs on every change of a page.
            Drawing read[2];
            // Each side writes only its own slot of the array, so the two need no lock. The
            // comparison below depends on parallelFor returning after both are done.
            platform::parallelFor(2, [&](qsizetype side) {
                read[side] = Drawing::fromBase64(side == 0 ? xField : yField).value_or(Drawing{});
            });
            equal = read[0] == read[1];
        } else {
            const auto readable = [](const std::optional<QString>& field) {
                return field ? RtfCodec::fromBase64(*field) : std::nullopt;
            };
            equal = readable(xField) == readable(yField);
        }
        // Only equality is remembered. A pair that differs is decoded again next time.
        if (equal && cache)
            cache->keys.insert(key);
        return equal;
    });
}

// Only ever sets the mark. Once it is set the comparison is skipped, so further strokes cost
// nothing here; save and differsFromStored are among the places that clear it. Until load has
// begun there is no baseline to compare with, hence the test of didLoadDoc.
void NoteEditorState::markDirtyIfChanged()
{
    // Pages that differ as text mark the notebook at once, on every stroke: whether such a change
    // still is one (drawings decoded and compared) is asked where it matters, on closing and saving.
    if (hasDocument() && !knownDirty && didLoadDoc && !pagesSameAsText(m_pages, baselinePages))
        knownDirty = true;
}

// Answering false for each differing field ends the walk at the first difference in the strings,
// with nothing decoded.
bool NoteEditorState::pagesSameAsText(const QList<NotePage>& lhs, const QList<NotePage>& rhs)
{
    return samePagesBy(lhs, rhs, [](const NoteBlock&, const std::optional<QString>&, const std::optional<QString>&) {
        return false;
    });
}

// Forgets the controllers and ids of blocks that are gone, so that focus and tools do not point at
// them. The split ids are not cleared here; exitDrawMode therefore looks both blocks up before it
// uses them.
void NoteEditorState::prune()
{
    const QSet<QUuid> ids(m_blockIds.begin(), m_blockIds.end());
    for (auto it = rtControllers.begin(); it != rtControllers.end();)
        it = ids.contains(it.key()) ? std::next(it) : rtControllers.erase(it);
    for (auto it = inkControllers.begin(); it != inkControllers.end();)
        it = ids.contains(it.key()) ? std::next(it) : inkControllers.erase(it);
    for (std::optional<QUuid>* field : {&focusedBlockId, &pendingFocusBlockId, &activeInkBlockId})
        if (*field && !ids.contains(**field))
            field->reset();
}

// Blocks and pages.

std::optional<NoteEditorState::BlockLocation> NoteEditorState::locateBlock(const QUuid& id) const
{
    // Completes the loading first, so m_pages may grow during this call. The position returned
    // holds until the pages are replaced again.
    completeLoading();
    for (qsizetype p = 0; p < m_pages.size(); ++p) {
        const QList<NoteBlock> blocks = blocksOf(m_pages[p]);
        if (const auto b = indexOfBlock(blocks, id))
            return BlockLocation{p, *b};
    }
    return std::nullopt;
}

// With a selection this is its start, not the end the caret stands at. A block without a live text
// view has no cursor to report.
std::optional<int> NoteEditorState::cursorLocation(const QUuid& id) const
{
    const auto controller = rtControllers.value(id);
    if (!controller || !controller->textView())
        return std::nullopt;
    return controller->textView()->textCursor().selectionStart();
}

// Sets the tool on each canvas that exists now, not just the active one. A canvas made later gets
// it through onInkControllerReady or onActivateInk.
void NoteEditorState::applyDrawTool()
{
    const InkTool tool = drawTool == NoteDrawTool::eraser ? InkTool::eraser(true, eraserWidth) : InkTool::pen(drawColor, penWidth);
    for (const auto& controller : std::as_const(inkControllers))
        if (controller && controller->canvasView())
            controller->canvasView()->setTool(tool);
}

void NoteEditorState::storeText(NoteBlock& block, const AttributedText& given)
{
    // Text reaching a notebook from elsewhere (AI answers among it) keeps only links that may be
    // opened: http, https, mailto and tel, as everywhere in rich text.
    AttributedText text = given;
    // The runs are read from the untouched original while the copy is changed, so the loop does
    // not walk a list it is altering. Removing a link leaves the text and its length alone, and
    // the run's range fits both.
    for (const AttributedText::Run& run : given.runs())
        if (run.attributes.link && !MarkdownParsing::isAllowedLink(QUrl(*run.attributes.link)))
            text.modify(run.start, run.length, [](TextAttributes& attributes) { attributes.link.reset(); });
    block.text = text.text();
    block.textRTF = text.isEmpty() ? std::nullopt : std::optional<QString>(RtfCodec::toBase64(text));
    // An empty encoding is stored as no rich text at all, so readers fall back to the plain text
    // set above.
    if (block.textRTF && block.textRTF->isEmpty())
        block.textRTF.reset();
    // The old height belonged to the old text. Until the view measures again, stacking the ink
    // uses unmeasuredTextHeight.
    block.lastTextHeight.reset();
}

// Opens a drawing at the cursor. With "Hello world" and the cursor at 5, the block keeps "Hello",
// a new text block takes " world", and the ink goes between them. With nothing but blanks after
// the cursor, the text stays whole and the ink follows it.
void NoteEditorState::enterDrawMode()
{
    completeLoading();
    const std::optional<QUuid> target = focusedBlockId ? focusedBlockId : firstTextBlockId();
    // Target and cursor are taken before the focus is cleared below, so whatever runs on losing
    // the focus cannot change them.
    const std::optional<int> cursor = target ? cursorLocation(*target) : std::nullopt;
    // Typing ends wherever it was, the title included.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    // Records of an earlier split must go now, or exitDrawMode could join blocks that this drawing
    // did not part.
    splitParentBlockId.reset();
    splitChildBlockId.reset();
    splitOriginalText.reset();
    preDrawFocusBlockId = target;
    if (m_pages.isEmpty())
        return;

    std::optional<BlockLocation> found = target ? locateBlock(*target) : std::nullopt;
    qsizetype p = 0, b = 0;
    if (found) {
        p = found->page;
        b = found->block;
    } else {
        // With no block to start from, the drawing goes to the end of the last page.
        p = m_pages.size() - 1;
        b = std::max<qsizetype>(0, blocksOf(m_pages[p]).size() - 1);
    }
    QList<NoteBlock> blocks = blocksOf(m_pages[p]);
    // On a page without blocks b is 0 and the minimum gives 0. With three blocks and b at 2 it
    // gives 3, the end of the list.
    const qsizetype insertAt = std::min(blocks.size(), b + 1);

    if (b >= 0 && b < blocks.size() && blocks[b].kind == NoteBlockKind::text && cursor) {
        const auto controller = rtControllers.value(blocks[b].id);
        if (controller && controller->textView()) {
            // Read from the live document rather than from the block, so the split works on what
            // the view shows now.
            const AttributedText full = AttributedText::fromDocument(*controller->textView()->document());
            const int k = std::clamp(*cursor, 0, full.length());
            const AttributedText tail = full.mid(k, full.length() - k);
            if (!isBlank(tail.text())) {
                const AttributedText head = full.mid(0, k);
                const AttributedText rest = dropLeadingNewlines(tail);
                storeText(blocks[b], head);
                // The view has to be given the shortened text too, or it would go on showing the
                // part that now stands in the second block.
                controller->loadAttributed(head);
                NoteBlock second = NoteBlock::make(NoteBlockKind::text);
                storeText(second, rest);
                blocks.insert(b + 1, second);
                splitParentBlockId = blocks[b].id;
                splitChildBlockId = second.id;
                // The text before the split is kept whole because the lower block lost its leading
                // line breaks. If nothing is drawn, exitDrawMode puts back exactly this.
                splitOriginalText = full;
            }
        }
    }
    // A drawing that already follows the text is continued instead of starting another beside it.
    // After a split the next block is the new text, so a fresh ink block goes in before it.
    if (insertAt < blocks.size() && blocks[insertAt].kind == NoteBlockKind::ink) {
        activeInkBlockId = blocks[insertAt].id;
    } else {
        const NoteBlock ink = NoteBlock::make(NoteBlockKind::ink);
        blocks.insert(insertAt, ink);
        activeInkBlockId = ink.id;
    }
    QList<NotePage> pages = m_pages;
    pages[p].blocks = blocks;
    NotePage::plainText(pages[p]);
    setPages(std::move(pages));
    applyDrawTool();
}

// Removes only line feeds, and only at the start: two line feeds followed by "  abc" become "
// abc" with the spaces kept. A split at the end of a paragraph thus does not start the lower block
// with an empty line.
AttributedText NoteEditorState::dropLeadingNewlines(const AttributedText& text)
{
    int count = 0;
    while (count < text.length() && text.text()[count] == u'\n')
        ++count;
    if (count == 0)
        return text;
    return text.mid(count, text.length() - count);
}

// The fallback when the text from before the split is not at hand. Each part comes from its live
// controller, else from the stored rich text, else from the plain text in body style. Line breaks
// dropped at the split do not come back this way.
AttributedText NoteEditorState::rejoinedSplitText(const QUuid& parent, const QList<NoteBlock>& blocks, qsizetype parentIndex,
                                                  const QUuid& child, qsizetype childIndex) const
{
    auto partOf = [&](const QUuid& id, const NoteBlock& block) {
        if (const auto controller = rtControllers.value(id))
            return controller->attributed();
        if (block.textRTF)
            if (auto read = RtfCodec::fromBase64(*block.textRTF))
                return *read;
        return AttributedText(block.text, bodyAttributes());
    };
    AttributedText merged = partOf(parent, blocks[parentIndex]);
    merged.append(partOf(child, blocks[childIndex]));
    return merged;
}

// Closes the drawing: an empty one is removed and the text it parted is joined again, a drawn one
// is stored in its block. Then it picks the text block where typing goes on.
void NoteEditorState::exitDrawMode()
{
    const std::optional<QUuid> active = activeInkBlockId;
    const std::optional<BlockLocation> found = active ? locateBlock(*active) : std::nullopt;
    if (!found) {
        activeInkBlockId.reset();
        return;
    }
    const qsizetype p = found->page;
    QList<NoteBlock> blocks = blocksOf(m_pages[p]);
    std::optional<QUuid> focus;

    std::optional<Drawing> drawing;
    if (const auto controller = inkControllers.value(*active))
        drawing = controller->canvasView() ? controller->canvasView()->drawing() : controller->drawing();
    // Ink that cannot be read is kept as it is unless something was drawn over it.
    const NoteBlock& activeBlock = blocks[found->block];
    // Both flags are worked out before the list changes, because activeBlock refers to an element
    // of it.
    const bool unreadableKept = activeBlock.inkData && !Drawing::fromBase64(activeBlock.inkData);
    const bool empty = !drawing || drawing->isEmpty();

    // Three outcomes: an empty canvas removes the block, an empty canvas over unreadable ink
    // leaves the block untouched, and a canvas with strokes replaces what was stored.
    if (empty && !unreadableKept) {
        blocks.erase(std::remove_if(blocks.begin(), blocks.end(), [&](const NoteBlock& block) { return block.id == *active; }),
                     blocks.end());
        inkControllers.remove(*active);
        if (splitParentBlockId && splitChildBlockId) {
            const auto i = indexOfBlock(blocks, splitParentBlockId);
            const auto j = indexOfBlock(blocks, splitChildBlockId);
            // The texts are joined only while both halves are still on this page. If one is gone,
            // the other stays as it is.
            if (i && j) {
                const AttributedText merged = splitOriginalText
                    ? *splitOriginalText
                    : rejoinedSplitText(*splitParentBlockId, blocks, *i, *splitChildBlockId, *j);
                storeText(blocks[*i], merged);
                // The parent's view still shows its shortened text, so it is loaded with the
                // joined one as well.
                if (const auto controller = rtControllers.value(*splitParentBlockId))
                    controller->loadAttributed(merged);
                blocks.removeAt(*j);
                rtControllers.remove(*splitChildBlockId);
                focus = splitParentBlockId;
            }
        }
    } else if (!empty) {
        NoteBlock& block = blocks[found->block];
        block.inkData = drawing->base64();
        // The block reaches from its top to the lowest stroke plus a margin. A drawing that ends
        // at 500 gets 500 plus inkBottomMargin, and a small one gets at least minimumInkHeight.
        block.inkHeight = std::max(drawing->bounds().bottom() + inkBottomMargin, minimumInkHeight);
    }

    // If the ink block stayed, typing continues in the text block right below it, which is made
    // when there is none. If it was removed, the focus returns to the block that had it before
    // drawing, or failing that to the last text block of the page.
    if (!focus) {
        if (const auto k = indexOfBlock(blocks, active)) {
            if (*k + 1 < blocks.size() && blocks[*k + 1].kind == NoteBlockKind::text) {
                focus = blocks[*k + 1].id;
            } else {
                const NoteBlock text = NoteBlock::make(NoteBlockKind::text);
                blocks.insert(*k + 1, text);
                focus = text.id;
            }
        } else if (const auto before = indexOfBlock(blocks, preDrawFocusBlockId);
                   before && blocks[*before].kind == NoteBlockKind::text) {
            focus = preDrawFocusBlockId;
        } else {
            for (qsizetype i = blocks.size() - 1; i >= 0; --i)
                if (blocks[i].kind == NoteBlockKind::text) {
                    focus = blocks[i].id;
                    break;
                }
        }
    }
    QList<NotePage> pages = m_pages;
    pages[p].blocks = blocks;
    NotePage::plainText(pages[p]);
    setPages(std::move(pages));
    splitParentBlockId.reset();
    splitChildBlockId.reset();
    splitOriginalText.reset();
    preDrawFocusBlockId.reset();
    activeInkBlockId.reset();
    focusLater(focus);
}

// Queued, so the request goes out after the current change of pages has finished and the views had
// their signal. With this object as context, the call is dropped if the editor is destroyed first.
// An unset id clears a request that was pending.
void NoteEditorState::focusLater(std::optional<QUuid> id)
{
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            pendingFocusBlockId = id;
            Q_EMIT pendingFocusChanged();
        },
        Qt::QueuedConnection);
}

// Looks for the nearest text block below the given one, then above it, then for the last one on
// the page, and adds one if the page has none. For text A, ink, text B, a tap by the ink goes to
// B; without B it goes to A. The given block itself is chosen only if it is the page's one text
// block.
void NoteEditorState::tapEmptyArea(qsizetype pageIndex, const std::optional<QUuid>& blockId)
{
    completeLoading();
    if (pageIndex < 0 || pageIndex >= m_pages.size())
        return;
    QList<NoteBlock> blocks = blocksOf(m_pages[pageIndex]);
    std::optional<QUuid> target;
    if (const auto k = indexOfBlock(blocks, blockId)) {
        for (qsizetype i = *k + 1; i < blocks.size() && !target; ++i)
            if (blocks[i].kind == NoteBlockKind::text)
                target = blocks[i].id;
        for (qsizetype i = *k - 1; i >= 0 && !target; --i)
            if (blocks[i].kind == NoteBlockKind::text)
                target = blocks[i].id;
    }
    for (qsizetype i = blocks.size() - 1; i >= 0 && !target; --i)
        if (blocks[i].kind == NoteBlockKind::text)
            target = blocks[i].id;
    if (!target) {
        const NoteBlock text = NoteBlock::make(NoteBlockKind::text);
        blocks.append(text);
        QList<NotePage> pages = m_pages;
        pages[pageIndex].blocks = blocks;
        setPages(std::move(pages));
        target = text.id;
    }
    pendingFocusBlockId = target;
    Q_EMIT pendingFocusChanged();
}

void NoteEditorState::addPage()
{
    completeLoading();
    QList<NotePage> pages = m_pages;
    const PaperStyle style = pages.isEmpty() ? PaperStyle::clean : pages.last().paperStyle;
    // Orders count from 0, so the size before the append is the new page's number: a third page
    // gets 2. It takes over the paper of the page before it.
    pages.append(NotePage::make(pages.size(), style));
    setPages(std::move(pages));
}

void NoteEditorState::onTextControllerReady(const NoteBlock& block, std::shared_ptr<RichTextController> controller)
{
    rtControllers.insert(block.id, std::move(controller));
}

void NoteEditorState::onInkControllerReady(const NoteBlock& block, std::shared_ptr<PencilCanvasController> controller)
{
    inkControllers.insert(block.id, std::move(controller));
    // The canvas may appear after drawing began, when applyDrawTool has already run without it.
    // Applying the tool again gives the active canvas its pen or eraser.
    if (activeInkBlockId == block.id)
        applyDrawTool();
}

void NoteEditorState::onTextFocused(const NoteBlock& block)
{
    focusedBlockId = block.id;
    // The request has been met. Left in place, it could pull the focus back to this block later.
    if (pendingFocusBlockId == block.id)
        pendingFocusBlockId.reset();
}

void NoteEditorState::onActivateInk(const NoteBlock& block)
{
    activeInkBlockId = block.id;
    applyDrawTool();
}

void NoteEditorState::setPaperStyle(PaperStyle style)
{
    completeLoading();
    if (m_pages.isEmpty())
        return;
    QList<NotePage> pages = m_pages;
    for (NotePage& page : pages)
        page.paperStyle = style;
    setPages(std::move(pages));
}

std::optional<PaperStyle> NoteEditorState::paperStyle() const
{
    // Needs no wait for the rest: the first page is already there after load, and setPaperStyle
    // gives all pages the same style.
    if (m_pages.isEmpty())
        return std::nullopt;
    return m_pages.first().paperStyle;
}

// Returns a copy with the strokes now on the active canvas put in, so an export shows them before
// they are saved. The editor's own pages, its mark and the views stay untouched.
QList<NotePage> NoteEditorState::pagesForExport() const
{
    completeLoading();
    QList<NotePage> pages = m_pages;
    if (!activeInkBlockId)
        return pages;
    const auto found = locateBlock(*activeInkBlockId);
    const auto controller = inkControllers.value(*activeInkBlockId);
    if (!found || !controller || !controller->canvasView())
        return pages;
    const Drawing live = controller->canvasView()->drawing();
    QList<NoteBlock> blocks = blocksOf(pages[found->page]);
    blocks[found->block].inkData = live.isEmpty() ? std::nullopt : std::optional<QString>(live.base64());
    pages[found->page].blocks = blocks;
    return pages;
}

// Puts the answer in place of the notebook's text and keeps the drawings. Of three pages where the
// second has only text and the third has ink, the first and third remain: the first starts with
// the answer followed by its own ink, the third holds just its ink.
void NoteEditorState::applyAIAnswer(const AttributedText& answer)
{
    completeLoading();
    if (m_pages.isEmpty())
        return;
    const QList<NotePage> before = m_pages;
    const bool hadText = !isBlank(plainText());
    NoteBlock answerBlock = NoteBlock::make(NoteBlockKind::text);
    answerBlock.text = answer.text();
    if (!answer.isEmpty()) {
        const QString rtf = RtfCodec::toBase64(answer);
        if (!rtf.isEmpty())
            answerBlock.textRTF = rtf;
    }
    QList<NotePage> pages;
    for (qsizetype p = 0; p < m_pages.size(); ++p) {
        NotePage page = m_pages[p];
        QList<NoteBlock> kept;
        for (const NoteBlock& block : blocksOf(page)) {
            if (block.kind == NoteBlockKind::ink)
                kept.append(block);
            else
                rtControllers.remove(block.id);
        }
        if (p == 0) {
            kept.prepend(answerBlock);
        } else if (!NotePage::hasInk(page)) {
            continue;
        }
        page.blocks = kept;
        NotePage::plainText(page);
        pages.append(page);
    }
    // An older undo goes before the pages change. The new one is recorded from m_pages afterwards,
    // so the check in replacePages compares later pages with the state the answer really left. A
    // notebook that had no text before gets no undo.
    aiUndo.reset();
    setPages(pages);
    if (hadText)
        aiUndo = AIUndo{before, m_pages};
}

void NoteEditorState::undoAIChange()
{
    if (!aiUndo)
        return;
    // Copied out first, because the undo record that owns these pages is dropped before they are
    // set.
    const QList<NotePage> before = aiUndo->before;
    aiUndo.reset();
    setPages(before);
}

// Load and save.

void NoteEditorState::load()
{
    // Runs once per editor, so coming back to the view does not read the row again over edits.
    if (didLoadDoc)
        return;
    didLoadDoc = true;
    knownDirty = false;
    QList<NotePage> pages;
    std::optional<QByteArray> storedWhole; // the pages as stored in the row's column
    if (!existingDoc) {
        for (const NotePage& page : m_pages)
            pages.append(NotePage::resolvedBlocks(page));
    } else {
        // Lists hand over the columns they show; the editor works on the whole stored row. A long
        // notebook's first page is read now and the rest on workers (with the text of the pages
        // that the sync's baseline compares): the first frame waits for no page it does not show.
        std::optional<QByteArray> pagesUtf8;
        std::optional<DocumentEntry> stored = DocumentDatabase::shared().documentWithPagesUtf8(existingDoc->id, pagesUtf8);
        m_loadedStamp = stored ? DocumentDatabase::shared().pagesStamp(existingDoc->id) : std::nullopt;
        // Without a stamp the pages are not in rows of their own. Their bytes are kept aside for
        // splitStoredWhole, which moves them once the user changes something.
        if (stored && pagesUtf8 && !m_loadedStamp)
            storedWhole = pagesUtf8;
        if (stored && pagesUtf8 && pagesUtf8->size() >= longNotebookBytes && !m_largeBlocks)
            m_largeBlocks = std::make_unique<platform::LargeBlocksHold>();
        // If the row cannot be read, the editor works with the entry it was handed, including that
        // entry's own pages text.
        const DocumentEntry document = stored.value_or(*existingDoc);
        const QByteArray bytes = stored ? pagesUtf8.value_or(QByteArray()) : existingDoc->pages.value_or(QString()).toUtf8();
        // The elements are views into bytes and own nothing. Whatever keeps them has to keep the
        // byte array too, which is why m_storedUtf8 and each stored page's owner exist.
        const std::optional<QList<QByteArrayView>> elements = NotePage::pageElements(bytes);
        NotePage::Decoded decoded;
        if (stored && elements && elements->size() > 1 && bytes.size() >= readLaterFrom) {
            // If the first page cannot be decoded, decoded stays as it was made, and the branch
            // below reads the notebook in one go. That depends on its default not being a list of
            // pages.
            auto first = NotePage::decodeElements(elements->mid(0, 1));
            if (auto* read = std::get_if<QList<NotePage>>(&first))
                decoded = std::move(*read);
        }
        auto& sync = LibrarySyncService::shared();
        loadedDoc = document;
        if (std::holds_alternative<QList<NotePage>>(decoded)) {
            // The pages and the text side by side; nothing here waits for work queued on the pool.
            m_rest = QtConcurrent::run(&platform::longWorkPool(), [bytes, rest = elements->mid(1)] {
                RestOfPages out;
                platform::parallelFor(2, [&](qsizetype part) {
                    if (part == 0)
                        out.pages = NotePage::decodeElements(rest);
                    else
                        out.text = textOfUtf8(bytes);
                });
                return out;
            });
            // A count above zero is the sign that pages are still outstanding; takeRestOfPages
            // tests it and sets it back to zero.
            m_restCount = elements->size() - 1;
            m_restWatcher = std::make_unique<QFutureWatcher<RestOfPages>>();
            // Connected before the future is set, so that a worker which finishes at once is still
            // reported.
            connect(m_restWatcher.get(), &QFutureWatcher<RestOfPages>::finished, this, [this] { completeLoading(); });
            m_restWatcher->setFuture(m_rest);
        } else {
            std::optional<QString> pagesText;
            // A short notebook, or one whose first page failed, is read whole here, the pages and
            // their text side by side. The sync baseline can then be made at once; on the other
            // branch it waits for takeRestOfPages, which has the text.
            platform::parallelFor(2, [&](qsizetype part) {
                if (part == 0)
                    decoded = NotePage::decodePagesUtf8(bytes);
                else if (stored && pagesUtf8)
                    pagesText = textOfUtf8(*pagesUtf8);
            });
            if (stored)
                loadedDoc->pages = pagesText;
            // The row was just read: its baseline needs no second read of a large notebook.
            syncBaseline = stored ? sync.editorBaselineOfStored(*loadedDoc, m_loadedStamp) : sync.editorBaseline(document);
        }
        title = document.title;
        syncNotice = sync.tooLargeNotice(document.id);
        if (!syncNotice)
            syncNotice = sync.newerVersionNotice(document.id);
        if (const auto* read = std::get_if<QList<NotePage>>(&decoded)) {
            pages = *read;
            if (elements) {
                m_storedUtf8 = bytes;
                m_storedElements = *elements;
            }
        } else {
            // Without a page list, one page is built from the document's content fields. Only
            // pages that exist and could not be read set loadFailed, which makes save refuse to
            // write over them.
            pages = {legacyPage(document)};
            loadFailed = std::holds_alternative<NotePage::Unreadable>(decoded);
        }
        for (NotePage& page : pages)
            page = NotePage::resolvedBlocks(page);
        // Recorded after the blocks were resolved: storedForm compares a page with the one kept
        // here, and one without its blocks would not match the pages in the editor.
        keepStoredForms(pages, 0);
        baselineTitle = title;
    }
    // This compares the new pages with the baseline from before and can mark the notebook as
    // changed. The baseline is therefore taken and the mark cleared afterwards, and m_storedWhole
    // is set last so that loading alone starts no split.
    replacePages(std::move(pages));
    m_baselineSnapshot.reset();
    baselinePages = m_pages;
    knownEquivalent = std::make_shared<EquivalentBlocks>();
    knownDirty = false;
    m_storedWhole = std::move(storedWhole);
}

void NoteEditorState::splitStoredWhole()
{
    // Stored whole (as closing leaves it), the notebook goes into page rows on a worker once it is
    // being changed: the saves while it is open then write the pages that changed, and read nothing
    // back. Opened only to be read, it is left as it is.
    const std::optional<QByteArray> bytes = std::exchange(m_storedWhole, std::nullopt);
    if (!bytes || !existingDoc)
        return;
    m_awaitsSplit = true;
    QCoro::connect(DocumentDatabase::shared().splitPagesLater(existingDoc->id, *bytes), this,
                   [this](std::optional<qint64> stamp) { takeSplitStamp(stamp); });
}

// A save clears the flag, so a stamp that arrives after one is ignored: by then the save has
// written the rows itself and this stamp belongs to an older state.
void NoteEditorState::takeSplitStamp(std::optional<qint64> stamp)
{
    // The rows hold the bytes this editor read, which its baseline was made of.
    if (!std::exchange(m_awaitsSplit, false) || !stamp)
        return;
    m_loadedStamp = stamp;
    if (syncBaseline)
        syncBaseline->pagesStamp = stamp;
}

void NoteEditorState::keepStoredForms(const QList<NotePage>& read, qsizetype from)
{
    for (qsizetype i = 0; i < read.size(); ++i) {
        // Lines the pages up with the stored elements. The first page is recorded with from at 0;
        // the rest come with from at 1, so their first page belongs to element 1.
        const qsizetype at = from + i;
        if (at >= m_storedElements.size() || m_storedPages.contains(read[i].id)) {
            // Pages that do not line up with the stored text, or share an id, are written anew.
            m_storedPages.clear();
            m_storedElements.clear();
            m_storedUtf8.clear();
            return;
        }
        m_storedPages.insert(read[i].id, StoredPage{read[i], m_storedElements[at], m_storedUtf8});
    }
}

const QList<NotePage>& NoteEditorState::pages() const
{
    completeLoading();
    return m_pages;
}

void NoteEditorState::completeLoading() const
{
    // Waiting on the workers is the rare case (a save, an edit or a question about every page
    // before they are done); the pages' reading changes what is known, not what was edited, so
    // the const callers may have it.
    const_cast<NoteEditorState*>(this)->takeRestOfPages();
}

void NoteEditorState::takeRestOfPages()
{
    if (m_restCount == 0)
        return;
    // Blocks until the worker is done, unless this was called by the watcher's own report, when
    // the result is already there.
    const RestOfPages rest = m_rest.result();
    // Cleared before the pages are put in place, so that a nested call to completeLoading returns
    // at once instead of adding them twice.
    m_restCount = 0;
    if (m_restWatcher) // this may be its own report
        m_restWatcher.release()->deleteLater();
    m_rest = {};
    if (const auto* read = std::get_if<QList<NotePage>>(&rest.pages)) {
        QList<NotePage> more;
        more.reserve(read->size());
        for (const NotePage& page : *read)
            more.append(NotePage::resolvedBlocks(page));
        // The offset is the number of pages already held, so this has to come before they are
        // appended.
        keepStoredForms(more, m_pages.size());
        m_pages.append(more);
        // Added to the baseline just as to the pages, so that the arrival of the rest does not
        // count as a change.
        baselinePages.append(more);
        m_blockIds = blockIds(m_pages);
    } else {
        // A later page is unreadable: the notebook opens as it would have, from its content.
        m_storedWhole.reset();
        m_storedPages.clear();
        m_storedElements.clear();
        m_storedUtf8.clear();
        loadFailed = true;
        QList<NotePage> legacy{NotePage::resolvedBlocks(legacyPage(*loadedDoc))};
        // Replacing the pages can mark the notebook as changed against the old baseline. With
        // m_storedWhole emptied above that starts no split, and the mark is cleared again below.
        replacePages(legacy);
        baselinePages = m_pages;
        knownEquivalent = std::make_shared<EquivalentBlocks>();
        knownDirty = false;
    }
    m_baselineSnapshot.reset();
    // The full text is known only now, and the sync baseline is made from it, so this step must
    // come first.
    loadedDoc->pages = rest.text;
    syncBaseline = LibrarySyncService::shared().editorBaselineOfStored(*loadedDoc, m_loadedStamp);
    // Told on a later turn: this may run inside a caller that is itself changing the pages.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT pagesChanged(); }, Qt::QueuedConnection);
}

void NoteEditorState::keepWrittenForms(const NotePage::Encoded& written)
{
    // The pages as just written are the stored forms from now on: the next save writes anew
    // (older fields and all) only the pages changed after it. A kept page keeps the bytes it had.
    QHash<QUuid, StoredPage> next;
    next.reserve(m_pages.size());
    qsizetype fresh = 0;
    for (qsizetype i = 0; i < m_pages.size() && i < written.pagesUtf8.size(); ++i) {
        const QByteArrayView bytes = written.pagesUtf8[i];
        const auto before = m_storedPages.constFind(m_pages[i].id);
        QByteArray owner;
        // Pages are matched by where their bytes stand, not by content. A kept page points to the
        // same place as before; any other must be the next buffer in written, which follows page
        // order. With A kept and B and C encoded anew, written holds B and C, and fresh goes from
        // 0 to 2.
        if (before != m_storedPages.constEnd() && before->bytes.data() == bytes.data() && before->bytes.size() == bytes.size())
            owner = before->owner;
        else if (fresh < written.written.size() && written.written[fresh].constData() == bytes.data())
            owner = written.written[fresh++];
        if (owner.isNull() || next.contains(m_pages[i].id)) {
            next.clear(); // bytes not matched, or pages sharing an id: all are written anew
            break;
        }
        next.insert(m_pages[i].id, StoredPage{m_pages[i], bytes, owner});
    }
    m_storedPages = std::move(next);
    m_storedElements.clear();
    m_storedUtf8.clear();
}

// The bytes a page was last read from or written as, as long as it still equals that state; a null
// view means it has to be encoded. An edit that is taken back to the same strings gets its bytes
// back. The view is good only while m_storedPages holds the page's owner.
QByteArrayView NoteEditorState::storedForm(const NotePage& page) const
{
    const auto found = m_storedPages.constFind(page.id);
    if (found == m_storedPages.constEnd() || !sameStoredContent(page, found->read))
        return {};
    return found->bytes;
}

NotePagesUtf8 NoteEditorState::handedOn(const NotePage::Encoded& encoded) const
{
    // The buffers the kept pages' bytes stand in (mostly the one text they were read from) and
    // each page written anew.
    QList<QByteArray> owners = encoded.written;
    // Buffers are told apart by address: ten pages read from one text share one buffer, which is
    // listed once.
    QSet<const char*> held;
    for (const StoredPage& page : m_storedPages)
        if (!held.contains(page.owner.constData())) {
            held.insert(page.owner.constData());
            owners.append(page.owner);
        }
    return NotePagesUtf8(encoded.pagesUtf8, std::move(owners));
}

// Stricter than pagesEquivalent: ids, order and the page's older fields count, and nothing is
// decoded, because equality here means the old bytes may be written again. Measured heights and
// widths are left out, so a new layout alone does not make a page be encoded anew.
bool NoteEditorState::sameStoredContent(const NotePage& a, const NotePage& b)
{
    if (a.id != b.id || a.order != b.order || a.paperStyle != b.paperStyle || !sameText(a.textRTF, b.textRTF)
        || !sameText(a.text, b.text) || !sameText(a.inkData, b.inkData) || a.hasTriggeredNextPage != b.hasTriggeredNextPage
        || a.blocks.has_value() != b.blocks.has_value())
        return false;
    if (!a.blocks)
        return true;
    if (a.blocks->size() != b.blocks->size())
        return false;
    for (qsizetype i = 0; i < a.blocks->size(); ++i) {
        const NoteBlock& x = (*a.blocks)[i];
        const NoteBlock& y = (*b.blocks)[i];
        if (x.id != y.id || x.kind != y.kind || !sameText(x.textRTF, y.textRTF) || !sameText(x.text, y.text)
            || !sameText(x.inkData, y.inkData))
            return false;
    }
    return true;
}

bool NoteEditorState::storedTextDiffersFromBaseline() const
{
    // With no stored forms to lean on, the whole notebook is encoded and compared with the
    // baseline text.
    if (m_storedPages.isEmpty())
        return encodeKeepingStoredForms(m_pages).value_or(QString()) != baselineSnapshot();
    // Arrays of other lengths are other texts.
    if (m_pages.size() != baselinePages.size())
        return true;
    // Page by page: the pages text is its pages joined, and a page that keeps its stored bytes
    // needs no writing out to be compared (a notebook's text runs to megabytes).
    for (qsizetype p = 0; p < m_pages.size(); ++p) {
        const QByteArrayView now = storedForm(m_pages[p]);
        const QByteArrayView was = storedForm(baselinePages[p]);
        if (!now.isNull() && !was.isNull()) {
            // Equal addresses settle an unchanged page at once; the bytes are compared only when
            // the two stand in different places.
            if (now.data() != was.data() && now != was)
                return true;
            continue;
        }
        // Only a page that lacks its stored bytes on either side is written out, and alone, so one
        // edited page does not cost the encoding of the whole notebook.
        if (encodeKeepingStoredForms({m_pages[p]}) != encodeKeepingStoredForms({baselinePages[p]}))
            return true;
    }
    return false;
}

std::optional<QString> NoteEditorState::encodeKeepingStoredForms(const QList<NotePage>& pages) const
{
    if (m_storedPages.isEmpty())
        return NotePage::encodePages(pages);
    return NotePage::encodePages(pages, [&](qsizetype p) { return storedForm(pages[p]); });
}

NotePage NoteEditorState::legacyPage(const DocumentEntry& document)
{
    NotePage page;
    page.order = 0;
    // An unknown paper name falls back to clean paper, the same as a missing one.
    page.paperStyle = document.paperStyle ? paperStyleFromRawValue(*document.paperStyle).value_or(PaperStyle::clean) : PaperStyle::clean;
    page.textRTF = document.contentRTF;
    page.text = document.content;
    return page;
}

// A title of nothing but blanks counts as none and is stored under the translated default.
QString NoteEditorState::storedTitle(const QString& title)
{
    return isBlank(title) ? QCoreApplication::translate("NoteEditorView", "Untitled Note") : title;
}

// Brings the strokes on the active canvas into the pages, which do not hear of them while drawing
// goes on. Without a live canvas the stored drawing is already the latest.
void NoteEditorState::commitActiveInk()
{
    if (!activeInkBlockId)
        return;
    const auto found = locateBlock(*activeInkBlockId);
    if (!found)
        return;
    const auto controller = inkControllers.value(*activeInkBlockId);
    if (!controller || !controller->canvasView())
        return;
    const Drawing live = controller->canvasView()->drawing();
    QList<NotePage> pages = m_pages;
    NotePage& page = pages[found->page];
    QList<NoteBlock> blocks = blocksOf(page);
    NoteBlock& block = blocks[found->block];
    const Drawing stored = Drawing::fromBase64(block.inkData).value_or(Drawing{});
    // Stroke count and bounds are compared instead of encodings, so a canvas that merely shows the
    // stored drawing leaves the pages and the mark alone.
    if (live.strokeCount() == stored.strokeCount() && live.bounds() == stored.bounds())
        return;
    block.inkData = live.isEmpty() ? std::nullopt : std::optional<QString>(live.base64());
    page.blocks = blocks;
    setPages(std::move(pages));
    // Set outright, since markDirtyIfChanged passes over a note that has no document yet.
    knownDirty = true;
}

// Sums up each changed page's blocks in the page's own textRTF and inkData. Its texts are joined
// into one rich text and its drawings stacked into one.
void NoteEditorState::fillLegacyPageFields()
{
    completeLoading();
    QList<NotePage> pages = m_pages;
    // A page kept in its stored form keeps the older fields stored with it.
    QList<bool> kept;
    // Decided before anything is filled in: the new textRTF or inkData would make a page differ
    // from its stored form, and the answer would change halfway.
    for (const NotePage& page : pages)
        kept.append(!storedForm(page).isNull());
    for (qsizetype p = 0; p < pages.size(); ++p) {
        NotePage& page = pages[p];
        if (!page.blocks || kept[p])
            continue;
        NotePage::plainText(page);
        AttributedText combined;
        for (const NoteBlock& block : *page.blocks) {
            // Blocks without any text are passed over, so they add no blank lines: "a", an empty
            // block and "b" become "a", one blank line, "b".
            if (block.kind != NoteBlockKind::text || (block.text.isEmpty() && !block.textRTF))
                continue;
            if (!combined.isEmpty())
                combined.append(u"\n\n"_s, bodyAttributes());
            std::optional<AttributedText> rich = block.textRTF ? RtfCodec::fromBase64(*block.textRTF) : std::nullopt;
            combined.append(rich ? *rich : AttributedText(block.text, bodyAttributes()));
        }
        page.textRTF = combined.isEmpty() ? std::nullopt : std::optional<QString>(RtfCodec::toBase64(combined));
        if (page.textRTF && page.textRTF->isEmpty())
            page.textRTF.reset();
    }
    // Each drawing moved down below what is above it, all of them in one; the pages' drawings are
    // independent, so they are stacked side by side (a notebook's ink runs to megabytes).
    QList<NotePage*> fresh;
    // These point into the local list, which must not grow, shrink or be copied until the parallel
    // work is over.
    for (qsizetype p = 0; p < pages.size(); ++p)
        if (!kept[p])
            fresh.append(&pages[p]);
    platform::parallelFor(fresh.size(), [&fresh](qsizetype i) {
        NotePage& page = *fresh[i];
        if (!page.blocks)
            return;
        QList<std::pair<QByteArray, double>> drawings;
        // The distance from the page's top. After a text 120 high comes a drawing at 120; if that
        // one is 300 high, a drawing right after it starts at 420.
        double y = 0;
        for (const NoteBlock& block : *page.blocks) {
            if (block.kind == NoteBlockKind::text) {
                y += block.lastTextHeight.value_or(unmeasuredTextHeight);
                continue;
            }
            // Ink that is not valid base64 is left out of the stack, but its height still counts,
            // so the drawings below stay in place.
            if (block.inkData)
                if (auto data = QByteArray::fromBase64Encoding(block.inkData->toLatin1(), QByteArray::AbortOnBase64DecodingErrors))
                    drawings.append({*data, y});
            y += block.inkHeight;
        }
        const std::optional<QByteArray> stacked = Drawing::stackedData(drawings);
        page.inkData = stacked ? std::optional<QString>(QString::fromLatin1(stacked->toBase64())) : std::nullopt;
    });
    setPages(std::move(pages));
}

// Writes the notebook whatever the mark says and returns false with saveError set if it could not.
// The order matters: the rest of the pages, then the live ink, then the comparison, and only then
// the older fields and the encoding. On failure the baseline stays, so the next try sees the same
// changes.
bool NoteEditorState::save()
{
    completeLoading();
    if (loadFailed) {
        saveError = QCoreApplication::translate("NoteEditorView", "This notebook's pages couldn't be opened, so it wasn't saved. ")
            + QCoreApplication::translate("NoteEditorView", "Your saved content is still on this device.");
        return false;
    }
    // The save writes the rows itself, and its baseline moves on from the pages as read.
    m_storedWhole.reset();
    m_awaitsSplit = false;
    commitActiveInk();
    // Asked before the older fields are filled, because those alter a page's encoded text and
    // would make it look edited.
    const bool contentChanged = knownDirty || storedTextDiffersFromBaseline();
    fillLegacyPageFields();

    QString stored = storedTitle(title);
    const QString content = plainText();
    // Pages nobody changed are written as they were read, older fields and all; the database and
    // the sync take each page's UTF-8 as it stands, and no whole text is made of them.
    const std::optional<NotePage::Encoded> encoded =
        NotePage::encodePagesUtf8(m_pages, [this](qsizetype p) { return storedForm(m_pages[p]); });
    const NotePagesUtf8 pagesUtf8 = encoded ? handedOn(*encoded) : NotePagesUtf8();
    const std::optional<QString> contentRTF = m_pages.isEmpty() ? std::nullopt : m_pages.first().textRTF;
    const std::optional<QString> paperStyle = m_pages.isEmpty() ? std::nullopt : std::optional<QString>(rawValue(m_pages.first().paperStyle));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto& sync = LibrarySyncService::shared();
    // The document as loaded comes before the one handed in; with neither, this is a new note, and
    // a record is created.
    const std::optional<DocumentEntry> base = loadedDoc ? loadedDoc : existingDoc;
    auto failed = [this] {
        saveError = FriendlyError::saveFailureMessage(DocumentDatabase::shared().lastWriteRanOutOfSpace());
        return false;
    };

    if (!base) {
        DocumentEntry record;
        record.id = QUuid::createUuid();
        record.title = stored;
        record.content = content;
        record.type = u"notebook"_s;
        record.createdAt = now;
        record.updatedAt = now;
        record.contentRTF = contentRTF;
        record.paperStyle = paperStyle;
        record.pages = pagesUtf8.text(); // a new notebook is stored and uploaded whole
        if (!DocumentDatabase::shared().save(record))
            return failed();
        // The upload starts after this save has returned, and nobody waits for it.
        QMetaObject::invokeMethod(
            qApp, [record] { QCoro::connect(LibrarySyncService::shared().pushInk(record, true), qApp, [](bool) {}); },
            Qt::QueuedConnection);
        syncBaseline = sync.editorBaseline(record);
        loadedDoc = record;
        // A new note had no id when the view appeared, so it is entered among the open editors
        // only here.
        sync.openEditors.insert(record.id);
        ActivityTracker::shared().track(u"note_saved"_s, u"notebook"_s, {{u"mode"_s, u"create"_s}, {u"pages"_s, int(m_pages.size())}});
    } else {
        DocumentEntry record = *base;
        // A title the user left alone is the stored one as it is now: a rename that arrived
        // meanwhile (from the server, say) is not written back over.
        if (title == baselineTitle)
            if (const std::optional<QString> current = DocumentDatabase::shared().titleOf(base->id))
                if (*current != stored && storedTitle(*current) == *current) {
                    stored = *current;
                    title = stored;
                }
        record.title = stored;
        record.content = content;
        record.contentRTF = contentRTF;
        record.pages.reset(); // handed on as pagesUtf8
        record.paperStyle = paperStyle;
        record.type = u"notebook"_s;
        record.updatedAt = now;
        const auto result = sync.editorSaved(record, syncBaseline, contentChanged, pagesUtf8);
        if (!result)
            return failed();
        if (result->copy) {
            // When the sync answers with a copy, the editor moves over to it: the old document
            // counts as closed, the copy as open, and later saves go to the copy through
            // loadedDoc.
            sync.editorClosed(record.id);
            sync.openEditors.insert(result->copy->id);
            loadedDoc = result->copy;
            title = result->copy->title;
        } else if (result->title != record.title) {
            title = result->title; // a rename made elsewhere, kept: this editor left the title alone
        }
        ActivityTracker::shared().track(u"note_saved"_s, u"notebook"_s, {{u"mode"_s, u"update"_s}, {u"pages"_s, int(m_pages.size())}});
    }
    // The title as it stands in the field, not the stored one: a blank title saved under the
    // default name stays blank here and does not count as changed.
    baselineTitle = title;
    m_baselineSnapshot.reset();
    if (encoded)
        keepWrittenForms(*encoded);
    else
        m_storedPages.clear();
    // From here on the saved pages are what edits are compared with. The cache of equal blocks
    // belonged to the old baseline and starts empty again.
    baselinePages = m_pages;
    knownEquivalent = std::make_shared<EquivalentBlocks>();
    knownDirty = false;
    saveError.reset();
    return true;
}

// Save triggers and closing.

void NoteEditorState::saveIfNeeded()
{
    // Live ink has to be in the pages before needsSave is asked, or strokes just drawn on an
    // otherwise unchanged notebook would be missed.
    completeLoading();
    commitActiveInk();
    if (!needsSave())
        return;
    // The mark may stand for a change that was undone. Comparing by meaning spares a write, and a
    // new update time, when only the mark is left.
    if (hasDocument() && title == baselineTitle && pagesEquivalent(m_pages, baselinePages, knownEquivalent.get()))
        return;
    save();
}

// A failed save leaves the editor open with saveError set, so the user's changes are not closed
// away.
void NoteEditorState::saveAndClose()
{
    if (save() && m_dismiss)
        m_dismiss();
}

void NoteEditorState::appeared()
{
    // Must come first: it fills loadedDoc, whose id is then entered among the open editors. A
    // second appearance enters the id again and loads nothing.
    load();
    if (const std::optional<DocumentEntry>& document = loadedDoc ? loadedDoc : existingDoc)
        LibrarySyncService::shared().openEditors.insert(document->id);
}

// Saves nothing itself; it only tells the sync that the editor is closed. A new note that was
// never saved has no id to give.
void NoteEditorState::disappeared()
{
    const std::optional<DocumentEntry>& document = loadedDoc ? loadedDoc : existingDoc;
    LibrarySyncService::shared().editorClosed(document ? std::optional<QUuid>(document->id) : std::nullopt);
    // Rows make saves small only while it is edited; whole, an older version reads it too.
    if (document)
        DocumentDatabase::shared().foldPagesLater(document->id);
}

// The exact answer for closing, where needsSave may say yes too often. A new note differs as soon
// as it has content; a stored one by its title or by pages that really changed.
bool NoteEditorState::differsFromStored()
{
    if (!hasDocument())
        return hasContent();
    completeLoading();
    commitActiveInk();
    if (title != baselineTitle)
        return true;
    if (!knownDirty)
        return false;
    // A change seen once stays marked until a save; the pages themselves say whether it still is one.
    if (!pagesEquivalent(m_pages, baselinePages, knownEquivalent.get()))
        return true;
    // A stroke drawn and taken back ends here: the pages equal the baseline again, so the mark is
    // cleared and the next call is cheap.
    knownDirty = false;
    return false;
}

// Closes at once when nothing would be lost, else asks; the answer arrives through one of the
// three prompt methods.
void NoteEditorState::cancel()
{
    if (differsFromStored())
        showDiscardConfirm = true;
    else if (m_dismiss)
        m_dismiss();
}

// Only raises the question and never closes anything itself.
void NoteEditorState::dismissAttempted()
{
    if (isHeld() && differsFromStored())
        showDiscardConfirm = true;
}

void NoteEditorState::promptSave()
{
    showDiscardConfirm = false;
    // If saving is not possible the question just goes away and the editor stays open with its
    // changes.
    if (promptCanSave())
        saveAndClose();
}

// Closes without saving; the stored notebook stays as the last save left it.
void NoteEditorState::promptDiscard()
{
    showDiscardConfirm = false;
    if (m_dismiss)
        m_dismiss();
}

void NoteEditorState::promptKeepEditing()
{
    showDiscardConfirm = false;
}

} // namespace wyvra
