#pragma once

#include "Wyvra/assistant/CameraDevice.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;

namespace wyvra {

// The camera screen: the default camera's live picture, "Take Photo", then the picture taken with
// "Use Photo" and "Retake"; "Cancel" at any time. It reports once, with the photo or with nothing,
// and never closes itself: closing is the caller's work. Offered only where a camera exists.
class CameraCaptureView final : public QWidget {
    Q_OBJECT
public:
    explicit CameraCaptureView(std::function<void(std::optional<QImage>)> onFinish, QWidget* parent = nullptr);
    ~CameraCaptureView() override;

    // Whether the system lists a camera at all.
    static bool cameraAvailable();

    // The user's gestures.
    void takePhoto();
    void usePhoto();
    void retake();
    void cancel();

    // A capture arrived: shown for review; a null image counts as no picture.
    void acceptCaptured(const QImage& image);
    bool isReviewing() const { return m_captured.has_value(); }
    bool hasFinished() const { return m_finished; }
    // The camera is missing or failed: the text in place of the preview.
    void showCameraError(const QString& text);

private:
    void finish(std::optional<QImage> image);

    std::function<void(std::optional<QImage>)> m_onFinish;
    bool m_finished = false;
    std::optional<QImage> m_captured;
    std::unique_ptr<CameraDevice> m_camera;
    QStackedLayout* m_stack;
    QWidget* m_preview = nullptr;
    QWidget* m_review;
    QLabel* m_message;
    QWidget* m_liveBar;
    QWidget* m_shutter;
    QWidget* m_reviewBar;
};

} // namespace wyvra
