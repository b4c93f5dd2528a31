/*
 * Builds a settings page of AI usage figures and keeps it in step with two sources: a backend
 * report that arrives asynchronously and counts read on this device. build() creates the sections
 * once; refreshView() then fills, shows or hides them from the current state, so it can follow any
 * change of that state. load() takes the device counts, redraws, waits for the report and redraws
 * again. Period changes, showings, activation and the retry button start it through startLoad(),
 * while F5 and the refresh button go through refresh(), which adds a busy state. The figure
 * methods read the report through snapshot(), which withholds one of another period.
 */
#include "Wyvra/settings/AIUtilisationView.h"

#include "Wyvra/core/UsageApi.h"
#include "Wyvra/settings/UsageChart.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SegmentedControl.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/Counted.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QShowEvent>
#include <QTimeZone>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The zone is resolved on the first call and kept for the life of the program. Where the system's
// time zone data has no Asia/Kolkata, the computer's own zone stands in, so callers get a usable
// zone either way.
QTimeZone istZone()
{
    static const QTimeZone zone = [] {
        QTimeZone kolkata(QByteArrayLiteral("Asia/Kolkata"));
        return kolkata.isValid() ? kolkata : QTimeZone::systemTimeZone();
    }();
    return zone;
}

// Stricter than QString::toLongLong alone, which would also accept surrounding spaces: "07" gives
// 7 and "+7" gives 7, while " 7", "7a" and an empty text give nothing.
std::optional<qint64> decimal(const QString& text)
{
    // An optional sign, then digits only.
    int start = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    // A lone sign has size 1 and start 1, so it is refused here together with the empty text.
    if (text.size() <= start)
        return std::nullopt;
    for (int i = start; i < text.size(); ++i) {
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // Digits alone can still exceed 64 bits; ok is then false and the result is nothing rather
    // than a wrong number.
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// The round symbol of a usage row: the symbol in its tint on a circle of the tint at low opacity.
QWidget* usageSymbol(const QString& symbol, qreal symbolSize, std::function<QColor()> tint, QWidget* parent)
{
    return ui::iconTile(symbol, 36, 0, symbolSize, 0.12, true, std::move(tint), parent);
}

// Handles into a row that already owns these objects through Qt's parent chain, so callers must
// not delete them separately. The subtitle starts empty and hidden, and the trailing column starts
// without figures.
struct UsageRowParts {
    QWidget* row;
    QLabel* subtitle;
    QVBoxLayout* trailing;
};

// A usage row: symbol, title over an optional subtitle, then the trailing figures the caller adds.
UsageRowParts usageRow(const QString& symbol, qreal symbolSize, std::function<QColor()> tint, const QString& title,
                       int padding, ui::Tints& tints, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, padding, 0, padding);
    line->setSpacing(12);
    line->addWidget(usageSymbol(symbol, symbolSize, std::move(tint), row), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = tints.label(title, ui::font(ui::TextStyle::subheadline, QFont::DemiBold), ui::Tints::primary(), row);
    name->setObjectName(u"usageTitle"_s);
    texts->addWidget(name);
    auto* subtitle = tints.label({}, ui::font(ui::TextStyle::caption2), ui::Tints::secondary(), row);
    subtitle->setObjectName(u"usageSubtitle"_s);
    subtitle->hide();
    texts->addWidget(subtitle);
    // The stretch of 1 gives the texts the spare width, which pushes the trailing figures to the
    // far edge of the row.
    line->addLayout(texts, 1);
    auto* trailing = new QVBoxLayout;
    trailing->setSpacing(2);
    line->addLayout(trailing);
    return {row, subtitle, trailing};
}

QLabel* trailingFigure(ui::Tints& tints, const QFont& font, ui::Tints::Colour colour, QWidget* parent,
                       const QString& name)
{
    auto* label = tints.label({}, font, std::move(colour), parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setWordWrap(false);
    return label;
}

// No value clears and hides the label, so the title stands alone in its column. A value that is an
// empty string still counts as present and leaves the label visible.
void setSubtitle(QLabel* subtitle, const std::optional<QString>& text)
{
    subtitle->setText(text.value_or(QString()));
    subtitle->setVisible(text.has_value());
}

// A stat tile: symbol and upper-case label over a large figure, on the accent at low opacity.
QLabel* statTile(const QString& symbol, const QString& label, const QString& name, ui::Tints& tints, QWidget* parent,
                 QWidget** tileOut)
{
    // The accent is read while painting, not when the tile is built, so each repaint uses the
    // colour current at that moment.
    auto* tile = new ui::Canvas([](QPainter& p, const QRectF& box) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(BrandTheme::accent(), 0.1));
        p.drawPath(ui::roundedRect(box, 14));
    }, parent);
    tile->setObjectName(name);
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(6);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    auto* glyph = new ui::Canvas([symbol](QPainter& p, const QRectF& box) {
        paintSymbol(p, box, symbol, BrandTheme::accent());
    }, tile);
    glyph->setFixedSize(12, 12);
    head->addWidget(glyph, 0, Qt::AlignVCenter);
    auto* caption = tints.label(label.toUpper(), ui::font(ui::TextStyle::caption2, QFont::DemiBold),
                                ui::Tints::secondary(), tile);
    caption->setWordWrap(false);
    head->addWidget(caption, 1);
    column->addLayout(head);
    // A figure too long for the tile shrinks to 0.7 of its size before it is cut.
    auto* figure = tints.add(new ui::FittingLabel(u"0"_s, 0.7, tile), ui::Tints::primary());
    figure->setFont(ui::systemFont(28, QFont::Bold, true));
    ui::setTextColor(figure, ui::Tints::primary()());
    figure->setObjectName(name + u"Figure"_s);
    column->addWidget(figure);
    *tileOut = tile;
    return figure;
}

} // namespace

