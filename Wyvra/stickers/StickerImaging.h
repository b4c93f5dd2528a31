#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

// The sticker pictures' heavy work, done by the module wyvra-sticker-imaging (OpenCV and libwebp),
// loaded on first use. Without the module each call answers that it is not available and the
// callers say so; nothing is faked.
namespace wyvra::StickerImaging {

enum class CutOut { done, noSubject, notRendered, unavailable };

// Whether the module is there (loads it).
bool available();

// The subject(s) of an RGBA8888 picture cut out (see StickerImageProcessor::cutOut).
CutOut cutOut(const QImage& rgba, QImage& result);

// `source` shrunk by area averaging into `target` (same 4-byte format, already sized); false
// without the module.
bool shrink(const QImage& source, QImage& target);

// One lossy WebP of an RGBA8888 picture at quality 0–100; nothing when the encoder fails or is
// not available.
std::optional<QByteArray> encodeWebP(const QImage& rgba, float quality);

} // namespace wyvra::StickerImaging
