/*
 * Shows the document library as a stack of pages: the bottom page holds the title, search field,
 * sync notice and either one segment's list or the search results, and opened editors are stacked
 * above it. Each show runs reload(), which reads the list from the database, hands it to the
 * segment view and starts a background fold of titles and texts. A typed query runs from
 * setSearchText through showContent and refreshResults to searchMatches. Matches and folds are
 * tied to positions in m_allDocuments, so both are dropped whenever that list is replaced. Pages
 * come in through push and go through leave, which runs their callbacks.
 */
#include "Wyvra/documents/LibraryView.h"

#include "Wyvra/documents/DocsSegmentView.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/InkSyncNotices.h"
#include "Wyvra/documents/LibraryStates.h"
#include "Wyvra/documents/LibrarySlots.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/documents/UnifiedSearchResultsList.h"
#include "Wyvra/sharing/ShareInboxImport.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/tasks/ParallelFor.h"

#include <QAbstractButton>
#include <QByteArrayMatcher>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QShortcut>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QStackedWidget>
#include <QStringMatcher>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The order here is the left-to-right order in the picker, whose painting, clicks and arrow keys
// turn a position into a segment through this array. The picker's literal 3 and 2 depend on its
// length.
constexpr LibraryView::Segment allSegments[] = {LibraryView::Segment::notes, LibraryView::Segment::docs,
                                                LibraryView::Segment::sketch};

// One translation context serves the helper classes here and LibraryView itself, so their texts
// are looked up together.
QString libraryText(const char* text)
{
    return QCoreApplication::translate("LibraryView", text);
}

// A rounded card on the secondary grouped background behind a layout.
class RoundedCard final : public QWidget {
public:
    RoundedCard(double radius, QWidget* parent)
        : QWidget(parent)
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is read on each paint and not stored, so a repaint is enough to follow a
        // changed appearance.
        painter.setBrush(ui::SystemColors::current().secondaryGroupedBackground);
        painter.drawPath(ui::roundedRect(QRectF(rect()), m_radius));
    }

private:
    double m_radius;
};

// The three segments side by side, the chosen one raised.
class SegmentPicker final : public QWidget {
public:
    // A click or key does not move the selection here. It calls choose, which leads to setSegment,
    // and refreshSegmentView then reports the new segment back through setSelected.
    SegmentPicker(std::function<void(LibraryView::Segment)> choose, QWidget* parent)
        : QWidget(parent)
        , m_choose(std::move(choose))
    {
        setObjectName(u"segmentPicker"_s);
        setMaximumWidth(360);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(libraryText("Library section"));
    }
    void setSelected(LibraryView::Segment segment)
    {
        m_selected = segment;
        update();
    }
    QSize sizeHint() const override
    {
        // The height is measured with the semibold font of the chosen segment, so the row keeps
        // its height whichever segment is chosen.
        return {360, QFontMetrics(ui::font(ui::TextStyle::footnote, QFont::DemiBold)).height() + 14};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& colors = ui::SystemColors::current();
        const QRectF box = QRectF(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(colors.label, 0.08));
        painter.drawPath(ui::roundedRect(box, 8));
        // At the full width of 360 each part is 120 wide, so the third starts at 240. The raised
        // shape is inset by 2 on each side, which leaves the tinted track visible around it.
        const double width = box.width() / 3;
        for (int i = 0; i < 3; ++i) {
            const QRectF part(box.left() + i * width, box.top(), width, box.height());
            const bool chosen = allSegments[i] == m_selected;
            if (chosen) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(colors.secondaryGroupedBackground);
                painter.drawPath(ui::roundedRect(part.adjusted(2, 2, -2, -2), 7));
            }
            painter.setFont(ui::font(ui::TextStyle::footnote, chosen ? QFont::DemiBold : QFont::Normal));
            painter.setPen(colors.label);
            painter.drawText(part, Qt::AlignCenter, LibraryView::title(allSegments[i]));
        }
        if (hasFocus()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(withOpacity(BrandTheme::accent(), 0.6), 2));
            painter.drawPath(ui::roundedRect(box.adjusted(1, 1, -1, -1), 7));
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // At a width of 360, x = 250 gives 250 / 120 = 2.08 and so index 2. A release at or past
        // the right edge would give 3 or more, and the clamp keeps it inside the array.
        const int index = std::clamp(int(event->position().x() / (width() / 3.0)), 0, 2);
        m_choose(allSegments[index]);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // The keys step from the selected position without wrapping: Left on the first segment and
        // Right on the last fall through to the base class, as other keys do.
        const int current = int(std::find(std::begin(allSegments), std::end(allSegments), m_selected) - std::begin(allSegments));
        if (event->key() == Qt::Key_Left && current > 0)
            m_choose(allSegments[current - 1]);
        else if (event->key() == Qt::Key_Right && current < 2)
            m_choose(allSegments[current + 1]);
        else
            QWidget::keyPressEvent(event);
    }