// The order matters: build() creates the widgets that refreshView() dereferences without null
// checks, and restyling is hooked up after both. No load starts here; the first one waits for
// showEvent(). As m_isLoading begins true and there is no report, the page starts with its loading
// row.
AIUtilisationView::AIUtilisationView(QWidget* parent)
    : ui::GroupedPage(parent)
{
    setObjectName(u"aiUtilisationView"_s);
    build();
    auto* f5 = new QShortcut(QKeySequence::Refresh, this);
    // The shortcut acts while the focus is on this page or one of its children, so it does not
    // take the key from other parts of the window.
    f5->setContext(Qt::WidgetWithChildrenShortcut);
    connect(f5, &QShortcut::activated, this, [this] { QCoro::connect(refresh(), this, [] {}); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &AIUtilisationView::applicationStateChanged);
    refreshView();
    ui::followAppearance(this, [this] { restyle(); });
}

AIUtilisationView::~AIUtilisationView() = default;

QString AIUtilisationView::title()
{
    return tr("AI Utilisation");
}

// Runs once, from the constructor. It sets the fixed texts and layout and keeps pointers to the
// parts that change; figures and visibility are left to refreshView().
void AIUtilisationView::build()
{
    QWidget* list = content();

    // 1. The period.
    auto* rangeSection = addSection();
    rangeSection->setPlain(true);
    {
        auto* row = new QWidget(rangeSection);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(10);
        QStringList ranges;
        // The segments follow the order of usageRanges, and the chosen index is looked up in the
        // same array. refreshView() selects a segment by int(m_range), so the array's order must
        // also match the numeric values of the enum.
        for (const auto range : BackendClient::usageRanges)
            ranges.append(BackendClient::label(range));
        m_picker = new ui::SegmentedControl(ranges, row);
        m_picker->setObjectName(u"rangePicker"_s);
        m_picker->setAccessibleName(tr("Range"));
        connect(m_picker, &ui::SegmentedControl::chosen, this, [this](int index) { setRange(BackendClient::usageRanges[index]); });
        line->addWidget(m_picker, 1);
        m_refreshSpinner = new ui::Spinner(16, row);
        m_refreshSpinner->hide();
        line->addWidget(m_refreshSpinner, 0, Qt::AlignVCenter);
        auto* refreshButton = new ui::ContentButton(row);
        refreshButton->setObjectName(u"refreshButton"_s);
        refreshButton->setAccessibleName(tr("Refresh"));
        refreshButton->setToolTip(tr("Refresh (F5)"));
        refreshButton->setSymbol(u"arrow.clockwise"_s);
        refreshButton->setLook([] {
            ui::ContentButton::Look look;
            look.foreground = BrandTheme::accent();
            look.font = ui::font(ui::TextStyle::subheadline, QFont::DemiBold);
            look.glyphSize = 16;
            look.paddingH = 6;
            look.paddingV = 6;
            return look;
        });
        connect(refreshButton, &QAbstractButton::clicked, this, [this] { QCoro::connect(refresh(), this, [] {}); });
        m_refreshButton = refreshButton;
        line->addWidget(refreshButton, 0, Qt::AlignVCenter);
        rangeSection->addRow(row, true);
    }

    // 2. The tiles and the period line.
    m_summary = addSection();
    m_summary->setObjectName(u"summarySection"_s);
    m_summary->setPlain(true);
    {
        auto* row = new QWidget(m_summary);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 8);
        line->setSpacing(12);
        // Receives each tile in turn. statTile() returns the figure label, which is kept for
        // updates, while the tile itself is needed just long enough to place it in the row.
        QWidget* tile = nullptr;
        m_callsFigure = statTile(u"bolt.fill"_s, tr("AI calls"), u"callsTile"_s, m_tints, row, &tile);
        line->addWidget(tile, 1);
        m_tokensFigure = statTile(u"doc.text"_s, tr("Tokens"), u"tokensTile"_s, m_tints, row, &tile);
        line->addWidget(tile, 1);
        m_summary->addRow(row, true);

        // A row of its own, so that refreshView() can hide the dates while there is no report
        // without touching the tiles.
        m_periodLine = new QWidget(m_summary);
        m_periodLine->setObjectName(u"periodLine"_s);
        auto* period = new QHBoxLayout(m_periodLine);
        period->setContentsMargins(16, 0, 16, 6);
        period->setSpacing(6);
        auto* calendar = new ui::Canvas([](QPainter& p, const QRectF& box) {
            paintSymbol(p, box, u"calendar", ui::SystemColors::current().secondaryLabel);
        }, m_periodLine);
        calendar->setFixedSize(12, 12);
        period->addWidget(calendar, 0, Qt::AlignVCenter);
        m_periodText = m_tints.label({}, ui::font(ui::TextStyle::caption, QFont::DemiBold), ui::Tints::secondary(),
                                     m_periodLine);
        m_periodText->setObjectName(u"periodText"_s);
        period->addWidget(m_periodText, 1);
        m_summary->addRow(m_periodLine, true);
    }

    // 3. Images.
    m_images = addSection(tr("Image & stickers"));
    m_images->setObjectName(u"imageSection"_s);
    {
        auto parts = usageRow(u"photo.stack.fill"_s, 18, [] { return BrandTheme::accent(); }, tr("Image generation"), 2,
                              m_tints, m_images);
        m_imageSubtitle = parts.subtitle;
        m_imageFigure = trailingFigure(m_tints, ui::font(ui::TextStyle::subheadline, QFont::DemiBold),
                                       ui::Tints::primary(), parts.row, u"imageFigure"_s);
        parts.trailing->addWidget(m_imageFigure);
        m_images->addRow(parts.row);
    }

    // 4. The chart.
    m_daily = addSection(tr("Daily activity"));
    m_daily->setObjectName(u"dailySection"_s);
    m_chart = new usage::DailyChart(m_daily);
    m_chart->setObjectName(u"dailyChart"_s);
    m_daily->addRow(m_chart);

    // 5. Loading, or what the report and the device say.
    m_loading = addSection();
    m_loading->setObjectName(u"loadingSection"_s);
    {
        auto* row = new QWidget(m_loading);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 10, 0, 10);
        line->setSpacing(8);
        line->addWidget(new ui::Spinner(16, row), 0, Qt::AlignVCenter);
        line->addWidget(m_tints.label(tr("Loading…"), ui::font(ui::TextStyle::body), ui::Tints::secondary(), row), 1);
        m_loading->addRow(row);
    }

    m_banner = addSection();
    m_banner->setObjectName(u"failureBanner"_s);
    {
        auto* row = new QWidget(m_banner);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 8);
        line->setSpacing(10);
        auto* glyph = new ui::Canvas([](QPainter& p, const QRectF& box) {
            paintSymbol(p, box, u"wifi.exclamationmark", ui::SystemColors::current().orange);
        }, row);
        glyph->setFixedSize(16, 16);
        line->addWidget(glyph, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(m_tints.label(tr("Cloud stats unavailable"), ui::font(ui::TextStyle::subheadline, QFont::DemiBold),
                                       ui::Tints::primary(), row));
        texts->addWidget(m_tints.label(tr("Showing on-device activity. Cloud usage refreshes when you're back online."),
                                       ui::font(ui::TextStyle::caption), ui::Tints::secondary(), row));
        auto* retry = new ui::ContentButton(row);
        retry->setObjectName(u"tryAgainButton"_s);
        retry->setText(tr("Try again"));
        retry->setSymbol(u"arrow.clockwise"_s);
        retry->setLook([] {
            ui::ContentButton::Look look;
            look.foreground = BrandTheme::accent();
            look.font = ui::font(ui::TextStyle::caption, QFont::DemiBold);
            look.alignment = Qt::AlignLeft;
            look.glyphSize = 11;
            look.spacing = 4;
            look.paddingV = 2;
            return look;
        });
        // Goes through startLoad() and not refresh(), so a retry neither disables the refresh
        // button nor shows the spinner beside it.
        connect(retry, &QAbstractButton::clicked, this, &AIUtilisationView::startLoad);
        texts->addWidget(retry, 0, Qt::AlignLeft);
        line->addLayout(texts, 1);
        m_banner->addRow(row);
    }

    m_wyvraAI = addSection();
    m_wyvraAI->setObjectName(u"wyvraAISection"_s);
    {
        auto parts = usageRow(u"sparkles"_s, 18, [] { return BrandTheme::accent(); }, tr("Wyvra AI"), 4, m_tints, m_wyvraAI);
        m_wyvraAISubtitle = parts.subtitle;
        m_wyvraAICalls = trailingFigure(m_tints, ui::font(ui::TextStyle::subheadline), ui::Tints::primary(), parts.row,
                                        u"wyvraAICalls"_s);
        m_wyvraAITokens = trailingFigure(m_tints, ui::font(ui::TextStyle::caption2), ui::Tints::secondary(), parts.row,
                                         u"wyvraAITokens"_s);
        parts.trailing->addWidget(m_wyvraAICalls);
        parts.trailing->addWidget(m_wyvraAITokens);
        m_wyvraAI->addRow(parts.row);
    }

    m_models = addSection(tr("Your API keys"));
    m_models->setObjectName(u"apiKeysSection"_s);
    m_models->setFooter(tr("Calls billed to your own provider account."));
    // The section gets a single row whose column holds all the model rows. rebuildModelRows() can
    // then empty and refill that column without adding or removing rows of the section.
    m_modelRows = new QWidget(m_models);
    m_modelColumn = new QVBoxLayout(m_modelRows);
    m_modelColumn->setContentsMargins(0, 0, 0, 0);
    m_modelColumn->setSpacing(0);
    m_models->addRow(m_modelRows);

    m_onDevice = addSection(tr("On-device AI"));
    m_onDevice->setObjectName(u"onDeviceSection"_s);
    m_onDevice->setFooter(tr("Runs entirely on your computer — no network, no cost."));
    {
        auto green = [] { return ui::SystemColors::current().green; };
        auto llm = usageRow(u"cpu"_s, 15, green, tr("Writing engine"), 2, m_tints, m_onDevice);
        // This subtitle is constant, so it is set here once; refreshView() updates just the figure
        // and the row's visibility.
        setSubtitle(llm.subtitle, tr("Local LLM"));
        m_llmFigure = trailingFigure(m_tints, ui::font(ui::TextStyle::subheadline), ui::Tints::primary(), llm.row,
                                     u"llmRuns"_s);
        llm.trailing->addWidget(m_llmFigure);
        // The widget returned by addRow() is kept because refreshView() shows and hides the two
        // on-device rows independently of each other and of their section.
        m_llmRow = m_onDevice->addRow(llm.row);
        auto image = usageRow(u"photo.on.rectangle.angled"_s, 15, green, tr("Image creator"), 2, m_tints, m_onDevice);
        setSubtitle(image.subtitle, tr("Local image model"));
        m_imageRunFigure = trailingFigure(m_tints, ui::font(ui::TextStyle::subheadline), ui::Tints::primary(),
                                          image.row, u"imageRuns"_s);
        image.trailing->addWidget(m_imageRunFigure);
        m_imageRunRow = m_onDevice->addRow(image.row);
    }

    m_empty = addSection();
    m_empty->setObjectName(u"emptyState"_s);
    m_empty->setPlain(true);
    {
        auto* box = new QWidget(m_empty);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 20, 0, 20);
        column->setSpacing(12);
        auto* glyph = new ui::Canvas([](QPainter& p, const QRectF& box) {
            paintSymbol(p, box, u"chart.bar.xaxis", withOpacity(ui::SystemColors::current().secondaryLabel, 0.5));
        }, box);
        glyph->setFixedSize(36, 36);
        column->addWidget(glyph, 0, Qt::AlignHCenter);
        auto* headline = m_tints.label(tr("No AI activity yet"), ui::font(ui::TextStyle::headline), ui::Tints::primary(), box);
        headline->setAlignment(Qt::AlignCenter);
        ui::addCentred(column, headline, 420);
        auto* hint = m_tints.label(tr("Use the keyboard's AI button or generate a sticker — your stats will appear here."),
                                   ui::font(ui::TextStyle::caption), ui::Tints::secondary(), box);
        hint->setAlignment(Qt::AlignCenter);
        ui::addCentred(column, hint, 420);
        m_empty->addRow(box);
    }
    Q_UNUSED(list);
}

