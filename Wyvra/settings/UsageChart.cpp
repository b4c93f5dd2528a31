/*
 * Paints a stacked bar chart of daily counts with its axis, day labels and legend, all by hand in
 * one paint pass. setDays() stores the data and asks for a repaint; no geometry is kept between
 * paints, so size, font and colours are taken fresh each time. The axis comes first: axisMarks()
 * turns the highest day total into round marks, and the last mark is the scale for grid lines and
 * bars alike.
 */
#include "Wyvra/settings/UsageChart.h"

#include "Wyvra/core/UsageRecords.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QLocale>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra::usage {

// --- DailyChart

namespace {

constexpr int chartHeight = 180;
constexpr int padding = 6;

} // namespace

DailyChart::DailyChart(QWidget* parent)
    : QWidget(parent)
{
    // The width may grow but the height is fixed to the size hint, 180 + 2 × 6 = 192 pixels.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tr("Daily activity"));
}

void DailyChart::setDays(const QList<Day>& days)
{
    // Setting the same days again causes no repaint.
    if (days == m_days)
        return;
    m_days = days;
    QWidget::update();
}

QSize DailyChart::sizeHint() const
{
    return {320, chartHeight + 2 * padding};
}

QSize DailyChart::minimumSizeHint() const
{
    return {160, chartHeight + 2 * padding};
}

QList<qint64> DailyChart::axisMarks(qint64 largest)
{
    // An empty or all-zero chart is treated as if its largest value were 1, which gives the marks
    // 0 and 1. The last mark is thus at least 1, and paintEvent() can divide by it.
    largest = std::max<qint64>(largest, 1);
    // About four steps, each 1, 2 or 5 times a power of ten.
    const double raw = double(largest) / 4.0;
    // The largest power of ten not above a quarter of the value. Raising the quarter to at least 1
    // keeps the logarithm from going negative, so steps stay whole numbers.
    const double power = std::pow(10.0, std::floor(std::log10(std::max(raw, 1.0))));
    qint64 step = qint64(power);
    // Takes the first round step that covers a quarter of the value. For 700 the quarter is 175
    // and the power 100: 100 is too small, 200 fits, and the marks are 0, 200, 400, 600, 800. The
    // factor 10 is needed for quarters above five powers: for 37 the quarter is 9.25, so the step
    // becomes 10.
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = std::max<qint64>(1, qint64(factor * power));
        if (double(step) >= raw)
            break;
    }
    QList<qint64> marks;
    for (qint64 mark = 0;; mark += step) {
        marks.append(mark);
        // Checked after appending, so the last mark reaches or passes the value.
        if (mark >= largest)
            break;
    }
    return marks;
}

void DailyChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& colors = ui::SystemColors::current();
    const QColor cloudColour = BrandTheme::accent();
    const QColor localColour = colors.green;
    const QFont small = ui::font(ui::TextStyle::caption2);
    const QFontMetricsF metrics(small);
    p.setFont(small);

    // The two parts of a day are stacked, so the scale has to fit their sum and not the larger of
    // them.
    qint64 largest = 0;
    for (const Day& day : m_days)
        largest = std::max(largest, day.cloud + day.local);
    const QList<qint64> marks = axisMarks(largest);
    const qint64 top = marks.last();

    // The plot starts to the right of the widest number, so this has to be measured before the
    // plot area is laid out.
    qreal markWidth = 0;
    for (const qint64 mark : marks)
        markWidth = std::max(markWidth, metrics.horizontalAdvance(QLocale().toString(mark)));
    const qreal legendHeight = metrics.height() + 6;
    const QRectF area = QRectF(rect()).adjusted(0, padding, 0, -padding);
    // Half a text line is left free above for the top mark's number, which is centred on its grid
    // line. Below go the day labels with a gap of 4 and then the legend. With a text height of 12,
    // the 180 pixels leave 180 − 6 − 12 − 4 − 18 = 140 for the bars.
    const QRectF plot(area.left() + markWidth + 8, area.top() + metrics.height() / 2, area.width() - markWidth - 8,
                      area.height() - metrics.height() / 2 - metrics.height() - 4 - legendHeight);

    // Marks and grid lines.
    p.setPen(QPen(colors.separator, 1));
    for (const qint64 mark : marks) {
        const qreal y = plot.bottom() - plot.height() * double(mark) / double(top);
        p.setPen(QPen(colors.separator, 1));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(colors.secondaryLabel);
        p.drawText(QRectF(area.left(), y - metrics.height() / 2, markWidth, metrics.height()), Qt::AlignRight | Qt::AlignVCenter,
                   QLocale().toString(mark));
    }

    // Bars, and labels wherever they fit.
    const int n = int(m_days.size());
    if (n > 0) {
        const qreal group = plot.width() / n;
        // Bars take 60 percent of a day's width, at most 28 pixels: 7 days on 280 pixels give
        // groups of 40 and bars of 24.
        const qreal barWidth = std::min(group * 0.6, 28.0);
        qreal widest = 0;
        for (const Day& day : m_days)
            widest = std::max(widest, metrics.horizontalAdvance(day.label));
        // Labels are thinned out when they would touch. If the widest is 30 pixels and a group 10,
        // then 36 / 10 rounds up to 4, and days 0, 4, 8 and so on are labelled, each across the
        // width of four groups.
        const int every = std::max(1, int(std::ceil((widest + 6) / group)));
        for (int i = 0; i < n; ++i) {
            const Day& day = m_days[i];
            const qreal centre = plot.left() + group * (i + 0.5);
            // The bottom edge of the next bar. Each drawn bar moves it up by its own height, so
            // the order of the two calls below decides which part lies underneath.
            qreal base = plot.bottom();
            auto bar = [&](qint64 value, const QColor& colour) {
                if (value <= 0)
                    return;
                const qreal height = plot.height() * double(value) / double(top);
                const QRectF box(centre - barWidth / 2, base - height, barWidth, height);
                p.setPen(Qt::NoPen);
                p.setBrush(colour);
                // The corner radius is limited to half the bar's sides, so a bar 2 pixels high
                // gets a radius of 1 instead of 4.
                p.drawPath(ui::roundedRect(box, std::min({4.0, box.width() / 2, box.height() / 2})));
                base -= height;
            };
            bar(day.cloud, cloudColour);
            bar(day.local, localColour);
            if (i % every == 0) {
                p.setPen(colors.secondaryLabel);
                p.drawText(QRectF(centre - group * every / 2, plot.bottom() + 4, group * every, metrics.height()),
                           Qt::AlignHCenter | Qt::AlignTop, day.label);
            }
        }
    }

    // The legend.
    qreal x = plot.left();
    const qreal y = area.bottom() - metrics.height();
    for (const auto& [label, colour] : {std::pair{tr("Cloud"), cloudColour}, std::pair{tr("On-device"), localColour}}) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(x, y + metrics.height() / 2 - 4, 8, 8));
        x += 12;
        p.setPen(colors.secondaryLabel);
        const qreal width = metrics.horizontalAdvance(label);
        p.drawText(QRectF(x, y, width + 1, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
        x += width + 14;
    }
}

} // namespace wyvra::usage