private:
    std::function<void(LibraryView::Segment)> m_choose;
    LibraryView::Segment m_selected = LibraryView::Segment::docs;
};

// Makes the button without an icon, because icons depend on the current colours and are set in
// restyle(). The accessible name doubles as the tooltip.
QToolButton* symbolButton(const QString& name, const QString& accessible, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setAccessibleName(accessible);
    button->setToolTip(accessible);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// These strings serve two purposes: segmentFromRawValue compares against them, and title() uses
// them as the source text for translation. Changing one changes both.
QString LibraryView::rawValue(Segment segment)
{
    switch (segment) {
    case Segment::notes: return u"Notebook"_s;
    case Segment::docs: return u"Docs"_s;
    case Segment::sketch: return u"Sketch"_s;
    }
    return {};
}

// The inverse of rawValue. The comparison is exact and case-sensitive, so "Docs" gives docs while
// "docs" gives nullopt.
std::optional<LibraryView::Segment> LibraryView::segmentFromRawValue(const QString& raw)
{
    for (const Segment segment : allSegments)
        if (rawValue(segment) == raw)
            return segment;
    return std::nullopt;
}

QString LibraryView::title(Segment segment)
{
    // The temporary UTF-8 bytes live until the end of the full expression, so the pointer stays
    // valid for the whole translate call.
    return QCoreApplication::translate("LibraryView", rawValue(segment).toUtf8().constData());
}

LibraryView::LibraryView(std::optional<Segment> fixedSegment, QWidget* parent)
    : QWidget(parent)
    , m_fixedSegment(fixedSegment)
{
    setObjectName(u"LibraryView"_s);
    // A fixed segment must be in place before refreshSegmentView below, which builds the view for
    // m_segment.
    if (m_fixedSegment)
        m_segment = *m_fixedSegment;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack);
    buildRoot();

    auto& center = platform::NotificationCenter::shared();
    center.observe(QString::fromLatin1(wyvraOpenLibraryDocument), this, [this](const auto&) { openPendingDocument(); });
    center.observe(QString::fromLatin1(ShareInboxImport::wyvraShareInboxImported), this, [this](const auto&) { reload(); });
    center.observe(QString::fromLatin1(LibrarySyncService::wyvraLibrarySyncedFromServer), this, [this](const auto&) { reload(); });
    center.observe(QString::fromLatin1(wyvraMacNewNote), this, [this](const auto&) { handleMacNewNote(); });
    connect(&InkSyncNotices::shared(), &InkSyncNotices::messageChanged, this, &LibraryView::refreshBanner);
    connect(&BrandTheme::shared(), &BrandTheme::themeIDChanged, this, qOverload<>(&QWidget::update));
    // A finished signal also comes for a cancelled fold, hence the check. The handler acts only
    // when refreshResults gave up on a large library and left the search waiting.
    connect(&m_foldWatcher, &QFutureWatcherBase::finished, this, [this] {
        if (m_searchWaitsForFold && !m_folding.isCanceled())
            showContent();
    });
    ui::followAppearance(this, [this] { restyle(); });
    // m_allDocuments is still empty here, so the first segment view starts without entries and
    // gets them from the reload in handleAppear. showContent needs m_segmentView to exist, so it
    // comes second.
    refreshSegmentView();
    showContent();
    refreshBanner();
}

LibraryView::~LibraryView()
{
    // A fold that ends during destruction must not call back into a view that is being torn down.
    m_foldWatcher.disconnect(this);
    // The worker may still run for a while after this. That does no harm to the view, because it
    // holds its own copy of the list and calls nothing but the static folded().
    m_folding.cancel();
    // Editors close first, while the library they report to still stands.
    for (const Pushed& pushed : std::as_const(m_pushed))
        delete pushed.page.data();
}

