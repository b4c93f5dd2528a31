#pragma once

#include "Wyvra_Assistant/FieldWriter.h"
#include "Wyvra_Assistant/Panels.h"

#include <QBitmap>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QHideEvent;
class QKeyEvent;
class QPushButton;
class QMimeData;
class QShowEvent;

namespace wyvra::platform::DesktopInput {
class KeyGrab;
}

namespace wyvra::assistant {

class WritingChecks;
struct EngineHooks;

// The helper's accent: a violet.
inline QColor wyvraAccent()
{
    return QColor::fromRgbF(0.55f, 0.35f, 0.95f, 1.0f);
}

// A window of ours floating over every program: frameless, always on top, on every workspace,
// never taking the keyboard focus from the program being typed in, shown without activating.
// Click-through panels (underlines, toasts) also let every mouse event pass to the window below.
class FloatingPanel : public QWidget {
public:
    enum class Input { clickThrough, clicks };
    explicit FloatingPanel(Input input);
    // Shows the panel in front without taking the focus.
    void showInFront();
    // The visible area of the screen that holds `point` (or the primary screen's).
    static std::optional<QRect> visibleAreaAt(QPoint point);
    // What the panel paints at least half opaque. Without a compositor the X server shows the
    // transparent rest (round corners, faint fills) black, so then only this much of it is shown.
    // Measuring clears the panel's mask.
    static QBitmap opaqueShape(QWidget* panel);

protected:
    bool event(QEvent* event) override;

private:
    void reshape();

    bool m_prepared = false;
    bool m_shaped = false;     // no compositor: the window is cut to what it paints
    bool m_reshaping = false;
    bool m_reshapeQueued = false;
};

// The clipboard of the desktop (QClipboard): every format saved and put back, our own text marked
// as a secret for clipboard managers.
class DesktopClipboard final : public Clipboard {
public:
    DesktopClipboard();
    ~DesktopClipboard() override;
    Snapshot snapshot() override;
    void restore(const Snapshot& snapshot) override;
    void putPrivateText(const QString& text) override;
    quint64 changeCount() override;
    bool wasRead() override;

private:
    quint64 m_count = 0;
    std::shared_ptr<bool> m_read;
    const QMimeData* m_ours = nullptr;
};

// Ctrl+A and Ctrl+V through XTest.
class DesktopKeys final : public KeySender {
public:
    void post(Key key) override;
};

// The real panels: underlines, the fix popover and toasts (addSuggestionBubble adds the bubble).
PanelFactory desktopPanels();

// The global mouse watch (XInput 2) feeding the checks' click handling while the engine polls;
// `moved` hears of every press, release and scroll.
void watchGlobalClicks(EngineHooks& hooks, std::weak_ptr<WritingChecks> checks, std::function<void()> moved);

// The fix popover's window, exposed for tests that drive it with keys.
class FixPopoverWindow final : public FloatingPanel {
public:
    static constexpr int margin = 8;
    static constexpr int headerHeight = 22;
    static constexpr int rowHeight = 28;
    static constexpr int spacing = 2;
    FixPopoverWindow(const QStringList& suggestions, QRect anchor, std::function<void(QString)> onSelect);
    ~FixPopoverWindow() override;
    const QStringList& suggestions() const { return m_suggestions; }
    int currentRow() const { return m_current; }
    void choose(int row);
    // Up, Down, Enter (Return) or Escape; false for any other key.
    bool pressKey(int key);

protected:
    // It never has the keyboard focus: while it is shown on X11 its keys are taken from the program
    // being typed in (Up, Down, Escape, and Enter once a row is picked), and given back when it hides.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setCurrent(int row);
    QStringList m_suggestions;
    std::function<void(QString)> m_onSelect;
    QList<QPushButton*> m_rows;
    int m_current = -1;
    std::unique_ptr<platform::DesktopInput::KeyGrab> m_keys;
};

} // namespace wyvra::assistant
