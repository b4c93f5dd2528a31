/*
 * Puts the helper's panels on the desktop and connects its clipboard, key presses and pointer
 * watch to the window system. The panels are set up to refuse focus so that typing stays in the
 * user's program; under X11 the popover therefore gets its few keys through a grab held only while
 * it is shown. The engine holds handles (Underline, Popover) whose windows are deleted later by
 * the event loop. DesktopClipboard remembers the data it placed and keeps a count, from which a
 * caller learns whether its text is still there and has been read before putting the old content
 * back. desktopPanels() and watchGlobalClicks() hand all this to the engine as callbacks.
 */
#include "Wyvra_Assistant/FloatingPanels.h"

#include "Wyvra_Assistant/PillButtons.h"

#include "Wyvra_Assistant/WritingCheckEngine.h"
#include "Wyvra_Assistant/WritingChecks.h"
#include "platform/input/DesktopInput.h"
#include "platform/log/Log.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QShowEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra::assistant {

namespace {

// Clipboard managers (Klipper, and those that follow it) keep no copy of an entry marked so.
constexpr auto secretHintType = "x-kde-passwordManagerHint";
constexpr auto transientType = "org.nspasteboard.TransientType";
constexpr auto concealedType = "org.nspasteboard.ConcealedType";

QColor tintColour()
{
    const QColor base = wyvraAccent();
    // Moves each channel 40 percent of the way to white: 0 becomes 0.4, 0.5 becomes 0.7 and 1
    // stays 1, so the result cannot leave the valid range.
    return QColor::fromRgbF(base.redF() * 0.6f + 0.4f, base.greenF() * 0.6f + 0.4f, base.blueF() * 0.6f + 0.4f);
}

// Click-through, because it lies over another program's text and clicks there belong to that
// program.
class UnderlineWindow final : public FloatingPanel {
public:
    UnderlineWindow() : FloatingPanel(Input::clickThrough) { setWindowTitle(u"Wyvra underline"_s); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor tint = tintColour();
        tint.setAlphaF(0.2f);
        QPainterPath whole;
        whole.addRoundedRect(QRectF(rect()), 3, 3);
        painter.fillPath(whole, tint);
        QColor bar = wyvraAccent();
        bar.setAlphaF(0.75f);
        QPainterPath line;
        // A bar 1.6 high along the bottom edge, inset by 1 at each side: 98 wide in a frame of
        // 100. The lower bound keeps it visible in a frame narrower than 3.
        line.addRoundedRect(QRectF(1, height() - 1.6, std::max(1, width() - 2), 1.6), 0.8, 0.8);
        painter.fillPath(line, bar);
    }
};

// The windows are deleted later, never from inside one of their own event handlers.
class Underline final : public UnderlinePanel {
public:
    Underline() : m_window(new UnderlineWindow) {}
    ~Underline() override
    {
        if (m_window)
            m_window->deleteLater();
    }
    void setFrame(QRect frame) override
    {
        if (m_window)
            m_window->setGeometry(frame);
    }
    QRect frame() const override { return m_window ? m_window->geometry() : QRect(); }
    void show() override
    {
        if (m_window)
            m_window->showInFront();
    }
    void hide() override
    {
        if (m_window)
            m_window->hide();
    }
    bool isVisible() const override { return m_window && m_window->isVisible(); }

private:
    // Becomes null if the window is destroyed by other means, which is why each method tests it
    // before use.
    QPointer<UnderlineWindow> m_window;
};

class Popover final : public FixPopover {
public:
    Popover(const QStringList& suggestions, QRect anchor, std::function<void(QString)> onSelect)
        : m_window(new FixPopoverWindow(suggestions, anchor, std::move(onSelect)))
    {
    }
    ~Popover() override
    {
        if (m_window) {
            // Deletion waits for the event loop; without hiding first, the popover would stay on
            // screen and keep its key grab until then.
            m_window->hide();
            m_window->deleteLater();
        }
    }
    void show() override
    {
        if (m_window)
            m_window->showInFront();
    }
    void close() override
    {
        // Closing only hides: frame() and suggestions() go on answering until the handle itself is
        // destroyed.
        if (m_window)
            m_window->hide();
    }
    bool isVisible() const override { return m_window && m_window->isVisible(); }
    QRect frame() const override { return m_window ? m_window->geometry() : QRect(); }
    QStringList suggestions() const override { return m_window ? m_window->suggestions() : QStringList(); }

private:
    QPointer<FixPopoverWindow> m_window;
};

// Our own clipboard content, noting when another program reads it.
class ServedMimeData final : public QMimeData {
public:
    // The flag is shared because the clipboard owns this object and may delete it while
    // DesktopClipboard still wants the answer.
    explicit ServedMimeData(std::shared_ptr<bool> read) : m_read(std::move(read)) {}

protected:
    // Qt comes through here for the bytes of any format, also when this process asks, as
    // snapshot() does. The flag only ever goes to true; putPrivateText() makes a new one for each
    // text.
    QVariant retrieveData(const QString& format, QMetaType type) const override
    {
        *m_read = true;
        return QMimeData::retrieveData(format, type);
    }

private:
    std::shared_ptr<bool> m_read;
};

} // namespace

