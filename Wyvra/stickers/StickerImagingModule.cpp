// The sticker pictures' heavy half: OpenCV's GrabCut cut-out and area-averaging shrink, and
// libwebp's encoder for WhatsApp packs. A module of its own, loaded with the first cut-out, fit or
// pack: OpenCV brings its linear algebra, threading and Fortran runtime libraries, which the
// program would otherwise load at every start.
#include "Wyvra/stickers/StickerImaging.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace wyvra::StickerImaging {

namespace {

enum class Outcome { noSubject = int(CutOut::noSubject), notRendered = int(CutOut::notRendered) };

// The cut-out is found on a copy whose longer side is at most this; the canvas holds 471 pixels of
// subject, so a finer mask would not show, and GrabCut's time grows with the pixel count.
constexpr int workingSide = 512;
// A border pixel belongs to a plain background within this distance of the border's median
// colour, per channel; the background is plain when this share of the border does.
constexpr int plainTolerance = 24;
constexpr double plainBorderShare = 0.9;
// A mask covering this share of the picture (or more) found nothing to cut out.
constexpr double wholePictureShare = 0.995;
// Specks below this share of the picture are dropped from the mask.
constexpr double speckShare = 0.001;
constexpr int rectIterations = 5;
constexpr int maskIterations = 2;

// The picture as 8-bit BGR composed over white, and where it was transparent to begin with.
std::pair<cv::Mat, cv::Mat> workingCopy(const QImage& rgba)
{
    cv::Mat bgr(rgba.height(), rgba.width(), CV_8UC3);
    cv::Mat clear(rgba.height(), rgba.width(), CV_8UC1);
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* in = rgba.constScanLine(y);
        auto* out = bgr.ptr<uchar>(y);
        auto* transparent = clear.ptr<uchar>(y);
        for (int x = 0; x < rgba.width(); ++x, in += 4, out += 3) {
            const int alpha = in[3];
            for (int c = 0; c < 3; ++c)
                out[2 - c] = uchar((in[c] * alpha + 255 * (255 - alpha)) / 255);
            transparent[x] = alpha < 16 ? 255 : 0;
        }
    }
    return {bgr, clear};
}

std::vector<cv::Point> borderPoints(int width, int height)
{
    std::vector<cv::Point> points;
    for (int x = 0; x < width; ++x) {
        points.emplace_back(x, 0);
        if (height > 1)
            points.emplace_back(x, height - 1);
    }
    for (int y = 1; y + 1 < height; ++y) {
        points.emplace_back(0, y);
        if (width > 1)
            points.emplace_back(width - 1, y);
    }
    return points;
}

bool near(const cv::Vec3b& a, const std::array<int, 3>& b)
{
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(a[c]) - b[std::size_t(c)]) > plainTolerance)
            return false;
    return true;
}

// The background reached from the border through pixels close to the border's colour; empty when
// the border is not plain.
cv::Mat plainBackground(const cv::Mat& bgr)
{
    const std::vector<cv::Point> border = borderPoints(bgr.cols, bgr.rows);
    std::array<std::vector<int>, 3> channels;
    for (const cv::Point& point : border)
        for (int c = 0; c < 3; ++c)
            channels[std::size_t(c)].push_back(bgr.at<cv::Vec3b>(point)[c]);
    std::array<int, 3> median{};
    for (std::size_t c = 0; c < 3; ++c) {
        auto middle = channels[c].begin() + std::ptrdiff_t(channels[c].size() / 2);
        std::nth_element(channels[c].begin(), middle, channels[c].end());
        median[c] = *middle;
    }
    const auto plain = std::count_if(border.begin(), border.end(),
                                     [&](const cv::Point& point) { return near(bgr.at<cv::Vec3b>(point), median); });
    if (double(plain) < plainBorderShare * double(border.size()))
        return {};

    cv::Mat filled = cv::Mat::zeros(bgr.rows + 2, bgr.cols + 2, CV_8UC1);
    const cv::Scalar tolerance(plainTolerance, plainTolerance, plainTolerance);
    const int flags = 4 | cv::FLOODFILL_MASK_ONLY | cv::FLOODFILL_FIXED_RANGE | (255 << 8);
    for (const cv::Point& point : border) {
        if (filled.at<uchar>(point.y + 1, point.x + 1) || !near(bgr.at<cv::Vec3b>(point), median))
            continue;
        cv::floodFill(bgr, filled, point, cv::Scalar(), nullptr, tolerance, tolerance, flags);
    }
    return filled(cv::Rect(1, 1, bgr.cols, bgr.rows)).clone();
}

// 255 where GrabCut kept the subject, without specks.
cv::Mat foreground(const cv::Mat& labels)
{
    cv::Mat kept = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    cv::Mat components;
    cv::Mat stats;
    cv::Mat centroids;
    const int count = cv::connectedComponentsWithStats(kept, components, stats, centroids, 8, CV_32S);
    const int smallest = std::max(4, int(speckShare * double(kept.total())));
    std::vector<uchar> keep(std::size_t(std::max(count, 1)), 0);
    for (int label = 1; label < count; ++label)
        keep[std::size_t(label)] = stats.at<int>(label, cv::CC_STAT_AREA) >= smallest ? 255 : 0;
    // One pass over the picture, however many specks there are.
    for (int y = 0; y < kept.rows; ++y) {
        const int* label = components.ptr<int>(y);
        uchar* out = kept.ptr<uchar>(y);
        for (int x = 0; x < kept.cols; ++x)
            out[x] = keep[std::size_t(label[x])];
    }
    return kept;
}

