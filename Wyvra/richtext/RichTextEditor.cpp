#include "Wyvra/richtext/RichTextEditor.h"

#include "Wyvra/richtext/RtfCodec.h"
#include "Wyvra/richtext/StyledTextView.h"
#include "Wyvra/richtext/WordFixPopover.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/SystemColors.h"
#include "platform/time/Clock.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTimer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

constexpr int textInset = 12;
constexpr double caretMargin = 28;
constexpr int pasteWindowMs = 1000;
constexpr int growingMinimumHeight = 44;
// Each step lays out slices of this many characters until its time is spent (a slice of styled
// text takes well under a millisecond).
constexpr int layoutSliceCharacters = 2'000;

const QStringList rtfTypes{u"text/rtf"_s, u"application/rtf"_s, u"text/richtext"_s};

std::optional<QByteArray> rtfOf(const QMimeData& source)
{
    for (const QString& type : rtfTypes) {
        if (source.hasFormat(type))
            return source.data(type);
    }
    return std::nullopt;
}

} // namespace

RichTextEditor::RichTextEditor(RichTextController* controller, bool autoGrowsToFitContent, QWidget* parent)
    : QTextEdit(parent)
    , m_controller(controller)
    , m_autoGrows(autoGrowsToFitContent)
{
    setObjectName(u"richTextEditor"_s);
    setFrameShape(QFrame::NoFrame);
    setAcceptRichText(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(textInset);
    document()->setDefaultFont(RichTextController::baseQFont());
    document()->setUndoRedoEnabled(false);
    viewport()->setAutoFillBackground(false);
    if (m_autoGrows) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    setTextInteractionFlags(Qt::TextEditorInteraction | Qt::LinksAccessibleByMouse);
    m_pasteTimer.setSingleShot(true);
    m_pasteTimer.setInterval(0);
    connect(&m_pasteTimer, &QTimer::timeout, this, [this] { pasteStep(); });

    settleTextDirection(*document(), m_controller && holdsRightToLeft(m_controller->attributed().text()));
    if (m_controller) {
        const bool dark = ui::ColorScheme::shared().isDark();
        m_controller->setDarkAppearance(dark);
        if (!m_controller->attributed().isEmpty())
            m_controller->attributed().writeTo(*document(), dark);
        m_controller->attach(this);
        setCurrentCharFormat(AttributedText::charFormat(RichTextController::defaultAttributes(), dark));
    }
    if (m_controller) {
        // A change of format alone (bold, a colour, a list) keeps the words: their spelling
        // marks come back at once instead of after the next pause in typing.
        connect(m_controller, &RichTextController::attributedChanged, this, [this] {
            if (m_controller && m_controller->textView() == this)
                m_controller->restoreSpellTint();
        });
    }
    connectDocument();
    connect(this, &QTextEdit::textChanged, this, &RichTextEditor::textDidChange);
    connect(this, &QTextEdit::cursorPositionChanged, this, &RichTextEditor::selectionDidChange);
    connect(this, &QTextEdit::selectionChanged, this, &RichTextEditor::selectionDidChange);
    ui::followAppearance(this, [this] { restyle(); });
}

void RichTextEditor::connectDocument()
{
    connect(document(), &QTextDocument::contentsChange, this, &RichTextEditor::contentsDidChange);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        if (m_autoGrows)
            updateGeometry();
        reportHeight();
    });
}

QTextDocument* RichTextEditor::makeDocument(const QFont& defaultFont)
{
    auto* made = new QTextDocument;
    made->setDocumentMargin(textInset);
    made->setDefaultFont(defaultFont);
    made->setUndoRedoEnabled(false);
    settleTextDirection(*made, false);
    return made;
}