void LibraryView::buildRoot()
{
    m_root = new QWidget(m_stack);
    m_root->setObjectName(u"libraryRoot"_s);
    auto* column = new QVBoxLayout(m_root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The title, with "New Document" while the documents list shows.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 12, 2);
    m_title = new QLabel(m_fixedSegment ? title(*m_fixedSegment) : libraryText("Library"), m_root);
    m_title->setObjectName(u"libraryTitle"_s);
    bar->addWidget(m_title);
    // While a pass asked with F5 or Ctrl+R runs.
    m_syncing = new QLabel(libraryText("Syncing…"), m_root);
    m_syncing->setObjectName(u"librarySyncing"_s);
    m_syncing->hide();
    bar->addSpacing(8);
    bar->addWidget(m_syncing, 0, Qt::AlignVCenter);
    bar->addStretch();
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
        auto* shortcut = new QShortcut(keys, m_root);
        shortcut->setContext(Qt::WindowShortcut); // wherever the focus is, while the list shows
        connect(shortcut, &QShortcut::activated, this, &LibraryView::syncNow);
    }
    m_newButton = symbolButton(u"newDocumentButton"_s, libraryText("New Document"), m_root);
    m_newButton->setIconSize(QSize(24, 24));
    // refreshSegmentView sets at most one of m_docs and m_list, so the button acts on the list now
    // shown. With neither set, a click does nothing.
    connect(m_newButton, &QToolButton::clicked, this, [this] {
        if (m_docs)
            m_docs->openNewDocument();
        else if (m_list)
            m_list->openNew();
    });
    bar->addWidget(m_newButton);
    column->addLayout(bar);

    // The search field.
    auto* field = new RoundedCard(10, m_root);
    field->setObjectName(u"searchCard"_s);
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(10, 8, 10, 8);
    fieldRow->setSpacing(8);
    auto* glass = new ui::Canvas([](QPainter& painter, const QRectF& box) {
        paintSymbol(painter, box, u"magnifyingglass", ui::SystemColors::current().secondaryLabel);
    }, field);
    glass->setFixedSize(16, 16);
    fieldRow->addWidget(glass);
    m_searchField = new QLineEdit(field);
    m_searchField->setObjectName(u"searchField"_s);
    m_searchField->setFrame(false);
    m_searchField->setPlaceholderText(libraryText("Search notes and documents"));
    m_searchField->setAttribute(Qt::WA_MacShowFocusRect, false);
    // setSearchText writes back to this field, so it blocks the field's signals while doing so to
    // keep this connection from calling it again.
    connect(m_searchField, &QLineEdit::textChanged, this, &LibraryView::setSearchText);
    fieldRow->addWidget(m_searchField, 1);
    m_clearButton = symbolButton(u"clearSearchButton"_s, libraryText("Clear"), field);
    m_clearButton->setIconSize(QSize(16, 16));
    connect(m_clearButton, &QToolButton::clicked, this, [this] { setSearchText(QString()); });
    fieldRow->addWidget(m_clearButton);
    auto* fieldBox = new QHBoxLayout;
    fieldBox->setContentsMargins(16, 10, 16, 4);
    fieldBox->addWidget(field);
    column->addLayout(fieldBox);

    // The picker of the unfixed form.
    if (!m_fixedSegment) {
        auto* picker = new SegmentPicker([this](Segment segment) { setSegment(segment); }, m_root);
        m_picker = picker;
        auto* pickerBox = new QHBoxLayout;
        pickerBox->setContentsMargins(16, 8, 16, 4);
        pickerBox->addWidget(picker);
        column->addLayout(pickerBox);
    }

    // The sync's notice.
    m_banner = new RoundedCard(12, m_root);
    m_banner->setObjectName(u"inkNoticeBanner"_s);
    auto* bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(12, 12, 12, 12);
    bannerRow->setSpacing(10);
    auto* info = new ui::Canvas([](QPainter& painter, const QRectF& box) {
        paintSymbol(painter, box, u"info.circle", BrandTheme::accent());
    }, m_banner);
    info->setFixedSize(18, 18);
    bannerRow->addWidget(info, 0, Qt::AlignTop);
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setObjectName(u"inkNoticeText"_s);
    m_bannerText->setWordWrap(true);
    bannerRow->addWidget(m_bannerText, 1);
    auto* dismiss = symbolButton(u"dismissNoticeButton"_s, libraryText("Dismiss"), m_banner);
    dismiss->setIconSize(QSize(12, 12));
    connect(dismiss, &QToolButton::clicked, this, &LibraryView::dismissNotice);
    bannerRow->addWidget(dismiss, 0, Qt::AlignTop);
    auto* bannerBox = new QHBoxLayout;
    bannerBox->setContentsMargins(16, 6, 16, 0);
    bannerBox->addWidget(m_banner);
    column->addLayout(bannerBox);

    // The segment's list, or the search results.
    m_content = new QStackedWidget(m_root);
    // The results list opens entries through openEntry and asks for a reload through the second
    // callback. It stays in m_content for good, while the segment view beside it is replaced.
    m_results = new UnifiedSearchResultsList([this](const DocumentEntry& entry) { openEntry(entry); }, [this] { reload(); },
                                             m_content);
    m_content->addWidget(m_results);
    column->addWidget(m_content, 1);
    // The root must be the first page added: leave() returns to index 0 when no pushed page
    // remains.
    m_stack->addWidget(m_root);
}