// --- Loading

void AIUtilisationView::setRange(UsageRange range)
{
    // Choosing the period already on screen does nothing, not even a reload.
    if (range == m_range)
        return;
    m_range = range;
    // Redraws before the load so that a report of the previous period leaves the screen at once:
    // with m_range changed, snapshot() no longer returns it. If the report held happens to be of
    // the new period, its figures appear immediately.
    refreshView();
    startLoad();
}

// Returns a reference, so the empty case needs an object that outlives the call; m_noSnapshot
// serves as that and is never assigned. With a report for the week held and the month on screen,
// the caller sees no report, yet the week's one is kept in case the user switches back.
const std::optional<BackendClient::RangeUsageResponse>& AIUtilisationView::snapshot() const
{
    // A report of another period never stands for this one.
    return m_snapshot && m_snapshotRange == m_range ? m_snapshot : m_noSnapshot;
}

// A QCoro task runs at once up to its first suspension, so the device counts are stored and drawn
// before the caller continues. Everything after the co_await runs later, when the period may have
// changed, another load may have begun or the page may be gone.
QCoro::Task<void> AIUtilisationView::load()
{
    // Taking a new number makes all earlier loads stale. With loads 4 and 5 both waiting,
    // m_loadNumber is 5, so load 4 ends without effect whichever reply comes first.
    const quint64 number = ++m_loadNumber;
    // Copied because m_range can change during the wait; the report must be labelled with the
    // period it was asked for.
    const UsageRange range = m_range;
    m_isLoading = true;
    m_localEntries = LocalAIUsageTracker::shared().history(BackendClient::dayCount(range));
    refreshView();

    // Must be made before the wait: if the page is destroyed meanwhile, the pointer becomes null.
    // It is tested first after the wait, because comparing the load number already reads a member
    // of the page.
    QPointer<AIUtilisationView> self(this);
    auto report = co_await BackendClient::rangeUsage(range);
    // Only the newest load speaks: a superseded one changes nothing and raises no banner.
    if (!self || number != m_loadNumber)
        co_return;
    if (report) {
        m_snapshot = std::move(report);
        m_snapshotRange = range;
        m_cloudFailed = false;
    } else {
        // The report held is left in place, so after a failed reload its figures stay visible
        // beneath the notice, provided they belong to the period on screen.
        m_cloudFailed = true;
    }
    // Reached by the newest load alone. A superseded one returns earlier and leaves the flag set
    // for the load that replaced it.
    m_isLoading = false;
    refreshView();
}

