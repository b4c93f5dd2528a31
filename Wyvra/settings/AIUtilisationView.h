#pragma once

#include "Wyvra/core/UsageRecords.h"
#include "Wyvra/ondevice/LocalAIUsageTracker.h"
#include "Wyvra/ui/GroupedList.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace wyvra {

namespace usage {
class DailyChart;
} // namespace usage
namespace ui {
class SegmentedControl;
} // namespace ui

// How much AI the signed-in user used today, this week or this month: the backend's report of the
// period joined, day by day (Asia/Kolkata), with the on-device runs this computer counted. It
// writes nothing; every showing, period change, return to the program, Refresh (F5) and "Try
// again" loads afresh. Each load is numbered and only the newest one's outcome is applied, and
// the cloud figures shown are always those of the period on screen.
class AIUtilisationView final : public ui::GroupedPage {
    Q_OBJECT
public:
    using UsageRange = BackendClient::UsageRange;
    using DayEntry = LocalAIUsageTracker::DayEntry;

    // One day of the chart.
    struct DailySeries {
        QString dayBucket;
        qint64 cloud = 0; // backend calls that day
        qint64 local = 0; // on-device runs that day
        friend bool operator==(const DailySeries&, const DailySeries&) = default;
    };
    struct LocalTotals {
        qint64 llm = 0;
        qint64 image = 0;
    };

    explicit AIUtilisationView(QWidget* parent = nullptr);
    ~AIUtilisationView() override;

    static QString title();

    // State.
    UsageRange range() const { return m_range; }
    // Chooses the period and loads it.
    void setRange(UsageRange range);
    // The last report of the period on screen; nothing before one arrived.
    const std::optional<BackendClient::RangeUsageResponse>& snapshot() const;
    const QList<DayEntry>& localEntries() const { return m_localEntries; }
    bool isLoading() const { return m_isLoading; }
    bool cloudFailed() const { return m_cloudFailed; }

    // Reads the device's counts of the period, then the backend's report; never fails.
    QCoro::Task<void> load();
    // Refresh and F5: a load the button waits for.
    QCoro::Task<void> refresh();
    bool isRefreshing() const { return m_refreshing; }
    // Returning to the program reloads while the page is shown.
    void applicationStateChanged(Qt::ApplicationState state);

    // Figures, from the report of the period on screen and the device's counts.
    qint64 cloudCalls() const;
    qint64 cloudTokens() const;
    qint64 cloudImages() const;
    LocalTotals localTotals() const;
    qint64 totalCalls() const;
    QList<DailySeries> dailySeries() const;

    // Texts.
    static std::optional<QDateTime> dayDate(const QString& dayBucket);
    static QString dateRangeText(const QString& from, const QString& to);
    QString chartDayLabel(const QString& dayBucket) const;
    QString rangeFooter() const;
    QString imageSubtitle() const;
    std::optional<QString> wyvraAISubtitle() const;
    static QString providerSymbol(const QString& provider);
    static QString providerDisplayName(const QString& provider);
    // An integer in the locale's format (digit grouping).
    static QString figure(qint64 value);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void startLoad();
    void refreshView();
    void rebuildModelRows();
    void restyle();

    UsageRange m_range = UsageRange::day;
    std::optional<BackendClient::RangeUsageResponse> m_snapshot;
    UsageRange m_snapshotRange = UsageRange::day;
    QList<DayEntry> m_localEntries;
    bool m_isLoading = true;
    bool m_cloudFailed = false;
    bool m_refreshing = false;
    bool m_onScreen = false;
    quint64 m_loadNumber = 0;
    std::optional<BackendClient::RangeUsageResponse> m_noSnapshot;

    ui::Tints m_tints;
    ui::SegmentedControl* m_picker = nullptr;
    QAbstractButton* m_refreshButton = nullptr;
    ui::Spinner* m_refreshSpinner = nullptr;
    QLabel* m_callsFigure = nullptr;
    QLabel* m_tokensFigure = nullptr;
    QWidget* m_periodLine = nullptr;
    QLabel* m_periodText = nullptr;
    ui::GroupedSection* m_summary = nullptr;
    ui::GroupedSection* m_images = nullptr;
    QLabel* m_imageSubtitle = nullptr;
    QLabel* m_imageFigure = nullptr;
    ui::GroupedSection* m_daily = nullptr;
    usage::DailyChart* m_chart = nullptr;
    ui::GroupedSection* m_loading = nullptr;
    ui::GroupedSection* m_banner = nullptr;
    ui::GroupedSection* m_wyvraAI = nullptr;
    QLabel* m_wyvraAISubtitle = nullptr;
    QLabel* m_wyvraAICalls = nullptr;
    QLabel* m_wyvraAITokens = nullptr;
    ui::GroupedSection* m_models = nullptr;
    QWidget* m_modelRows = nullptr;
    QVBoxLayout* m_modelColumn = nullptr;
    QList<BackendClient::ModelUsageRow> m_shownModels;
    ui::GroupedSection* m_onDevice = nullptr;
    QWidget* m_llmRow = nullptr;
    QLabel* m_llmFigure = nullptr;
    QWidget* m_imageRunRow = nullptr;
    QLabel* m_imageRunFigure = nullptr;
    ui::GroupedSection* m_empty = nullptr;
};

} // namespace wyvra