// Starts a sync pass asked for by key. m_syncRunning stays set until the label is hidden, so
// repeated keys during the pass or the label's minimum time start no second one.
void LibraryView::syncNow()
{
    if (m_syncRunning || !m_root->isVisible())
        return; // an editor is in front
    m_syncRunning = true;
    m_syncing->show();
    // Shown long enough to be read, however quickly the pass ends.
    auto shownSince = std::make_shared<QElapsedTimer>();
    shownSince->start();
    QPointer<LibraryView> view(this);
    QCoro::connect(LibrarySyncService::shared().syncOnLaunch(), this, [view, shownSince] {
        // The label stays for what is left of syncingShownMs: a pass that took 200 ms waits that
        // value minus 200, and one that took longer waits 0. With the view as context, the timer's
        // call is dropped if the view is gone.
        QTimer::singleShot(std::max<qint64>(0, syncingShownMs - shownSince->elapsed()), view, [view] {
            view->m_syncRunning = false;
            view->m_syncing->hide();
        });
    });
}

// Sets the fonts, icons and text colours that widgets store, which a repaint alone would not
// refresh. It reaches into widgets made by buildRoot, so it must not run before that.
void LibraryView::restyle()
{
    const auto& colors = ui::SystemColors::current();
    m_syncing->setFont(ui::font(ui::TextStyle::footnote));
    ui::setTextColor(m_syncing, colors.secondaryLabel);
    m_title->setFont(ui::font(ui::TextStyle::title2, QFont::Bold));
    ui::setTextColor(m_title, colors.label);
    m_newButton->setIcon(symbolIcon(u"plus.circle.fill"_s, BrandTheme::accent()));
    m_clearButton->setIcon(symbolIcon(u"xmark.circle.fill"_s, colors.secondaryLabel));
    // The dismiss button has no member of its own and is found by its object name, so the name
    // here must match the one given in buildRoot.
    if (auto* dismiss = m_banner->findChild<QToolButton*>(u"dismissNoticeButton"_s))
        dismiss->setIcon(symbolIcon(u"xmark"_s, colors.secondaryLabel));
    m_bannerText->setFont(ui::font(ui::TextStyle::footnote));
    ui::setTextColor(m_bannerText, colors.label);
    QPalette palette = m_searchField->palette();
    // The line edit paints no background of its own, so the rounded card behind it shows through.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, colors.label);
    palette.setColor(QPalette::PlaceholderText, ui::legibleOn(colors.tertiaryLabel, colors.secondaryGroupedBackground));
    m_searchField->setPalette(palette);
    m_searchField->setFont(ui::font(ui::TextStyle::body));
    update();
}

void LibraryView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::SystemColors::current().groupedBackground);
}

void LibraryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    handleAppear();
}

// --- Segments, search and content

LibraryView::Segment LibraryView::segmentOf(const DocumentEntry& entry)
{
    if (entry.type == u"notebook"_s)
        return Segment::notes;
    if (entry.type == u"sketch"_s)
        return Segment::sketch;
    // Any type other than notebook and sketch counts as a document, so each entry belongs to
    // exactly one segment and an unfamiliar type still gets listed.
    return Segment::docs;
}

QList<DocumentEntry> LibraryView::segmentEntries(const QList<DocumentEntry>& all, Segment segment)
{
    // Mostly every entry is a typed document: the list itself is then shared, not copied.
    if (std::all_of(all.cbegin(), all.cend(), [segment](const DocumentEntry& entry) { return segmentOf(entry) == segment; }))
        return all;
    QList<DocumentEntry> out;
    for (const DocumentEntry& entry : all)
        if (segmentOf(entry) == segment)
            out.append(entry);
    return out;
}