// A parentless tool window that refuses focus. The click-through kind also bypasses the window
// manager and lets input pass to whatever lies beneath; the other kind stays managed and takes
// clicks.
FloatingPanel::FloatingPanel(Input input)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                           | (input == Input::clickThrough ? Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput
                                                           : Qt::WindowFlags()))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    if (input == Input::clickThrough)
        setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FloatingPanel::showInFront()
{
    // Needed on the first show only: winId() forces the native window into being, and later shows
    // reuse it.
    if (!m_prepared) {
        m_prepared = true;
        // The window must exist before it is mapped for the window manager to see these.
        if (QGuiApplication::platformName() == u"xcb"_s)
            platform::DesktopInput::keepOnEveryWorkspace(winId());
    }
    show();
    raise();
}

bool FloatingPanel::event(QEvent* event)
{
    // A deferred delete ends in the base class with this panel gone: nothing may follow it.
    if (event->type() == QEvent::DeferredDelete)
        return QWidget::event(event);
    if (event->type() == QEvent::Show) {
        // Without a compositor X11 cannot blend translucent pixels, so the panel is cut to its
        // shape with a mask instead. Asked again at each show, since a compositor may have started
        // or stopped meanwhile; a mask left from an earlier show is then cleared.
        m_shaped = QGuiApplication::platformName() == u"xcb"_s && !platform::DesktopInput::compositorRunning();
        if (!m_shaped)
            clearMask();
    }
    const bool handled = QWidget::event(event);
    // Before the window is mapped, and again once a new size has been laid out.
    if (m_shaped && event->type() == QEvent::Show)
        reshape();
    // The flag folds a burst of resizes into one queued reshape, which runs after the layout has
    // placed the children for the new size.
    if (m_shaped && event->type() == QEvent::Resize && !m_reshapeQueued) {
        m_reshapeQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Lowered before reshaping, so that a resize arriving from then on can queue
                // another pass. Shaping may have been switched off by a show since the call was
                // queued, hence the second test.
                m_reshapeQueued = false;
                if (m_shaped)
                    reshape();
            },
            Qt::QueuedConnection);
    }
    return handled;
}

void FloatingPanel::reshape()
{
    // The flag stops a nested call, should rendering or setting the mask deliver an event that
    // leads back here. An empty panel has nothing to render.
    if (m_reshaping || size().isEmpty())
        return;
    m_reshaping = true;
    setMask(opaqueShape(this));
    m_reshaping = false;
}