// Wraps load() in the busy state that disables the button and shows the spinner. It waits for its
// own load to end, even if that load was superseded and changed nothing, so the busy state is
// cleared in that case too.
QCoro::Task<void> AIUtilisationView::refresh()
{
    QPointer<AIUtilisationView> self(this);
    m_refreshing = true;
    refreshView();
    co_await load();
    // The page may have been destroyed while load() was waiting, so no member may be touched
    // before this test.
    if (!self)
        co_return;
    m_refreshing = false;
    // The redraw at the end of load() happened while m_refreshing was still true; without this one
    // the button would stay disabled.
    refreshView();
}

// Starts a load without waiting for it. The task's result is of no interest, since load() updates
// the page itself.
void AIUtilisationView::startLoad()
{
    QCoro::connect(load(), this, [] {});
}

void AIUtilisationView::showEvent(QShowEvent* event)
{
    ui::GroupedPage::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. They are not a new visit to the page, so they start no load here.
    if (event->spontaneous())
        return;
    m_onScreen = true;
    startLoad();
}

// Minimising sends a spontaneous event and leaves m_onScreen set, so the page still reloads when
// the program becomes active again. Moving to another page clears it.
void AIUtilisationView::hideEvent(QHideEvent* event)
{
    ui::GroupedPage::hideEvent(event);
    if (!event->spontaneous())
        m_onScreen = false;
}

