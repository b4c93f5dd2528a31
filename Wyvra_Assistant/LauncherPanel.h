#pragma once

#include "Wyvra_Assistant/PillButtons.h"

#include <QImage>
#include <QPointF>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QMimeData;
class QLabel;

namespace wyvra::assistant {

class AttachSlotView;
class ClickPillView;

// The floating "Wyvra suggests" pill: a click starts the suggestions (or a question about the
// attachment), a drag moves it anywhere on screen, its right end is the attach slot, and a file
// dropped on it is attached. It never takes the keyboard focus. Main thread only.
class LauncherPanel final : public FloatingPanel {
public:
    // What the attach slot shows; nothing (std::nullopt) hides it.
    struct AttachSlot {
        enum class State { uploading, ready, failed };
        bool attached = false;   // false: empty, the slot offers to attach
        QImage thumb;            // null when none
        bool isDocument = false;
        State state = State::uploading;

        static AttachSlot empty() { return {}; }
        static AttachSlot withAttachment(QImage thumb, bool isDocument, State state) { return {true, std::move(thumb), isDocument, state}; }
        friend bool operator==(const AttachSlot& a, const AttachSlot& b)
        {
            if (a.attached != b.attached)
                return false;
            return !a.attached || (a.thumb == b.thumb && a.isDocument == b.isDocument && a.state == b.state);
        }
    };

    static constexpr int defaultCornerInset = 22;
    static constexpr int dragThreshold = 4;
    static constexpr int pillGap = 2;

    LauncherPanel(std::optional<QPoint> savedTopLeft, std::optional<ScreenInfo> screen);

    // The first origin of a pill of `size`: where the user left it when that is on the screen, else
    // the bottom-right corner of the screen's visible area; 6 inside that area.
    static QPoint initialOrigin(std::optional<QPoint> savedTopLeft, std::optional<ScreenInfo> screen, QSize size,
                                const ScreenLayout& layout);
    void placeInitially(std::optional<QPoint> savedTopLeft, std::optional<ScreenInfo> screen, QSize size);
    // Next to the bubble whose frame is `rect`: 2 below it, or 2 above near the screen's bottom.
    static QPoint followOrigin(QRect rect, QSize size, const ScreenLayout& layout);
    void follow(QRect rect);
    void setAttachSlot(const std::optional<AttachSlot>& slot);

    QPoint topLeft() const { return pos(); }
    AttachSlotView* attachSlot() const { return m_attachSlot; }
    ClickPillView* pillView() const { return m_pillView; }

    std::function<void()> onClick;
    std::function<void(QPoint topLeft)> onUserMove;
    std::function<void()> onLiveMove;
    std::function<void()> onAttachTap;
    std::function<void(QUrl file)> onDropFile;

private:
    ClickPillView* m_pillView = nullptr;
    AttachSlotView* m_attachSlot = nullptr;
};

// The attach slot at the pill's right end: a paperclip, a thumbnail or a document, dimmed with a
// spinner while uploading, a red badge after a failure.
class AttachSlotView final : public QWidget {
public:
    enum class Picture { none, paperclip, thumbnail, document };
    static constexpr int side = 22;

    explicit AttachSlotView(QWidget* parent = nullptr);
    void render(const std::optional<LauncherPanel::AttachSlot>& slot);

    Picture picture() const { return m_picture; }
    qreal pictureOpacity() const { return m_opacity; }
    bool badgeShown() const;
    bool spinning() const;
    QImage thumbnail() const { return m_thumb; }

    std::function<void()> onTap;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void placeBadge();

    Picture m_picture = Picture::none;
    QImage m_thumb;
    qreal m_opacity = 1.0;
    QWidget* m_badge = nullptr;
    QWidget* m_spinner = nullptr;
};

// The pill's body: a press that moves more than 4 is a drag, else a click; takes dropped files
// while drops are on.
class ClickPillView final : public QWidget {
public:
    explicit ClickPillView(QWidget* parent = nullptr);

    // The first local file among dropped URLs; nothing when none is a file.
    static std::optional<QUrl> droppedFileURL(const QMimeData* data);
    bool acceptsDrops() const { return m_acceptsDrops; }
    void setAcceptsDrops(bool accepts);

    std::function<void()> onClick;
    std::function<void()> onDragMove;
    std::function<void()> onDragEnd;
    std::function<void(QUrl)> onDropFile;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool m_acceptsDrops = false;
    std::optional<WindowDragSession> m_session;
    QPointF m_pressMouse;
    bool m_moved = false;
};

} // namespace wyvra::assistant