// Prepares one entry for plain byte search. The query must go through the same case folding and
// UTF-8 conversion, as searchMatches does, or the bytes would not line up.
LibraryView::Folded LibraryView::folded(const DocumentEntry& entry)
{
    const auto utf8 = [](const QString& text) {
        QByteArray bytes = text.toCaseFolded().toUtf8();
        bytes.squeeze(); // made with room for three bytes a character
        return bytes;
    };
    return {utf8(entry.title), utf8(entry.content)};
}

// The one-off form of the search: it folds the whole list on the calling thread and keeps nothing.
// The view itself goes through currentMatches, which reuses folds and earlier matches.
QList<DocumentEntry> LibraryView::searchResults(const QList<DocumentEntry>& all, const QString& query,
                                                const std::optional<Segment>& fixedSegment)
{
    if (query.isEmpty())
        return {};
    QList<Folded> folds;
    folds.reserve(all.size());
    for (const DocumentEntry& entry : all)
        folds.append(folded(entry));
    QList<DocumentEntry> out;
    for (const qsizetype match : searchMatches(all, folds, query, fixedSegment))
        out.append(all[match]);
    return out;
}

// Returns positions in all, in ascending order, whose title or text contains the query. When
// within is given, just those positions are tested, and they must be valid for the same list. An
// empty query matches nothing.
QList<qsizetype> LibraryView::searchMatches(const QList<DocumentEntry>& all, const QList<Folded>& folds,
                                            const QString& query, const std::optional<Segment>& fixedSegment,
                                            const QList<qsizetype>* within)
{
    // Case-insensitive matching folds both sides code point by code point: folding the texts
    // once lets each keystroke run a plain search instead, with the same matches.
    QList<qsizetype> out;
    if (query.isEmpty())
        return out;
    // A run of whole characters in UTF-8 is the same run in the text.
    const QByteArrayMatcher matcher(query.toCaseFolded().toUtf8());
    const bool unfolded = folds.size() != all.size(); // still being folded: the texts as they are
    const QStringMatcher asTyped(query, Qt::CaseInsensitive);
    const qsizetype count = within ? within->size() : all.size();
    // k counts the candidates and place(k) is the entry's position in all. With within = {4, 9}, k
    // = 1 tests entry 9, while the mark still goes to matched[1].
    const auto place = [&](qsizetype k) { return within ? within->at(k) : k; };
    // The scan runs in chunks across the cores; each chunk marks its matches, kept in order.
    std::vector<char> matched(size_t(count), 0);
    constexpr qsizetype chunk = 2048;
    // Chunks cover separate ranges of k, and each mark is a char of its own, so threads write
    // without a lock. A std::vector<bool> would pack neighbouring marks together and break that.
    auto scan = [&](qsizetype start) {
        for (qsizetype k = start, end = std::min(start + chunk, count); k < end; ++k) {
            const qsizetype i = place(k);
            if (fixedSegment && segmentOf(all[i]) != *fixedSegment)
                continue;
            if (unfolded)
                matched[size_t(k)] = asTyped.indexIn(all[i].title) >= 0 || asTyped.indexIn(all[i].content) >= 0;
            else
                matched[size_t(k)] = matcher.indexIn(QByteArrayView(folds[i].title)) >= 0
                    || matcher.indexIn(QByteArrayView(folds[i].content)) >= 0;
        }
    };
    // A key waits for no work queued on a busy pool: idle threads help, the rest runs here.
    platform::parallelFor((count + chunk - 1) / chunk, [&](qsizetype c) { scan(c * chunk); });
    // Marks are collected on one thread in order of k, so the result does not depend on which
    // chunk finished first. For count = 5000, the rounding up above gives 7047 / 2048 = 3 chunks,
    // the last covering 4096 to 4999.
    for (qsizetype k = 0; k < count; ++k)
        if (matched[size_t(k)])
            out.append(place(k));
    return out;
}