void AIUtilisationView::applicationStateChanged(Qt::ApplicationState state)
{
    // The signal reports each change of state, including loss of focus; just the change to active
    // counts, and just while the page is showing.
    if (state == Qt::ApplicationActive && m_onScreen)
        startLoad();
}

// --- Figures

qint64 AIUtilisationView::cloudCalls() const
{
    // The backend's own totals win when present; otherwise the provider rows are added up. Zero
    // therefore means either no use or no report, and callers that must tell these apart ask
    // snapshot().
    const auto& report = snapshot();
    if (!report)
        return 0;
    if (report->totals)
        return report->totals->requests;
    qint64 sum = 0;
    for (const auto& row : report->providers)
        sum += row.requestsCount;
    return sum;
}

qint64 AIUtilisationView::cloudTokens() const
{
    const auto& report = snapshot();
    if (!report)
        return 0;
    if (report->totals)
        return report->totals->tokens;
    qint64 sum = 0;
    for (const auto& row : report->providers)
        sum += row.tokensCount;
    return sum;
}

qint64 AIUtilisationView::cloudImages() const
{
    const auto& report = snapshot();
    if (!report)
        return 0;
    if (report->totals)
        return report->totals->imageRequests;
    qint64 sum = 0;
    // A provider row may lack an image count; it then adds nothing to the sum.
    for (const auto& row : report->providers)
        sum += row.imageRequests.value_or(0);
    return sum;
}

