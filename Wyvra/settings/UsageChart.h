#pragma once

#include <QList>
#include <QString>
#include <QWidget>

// The AI usage page's own piece: the daily bar chart.
namespace wyvra::usage {

// One group of bars a day: the cloud calls in the accent, the on-device runs in green stacked on
// them; a zero draws no bar. Automatic marks on the leading axis and a legend below.
class DailyChart final : public QWidget {
    Q_OBJECT
public:
    struct Day {
        QString label;
        qint64 cloud = 0;
        qint64 local = 0;
        friend bool operator==(const Day&, const Day&) = default;
    };

    explicit DailyChart(QWidget* parent = nullptr);
    void setDays(const QList<Day>& days);
    const QList<Day>& days() const { return m_days; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The axis marks for a largest value: 0 and steps of 1, 2 or 5 times a power of ten, the
    // last one at or above the value.
    static QList<qint64> axisMarks(qint64 largest);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<Day> m_days;
};

} // namespace wyvra::usage