// Returns the matches for the current text, or nullopt when the search should wait for the running
// fold. Giving nullopt leaves m_lastSearch as it was, which is still right for its own query.
std::optional<QList<qsizetype>> LibraryView::currentMatches()
{
    const QString query = m_searchText.toCaseFolded();
    // Text that holds the longer query holds the shorter one it began with.
    const bool narrowing = m_lastSearch && !m_lastSearch->first.isEmpty() && query.startsWith(m_lastSearch->first);
    // After "no", typing "not" tests just the earlier matches, while going back to "no" scans the
    // full list. An empty earlier query is excluded because its empty match list would hide
    // everything. The pointer leads into m_lastSearch, so that must not be replaced before the
    // search below ends.
    const QList<qsizetype>* within = narrowing ? &m_lastSearch->second : nullptr;
    // Keys typed right after a reload search the texts as they are, with the same matches, while
    // that is quick; over a large library such a scan costs as much as the fold itself, so the
    // key returns at once and the results follow the fold.
    const bool folding = !m_foldedReady && m_folding.isValid() && !m_folding.isCanceled() && !m_folding.isFinished();
    if (folding) {
        // Sums the text the scan would read, stopping once past the limit so that a huge library
        // is not walked in full. When narrowing, just the earlier matches count, so a longer query
        // may run at once where the first had to wait.
        qsizetype characters = 0;
        const qsizetype count = within ? within->size() : m_allDocuments.size();
        for (qsizetype k = 0; k < count && characters <= unfoldedSearchLimit; ++k) {
            const DocumentEntry& entry = m_allDocuments.at(within ? within->at(k) : k);
            characters += entry.title.size() + entry.content.size();
        }
        if (characters > unfoldedSearchLimit)
            return std::nullopt;
    }
    // The empty list tells searchMatches to use the unfolded texts. Calling foldedDocuments here
    // during a fold would block the window until the fold ended.
    QList<qsizetype> matches = searchMatches(m_allDocuments, folding ? QList<Folded>{} : foldedDocuments(), m_searchText,
                                             m_fixedSegment, within);
    m_lastSearch = std::pair{query, matches};
    return matches;
}

// When the search has to wait, whatever was in front stays there, and the fold watcher calls
// showContent once the fold is done.
void LibraryView::refreshResults()
{
    const auto matches = currentMatches();
    m_searchWaitsForFold = !matches;
    if (!matches)
        return;
    m_results->setResults(m_allDocuments, *matches);
    m_content->setCurrentWidget(m_results);
}

// Returns one fold per entry of m_allDocuments, at the same positions. It takes the worker's
// result if there is one, blocking until it is finished, and otherwise folds on the calling
// thread.
const QList<LibraryView::Folded>& LibraryView::foldedDocuments()
{
    if (!m_foldedReady) {
        m_folded.clear();
        if (m_folding.isValid() && !m_folding.isCanceled()) {
            m_folding.waitForFinished(); // a fold not started yet runs here
            if (m_folding.resultCount() > 0)
                m_folded = m_folding.result();
        }
        // The sizes also agree for an empty library, which then needs no work. A cancelled worker
        // returns without a result, so m_folded is still empty and is built here.
        if (m_folded.size() != m_allDocuments.size()) { // never started, or cancelled
            m_folded.clear();
            m_folded.reserve(m_allDocuments.size());
            for (const DocumentEntry& entry : std::as_const(m_allDocuments))
                m_folded.append(folded(entry));
        }
        m_foldedReady = true;
    }
    return m_folded;
}

QThreadPool& LibraryView::foldingPool()
{
    // A thread of its own: a fold never holds one of the global pool's, which painting borrows.
    static QThreadPool pool;
    // With one thread, folds run one after another. A new fold queued behind a cancelled one
    // starts soon, because the worker checks for cancellation as it goes.
    pool.setMaxThreadCount(1);
    return pool;
}

void LibraryView::setSearchText(const QString& text)
{
    m_searchText = text;
    // Text typed by the user is already in the field and is left alone, which keeps the cursor in
    // place. The write is needed when code sets the search, such as the clear button.
    if (m_searchField->text() != text) {
        const QSignalBlocker blocker(m_searchField);
        m_searchField->setText(text);
    }
    showContent();
}

void LibraryView::setSegment(Segment segment)
{
    // Choosing the same segment again keeps its view and whatever state that view holds.
    if (segment == m_segment && m_segmentView)
        return;
    m_segment = segment;
    refreshSegmentView();
    showContent();
}