// Adds up the days fetched by the last load(), so the period covered is the one that load asked
// for.
AIUtilisationView::LocalTotals AIUtilisationView::localTotals() const
{
    LocalTotals totals;
    for (const auto& entry : m_localEntries) {
        totals.llm += entry.counts.llm;
        totals.image += entry.counts.image;
    }
    return totals;
}

// Backend calls and on-device runs together: 12 cloud calls, 3 writing runs and 2 images give 17.
// refreshView() also uses a total of zero as a condition for the empty state.
qint64 AIUtilisationView::totalCalls() const
{
    const LocalTotals local = localTotals();
    return cloudCalls() + local.llm + local.image;
}

// The device's entries decide which days appear and in what order; the cloud counts are joined to
// them by equal day text. A day with 5 cloud calls, 2 writing runs and 1 image becomes 5 and 3. A
// day missing from the report gets 0 for the cloud, and a day found in the report alone is not
// charted.
QList<AIUtilisationView::DailySeries> AIUtilisationView::dailySeries() const
{
    // A bucket the backend repeats counts once, its first row.
    QHash<QString, qint64> cloudByDay;
    if (const auto& report = snapshot()) {
        for (const auto& row : report->daily) {
            if (!cloudByDay.contains(row.dayBucket))
                cloudByDay.insert(row.dayBucket, row.requestsCount);
        }
    }
    QList<DailySeries> series;
    for (const auto& entry : m_localEntries)
        series.append({entry.dayBucket, cloudByDay.value(entry.dayBucket, 0), entry.counts.llm + entry.counts.image});
    return series;
}

// --- Texts

std::optional<QDateTime> AIUtilisationView::dayDate(const QString& dayBucket)
{
    // Expects year, month and day separated by dashes. Empty pieces are dropped before counting,
    // so "2025-03" has two pieces and gives nothing.
    const QStringList pieces = dayBucket.split(u'-', Qt::SkipEmptyParts);
    if (pieces.size() != 3)
        return std::nullopt;
    const auto year = decimal(pieces[0]);
    const auto month = decimal(pieces[1]);
    const auto day = decimal(pieces[2]);
    if (!year || !month || !day)
        return std::nullopt;
    // As the gregorian calendar builds a date from its parts, a month or day out of range
    // carries over ("2025-02-30" is 2 March, "2025-13-01" is 1 January 2026). Parts beyond any
    // date a calendar holds give nothing.
    if (std::abs(*year) > 200000 || std::abs(*month) > 12 * 200000 || std::abs(*day) > 366 * 200000)
        return std::nullopt;
    // The range test above comes first so that these narrowings to int cannot overflow. Year 0
    // becomes -1, because QDate has no year 0.
    const int startYear = *year <= 0 ? int(*year) - 1 : int(*year); // no year 0: 1 BC is -1
    // Starting from 1 January matters: the first day exists in every month, so addMonths() has no
    // day to clamp and the days are added last. For "2025-02-30" that is 1 January, 1 February,
    // then 29 days on to 2 March. Zero steps back: "2025-03-00" is 28 February.
    const QDate date = QDate(startYear, 1, 1).addMonths(int(*month) - 1).addDays(*day - 1);
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(0, 0), istZone());
}

// If either end cannot be read as a date, both are shown as they came, joined by an arrow.
// Otherwise a period of one day shows a single date, and a longer one reads like "3 Mar – 9 Mar"
// in an English locale.
QString AIUtilisationView::dateRangeText(const QString& from, const QString& to)
{
    const auto first = dayDate(from);
    const auto last = dayDate(to);
    if (!first || !last)
        return from + u" → "_s + to;
    const QLocale locale;
    // Taken in the same zone that dayDate() used for midnight; in the computer's own zone the
    // moment could fall on the neighbouring day.
    const QDate firstDay = first->toTimeZone(istZone()).date();
    const QDate lastDay = last->toTimeZone(istZone()).date();
    const QString firstText = locale.toString(firstDay, u"d MMM"_s);
    if (firstDay == lastDay)
        return firstText;
    return firstText + u" – "_s + locale.toString(lastDay, u"d MMM"_s);
}

// Weekday names are unambiguous within seven days but repeat over a month, so the month shows
// dates: "2025-03-03" is "Mon" for the week and "3 Mar" for the month in an English locale. A day
// that cannot be read is shown unchanged.
QString AIUtilisationView::chartDayLabel(const QString& dayBucket) const
{
    const auto date = dayDate(dayBucket);
    if (!date)
        return dayBucket;
    const QDate day = date->toTimeZone(istZone()).date();
    return QLocale().toString(day, m_range == UsageRange::month ? u"d MMM"_s : u"ddd"_s);
}