QBitmap FloatingPanel::opaqueShape(QWidget* panel)
{
    // A widget renders only inside its mask: the old one would keep a grown panel cut short.
    panel->clearMask();
    QImage image(panel->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Children are drawn but the window background is not, so the area outside the rounded frame
    // stays transparent and falls outside the mask.
    panel->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // A mask knows only in or out, so alpha is cut at half without a dither pattern. For the
    // underline this drops the wash at 0.2 and keeps the bar at 0.75.
    return QBitmap::fromImage(image.createAlphaMask(Qt::ThresholdAlphaDither));
}

std::optional<QRect> FloatingPanel::visibleAreaAt(QPoint point)
{
    // A point on no screen, such as one in a gap between monitors, falls back to the primary
    // screen; the result is empty only when there is no screen at all.
    if (QScreen* screen = QGuiApplication::screenAt(point))
        return screen->availableGeometry();
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary->availableGeometry();
    return std::nullopt;
}

// The popover ------------------------------------------------------------------------------------

FixPopoverWindow::FixPopoverWindow(const QStringList& suggestions, QRect anchor, std::function<void(QString)> onSelect)
    : FloatingPanel(Input::clicks), m_suggestions(suggestions.mid(0, WritingChecks::mostPopoverRows)), m_onSelect(std::move(onSelect))
{
    setWindowTitle(u"Wyvra suggests"_s);
    const QColor accent = wyvraAccent();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame;
    frame->setObjectName(u"fixPopover"_s);
    // "row" and "current" are dynamic properties set on the buttons. Renaming one means changing
    // it here, in the loop below and in setCurrent().
    frame->setStyleSheet(u"#fixPopover { background: palette(window); border: 1px solid rgba(140, 89, 242, 115); border-radius: 12px; }"
                         "QPushButton[row=\"true\"] { text-align: left; padding: 5px 8px; border: none; border-radius: 6px; "
                         "background: transparent; font-size: 13px; font-weight: 500; }"
                         "QPushButton[row=\"true\"]:hover, QPushButton[current=\"true\"] { background: rgba(140, 89, 242, 36); }"_s);
    outer->addWidget(frame);
    auto* stack = new QVBoxLayout(frame);
    stack->setContentsMargins(margin, margin, margin, margin);
    stack->setSpacing(spacing);

    // Fixed heights: a header of 22 and rows of 28 (the 13-pixel title with 5 above and below).
    auto* headerRow = new QWidget;
    headerRow->setFixedHeight(headerHeight);
    auto* header = new QHBoxLayout(headerRow);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(5);
    auto* sparkles = new QLabel(u"✦"_s);
    sparkles->setStyleSheet(u"color: %1; font-size: 10px; font-weight: 600;"_s.arg(accent.name()));
    auto* title = new QLabel(u"Wyvra suggests"_s);
    title->setStyleSheet(u"color: %1; font-size: 11px; font-weight: 600;"_s.arg(accent.name()));
    auto* dismiss = new QPushButton(u"✕"_s);
    dismiss->setFlat(true);
    dismiss->setFocusPolicy(Qt::NoFocus);
    dismiss->setToolTip(u"Dismiss"_s);
    dismiss->setCursor(Qt::PointingHandCursor);
    dismiss->setStyleSheet(u"QPushButton { border: none; color: palette(mid); font-size: 10.5px; font-weight: 600; }"_s);
    connect(dismiss, &QPushButton::clicked, this, [this] { hide(); });
    header->addWidget(sparkles);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(dismiss);
    stack->addWidget(headerRow);

    for (int i = 0; i < m_suggestions.size(); ++i) {
        auto* row = new QPushButton(m_suggestions[i]);
        row->setProperty("row", true);
        row->setFlat(true);
        row->setFocusPolicy(Qt::NoFocus);
        row->setCursor(Qt::PointingHandCursor);
        row->setFixedHeight(rowHeight);
        // The index stays valid because the suggestions and the rows are filled together here, and
        // choose() checks it again.
        connect(row, &QPushButton::clicked, this, [this, i] { choose(i); });
        stack->addWidget(row);
        m_rows << row;
    }
    if (m_suggestions.isEmpty()) {
        // Not added to m_rows, so the arrow keys find nothing to pick and are left to the program.
        auto* none = new QLabel(u"No suggestions"_s);
        none->setStyleSheet(u"color: palette(mid); font-size: 12.5px;"_s);
        stack->addWidget(none);
    }
    adjustSize();
    // At least 190 wide, however short the suggestions. The same size is used for placing, on the
    // screen that holds the middle of the anchor.
    const QSize size(std::max(190, sizeHint().width()), sizeHint().height());
    resize(size);
    move(placeBesideAnchor(anchor, size, visibleAreaAt(anchor.center())));
}

FixPopoverWindow::~FixPopoverWindow() = default;

void FixPopoverWindow::choose(int row)
{
    // Also covers a negative m_current, the state with no row picked: Enter then does nothing.
    if (row < 0 || row >= m_suggestions.size())
        return;
    // Hidden before the callback runs, so that hideEvent() has dropped the key grab by the time
    // the chosen text is acted on.
    hide();
    if (m_onSelect)
        m_onSelect(m_suggestions[row]);
}

void FixPopoverWindow::setCurrent(int row)
{
    if (m_rows.isEmpty())
        return;
    // Stops at the ends instead of wrapping: with three rows, Down on row 2 stays there. From -1,
    // Down arrives at row 0.
    m_current = std::clamp(row, 0, int(m_rows.size()) - 1);
    // Enter is the program's until a row is picked: it may just be ending a line there.
    if (m_keys)
        m_keys->take(platform::DesktopInput::PanelKey::enter);
    for (int i = 0; i < m_rows.size(); ++i) {
        m_rows[i]->setProperty("current", i == m_current);
        // Qt does not apply a style sheet again when a dynamic property changes; without this the
        // highlight would stay on the old row.
        m_rows[i]->style()->unpolish(m_rows[i]);
        m_rows[i]->style()->polish(m_rows[i]);
    }
}

// Returns whether the key belongs to the popover, not whether it had an effect: Enter counts as
// used even with no row picked. Both the key grab and keyPressEvent() end here, so the two behave
// alike.
bool FixPopoverWindow::pressKey(int key)
{
    switch (key) {
    case Qt::Key_Down: setCurrent(m_current + 1); return true;
    // With nothing picked, Up goes to the first row, as Down does.
    case Qt::Key_Up: setCurrent(m_current < 0 ? 0 : m_current - 1); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: choose(m_current); return true;
    case Qt::Key_Escape: hide(); return true;
    default: return false;
    }
}

void FixPopoverWindow::showEvent(QShowEvent* event)
{
    FloatingPanel::showEvent(event);
    // One grab per showing. On other platforms there is none, and keys arrive only through
    // keyPressEvent().
    if (m_keys || QGuiApplication::platformName() != u"xcb"_s)
        return;
    using platform::DesktopInput::PanelKey;
    // Starts with Escape alone and takes further keys one by one, because a grabbed key no longer
    // reaches the program being typed in. The callback holds a QPointer, as it may run after the
    // window is gone.
    m_keys = platform::DesktopInput::KeyGrab::start({PanelKey::escape},
                                                    [window = QPointer(this)](PanelKey key) {
                                                        if (!window)
                                                            return;
                                                        switch (key) {
                                                        case PanelKey::up: window->pressKey(Qt::Key_Up); break;
                                                        case PanelKey::down: window->pressKey(Qt::Key_Down); break;
                                                        case PanelKey::enter: window->pressKey(Qt::Key_Return); break;
                                                        case PanelKey::escape: window->pressKey(Qt::Key_Escape); break;
                                                        }
                                                    });
    // With no rows the arrows stay the program's; Escape still dismisses.
    if (m_keys && !m_rows.isEmpty()) {
        m_keys->take(PanelKey::up);
        m_keys->take(PanelKey::down);
    }
    // A popover shown again with a row still picked needs Enter at once; otherwise setCurrent()
    // takes it at the first pick.
    if (m_keys && m_current >= 0)
        m_keys->take(PanelKey::enter);
}

void FixPopoverWindow::hideEvent(QHideEvent* event)
{
    // Ends the grab with the showing, so the keys go back to the program; the next showEvent()
    // starts a new one.
    m_keys.reset();
    FloatingPanel::hideEvent(event);
}

void FixPopoverWindow::keyPressEvent(QKeyEvent* event)
{
    if (pressKey(event->key()))
        event->accept();
    else
        FloatingPanel::keyPressEvent(event);
}

// The clipboard and the keys ---------------------------------------------------------------------

DesktopClipboard::DesktopClipboard() = default;
DesktopClipboard::~DesktopClipboard() = default;

Clipboard::Snapshot DesktopClipboard::snapshot()
{
    Snapshot saved;
    // The clipboard owns this object and replaces it on the next change, so the bytes are copied
    // out here rather than the pointer kept.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return saved;
    // The selection protocol's own targets describe the owner, not the content: served back from
    // our copy they would name atoms and pixmaps of a program that no longer owns the clipboard.
    static const QStringList protocolTargets{u"TARGETS"_s, u"MULTIPLE"_s, u"TIMESTAMP"_s, u"SAVE_TARGETS"_s, u"DELETE"_s,
                                             u"INCR"_s,    u"BITMAP"_s,   u"PIXMAP"_s,    u"DRAWABLE"_s};
    for (const QString& format : data->formats()) {
        if (format.contains(u"promise"_s, Qt::CaseInsensitive) || protocolTargets.contains(format))
            continue;
        const QByteArray bytes = data->data(format);
        // A format that yields no bytes is left out. If none is left, the snapshot is empty and
        // restore() will clear the clipboard.
        if (!bytes.isEmpty())
            saved.append({format, bytes});
    }
    return saved;
}

void DesktopClipboard::restore(const Snapshot& snapshot)
{
    QStringList formats;
    for (const auto& [format, bytes] : snapshot)
        formats << format;
    // Logs the names of the formats only, not the content, which is the user's own.
    log::info(log::core(), u"[WyvraAssistant] the clipboard is put back: %1"_s.arg(formats.join(u", "_s)));
    ++m_count;
    // From here on the content is no longer our private text, so changeCount() must not take it
    // for that.
    m_ours = nullptr;
    if (snapshot.isEmpty()) {
        QGuiApplication::clipboard()->clear();
        return;
    }
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : snapshot)
        data->setData(format, bytes);
    QGuiApplication::clipboard()->setMimeData(data);
}