// Replaces the segment view with a new one for m_segment, filled from the list already loaded.
// Callers follow it with showContent, which decides whether this view or the search results are in
// front.
void LibraryView::refreshSegmentView()
{
    if (m_segmentView) {
        m_content->removeWidget(m_segmentView);
        // deleteLater keeps the old view alive until control returns to the event loop, so a call
        // coming from inside it can finish. Clearing the pointers at once stops reload() from
        // handing documents to it.
        m_segmentView->deleteLater();
        m_segmentView = nullptr;
        m_docs = nullptr;
        m_list = nullptr;
    }
    const QList<DocumentEntry> entries = segmentEntries(m_allDocuments, m_segment);
    switch (m_segment) {
    case Segment::docs:
        m_docs = new DocsSegmentView(entries, [this] { reload(); }, m_content);
        m_segmentView = m_docs;
        break;
    case Segment::notes:
    case Segment::sketch: {
        // Notebooks and sketches come from replaceable factories. When one is empty, a placeholder
        // is shown and m_list stays null, which also hides the new button in showContent.
        const LibrarySlots::List& make = m_segment == Segment::notes ? LibrarySlots::notebooks : LibrarySlots::sketches;
        if (make) {
            m_list = make(entries, [this] { reload(); }, m_content);
            m_segmentView = m_list;
        } else {
            m_segmentView = LibraryStates::notBuiltYet(m_segment == Segment::notes ? libraryText("Notebooks")
                                                                                   : libraryText("Sketches"),
                                                       m_content);
        }
        break;
    }
    }
    m_content->addWidget(m_segmentView);
    // The picker is absent when the segment is fixed, so m_picker may be null. The cast relies on
    // buildRoot storing nothing but a SegmentPicker there.
    if (auto* picker = static_cast<SegmentPicker*>(m_picker))
        picker->setSelected(m_segment);
}

void LibraryView::showContent()
{
    const bool searching = !m_searchText.isEmpty();
    m_clearButton->setVisible(searching);
    // Hidden during a search and for a segment shown as a placeholder, since there is no list to
    // create a document in.
    m_newButton->setVisible(!searching && (m_segment == Segment::docs || m_list));
    const QString newTitle = m_segment == Segment::notes    ? libraryText("New Notebook")
                             : m_segment == Segment::sketch ? libraryText("New Sketch")
                                                            : libraryText("New Document");
    m_newButton->setToolTip(newTitle);
    m_newButton->setAccessibleName(newTitle);
    if (searching) {
        refreshResults();
    } else {
        // No search is left to wait, so the watcher's handler has nothing to do when the fold
        // ends.
        m_searchWaitsForFold = false;
        m_content->setCurrentWidget(m_segmentView);
    }
}

void LibraryView::refreshBanner()
{
    const auto& message = InkSyncNotices::shared().message();
    m_banner->setVisible(message.has_value());
    m_bannerText->setText(message.value_or(QString()));
}

void LibraryView::dismissNotice()
{
    // The notice is cleared at its shared source, not just hidden here. The banner follows through
    // the messageChanged connection to refreshBanner.
    InkSyncNotices::shared().setMessage(std::nullopt);
}

// --- Reloading and the pending values

void LibraryView::reload()
{
    m_allDocuments = DocumentDatabase::shared().listedDocuments();
    // The old fold belongs to the previous list. Without the resets that follow, its positions
    // could point at other entries or past the end of the new list.
    m_folding.cancel();
    m_foldedReady = false;
    m_folded.clear();
    m_lastSearch.reset();
    if (m_docs)
        m_docs->setDocuments(segmentEntries(m_allDocuments, Segment::docs));
    // m_list exists just while m_segment is notes or sketch, so filtering by m_segment gives it
    // the right kind of entry.
    if (m_list)
        m_list->setDocuments(segmentEntries(m_allDocuments, m_segment));
    // Folded on one worker, after the cards are made: folding on every core at once left the
    // window waiting for a core to draw its first frame.
    m_folding = QtConcurrent::run(&foldingPool(),
        [](QPromise<QList<Folded>>& promise, const QList<DocumentEntry>& documents) {
            QList<Folded> out;
            out.reserve(documents.size());
            for (const DocumentEntry& entry : documents) {
                // Cancellation is checked at 0, 1024, 2048 and so on entries, so an outdated fold
                // ends early without the check costing time on each entry.
                if (out.size() % 1024 == 0 && promise.isCanceled())
                    return;
                out.append(folded(entry));
            }
            promise.addResult(std::move(out));
        },
        m_allDocuments);
    // The watcher must follow the new fold before the search below, which may decide to wait for
    // it.
    m_foldWatcher.setFuture(m_folding);
    if (!m_searchText.isEmpty())
        refreshResults();
    // Posted last, so observers that turn to this view find the new list and segment view already
    // in place.
    platform::NotificationCenter::shared().post(QString::fromLatin1(wyvraLibraryDidChange));
}

// Runs on each show. The reload comes first, so that the segment and the pending document are
// handled with the current list.
void LibraryView::handleAppear()
{
    reload();
    if (!m_fixedSegment) {
        // A request for a segment is used once. A view with a fixed segment leaves it untouched,
        // so the unfixed view can still take it.
        if (pendingSegment) {
            setSegment(*pendingSegment);
            pendingSegment.reset();
        }
    } else {
        setSegment(*m_fixedSegment);
    }
    openPendingDocument();
}