QString AIUtilisationView::rangeFooter() const
{
    switch (m_range) {
    case UsageRange::day: return tr("Resets at 00:00 IST. Press F5 to refresh.");
    case UsageRange::week: return tr("Last 7 days (IST). Press F5 to refresh.");
    case UsageRange::month: return tr("Last 30 days (IST). Press F5 to refresh.");
    }
    // Reached only if m_range holds a value outside the three cases.
    return {};
}

// Names just the sources that produced images: 3 cloud and 2 local give "3 via cloud · 2
// on-device", and 3 cloud alone gives the first half. With none, a general description takes their
// place.
QString AIUtilisationView::imageSubtitle() const
{
    QStringList parts;
    if (const qint64 cloud = cloudImages(); cloud >= 1)
        parts << tr("%1 via cloud").arg(figure(cloud));
    if (const qint64 local = localTotals().image; local >= 1)
        parts << tr("%1 on-device").arg(figure(local));
    return parts.isEmpty() ? tr("Stickers + cloud images") : parts.join(u" · "_s);
}

// Gives nothing when there are no cloud images, and setSubtitle() then hides the line.
std::optional<QString> AIUtilisationView::wyvraAISubtitle() const
{
    const qint64 images = cloudImages();
    if (images < 1)
        return std::nullopt;
    // Image requests are treated as part of the call count, so text is the remainder: 12 calls
    // with 3 images read "9 text · 3 image". The floor of 0 keeps a negative number off the page
    // if the report counts more images than calls.
    const qint64 text = std::max<qint64>(0, cloudCalls() - images);
    return tr("%1 text · %2 image").arg(figure(text), figure(images));
}

// Matched without regard to case. A provider not listed gets the general processor symbol, so a
// new one still has an icon.
QString AIUtilisationView::providerSymbol(const QString& provider)
{
    const QString key = provider.toLower();
    if (key == u"openai"_s || key == u"xai"_s)
        return u"circle.hexagongrid.fill"_s;
    if (key == u"gemini"_s)
        return u"sparkle"_s;
    if (key == u"claude"_s)
        return u"a.circle.fill"_s;
    if (key == u"groq"_s)
        return u"bolt.fill"_s;
    return u"cpu"_s;
}

QString AIUtilisationView::providerDisplayName(const QString& provider)
{
    const QString key = provider.toLower();
    if (key == u"openai"_s)
        return u"OpenAI"_s;
    if (key == u"xai"_s)
        return u"xAI · Grok"_s;
    if (key == u"gemini"_s)
        return u"Gemini"_s;
    if (key == u"claude"_s)
        return u"Claude"_s;
    if (key == u"groq"_s)
        return u"Groq"_s;
    // Each word capitalised: the first letter upper case, the rest lower case.
    QString shown = provider;
    // Whitespace alone starts a new word, so "my-PROXY two" becomes "My-proxy Two".
    bool wordStart = true;
    for (QChar& c : shown) {
        if (c.isSpace()) {
            wordStart = true;
            continue;
        }
        c = wordStart ? c.toUpper() : c.toLower();
        wordStart = false;
    }
    return shown;
}

// Uses the default locale, so 12345 reads "12,345" in American English and may be grouped
// differently elsewhere.
QString AIUtilisationView::figure(qint64 value)
{
    return QLocale().toString(value);
}

// --- The view