bool RichTextEditor::holdsRightToLeft(QStringView text)
{
    const char16_t* at = text.utf16();
    const char16_t* const end = at + text.size();
    for (; at < end; ++at) {
        char32_t c = *at;
        if (c < 0x0590) // nothing before Hebrew reads right to left
            continue;
        if (QChar::isHighSurrogate(c) && at + 1 < end && QChar::isLowSurrogate(at[1]))
            c = QChar::surrogateToUcs4(char16_t(c), *++at);
        const QChar::Direction direction = QChar::direction(c);
        if (direction == QChar::DirR || direction == QChar::DirAL)
            return true;
    }
    return false;
}

void RichTextEditor::settleTextDirection(QTextDocument& document, bool rightToLeftText)
{
    const Qt::LayoutDirection direction = rightToLeftText ? Qt::LayoutDirectionAuto : Qt::LeftToRight;
    QTextOption option = document.defaultTextOption();
    if (option.textDirection() == direction)
        return;
    option.setTextDirection(direction); // lays the whole text out again
    document.setDefaultTextOption(option);
}

void RichTextEditor::adoptDocument(QTextDocument* filled)
{
    QTextDocument* old = document();
    if (m_layingOut) {
        old->documentLayout()->removeEventFilter(this);
        m_layingOut = false;
    }
    disconnect(old, nullptr, this, nullptr);
    disconnect(old->documentLayout(), nullptr, this, nullptr);
    const bool ours = old->parent() == this; // else the text edit's own, which it deletes itself
    filled->setParent(this);
    setDocument(filled);
    if (ours)
        delete old;
    filled->setUndoRedoEnabled(false); // the text edit turns it on for an editable document
    connectDocument();
    // The caret starts at the top of the new text; moving it to the end now would lay out all of it.
    showCaretWhenLaidOut();
    m_caretToEndWhenLaidOut = true;
}

RichTextEditor::~RichTextEditor()
{
    if (m_paste && m_controller)
        m_controller->setPendingEdit({});
    if (m_popover)
        m_popover->close();
}

void RichTextEditor::restyle()
{
    const auto& colors = ui::SystemColors::current();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, colors.label);
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    if (m_controller && m_controller->textView() == this)
        m_controller->setDarkAppearance(ui::ColorScheme::shared().isDark());
    viewport()->update();
}

void RichTextEditor::setFocused(bool focused)
{
    if (!focused || hasFocus())
        return;
    // A focused caret is drawn, and drawing it at the end lays out all the text before it.
    if (m_layingOut) {
        m_focusWhenLaidOut = true;
        return;
    }
    QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

void RichTextEditor::showCaretWhenLaidOut()
{
    m_laidOutTo = 0;
    if (m_layingOut)
        return;
    m_layingOut = true;
    // The document's own lazy layout doubles its steps on a timer, up to whole tenths of a second
    // a turn: while the steps here run, they are the only ones.
    document()->documentLayout()->installEventFilter(this);
    QTimer::singleShot(0, this, &RichTextEditor::layOutStep);
}

void RichTextEditor::layOutStep()
{
    if (!m_layingOut)
        return;
    QTextDocument* doc = document();
    const int end = doc->characterCount() - 1;
    // Slices until the step's time is spent, so that keys and frames come in between steps.
    QElapsedTimer spent;
    spent.start();
    do {
        // Asking where a block is lays the text out up to it.
        m_laidOutTo = std::min(end, m_laidOutTo + layoutSliceCharacters);
        (void)doc->documentLayout()->blockBoundingRect(doc->findBlock(m_laidOutTo));
    } while (m_laidOutTo < end && spent.elapsed() < m_layoutStepBudget.count());
    if (m_laidOutTo < end) {
        QTimer::singleShot(0, this, &RichTextEditor::layOutStep);
        return;
    }
    m_layingOut = false;
    document()->documentLayout()->removeEventFilter(this);
    if (std::exchange(m_caretToEndWhenLaidOut, false)) {
        QTextCursor caret = textCursor();
        caret.movePosition(QTextCursor::End);
        setTextCursor(caret);
    }
    if (std::exchange(m_focusWhenLaidOut, false))
        setFocus(Qt::OtherFocusReason);
    if (hasFocus())
        scrollCaretIntoView();
}

bool RichTextEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (m_layingOut && event->type() == QEvent::Timer && watched == document()->documentLayout())
        return true;
    return QTextEdit::eventFilter(watched, event);
}

