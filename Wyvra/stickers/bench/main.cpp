// wyvra-stickers-bench: the sticker cut-out and the WhatsApp WebP search on a 2,048 × 2,048 photo,
// each beside the library call it is built on, in the same run and on 4 threads:
//   cut-out and fit to the canvas   vs  OpenCV's GrabCut alone on the pixels our cut-out gives it
//   the WebP under the byte limit   vs  libwebp alone encoding the same candidates and qualities
// Prints the medians of 7 runs, ours and the baseline in turns, and their ratios (goals: within 1.3× each, cut-out under 1.5 s).

#include "Wyvra/stickers/StickerImageProcessor.h"
#include "Wyvra/stickers/WhatsAppStickerService.h"
#include "platform/modules/ProgramModule.h"
#include "platform/tasks/LongWorkPool.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

using namespace wyvra;

namespace {

constexpr int runs = 7;
constexpr int threads = 4;

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double elapsedMs(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The medians of ours and of the baseline, run in turns: on a shared, loaded machine the load
// drifts, and back-to-back blocks of one then the other would put the drift into the ratio.
std::pair<double, double> medianMs(const std::function<void()>& ours, const std::function<void()>& baseline)
{
    std::vector<double> oursTimes;
    std::vector<double> baselineTimes;
    for (int i = 0; i < runs; ++i) {
        oursTimes.push_back(elapsedMs(ours));
        baselineTimes.push_back(elapsedMs(baseline));
    }
    return {median(oursTimes), median(baselineTimes)};
}

// A photo: a textured, shaded background and a subject of a few shapes in the middle.
QImage photo()
{
    QImage image(2048, 2048, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(11);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 2048);
    sky.setColorAt(0, QColor(120, 160, 200));
    sky.setColorAt(1, QColor(90, 120, 80));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 4000; ++i) {
        const int shade = int(random.bounded(50));
        painter.setBrush(QColor(80 + shade, 110 + shade, 90 + int(random.bounded(40)), 90));
        painter.drawEllipse(QPointF(random.bounded(2048.0), random.bounded(2048.0)), 6 + random.bounded(30.0), 6 + random.bounded(30.0));
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(230, 120, 40));
    painter.drawEllipse(QPointF(1024, 1150), 430, 520);
    painter.setBrush(QColor(240, 200, 60));
    painter.drawEllipse(QPointF(1024, 620), 260, 240);
    painter.setBrush(QColor(40, 40, 40));
    painter.drawEllipse(QPointF(930, 600), 40, 40);
    painter.drawEllipse(QPointF(1118, 600), 40, 40);
    return image;
}

// The 512-pixel BGR copy GrabCut works on inside the cut-out, made the same way (area averaging).
cv::Mat workingCopy(const QImage& image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const cv::Mat whole(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar*>(rgba.constBits()), std::size_t(rgba.bytesPerLine()));
    cv::Mat small;
    cv::resize(whole, small, cv::Size(512, 512), 0, 0, cv::INTER_AREA);
    cv::Mat bgr;
    cv::cvtColor(small, bgr, cv::COLOR_RGBA2BGR);
    return bgr;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    platform::ProgramModule::setFolder(QStringLiteral(WYVRA_PROGRAM_DIR)); // the cut-out's and the encoder's module
    cv::setNumThreads(threads);
    platform::longWorkPool().setMaxThreadCount(threads); // the encoder's helpers, and libwebp's below
    const QImage picture = photo();

    // The cut-out.
    QImage canvas;
    const cv::Mat bgr = workingCopy(picture);
    const auto [ours, grabCut] = medianMs([&] { canvas = StickerImageProcessor::fitToCanvas(StickerImageProcessor::cutOut(picture)); },
                                          [&] {
                                              cv::Mat labels;
                                              cv::Mat background;
                                              cv::Mat foreground;
                                              const cv::Rect seed(bgr.cols / 20, bgr.rows / 20, bgr.cols - 2 * (bgr.cols / 20),
                                                                  bgr.rows - 2 * (bgr.rows / 20));
                                              cv::grabCut(bgr, labels, seed, background, foreground, 5, cv::GC_INIT_WITH_RECT);
                                          });
    std::printf("%-44s %9.1f ms   %-34s %9.1f ms   ratio %.2f\n", "cut-out and fit, 2048 x 2048 photo", ours,
                "GrabCut alone (5 iterations, 512)", grabCut, ours / grabCut);

    // The WebP search on the fitted sticker.
    std::optional<QByteArray> sticker;
    const QList<QImage> candidates = WhatsAppStickerService::scaledCandidates(canvas);
    struct Job {
        QImage rgba;
        float quality;
    };
    QList<Job> jobs;
    for (const QImage& candidate : candidates)
        for (double quality : WhatsAppStickerService::webPQualities())
            jobs.append({candidate.convertToFormat(QImage::Format_RGBA8888), float(quality * 100)});
    const auto [search, libwebp] = medianMs([&] { sticker = WhatsAppStickerService::stickerData(canvas); }, [&] {
        QtConcurrent::blockingMap(&platform::longWorkPool(), jobs, [](const Job& job) {
            uint8_t* output = nullptr;
            WebPEncodeRGBA(job.rgba.constBits(), job.rgba.width(), job.rgba.height(), int(job.rgba.bytesPerLine()), job.quality, &output);
            WebPFree(output);
        });
    });
    std::printf("%-44s %9.1f ms   %-34s %9.1f ms   ratio %.2f\n", "WebP under the byte limit (126 encodings)", search,
                "libwebp alone, same 126 encodings", libwebp, search / libwebp);
    std::printf("sticker: %lld bytes; cut-out goal under 1500 ms: %s\n", sticker ? qlonglong(sticker->size()) : -1LL,
                ours < 1500 ? "met" : "missed");
    return 0;
}