void AIUtilisationView::refreshView()
{
    // The whole page is derived afresh from the state here, so a change to that state needs no
    // more than another call. The reference stays valid throughout because nothing below assigns
    // the report.
    const auto& report = snapshot();
    const LocalTotals local = localTotals();
    const qint64 calls = cloudCalls();

    m_picker->setIndex(int(m_range));
    m_refreshButton->setEnabled(!m_refreshing);
    m_refreshSpinner->setVisible(m_refreshing);

    m_callsFigure->setText(figure(totalCalls()));
    m_tokensFigure->setText(figure(cloudTokens()));
    m_periodLine->setVisible(report.has_value());
    if (report)
        m_periodText->setText(dateRangeText(report->range.from, report->range.to));
    m_summary->setFooter(rangeFooter());

    const qint64 images = cloudImages();
    // Unlike the sections further down, this one and the chart are not held back during the first
    // load, so device counts can appear before the backend answers.
    m_images->setVisible(images >= 1 || local.image >= 1);
    m_imageSubtitle->setText(imageSubtitle());
    m_imageSubtitle->show();
    m_imageFigure->setText(figure(images + local.image));

    const QList<DailySeries> series = dailySeries();
    bool anyActivity = false;
    QList<usage::DailyChart::Day> days;
    for (const auto& day : series) {
        // One day with a count other than zero is enough to show the chart; a period of nothing
        // but zeros hides it.
        anyActivity = anyActivity || day.cloud + day.local != 0;
        days.append({chartDayLabel(day.dayBucket), day.cloud, day.local});
    }
    m_daily->setVisible(anyActivity);
    m_chart->setDays(days);

    // True just while there is nothing from the backend to show for this period. A reload with a
    // report in hand keeps the sections in place instead of replacing them with the loading row.
    const bool loadingFirst = m_isLoading && !report;
    m_loading->setVisible(loadingFirst);
    // The failure flag is cleared by a successful load, not by the start of one. During a retry
    // without a report the loading row therefore replaces the notice, while with a report the
    // notice stays until the retry succeeds.
    m_banner->setVisible(!loadingFirst && m_cloudFailed);
    // Depends on cloud calls alone; on-device runs have their own section below.
    m_wyvraAI->setVisible(!loadingFirst && calls >= 1);
    setSubtitle(m_wyvraAISubtitle, wyvraAISubtitle());
    m_wyvraAICalls->setText(ui::counted(calls, tr("%1 call"), tr("%1 calls"), figure(calls)));
    m_wyvraAITokens->setText(ui::counted(cloudTokens(), tr("%1 token"), tr("%1 tokens"), figure(cloudTokens())));
    m_models->setVisible(!loadingFirst && report && !report->models.isEmpty());
    rebuildModelRows();
    m_onDevice->setVisible(!loadingFirst && local.llm + local.image >= 1);
    m_llmRow->setVisible(local.llm >= 1);
    m_llmFigure->setText(ui::counted(local.llm, tr("%1 run"), tr("%1 runs"), figure(local.llm)));
    m_imageRunRow->setVisible(local.image >= 1);
    m_imageRunFigure->setText(ui::counted(local.image, tr("%1 run"), tr("%1 runs"), figure(local.image)));
    // Zero calls mean "no activity" only once loading is over and the backend was reached. After a
    // failure the cloud figure is unknown, so the notice is shown instead.
    m_empty->setVisible(!loadingFirst && totalCalls() == 0 && !m_cloudFailed);
    m_tints.restyle();
}

// Called on each redraw, also with no report, in which case the list is empty and the old rows are
// removed.
void AIUtilisationView::rebuildModelRows()
{
    const auto& report = snapshot();
    const QList<BackendClient::ModelUsageRow> models = report ? report->models : QList<BackendClient::ModelUsageRow>{};
    // Most redraws bring the same models; returning here keeps the existing widgets instead of
    // destroying and rebuilding them each time.
    if (models == m_shownModels)
        return;
    m_shownModels = models;
    // takeAt() hands the layout item to the caller but does not delete the widget inside, so both
    // are deleted, the widget first because it is reached through the item.
    while (QLayoutItem* item = m_modelColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& model : models) {
        // Tests whether the column already has something in it, so a line precedes each row but
        // the first: three models make five widgets.
        if (m_modelColumn->count() > 0) {
            // The card's own separators are between its rows; these rows share one.
            auto* line = new ui::Canvas([](QPainter& p, const QRectF& box) {
                // The inset of 48 is the 36 of the symbol plus the 12 of spacing set in
                // usageRow(), so the line begins where the titles do. Change these together.
                p.fillRect(QRectF(box.left() + 48, box.top(), box.width() - 48, box.height()), ui::SystemColors::current().separator);
            }, m_modelRows);
            line->setFixedHeight(1);
            m_modelColumn->addWidget(line);
        }
        auto parts = usageRow(providerSymbol(model.provider), 15, [] { return BrandTheme::accent(); },
                              providerDisplayName(model.provider), 8, m_tints, m_modelRows);
        parts.row->setObjectName(u"modelRow"_s);
        setSubtitle(parts.subtitle, model.model);
        parts.trailing->addWidget(trailingFigure(m_tints, ui::font(ui::TextStyle::subheadline), ui::Tints::primary(),
                                                 parts.row, u"modelCalls"_s));
        parts.trailing->addWidget(trailingFigure(m_tints, ui::font(ui::TextStyle::caption2), ui::Tints::secondary(),
                                                 parts.row, u"modelTokens"_s));
        // The object names repeat in each model row; searching from parts.row finds the label of
        // this row and not of an earlier one.
        parts.row->findChild<QLabel*>(u"modelCalls"_s)->setText(ui::counted(model.requestsCount, tr("%1 call"), tr("%1 calls"), figure(model.requestsCount)));
        parts.row->findChild<QLabel*>(u"modelTokens"_s)->setText(ui::counted(model.tokensCount, tr("%1 token"), tr("%1 tokens"), figure(model.tokensCount)));
        m_modelColumn->addWidget(parts.row);
    }
}

// Recolours the list and the tinted labels without reading the state again, so no figure or
// visibility changes here.
void AIUtilisationView::restyle()
{
    restyleList();
    m_tints.restyle();
}

} // namespace wyvra