void RichTextEditor::setEditable(bool editable)
{
    if (editable == !isReadOnly())
        return;
    setReadOnly(!editable);
    setTextInteractionFlags(editable ? Qt::TextEditorInteraction | Qt::LinksAccessibleByMouse
                                     : Qt::TextBrowserInteraction);
    if (!editable && hasFocus())
        QTimer::singleShot(0, this, [this] { clearFocus(); });
}

// What the user changes.

void RichTextEditor::contentsDidChange(int position, int removed, int added)
{
    if (m_controller && m_controller->textView() == this && added != removed)
        m_controller->contentsWillChange(position + added);
    if (added > 0 && !m_directionsQueued && document()->defaultTextOption().textDirection() == Qt::LeftToRight) {
        QTextCursor range(document());
        range.setPosition(std::min(position, document()->characterCount() - 1));
        range.setPosition(std::min(position + added, document()->characterCount() - 1), QTextCursor::KeepAnchor);
        if (holdsRightToLeft(range.selectedText())) {
            // After the edit, which the layout is still to take in; before it is painted.
            m_directionsQueued = true;
            QMetaObject::invokeMethod(this, [this, changed = QPointer(document())] {
                m_directionsQueued = false;
                if (changed == document()) // not replaced meanwhile
                    findTextDirections();
            }, Qt::QueuedConnection);
        }
    }
    if (m_pasteStepping || added - removed <= 0 || !m_pasteWindowEndsAt || platform::Clock::now() >= *m_pasteWindowEndsAt)
        return;
    const int length = document()->characterCount() - 1;
    const int end = std::min(position + added, length);
    if (end <= position)
        return;
    // Brought in line once the document has finished this edit.
    m_pastedRanges.append({position, end - position});
    if (!m_tidyQueued) {
        m_tidyQueued = true;
        QTimer::singleShot(0, this, &RichTextEditor::tidyPaste);
    }
}

void RichTextEditor::findTextDirections()
{
    if (document()->defaultTextOption().textDirection() != Qt::LeftToRight)
        return;
    // Once for the document: it stays so even if that text goes again.
    settleTextDirection(*document(), true);
    showCaretWhenLaidOut();
}

void RichTextEditor::tidyPaste()
{
    m_tidyQueued = false;
    const QList<TextRange> ranges = std::exchange(m_pastedRanges, {});
    if (!m_controller || m_controller->textView() != this)
        return;
    const bool dark = m_controller->isDarkAppearance();
    m_controller->amendLastEdit([&] {
        const int length = document()->characterCount() - 1;
        bool attachments = false;
        for (const TextRange& range : ranges) {
            const TextRange clipped{std::min(range.location, length), std::min(range.end(), length) - std::min(range.location, length)};
            if (clipped.length <= 0)
                continue;
            normalizePastedRange(*document(), clipped, dark);
            attachments = attachments || hasAttachment(*document(), clipped);
        }
        if (attachments)
            removeAttachments(*this);
    });
}

void RichTextEditor::textDidChange()
{
    if (!m_controller || m_controller->textView() != this)
        return;
    if (!m_controller->isEditing()) {
        m_controller->scheduleLiveCheck();
        m_controller->textDidChange();
    }
    reportHeight();
    if (!m_controller->isLoading() && !m_keyShowsCaret)
        scrollCaretIntoView();
}

