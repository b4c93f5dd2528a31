#pragma once

#include "Wyvra_Assistant/FloatingPanels.h"
#include "Wyvra_Assistant/Panels.h"
#include "Wyvra_Assistant/PillButtons.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;
class QWidget;

namespace wyvra::assistant {

// A small spinning arc; hidden while stopped.
class BusySpinner final : public QWidget {
public:
    BusySpinner();
    void start();
    void stop();
    bool isRunning() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* m_timer;
    int m_angle = 0;
};

// The floating bubble that shows one AI result beside another program's text: the thinking
// state, the versions collected so far, a status line, and the buttons that hand the user's
// choice to the engine through the callbacks. It never touches the other program and never takes
// the keyboard focus. Geometry is in screen pixels, origin at the top left.
class SuggestionBubblePanel final : public FloatingPanel, public SuggestionBubble {
public:
    static constexpr int baseWidth = 320;
    static constexpr int widestWidth = 560;
    static constexpr int tallestText = 240;
    static constexpr int shortestText = 18;
    static inline const QStringList toneRows[2] = {{QStringLiteral("Formal"), QStringLiteral("Friendly"), QStringLiteral("Professional")},
                                                   {QStringLiteral("Casual"), QStringLiteral("Confident")}};

    // anchor: the field or selection the result belongs to (none: the middle of the screen);
    // pinnedTopLeft: where the user last put a bubble.
    SuggestionBubblePanel(const QString& original, std::optional<QRect> anchor, std::optional<QPoint> pinnedTopLeft);
    ~SuggestionBubblePanel() override;

    // A panel owned by a shared pointer that hides it and deletes it later, never from inside one
    // of its own event handlers.
    static std::shared_ptr<SuggestionBubblePanel> make(const QString& original, std::optional<QRect> anchor,
                                                       std::optional<QPoint> pinnedTopLeft);

    // SuggestionBubble
    QString original() const override { return m_original; }
    bool isThinking() const override { return m_isThinking; }
    bool isVisible() const override { return QWidget::isVisible(); }
    // Placed before it is mapped, so it never flashes where the window manager would put it.
    void show() override
    {
        relayout();
        if (!m_blocked)
            showInFront();
    }
    void close() override { hide(); }
    void showThinking(const QString& text) override;
    void setSuggestion(const QString& text) override;
    void addVersion(const QString& text, const QString& label) override;
    void setStatus(const QString& text, bool isError) override;
    void setBusy(bool busy, const QString& status = {}) override;
    void configure(PrimaryAction primary, bool showTransforms, bool showCopy, const std::optional<QString>& title) override;
    PrimaryAction primaryAction() const override { return m_primaryAction; }
    QString currentSuggestion() const override { return m_currentSuggestion; }

    // A status line without changing the rest (nil text hides the row).
    void setStatusText(const std::optional<QString>& text, bool isError);
    void relayout();
    void place(int width, int height);
    // No allowed place was found on the last placement.
    bool isBlocked() const { return m_blocked; }
    static QString joinForAppend(const QString& original, const QString& addition);
    // The base width for a suggestion of this many characters.
    static int widthFor(qsizetype characters);

    // The buttons' actions.
    void performPrimaryAction();
    void copySuggestion();
    void rephraseTapped();
    void toneToggleTapped();
    void toneChosen(const QString& tone);
    void dismissTapped();
    void showPreviousVersion();
    void showNextVersion();

    // A move the user made (the drag handle, a drag on the background).
    void handleMove();

    // The launcher pill the bubble sits beside, and how the pill follows a dragged bubble.
    QPointer<QWidget> attachedPill;
    std::function<void(QRect bubbleFrame)> followPill;
    std::function<void(QPoint pillTopLeft)> onAttachedPillMove;
    // Where copies go (marked private) and how the panel says so.
    std::function<void(const QString&)> copyText;
    std::function<void(const QString&)> toast;

    // State, for the engine and for tests.
    const QList<std::pair<QString, QString>>& versions() const { return m_versions; }
    int versionIndex() const { return m_versionIndex; }
    std::optional<QPoint> pinnedTopLeft() const { return m_pinnedTopLeft; }
    QRect anchor() const { return m_anchor; }
    QPushButton* primaryButton() const { return m_primaryButton; }
    QPushButton* copyButton() const { return m_copyButton; }
    const QList<QPushButton*>& transformButtons() const { return m_transformButtons; }
    const QList<QPushButton*>& pillButtons() const { return m_pillButtons; }
    const QList<QPushButton*>& toneChips() const { return m_toneChips; }
    const QList<QPushButton*>& versionNavButtons() const { return m_versionNavButtons; }
    QPushButton* dismissButton() const { return m_dismissButton; }
    QLabel* headerTitle() const { return m_headerTitle; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QWidget* statusRow() const { return m_statusRow; }
    QLabel* versionLabel() const { return m_versionLabel; }
    QWidget* quoteBlock() const { return m_quoteBlock; }
    QWidget* tonesBox() const { return m_tonesBox; }
    QWidget* actionsRow() const { return m_actionsRow; }
    QTextEdit* textView() const { return m_textView; }
    BusySpinner* spinner() const { return m_spinner; }
    int textHeight() const;
    int stackWidth() const;

protected:
    // When it has the keyboard (it never takes it by itself): Enter for the primary button,
    // Escape to dismiss, the left and right arrows between versions.
    void keyPressEvent(QKeyEvent* event) override;
    // A press on its background (anywhere no control takes it) drags it too.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void showCurrentVersion();
    void updateVersionNav();
    void setEnabledLook(QPushButton* button, bool enabled);
    void call(const std::function<void()>& callback) const;
    QRect screenAreaFor(QRect proposed) const;
    // mayCover, asked once per frame.
    bool mayAskToCover(QRect frame);

    const QString m_original;
    const QRect m_anchor;
    std::optional<QPoint> m_pinnedTopLeft;
    PrimaryAction m_primaryAction = PrimaryAction::apply;
    QString m_currentSuggestion;
    bool m_isThinking = false;
    QList<std::pair<QString, QString>> m_versions;   // label, text
    int m_versionIndex = 0;
    bool m_programmaticMove = false;
    // No place beside the anchor that it may cover: it stays hidden.
    bool m_blocked = false;
    QList<std::pair<QRect, bool>> m_coverVerdicts;
    std::optional<WindowDragSession> m_backgroundDrag;

    QFrame* m_background = nullptr;
    QWidget* m_stack = nullptr;
    QLabel* m_headerTitle = nullptr;
    QPushButton* m_dismissButton = nullptr;
    QWidget* m_quoteBlock = nullptr;
    QTextEdit* m_textView = nullptr;
    QWidget* m_statusRow = nullptr;
    BusySpinner* m_spinner = nullptr;
    QLabel* m_statusLabel = nullptr;
    QWidget* m_tonesBox = nullptr;
    QWidget* m_actionsRow = nullptr;
    QPushButton* m_primaryButton = nullptr;
    QPushButton* m_copyButton = nullptr;
    QList<QPushButton*> m_transformButtons;
    QList<QPushButton*> m_pillButtons;
    QList<QPushButton*> m_toneChips;
    QList<QPushButton*> m_versionNavButtons;
    QLabel* m_versionLabel = nullptr;
    int m_textHeight = 40;
    int m_width = baseWidth;
};

// Gives the panels the real bubble, which tells of its copies through the panels' own toasts.
void addSuggestionBubble(PanelFactory& panels);

} // namespace wyvra::assistant
