#pragma once

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace wyvra {

class GithubReviewResultView;

// What a review window shows: the bar titled "AI Review" with its "Close" (also Escape) over the
// run's result view, or "No Review Selected" for a window without a run (which then asks for nothing).
class GithubReviewWindowView final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize minimumWindowSize{720, 560};
    static constexpr QSize defaultWindowSize{860, 680};

    explicit GithubReviewWindowView(std::optional<QString> runId, QWidget* parent = nullptr);

    // Sizes the window for a screen with `available` room, centred over `over` where one is given.
    void fitToScreen(const QRect& available, const QWidget* over = nullptr);

    const std::optional<QString> runId;
    GithubReviewResultView* result() const { return m_result; }

private:
    GithubReviewResultView* m_result = nullptr;
};

// The "githubReview" group of windows: a top-level window per run id, beside the main window.
// Asking again for a run whose window is open brings that window forward instead of a second one.
class GithubReviewWindows final {
public:
    static constexpr auto group = "githubReview";

    // Opens (or raises) the window of `runId`. Tests replace `opener` to see what is asked for.
    static void open(const QString& runId);
    static inline std::function<void(const QString& runId)> opener;

    // The window itself, made or raised; what `open` does unless replaced. A new one opens
    // centred over `over` (the active window when none is given), sized to fit that window's screen.
    static GithubReviewWindowView* show(const QString& runId, QWidget* over = nullptr);
    static GithubReviewWindowView* windowFor(const QString& runId);
    static void closeAll();

private:
    static QHash<QString, QPointer<GithubReviewWindowView>>& windows();
};

} // namespace wyvra