void RichTextEditor::selectionDidChange()
{
    m_caretToEndWhenLaidOut = false; // the user put the caret somewhere: it stays there
    if (!m_controller || m_controller->textView() != this)
        return;
    m_controller->selectionDidChange();
    m_refreshShowsCaret = m_refreshShowsCaret || !m_keyShowsCaret;
    // One refresh for however many moves came before it (a document being written moves it often).
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_refreshQueued = false;
        const bool showCaret = std::exchange(m_refreshShowsCaret, false);
        if (!m_controller || m_controller->textView() != this)
            return;
        m_controller->refreshTraits();
        m_controller->refreshUndoState();
        if (hasFocus() && showCaret)
            scrollCaretIntoView();
    });
}

void RichTextEditor::inputMethodEvent(QInputMethodEvent* event)
{
    finishPaste();
    QTextEdit::inputMethodEvent(event);
}

void RichTextEditor::keyPressEvent(QKeyEvent* event)
{
    finishPaste();
    if (m_controller && !isReadOnly()) {
        if (event->matches(QKeySequence::Undo)) {
            m_controller->undo();
            return;
        }
        if (event->matches(QKeySequence::Redo)) {
            m_controller->redo();
            return;
        }
        // The desktop's formatting keys do what the toolbar's buttons do.
        if (event->matches(QKeySequence::Bold)) {
            m_controller->toggleTrait(RichTextController::Trait::bold);
            return;
        }
        if (event->matches(QKeySequence::Italic)) {
            m_controller->toggleTrait(RichTextController::Trait::italic);
            return;
        }
        if (event->matches(QKeySequence::Underline)) {
            m_controller->toggleAttribute(RichTextController::LineStyle::underline, 1);
            return;
        }
        const bool plainReturn = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
                                 && !(event->modifiers() & ~(Qt::KeypadModifier));
        if (plainReturn) {
            const QTextCursor cursor = textCursor();
            const TextRange range{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
            if (m_controller->handleReturn(range)) {
                m_controller->scheduleLiveCheck();
                return;
            }
        }
    }
    // A text edit that scrolls itself shows the caret after every key it takes, so the changes
    // the key makes need not (each time costs a layout of the caret's line).
    const QScopedValueRollback keyShowsCaret(m_keyShowsCaret, !m_autoGrows);
    QTextEdit::keyPressEvent(event);
}

void RichTextEditor::mousePressEvent(QMouseEvent* event)
{
    finishPaste();
    m_pressPoint = event->position().toPoint();
    QTextEdit::mousePressEvent(event);
}

void RichTextEditor::mouseReleaseEvent(QMouseEvent* event)
{
    QTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    if ((point - m_pressPoint).manhattanLength() > 4 || textCursor().hasSelection())
        return;
    // Links open with Ctrl held while editing, with a plain click when reading; only ours.
    const QString link = anchorAt(point);
    if (!link.isEmpty() && (isReadOnly() || (event->modifiers() & Qt::ControlModifier))) {
        openAllowedLink(link);
        return;
    }
    presentWordFixAt(point);
}

bool RichTextEditor::presentWordFixAt(const QPoint& viewportPoint)
{
    if (!m_controller || m_controller->textView() != this)
        return false;
    const QTextCursor at = cursorForPosition(viewportPoint);
    int index = at.position();
    if (index > 0 && cursorRect(at).center().x() > viewportPoint.x())
        index -= 1; // the character left of the boundary holds the point
    const auto fix = m_controller->wordFix(index);
    if (!fix)
        return false;
    QTextCursor start(document());
    start.setPosition(fix->range.location);
    QTextCursor end(document());
    end.setPosition(fix->range.end());
    const QRect word = cursorRect(start).united(cursorRect(end));
    if (m_popover)
        m_popover->close();
    QPointer<RichTextEditor> self(this);
    const TextRange range = fix->range;
    const QString replacement = fix->replacement;
    m_popover = new WordFixPopover(replacement, this);
    m_popover->setOnApply([self, range, replacement] {
        if (!self || !self->m_controller || self->m_controller->textView() != self)
            return; // nothing to apply to: the popover stays
        self->m_controller->applyWordFix(range, replacement);
        if (self->m_popover)
            self->m_popover->close();
    });
    m_popover->setOnDismiss([self] {
        if (self && self->m_popover)
            self->m_popover->close();
    });
    m_popover->presentAt(viewport()->mapToGlobal(word.bottomLeft()), viewport()->mapToGlobal(word.topLeft()));
    return true;
}

void RichTextEditor::focusInEvent(QFocusEvent* event)
{
    QTextEdit::focusInEvent(event);
    if (m_onFocusChange)
        m_onFocusChange(true);
}

void RichTextEditor::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    if (m_onFocusChange)
        m_onFocusChange(false);
}

