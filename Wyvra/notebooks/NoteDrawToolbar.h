#pragma once

#include "Wyvra/ink/InkToolControls.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QWidget>

#include <functional>
#include <utility>

class QSlider;

namespace wyvra {

class ColorWell;

// The notebook editor's drawing tool.
enum class NoteDrawTool { pen, eraser };

// The bar of the notebook's draw mode: pen and eraser, undo, redo and "Done", then colour swatches,
// a colour picker with opacity and the current tool's width. It edits the editor's values in place
// (two-way) and reports each change; undo, redo and Done only call their callbacks.
class NoteDrawToolbar final : public QWidget {
    Q_OBJECT
public:
    struct Bindings {
        NoteDrawTool* tool = nullptr;
        QColor* color = nullptr;
        double* penWidth = nullptr;
        double* eraserWidth = nullptr;
    };
    struct Callbacks {
        std::function<void()> onChange;
        std::function<void()> onUndo;
        std::function<void()> onRedo;
        std::function<void()> onDone;
    };
    static constexpr std::pair<double, double> penRange{1, 20};
    static constexpr std::pair<double, double> eraserRange{8, 50};

    NoteDrawToolbar(Bindings bindings, Callbacks callbacks, QList<QColor> swatches, QWidget* parent = nullptr);

    // The controls' actions, for the buttons and for tests.
    void chooseTool(NoteDrawTool tool);
    void chooseColor(const QColor& color);
    void setWidth(double width);
    std::pair<double, double> widthRange() const;
    double shownWidth() const;
    // Reads the bindings again (after the editor changed them).
    void refresh();

    SwatchRow* swatchRow() const { return m_swatchRow; }
    QSlider* slider() const { return m_slider; }

private:
    void restyle();

    Bindings m_bindings;
    Callbacks m_callbacks;
    DrawToolButton* m_pen = nullptr;
    DrawToolButton* m_eraser = nullptr;
    QList<QAbstractButton*> m_accentButtons;
    SwatchRow* m_swatchRow = nullptr;
    ColorWell* m_well = nullptr;
    QSlider* m_slider = nullptr;
    bool m_refreshing = false;
};

// Slider positions per point of width: the slider is continuous to a hundredth of a point.
inline constexpr int widthSliderScale = 100;

} // namespace wyvra