void DesktopClipboard::putPrivateText(const QString& text)
{
    ++m_count;
    // A fresh flag for each text: a late read of an earlier text sets the old flag and cannot pass
    // for a read of this one.
    m_read = std::make_shared<bool>(false);
    auto* data = new ServedMimeData(m_read);
    data->setText(text);
    data->setData(QString::fromLatin1(secretHintType), "secret");
    // These two formats are empty on purpose; their mere presence is the mark.
    data->setData(QString::fromLatin1(transientType), QByteArray());
    data->setData(QString::fromLatin1(concealedType), QByteArray());
    QGuiApplication::clipboard()->setMimeData(data);
    // Kept for comparison in changeCount(); the clipboard owns the object.
    m_ours = data;
    // The paste that follows comes from another connection; the clipboard must be ours by then.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        platform::DesktopInput::syncConnection(x11->connection());
}

bool DesktopClipboard::wasRead()
{
    // False until a text has been put there. Restoring does not reset it, so the answer is about
    // the last private text, not the present content.
    return m_read && *m_read;
}

quint64 DesktopClipboard::changeCount()
{
    // Still what we put there: we own the clipboard and it serves our own data. Anything else
    // (another program took it, or we put something else there) is a change.
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Once the content is not ours, every call counts up. If putting the text made the count 5,
    // calls return 5 while it stays there, then 6, 7 and so on. Only equality with a number noted
    // earlier means anything, not the size of the difference.
    if (!m_ours || !clipboard->ownsClipboard() || clipboard->mimeData() != m_ours) {
        m_ours = nullptr;
        ++m_count;
    }
    return m_count;
}