// Pasting.

bool RichTextEditor::canInsertFromMimeData(const QMimeData* source) const
{
    return source && (source->hasText() || source->hasHtml() || rtfOf(*source));
}

void RichTextEditor::insertFromMimeData(const QMimeData* source)
{
    // Pictures, files and other kinds alone paste nothing.
    if (!canInsertFromMimeData(source) || !m_controller)
        return;
    finishPaste();
    m_pasteWindowEndsAt = platform::Clock::now().addMSecs(pasteWindowMs);
    const bool plain = !source->hasHtml() && !rtfOf(*source) && !source->formats().startsWith(u"text/markdown"_s);
    if (plain && source->text().size() >= 2 * qsizetype(m_pasteStepCharacters)) {
        m_paste = SteppedPaste{source->text(), 0, {}};
        if (pasteStep())
            m_controller->setPendingEdit([this] { finishPaste(); });
        return;
    }
    if (const auto rtf = rtfOf(*source); rtf && !source->hasHtml()) {
        if (const auto text = RtfCodec::read(*rtf)) {
            QTextCursor cursor = textCursor();
            cursor.beginEditBlock();
            cursor.removeSelectedText();
            const bool dark = m_controller->isDarkAppearance();
            for (const auto& run : text->runs())
                cursor.insertText(text->text().mid(run.start, run.length), AttributedText::charFormat(run.attributes, dark));
            cursor.endEditBlock();
            setTextCursor(cursor);
            return;
        }
    }
    QTextEdit::insertFromMimeData(source);
}

bool RichTextEditor::pasteStep()
{
    if (!m_paste)
        return false;
    const QString& text = m_paste->text;
    const qsizetype from = m_paste->next;
    // A slice ends after a line break, never between a carriage return and its line feed; a line
    // longer than a slice goes in whole, as the layout takes a paragraph whole.
    qsizetype to = from + m_pasteStepCharacters;
    if (to >= text.size()) {
        to = text.size();
    } else if (const qsizetype lineEnd = text.lastIndexOf(u'\n', to - 1); lineEnd >= from) {
        to = lineEnd + 1;
    } else {
        const qsizetype nextLine = text.indexOf(u'\n', to);
        to = nextLine < 0 ? text.size() : nextLine + 1;
    }
    QTextCursor cursor = textCursor();
    int start = 0;
    int inserted = 0;
    {
        // The slice is brought in line as what it is, as a paste at once is: the document may
        // report a wider change around it.
        const QScopedValueRollback stepping(m_pasteStepping, true);
        cursor.beginEditBlock();
        if (from == 0) {
            // What a paste at once does: the selection goes, the caret's look is the text's.
            cursor.removeSelectedText();
            m_paste->format = cursor.charFormat();
        } else {
            cursor.setCharFormat(m_paste->format);
        }
        start = cursor.position();
        const int length = document()->characterCount();
        cursor.insertFragment(QTextDocumentFragment::fromPlainText(text.sliced(from, to - from)));
        cursor.endEditBlock();
        inserted = document()->characterCount() - length;
    }
    setTextCursor(cursor);
    m_paste->next = to;
    // The paste goes on until its last slice: what grows the text a second after that counts as pasted.
    m_pasteWindowEndsAt = platform::Clock::now().addMSecs(pasteWindowMs);
    if (inserted > 0) {
        m_pastedRanges.append({start, inserted});
        if (!std::exchange(m_tidyQueued, true))
            QTimer::singleShot(0, this, &RichTextEditor::tidyPaste);
    }
    if (to < text.size()) {
        m_pasteTimer.start();
        return true;
    }
    m_pasteTimer.stop();
    m_paste.reset();
    if (m_controller)
        m_controller->setPendingEdit({});
    ensureCursorVisible();
    return false;
}

