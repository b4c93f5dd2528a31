#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <array>

class QPainter;

// The creator's finishing of a sticker canvas: a caption on a dark capsule, and a white border
// around the subject's outline. Pure functions of the canvas and the choices; any thread.
namespace wyvra::StickerComposer {

enum class TextPosition { top, center, bottom };

struct CaptionColor {
    const char* name; // "White", "Black", "Yellow", "Purple"
    QColor display;   // the swatch
    QColor drawing;   // the caption in the picture
};
const std::array<CaptionColor, 4>& presetColors();

struct Style {
    QString caption; // trimmed of white space before drawing
    TextPosition position = TextPosition::bottom;
    int colorIndex = 0;
    bool border = false;
};

// The caption text that is drawn: the caption trimmed of spaces and tabs (line breaks stay).
QString drawnCaption(const QString& caption);
// The bold caption font's size and the border's width for a picture W points wide.
double captionFontSize(double width);
double borderWidth(double width);

// The canvas with the caption (when its trimmed text is not empty) and then the border.
QImage composedImage(const QImage& image, const Style& style);
// Draws the image and the caption over it into (0, 0, W, H).
void drawCaption(QPainter& painter, const QImage& image, const QColor& color, const QString& text, TextPosition position,
                 double width, double height);
QImage addBorder(const QImage& image);
// The colour where the image is opaque, clear elsewhere.
QImage silhouette(const QImage& image, const QColor& color);

} // namespace wyvra::StickerComposer
