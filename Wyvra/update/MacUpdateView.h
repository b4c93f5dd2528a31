#pragma once

#include "Wyvra/update/UpdateRecords.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

class QProgressBar;
class QVBoxLayout;

namespace wyvra {

class MacUpdateService;

// A small spinner in the secondary colour; it turns only while shown.
class UpdateSpinner final : public QWidget {
    Q_OBJECT
public:
    explicit UpdateSpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_turn;
    int m_step = 0;
};

// The download's progress bar and its "Downloading… 42%" line (the percentage cut, not rounded),
// shared by the sheet and the settings section; added to `column`.
void addDownloadProgress(QVBoxLayout* column, std::optional<double> fraction, QWidget* parent);
// The spinner and "Checking the download…" in `font`, as one row.
QWidget* verifyingRow(const QFont& font, QWidget* parent);
// The percentage shown for a fraction; nothing for a fraction that is not a number in [0, 1].
std::optional<int> downloadPercent(std::optional<double> fraction);

// Covers the whole window while an update installs: the window takes no click meanwhile.
class MacInstallingOverlay final : public QWidget {
    Q_OBJECT
public:
    MacInstallingOverlay(const UpdateRelease& release, QWidget* parent);
    QString title() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    UpdateRelease m_release;
};

// The card at the top of the window after an update attempt; a success goes by itself after 8 s.
class MacUpdateOutcomeBanner final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds autoDismissDelay{8000};

    MacUpdateOutcomeBanner(UpdateOutcome outcome, std::function<void()> retry, std::function<void()> dismiss,
                           QWidget* parent);

    const UpdateOutcome& outcome() const { return m_outcome; }
    QString title() const;
    QString detail() const;
    bool offersRetry() const { return !m_outcome.ok && !m_outcome.rejected; }
    QTimer& autoDismissTimer() { return m_autoDismiss; }

    void tryAgain();
    void close();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    UpdateOutcome m_outcome;
    std::function<void()> m_retry;
    std::function<void()> m_dismiss;
    QTimer m_autoDismiss;
};

} // namespace wyvra