void RichTextEditor::finishPaste()
{
    while (pasteStep()) {
    }
}

QVariant RichTextEditor::loadResource(int type, const QUrl& name)
{
    Q_UNUSED(type);
    Q_UNUSED(name);
    return {}; // pasted markup loads nothing: no pictures, no files, no network
}

// Size and the caret.

double RichTextEditor::contentHeight(int width) const
{
    QTextDocument* doc = document();
    const double previous = doc->textWidth();
    doc->setTextWidth(std::max(width, 1));
    const double height = doc->size().height();
    doc->setTextWidth(previous);
    return height;
}

bool RichTextEditor::hasHeightForWidth() const
{
    return m_autoGrows;
}

int RichTextEditor::heightForWidth(int width) const
{
    if (!m_autoGrows)
        return QTextEdit::heightForWidth(width);
    return std::max(growingMinimumHeight, int(std::ceil(contentHeight(width))));
}

QSize RichTextEditor::sizeHint() const
{
    if (!m_autoGrows)
        return QTextEdit::sizeHint();
    const int width = std::max(this->width(), 200);
    return {width, heightForWidth(width)};
}

QSize RichTextEditor::minimumSizeHint() const
{
    if (!m_autoGrows)
        return QTextEdit::minimumSizeHint();
    return {100, heightForWidth(std::max(width(), 100))};
}

void RichTextEditor::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    reportHeight();
}

void RichTextEditor::reportHeight()
{
    if (!m_autoGrows || !m_onContentHeightChange || width() <= 1)
        return;
    const double height = document()->size().height();
    if (!std::isfinite(height) || std::abs(height - m_lastReportedHeight) <= 0.5)
        return;
    m_lastReportedHeight = height;
    QTimer::singleShot(0, this, [this, height] {
        if (m_onContentHeightChange)
            m_onContentHeightChange(height);
    });
}

void RichTextEditor::scrollCaretIntoView()
{
    if (!m_autoGrows) {
        ensureCursorVisible();
        return;
    }
    QScrollArea* area = nullptr;
    for (QWidget* ancestor = parentWidget(); ancestor && !area; ancestor = ancestor->parentWidget())
        area = qobject_cast<QScrollArea*>(ancestor);
    if (!area || !area->widget())
        return;
    const QRect caret = cursorRect();
    if (caret.isNull())
        return;
    const QRectF grown = QRectF(caret).adjusted(0, -caretMargin, 0, caretMargin);
    const QPointF topLeft = viewport()->mapTo(area->widget(), grown.topLeft().toPoint());
    const QRectF inContent(topLeft, grown.size());
    QPointer<QScrollArea> target(area);
    QTimer::singleShot(0, this, [target, inContent] {
        if (target)
            scrollRectIntoView(*target, inContent);
    });
}

void RichTextEditor::scrollRectIntoView(QAbstractScrollArea& area, const QRectF& rect)
{
    QScrollBar* bar = area.verticalScrollBar();
    const double top = bar->value();
    const double bottom = top + area.viewport()->height();
    if (bottom <= top)
        return;
    double target = top;
    if (rect.bottom() > bottom)
        target = top + (rect.bottom() - bottom);
    else if (rect.top() < top)
        target = top - (top - rect.top());
    else
        return;
    target = std::clamp(target, double(bar->minimum()), double(std::max(bar->minimum(), bar->maximum())));
    if (std::abs(target - top) > 0.5)
        bar->setValue(int(std::lround(target)));
}

} // namespace wyvra
