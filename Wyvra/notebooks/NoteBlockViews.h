#pragma once

#include "Wyvra/ink/Drawing.h"
#include "Wyvra/ink/PencilCanvasController.h"
#include "Wyvra/notebooks/NotePage.h"
#include "Wyvra/richtext/RichTextController.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace wyvra {

class RichTextEditor;

// A two-way binding to one block: read it as it is now, write a changed copy back.
struct BlockBinding {
    std::function<NoteBlock()> get;
    std::function<void(const NoteBlock&)> set;
    // Writes only the block's measurements (its ink height, its text's last height and width):
    // they are not content, so nothing is announced. Without it, `set` writes them.
    std::function<void(const NoteBlock&)> measure = {};

    void setMeasured(const NoteBlock& block) const { measure ? measure(block) : set(block); }
};

// One text block of a notebook page: a self-growing rich text editor over its own controller. It
// loads the block's text once, writes every edit back into the block one turn later, and reports
// its height (at least 44 points), its controller and its focus.
class NoteTextBlockView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double minimumHeight = 44;
    struct Callbacks {
        std::function<void(double)> onHeightChange;
        std::function<void(std::shared_ptr<RichTextController>)> onControllerReady;
        std::function<void()> onFocused;
        std::function<void()> onTextChanged;
    };

    NoteTextBlockView(BlockBinding block, double width, Callbacks callbacks, QWidget* parent = nullptr);

    void setWidth(double width);
    void setEditable(bool editable);
    void setFocusRequested(bool requested);

    double blockHeight() const;
    // The page's width, or the drawing's when it reaches further (drawn in a wider window): the
    // block shows it whole and the page grows with it.
    double blockWidth() const;
    // The height for a measured content height (0: none yet), a block and a width.
    static double blockHeight(double measured, const NoteBlock& block, double width);
    void loadIfNeeded();

    const std::shared_ptr<RichTextController>& controller() const { return m_controller; }
    RichTextEditor* editor() const { return m_editor; }
    bool didLoad() const { return m_didLoad; }
    double measuredHeight() const { return m_measuredHeight; }
    // What the editor reported as its content height (also the way tests stand in for it).
    void contentHeightChanged(double height);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void receiveEdit();
    void storeText(const AttributedText& text);
    void heightMayHaveChanged();

    BlockBinding m_block;
    double m_width;
    Callbacks m_callbacks;
    std::shared_ptr<RichTextController> m_controller;
    RichTextEditor* m_editor = nullptr;
    bool m_didLoad = false;
    double m_measuredHeight = 0;
    double m_reportedHeight = -1;
    // The publication of the text loading put in: the controller's revision then.
    std::optional<quint64> m_loadedRevision;
    AttributedText m_loadedText;
    bool m_loadingText = false;
};

// One ink block of a notebook page: while active a live canvas, otherwise a still picture of its
// drawing from a process-wide cache. It loads the block's drawing into its own controller, writes
// every drawing the controller publishes back into the block, keeps the block as tall as the
// drawing (at least 140 points; growing only while active) and reports height, controller and taps.
class NoteInkBlockView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double minimumHeight = 140;
    static constexpr double spaceBelowDrawing = 28;
    // Room kept right of the rightmost stroke when a drawing is wider than the page.
    static constexpr double spaceBesideDrawing = 24;
    static constexpr double heightTolerance = 0.5;
    static constexpr int previewCacheLimit = 65;
    struct Callbacks {
        std::function<void(double)> onHeightChange;
        std::function<void(std::shared_ptr<PencilCanvasController>)> onControllerReady;
        std::function<void()> onTap;
    };

    NoteInkBlockView(BlockBinding block, double width, bool isActive, Callbacks callbacks, QWidget* parent = nullptr);

    void setWidth(double width);
    void setActive(bool active);
    bool isActive() const { return m_isActive; }
    double blockHeight() const;
    // The page's width, or the drawing's when it reaches further (drawn in a wider window): the
    // block shows it whole and the page grows with it.
    double blockWidth() const;
    void loadIfNeeded();
    void refreshHeight(bool growOnly);
    void storeDrawing(const Drawing& drawing);
    // Repaints the preview from the block as it is now.
    void blockChanged();

    const std::shared_ptr<PencilCanvasController>& controller() const { return m_controller; }
    double liveHeight() const { return m_liveHeight; }
    double drawingWidth() const { return m_drawingWidth; }

    // The still picture of an ink text at a size, for the scheme in force; cached by the ink's hash,
    // the whole-point size and the scheme, emptied whole before it would pass 65 pictures.
    // `decoded`, when given, is the ink already read (it is not read again).
    static QImage previewImage(const std::optional<QString>& ink, double width, double height, qreal devicePixelRatio,
                               const Drawing* decoded = nullptr);
    static QString previewKey(const QString& ink, double width, double height, int scheme);
    static int previewCacheSize();
    static void clearPreviewCache();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void activeChanged(bool active);
    void heightMayHaveChanged();
    void placeCanvas();

    BlockBinding m_block;
    double m_width;
    bool m_isActive;
    Callbacks m_callbacks;
    std::shared_ptr<PencilCanvasController> m_controller;
    QPointer<InkCanvas> m_canvas;
    bool m_didLoad = false;
    double m_liveHeight = 0;
    double m_drawingWidth = 0;
    bool m_widthChanged = false;
    double m_reportedHeight = -1;
    bool m_loadingInk = false;
    // The ink text the controller's drawing was read from or written to.
    std::optional<QString> m_controllerInk;
};

} // namespace wyvra
