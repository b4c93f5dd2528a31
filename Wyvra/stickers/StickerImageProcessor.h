#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>

#include <exception>

// Sticker material from a picture: the subject cut out of its background, and any picture placed
// on the transparent 512 × 512 sticker canvas. Stateless; safe on any thread except where noted.
//
// There is no subject segmentation model on this platform: the cut-out is OpenCV's GrabCut, seeded
// by a flood fill from the border when the background is plain (generated stickers are asked for a
// plain white one) and by an inset rectangle otherwise. OpenCV's work is done in the module
// wyvra-sticker-imaging (see StickerImaging.h).
namespace wyvra::StickerImageProcessor {

// unavailable: the cut-out's module (OpenCV) is missing from this installation.
enum class ProcessorError { noSubjectDetected, encodingFailed, unavailable };

class Failure final : public std::exception {
public:
    explicit Failure(ProcessorError error)
        : m_error(error)
    {
    }
    ProcessorError error() const { return m_error; }
    const char* what() const noexcept override;

private:
    ProcessorError m_error;
};

inline constexpr int canvasSide = 512;
// The fitted picture's box: 92 % of the side, leaving room for the creator's border.
inline constexpr double fittedSide = 471.04;

// The picture in the file's bytes, turned upright by its orientation tag; a null image when the
// bytes are not a picture.
QImage normalizedOrientation(const QByteArray& encoded);

// The subject(s) alone, cropped to their joint extent, transparent elsewhere, at the picture's
// pixel size (scale 1). Throws Failure. Runs on the calling thread.
QImage cutOut(const QImage& image);

// cutOut on a worker thread, awaited by the (main-thread) caller.
QCoro::Task<QImage> removeBackground(QImage image);

// A 512 × 512 transparent picture with the image scaled (up or down) into the centred
// 471.04-point box.
QImage fitToCanvas(const QImage& image);

// The image fitted and centred into a transparent square of `side` pixels.
QImage render(const QImage& image, int side);

} // namespace wyvra::StickerImageProcessor