void DesktopKeys::post(Key key)
{
    platform::DesktopInput::postControlKey(key == Key::selectAll ? 'a' : 'v');
}

PanelFactory desktopPanels()
{
    PanelFactory panels;
    // The range is not needed here: the underline gets its place later through setFrame(), whereas
    // the popover is placed when it is made.
    panels.makeUnderline = [](TextRange) -> std::unique_ptr<UnderlinePanel> { return std::make_unique<Underline>(); };
    panels.makePopover = [](const QStringList& suggestions, QRect anchor, std::function<void(QString)> onSelect) -> std::unique_ptr<FixPopover> {
        return std::make_unique<Popover>(suggestions, anchor, std::move(onSelect));
    };
    panels.showToast = [](const QString& message) { ToastPanel::show(message); };
    return panels;
}

void watchGlobalClicks(EngineHooks& hooks, std::weak_ptr<WritingChecks> checks, std::function<void()> moved)
{
    // Both hooks share this one slot. The outer shared_ptr is needed because std::function has to
    // be copyable and a unique_ptr is not.
    auto watch = std::make_shared<std::unique_ptr<platform::DesktopInput::PointerWatch>>();
    hooks.startedPolling = [watch, checks, moved] {
        // Polling may be reported as started more than once; a second watch would deliver each
        // click twice.
        if (*watch)
            return;
        *watch = platform::DesktopInput::PointerWatch::start(
            [checks, moved](const platform::DesktopInput::PointerEvent& event) {
                // Held weakly so that the watch does not keep the checks alive; the lock keeps
                // them in being for this one event.
                auto target = checks.lock();
                if (!target)
                    return;
                // A press, release or scroll may move what the panels follow (a window dragged,
                // a field scrolled) with no news from the bus.
                if (moved)
                    moved();
                // The middle button and scrolling matter only for what may have moved, which has
                // been reported by now.
                if (event.button == 2 || event.kind == platform::DesktopInput::PointerEvent::Kind::scroll)
                    return;
                // Any button other than 1 that gets this far is passed on as a right click.
                const GlobalClick click{event.button == 1 ? GlobalClick::Button::left : GlobalClick::Button::right, event.position,
                                        event.clickCount, event.modifiers};
                // Presses of both kinds are handed on, but releases only for the left button; a
                // right release ends here.
                if (event.kind == platform::DesktopInput::PointerEvent::Kind::press)
                    target->handleGlobalMouseDown(click);
                else if (event.button == 1)
                    target->handleGlobalMouseUp(click);
            },
            QGuiApplication::styleHints()->mouseDoubleClickInterval());
    };
    // Taken before the hook is replaced, so that an earlier handler still runs, after the watch
    // has ended.
    auto stopped = hooks.stopped;
    hooks.stopped = [watch, stopped] {
        // Empties the slot but keeps it, so a later start of polling can fill it again.
        watch->reset();
        if (stopped)
            stopped();
    };
}

} // namespace wyvra::assistant
