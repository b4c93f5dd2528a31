#pragma once

#include "Wyvra/github/GithubDiff.h"
#include "Wyvra/github/GithubReviewService.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace wyvra {

// One review run: loaded when it comes on screen and asked for again every 2 s while it is queued
// or running, then its summary, figures and findings by file, each file's findings on its diff.
// A fetch that fails is said, not hidden behind "Loading…": the text and a Retry button, while
// the view asks again less and less often (2, 4, 8 … up to 60 s); an answer that asking again will
// not change (a 4xx, being signed out) stops the asking until Retry. Leaving the screen stops it.
class GithubReviewResultView final : public QWidget {
    Q_OBJECT
public:
    using ReviewRun = GithubReviewService::ReviewRun;
    enum class State { loading, waiting, failed, complete, error };

    explicit GithubReviewResultView(QString runId, QWidget* parent = nullptr);
    ~GithubReviewResultView() override;

    const QString runId;
    std::optional<ReviewRun> run;       // as last fetched
    std::optional<QString> fetchError;  // why the last fetch failed; cleared by the next answer
    bool isPolling() const { return m_polling; }
    State state() const;

    // The run fetch the view and the assistant share (GET /github/review/<id>).
    static QCoro::Task<std::optional<ReviewRun>> fetchRun(QString runId);
    // The pause after the given number of failed fetches in a row (0: the plain 2 s).
    static std::chrono::milliseconds pauseAfter(int failures);
    // Whether a failed fetch is one that asking again will not mend.
    static bool endsPolling(const GithubReviewService::GithubReviewError& error);

    // Starts the poll loop afresh (ending one that runs), as coming on screen does; stopPolling
    // ends it, as leaving the screen does.
    void startPolling();
    void stopPolling();
    // How the loop waits; tests put in their own clock.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> pause;

    // The texts on screen, top to bottom (labels and buttons), for tests and pictures.
    QStringList shownTexts() const;

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QCoro::Task<> poll(int generation);
    void present(State state);
    QWidget* makeComplete();
    QWidget* makeCentred(State state);

    QVBoxLayout* m_column;
    QPointer<QWidget> m_content;
    std::optional<State> m_shownState;
    std::optional<ReviewRun> m_shownRun;
    std::optional<QString> m_shownError;
    int m_generation = 0;
    int m_failures = 0;
    bool m_polling = false;
};

} // namespace wyvra
