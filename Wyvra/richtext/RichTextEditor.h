#pragma once

#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/WordFixPopover.h"

#include <QDateTime>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class QAbstractScrollArea;

namespace wyvra {



// The editable rich text surface of a controller. Scrolling mode scrolls itself (a document's
// body); growing mode is as tall as its text, reports its height, and keeps the caret in sight by
// scrolling the nearest scroll area around it (a notebook's text block).
class RichTextEditor final : public QTextEdit {
    Q_OBJECT
public:
    explicit RichTextEditor(RichTextController* controller, bool autoGrowsToFitContent = false,
                            QWidget* parent = nullptr);
    ~RichTextEditor() override;

    RichTextController* controller() const { return m_controller; }
    bool autoGrowsToFitContent() const { return m_autoGrows; }

    // Takes the focus on the next turn when true (once a text being laid out in steps is laid
    // out); false never takes it away.
    void setFocused(bool focused);
    // A long text was just put in with the caret at its end: lays it out in steps from the event
    // loop, then shows the caret. Showing it at once would lay out the whole text first.
    void showCaretWhenLaidOut();
    // A new empty document as this editor keeps its text (margin, font, no undo of its own); it may
    // be made and filled on another thread.
    static QTextDocument* makeDocument(const QFont& defaultFont);
    // Whether any character of the text reads right to left (Hebrew, Arabic and the like), as a
    // paragraph's own direction is found from its text.
    static bool holdsRightToLeft(QStringView text);
    // Paragraphs without a direction of their own find it from their text, on every layout pass
    // over them: a document with no right-to-left text says left to right once for all, which
    // reads the same and spares an edit a read of every later paragraph's text.
    static void settleTextDirection(QTextDocument& document, bool rightToLeftText);
    // Shows a document filled elsewhere instead of the current one and takes it over; it is laid
    // out in steps, then its caret goes to its end unless the user put it somewhere meanwhile.
    void adoptDocument(QTextDocument* filled);
    bool isLayingOutInSteps() const { return m_layingOut; }
    // Where the stepped layout has reached, and the time one step may take on the main thread.
    int laidOutTo() const { return m_laidOutTo; }
    void setLayoutStepBudget(std::chrono::milliseconds budget) { m_layoutStepBudget = budget; }
    void setEditable(bool editable);
    bool isEditable() const { return !isReadOnly(); }
    void setOnFocusChange(std::function<void(bool)> onFocusChange) { m_onFocusChange = std::move(onFocusChange); }
    void setOnContentHeightChange(std::function<void(double)> onHeight) { m_onContentHeightChange = std::move(onHeight); }
    double lastReportedHeight() const { return m_lastReportedHeight; }

    // A tap at a point of the viewport: offers the first guess for a flagged word there.
    bool presentWordFixAt(const QPoint& viewportPoint);
    WordFixPopover* wordFixPopover() const { return m_popover; }
    // Where the current paste window ends on the clock (edits that grow the text before then count
    // as pasted).
    const std::optional<QDateTime>& pasteWindowEndsAt() const { return m_pasteWindowEndsAt; }

    // A long plain text pasted goes in a slice of lines at a time, from the event loop, so that no
    // turn waits for all of it; it is one edit (one undo step), and any other input to the editor
    // or command of its controller puts the rest in at once first.
    void setPasteStepCharacters(int characters) { m_pasteStepCharacters = characters; }
    int pasteStepCharacters() const { return m_pasteStepCharacters; }
    bool isPasting() const { return m_paste.has_value(); }
    void finishPaste();

    // The pasted-text clean-up.
    static void normalizePastedRange(QTextDocument& document, TextRange range, bool dark);
    static bool removeAttachments(QTextEdit& textView);
    static bool hasAttachment(const QTextDocument& document, TextRange range);
    static bool isNeutralExtreme(const QColor& color);
    // Scrolls `area` the least that brings a rectangle of its content into view.
    static void scrollRectIntoView(QAbstractScrollArea& area, const QRectF& rect);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QVariant loadResource(int type, const QUrl& name) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void contentsDidChange(int position, int removed, int added);
    void textDidChange();
    void selectionDidChange();
    void reportHeight();
    void scrollCaretIntoView();
    void layOutStep();
    void connectDocument();
    void tidyPaste();
    // Puts the next slice of the paste in; false once it is all in.
    bool pasteStep();
    void restyle();
    void findTextDirections();
    double contentHeight(int width) const;

    QPointer<RichTextController> m_controller;
    bool m_autoGrows = false;
    std::function<void(bool)> m_onFocusChange;
    std::function<void(double)> m_onContentHeightChange;
    double m_lastReportedHeight = 0;
    std::optional<QDateTime> m_pasteWindowEndsAt;
    QList<TextRange> m_pastedRanges;
    struct SteppedPaste {
        QString text;
        qsizetype next = 0;
        QTextCharFormat format; // every slice's, as a paste at once takes the caret's for all
    };
    std::optional<SteppedPaste> m_paste;
    QTimer m_pasteTimer;
    int m_pasteStepCharacters = 16'384;
    bool m_pasteStepping = false; // a slice of a paste goes in
    bool m_tidyQueued = false;
    bool m_refreshQueued = false;
    // Set while the text edit takes a key: it brings the caret into view itself after the key.
    bool m_keyShowsCaret = false;
    // Whether the queued refresh brings the caret into view: a move that no key made came before it.
    bool m_refreshShowsCaret = false;
    bool m_directionsQueued = false;
    bool m_layingOut = false;
    bool m_focusWhenLaidOut = false;
    bool m_caretToEndWhenLaidOut = false;
    int m_laidOutTo = 0;
    std::chrono::milliseconds m_layoutStepBudget{8};
    QPoint m_pressPoint;
    QPointer<WordFixPopover> m_popover;
};

} // namespace wyvra