// Opens the document whose ID was left for the library, either when the view appears or when the
// notification arrives. An ID that matches no entry opens nothing, though the unfixed form still
// switches to the documents segment.
void LibraryView::openPendingDocument()
{
    if (!pendingOpenDocumentID)
        return;
    const QUuid id = *pendingOpenDocumentID;
    // Cleared before anything else happens, so the reloads and shows that follow cannot open the
    // same document again.
    pendingOpenDocumentID.reset();
    // The notification can arrive before the first show, when nothing has been loaded. The
    // database is then read directly instead of taking the document as missing.
    const QList<DocumentEntry> candidates = m_allDocuments.isEmpty() ? DocumentDatabase::shared().listedDocuments() : m_allDocuments;
    std::optional<DocumentEntry> found;
    for (const DocumentEntry& entry : candidates)
        if (entry.id == id) {
            found = entry;
            break;
        }
    if (!m_fixedSegment)
        setSegment(found ? segmentOf(*found) : Segment::docs);
    if (found) {
        // The search is ended first, so leaving the editor returns to the segment's list and not
        // to old results.
        setSearchText(QString());
        openEntry(*found);
    }
}

void LibraryView::handleMacNewNote()
{
    // Only the unfixed form can change its segment, so a fixed view leaves this to others.
    if (m_fixedSegment)
        return;
    setSearchText(QString());
    setSegment(Segment::notes);
    // An older request would otherwise switch away from the notes at the next show.
    pendingSegment.reset();
}

void LibraryView::openEntry(const DocumentEntry& entry)
{
    // One entry opened this way at a time: a second click while the editor is up adds no second
    // editor. The callback below lifts the block when the page leaves.
    if (m_macSearchPushedDoc)
        return;
    m_macSearchPushedDoc = entry;
    push(LibraryStates::editorPage(entry, this), [this] {
        m_macSearchPushedDoc.reset();
        // Edits made in the editor may have changed titles, texts or order, so the list is read
        // again on the way back.
        reload();
    });
}

// --- The navigation stack

int LibraryView::depth() const
{
    return int(m_pushed.size());
}

// With nothing pushed this is the root page, not null.
QWidget* LibraryView::topPage() const
{
    return m_stack->currentWidget();
}

// Puts the page in front and keeps onLeft to be run by leave(). The stack widget becomes the
// page's parent.
void LibraryView::push(QWidget* page, std::function<void()> onLeft)
{
    m_stack->addWidget(page);
    m_pushed.append({page, std::move(onLeft)});
    m_stack->setCurrentWidget(page);
    if (!page->focusWidget()) // an editor that chose where writing starts keeps it
        page->setFocus();
}

// Swaps the top page while keeping its place and its onLeft, so the depth is unchanged and the
// original callback runs when the new page leaves.
void LibraryView::replaceTop(QWidget* page)
{
    if (m_pushed.isEmpty()) {
        // The page is taken over in either case, so with nothing to replace it is deleted here and
        // the caller must not use it afterwards.
        delete page;
        return;
    }
    QPointer<QWidget> old = m_pushed.last().page;
    m_pushed.last().page = page;
    m_stack->addWidget(page);
    // The new page comes to the front before the old one is removed. Removing the current page
    // first would make the stack widget pick another, such as the list, for a moment.
    m_stack->setCurrentWidget(page);
    if (old) {
        m_stack->removeWidget(old);
        old->deleteLater();
    }
}

// Takes a page off the stack along with those above it. With A, B and C pushed, leave(B) removes
// C, then B, running each one's onLeft, and A is in front. A page that is not on the stack changes
// nothing.
void LibraryView::leave(QWidget* page)
{
    for (qsizetype i = m_pushed.size() - 1; i >= 0; --i) {
        if (m_pushed[i].page != page)
            continue;
        // The pages above it go too.
        while (m_pushed.size() > i) {
            // The entry is taken out before its callback runs, so onLeft already sees the shorter
            // stack with the page below in front. A page deleted elsewhere is null here, yet its
            // callback still runs.
            Pushed top = m_pushed.takeLast();
            if (top.page) {
                m_stack->removeWidget(top.page);
                top.page->deleteLater();
            }
            m_stack->setCurrentIndex(m_pushed.isEmpty() ? 0 : m_stack->indexOf(m_pushed.last().page));
            if (top.onLeft)
                top.onLeft();
        }
        return;
    }
}

} // namespace wyvra