QImage cutOutOrThrow(const QImage& image)
{
    if (image.isNull() || image.width() < 2 || image.height() < 2)
        throw Outcome::notRendered;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const double scale = std::min(1.0, double(workingSide) / double(std::max(rgba.width(), rgba.height())));
    QImage small = rgba;
    if (scale < 1.0) {
        // Area averaging, as a photo is best shrunk; OpenCV's is several times faster than Qt's.
        const cv::Mat whole(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar*>(rgba.constBits()), std::size_t(rgba.bytesPerLine()));
        small = QImage(std::max(2, int(std::lround(rgba.width() * scale))), std::max(2, int(std::lround(rgba.height() * scale))),
                       QImage::Format_RGBA8888);
        cv::Mat shrunk(small.height(), small.width(), CV_8UC4, small.bits(), std::size_t(small.bytesPerLine()));
        cv::resize(whole, shrunk, shrunk.size(), 0, 0, cv::INTER_AREA);
    }
    auto [bgr, transparent] = workingCopy(small);
    const double pixels = double(bgr.total());

    cv::Mat labels(bgr.size(), CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
    cv::Mat background;
    cv::Mat foregroundModel;
    const cv::Mat plain = plainBackground(bgr);
    if (!plain.empty()) {
        cv::Mat known = plain | transparent;
        const double share = double(cv::countNonZero(known)) / pixels;
        if (share >= wholePictureShare)
            throw Outcome::noSubject;
        labels.setTo(cv::GC_PR_FGD);
        labels.setTo(cv::GC_BGD, known);
        cv::grabCut(bgr, labels, cv::Rect(), background, foregroundModel, maskIterations, cv::GC_INIT_WITH_MASK);
    } else {
        const int insetX = std::max(1, bgr.cols / 20);
        const int insetY = std::max(1, bgr.rows / 20);
        const cv::Rect seed(insetX, insetY, std::max(1, bgr.cols - 2 * insetX), std::max(1, bgr.rows - 2 * insetY));
        cv::grabCut(bgr, labels, seed, background, foregroundModel, rectIterations, cv::GC_INIT_WITH_RECT);
        labels.setTo(cv::GC_BGD, transparent);
    }
    const cv::Mat subject = foreground(labels);
    const int kept = cv::countNonZero(subject);
    if (kept == 0 || double(kept) >= wholePictureShare * pixels)
        throw Outcome::noSubject;

    // Back to the picture's own size; the linear scaling softens the edge by about one pixel of
    // the working copy.
    cv::Mat alpha;
    cv::resize(subject, alpha, cv::Size(rgba.width(), rgba.height()), 0, 0, cv::INTER_LINEAR);
    const cv::Rect extent = cv::boundingRect(alpha);
    if (extent.empty())
        throw Outcome::noSubject;

    QImage result(extent.width, extent.height, QImage::Format_RGBA8888);
    if (result.isNull())
        throw Outcome::notRendered;
    for (int y = 0; y < extent.height; ++y) {
        const uchar* in = rgba.constScanLine(extent.y + y) + 4 * extent.x;
        const uchar* mask = alpha.ptr<uchar>(extent.y + y) + extent.x;
        uchar* out = result.scanLine(y);
        for (int x = 0; x < extent.width; ++x, in += 4, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = uchar(int(in[3]) * int(mask[x]) / 255);
        }
    }
    return result.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

} // namespace wyvra::StickerImaging

using namespace wyvra::StickerImaging;

extern "C" __attribute__((visibility("default"))) int wyvra_sticker_imaging_cut_out(const QImage& image, QImage& result)
{
    try {
        result = cutOutOrThrow(image);
        return int(CutOut::done);
    } catch (Outcome outcome) {
        return int(outcome);
    } catch (...) {
        return int(CutOut::notRendered);
    }
}

extern "C" __attribute__((visibility("default"))) void wyvra_sticker_imaging_shrink(const QImage& source, QImage& target)
{
    const cv::Mat whole(source.height(), source.width(), CV_8UC4, const_cast<uchar*>(source.constBits()),
                        std::size_t(source.bytesPerLine()));
    cv::Mat shrunk(target.height(), target.width(), CV_8UC4, target.bits(), std::size_t(target.bytesPerLine()));
    cv::resize(whole, shrunk, shrunk.size(), 0, 0, cv::INTER_AREA);
}

extern "C" __attribute__((visibility("default"))) bool wyvra_sticker_imaging_encode_webp(const QImage& rgba, float quality,
                                                                                      QByteArray& bytes)
{
    uint8_t* output = nullptr;
    const std::size_t size = WebPEncodeRGBA(rgba.constBits(), rgba.width(), rgba.height(), int(rgba.bytesPerLine()),
                                            quality, &output);
    const bool encoded = size > 0 && output;
    if (encoded)
        bytes = QByteArray(reinterpret_cast<const char*>(output), qsizetype(size));
    WebPFree(output);
    return encoded;
}
