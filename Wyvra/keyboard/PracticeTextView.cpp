/*
 * Keeps a plain-text editor in step with a text binding and a focus binding supplied by its owner.
 * For an edit, the document's contentsChange records what was replaced, then textChanged makes the
 * coordinator store the new text and report the edit. m_shadow supplies the text before the
 * change, because the document has already changed when the first signal arrives. update() works
 * the other way, from the bindings to the editor, with m_pushing set so that both handlers stay
 * quiet.
 */
#include "Wyvra/keyboard/PracticeTextView.h"

#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace wyvra {

// A second announcement before didChange() replaces the first.
bool PracticeTextView::Coordinator::shouldChange(const QString& current, Range range, const QString& replacement)
{
    m_pending = Pending{current, range, replacement};
    return true;
}

void PracticeTextView::Coordinator::didChange(const QString& current)
{
    QString before;
    std::optional<Range> range;
    std::optional<QString> replacement;
    if (m_pending) {
        before = m_pending->old;
        range = m_pending->range;
        replacement = m_pending->replacement;
    } else {
        before = m_parent->m_text.get(); // a change the editor did not announce
    }
    // Cleared before the setter and the callback run, so a change they cause cannot pick up this
    // edit's details. The binding is set first, so the callback already finds the new text there.
    m_pending.reset();
    m_parent->m_text.set(current);
    if (m_parent->m_onEdit)
        m_parent->m_onEdit(before, range, replacement, current);
}

void PracticeTextView::Coordinator::didBeginEditing()
{
    // Written only when it differs, so focus that update() took on the owner's wish does not set
    // the flag again.
    if (!m_parent->m_isFocused.get())
        m_parent->m_isFocused.set(true);
}

void PracticeTextView::Coordinator::didEndEditing()
{
    if (m_parent->m_isFocused.get())
        m_parent->m_isFocused.set(false);
}

PracticeTextView::PracticeTextView(Binding<QString> text, Binding<bool> isFocused, OnEdit onEdit, QWidget* parent)
    : QPlainTextEdit(parent)
    , m_text(std::move(text))
    , m_isFocused(std::move(isFocused))
    , m_onEdit(std::move(onEdit))
    , m_coordinator(*this)
{
    setObjectName(u"practiceBox"_s);
    setFont(ui::font(ui::TextStyle::body));
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(10, 12, 10, 12);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No corrections of any kind: what the keyboard types is what the box shows.
    setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhNoTextHandles);
    setAccessibleName(tr("Practice box"));
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, ui::SystemColors::current().label);
    setPalette(colours);

    connect(document(), &QTextDocument::contentsChange, this, [this](int from, int removed, int added) {
        if (m_pushing)
            return;
        // If "c" is typed after "ab", the signal gives from 2, removed 0, added 1: the old text
        // comes from m_shadow and the replacement "c" is cut from the new text.
        const QString now = toPlainText();
        m_coordinator.shouldChange(m_shadow, Range{from, removed}, now.mid(from, added));
    });
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        const QString now = toPlainText();
        if (!m_pushing)
            m_coordinator.didChange(now);
        // Must follow didChange(), and also runs during a push so that the next edit starts from
        // the right text.
        m_shadow = now;
    });
    update();
}

// Hides QWidget::update(): a call through this class syncs with the owner instead of asking for a
// repaint.
void PracticeTextView::update()
{
    m_coordinator.setParent(*this);
    const QString bound = m_text.get();
    // Text that already matches is left alone, since setPlainText() resets the cursor and the undo
    // history.
    if (toPlainText().isEmpty() || toPlainText() != bound) {
        m_pushing = true;
        setPlainText(bound);
        m_shadow = bound;
        m_pushing = false;
    }
    const bool wanted = m_isFocused.get();
    if (wanted && !hasFocus() && window()->isVisible()) {
        // The view is the timer's context object, so the call is dropped if the view is destroyed
        // first.
        QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
    } else if (!wanted && hasFocus()) {
        QTimer::singleShot(0, this, [this] { clearFocus(); });
    }
}

void PracticeTextView::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    m_coordinator.didBeginEditing();
}

void PracticeTextView::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    m_coordinator.didEndEditing();
}

} // namespace wyvra
