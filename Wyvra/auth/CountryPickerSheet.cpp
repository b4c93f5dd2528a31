/*
 * Runs a searchable list of countries and hands the chosen one to a callback. Text from the search
 * field goes through setSearch, which filters the full m_countries and puts the result in the
 * model; the delegate then paints the rows from the model's roles. Clicks, activation and Enter
 * end in choose, which takes a row of the list as shown, so a row number means something only
 * until the next search. Filling the model comes before highlight, because the reset drops the
 * view's current row and highlight checks its argument against the new row count.
 */
#include "Wyvra/auth/CountryPickerSheet.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Tabs and the Unicode space separators count, among them the no-break space; line breaks do not,
// unlike with QChar::isSpace.
bool isTrimmedSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Two positions close in from the ends: " +91 " has size 5, begin stops at 1 and end at 4, so
// mid(1, 3) gives "+91". Text of nothing but spaces makes them meet and gives an empty query.
QString trimmedQuery(const QString& search)
{
    qsizetype begin = 0;
    qsizetype end = search.size();
    while (begin < end && isTrimmedSpace(search[begin]))
        ++begin;
    while (end > begin && isTrimmedSpace(search[end - 1]))
        --end;
    return search.mid(begin, end - begin);
}

constexpr int rowHeight = 44;
constexpr qreal checkSide = 14;
// Qt::UserRole itself carries the whole Country, so the flag takes the next number.
constexpr int isCurrentRole = Qt::UserRole + 1;

// A row: flag, localized name, and the dial code at the trailing edge, then a check mark on the
// country chosen now. The highlighted row (the keyboard's) is tinted in the accent.
class CountryRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The width is nominal: paint lays the row out from option.rect. The constant height is what
    // lets the list use uniform item sizes.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(200, rowHeight); }

    // Works inwards from both edges: the flag from the left, the dial code from the right, and the
    // name gets what remains between them. In a rectangle from 0 to 400, row runs from 20 to 356
    // and the check mark from 366 to 380.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto& colors = ui::SystemColors::current();
        const auto country = index.data(Qt::UserRole).value<Country>();
        const bool isCurrent = index.data(isCurrentRole).toBool();
        // Room for the check mark on every row, so the dial codes stay in one column.
        const QRectF row = QRectF(option.rect).adjusted(20, 0, -(20 + checkSide + 10), 0);
        // The view hands one painter to row after row, so pen, font and render hint must be put
        // back at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The highlight is tested first, so a row that is both highlighted and under the pointer
        // takes the accent tint alone.
        if (option.state & QStyle::State_Selected)
            p->fillRect(option.rect, withOpacity(BrandTheme::accent(), 0.16));
        else if (option.state & QStyle::State_MouseOver)
            p->fillRect(option.rect, withOpacity(colors.label, 0.05));
        qreal x = row.left();
        const QString flag = Country::flagEmoji(country.id);
        if (!flag.isEmpty()) {
            const QFont flagFont = ui::font(ui::TextStyle::title3);
            p->setFont(flagFont);
            p->setPen(colors.label);
            const qreal w = QFontMetricsF(flagFont).horizontalAdvance(flag);
            p->drawText(QRectF(x, row.top(), w + 1, row.height()), Qt::AlignLeft | Qt::AlignVCenter, flag);
            // x moves on only when a flag was drawn; without one the name starts at the row's left
            // edge.
            x += w + 12;
        }
        const QFont dialFont = ui::font(ui::TextStyle::subheadline, QFont::Medium);
        const qreal dialWidth = QFontMetricsF(dialFont).horizontalAdvance(country.dial);
        const QFont nameFont = ui::font(ui::TextStyle::body);
        // With row.right() at 356, a dial code 30 wide and x at 56, the name has 356 - 30 - 8 - 56
        // = 262 left. A longer name is elided, so it cannot run into the dial code.
        const qreal nameRoom = row.right() - dialWidth - 8 - x;
        p->setFont(nameFont);
        p->setPen(colors.label);
        p->drawText(QRectF(x, row.top(), nameRoom, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetricsF(nameFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, nameRoom));
        p->setFont(dialFont);
        p->setPen(colors.secondaryLabel);
        p->drawText(QRectF(row.right() - dialWidth - 1, row.top(), dialWidth + 1, row.height()),
                    Qt::AlignRight | Qt::AlignVCenter, country.dial);
        if (isCurrent) {
            paintSymbol(*p, QRectF(row.right() + 10, row.center().y() - checkSide / 2, checkSide, checkSide), u"checkmark",
                        BrandTheme::accent());
        }
        p->setPen(QPen(colors.separator, 0.5));
        // QRect::bottom() is the last pixel row inside the rectangle, 43 for a row of 44 starting
        // at 0, so adding 0.5 centres the line on that pixel row.
        p->drawLine(QPointF(row.left(), option.rect.bottom() + 0.5), QPointF(option.rect.right(), option.rect.bottom() + 0.5));
        p->restore();
    }
};

} // namespace

// The filtered countries as a list model.
class CountryListModel final : public QAbstractListModel {
public:
    // The current id is fixed for the model's life; a search changes the rows but not which
    // country counts as current.
    explicit CountryListModel(QString currentId, QObject* parent)
        : QAbstractListModel(parent)
        , m_currentId(std::move(currentId))
    {
    }

    // The reset makes the view forget its current index, which is why both callers set a highlight
    // right afterwards.
    void setCountries(QList<Country> countries)
    {
        beginResetModel();
        m_countries = std::move(countries);
        endResetModel();
    }
    const QList<Country>& countries() const { return m_countries; }

    // The list is flat: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_countries.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_countries.size())
            return {};
        const Country& country = m_countries[index.row()];
        if (role == Qt::DisplayRole)
            return country.localizedName();
        // The check mark is only painted, so a screen reader learns of the choice from this text.
        if (role == Qt::AccessibleTextRole) {
            return country.id == m_currentId ? CountryPickerSheet::tr("%1, selected").arg(country.localizedName())
                                             : country.localizedName();
        }
        if (role == isCurrentRole)
            return country.id == m_currentId;
        if (role == Qt::UserRole)
            return QVariant::fromValue(country);
        return {};
    }

private:
    QString m_currentId;
    QList<Country> m_countries;
};

// For callers with no country chosen yet: the default Country matches no listed one by id, so the
// highlight falls to the first row.
CountryPickerSheet::CountryPickerSheet(QList<Country> countries, std::function<void(const Country&)> onSelect,
                                       QWidget* parent)
    : CountryPickerSheet(std::move(countries), Country{}, std::move(onSelect), parent)
{
}

CountryPickerSheet::CountryPickerSheet(QList<Country> countries, const Country& current,
                                       std::function<void(const Country&)> onSelect, QWidget* parent)
    : QWidget(parent)
    , m_countries(std::move(countries))
    , m_currentId(current.id)
    , m_onSelect(std::move(onSelect))
    , m_searchField(new QLineEdit(this))
    , m_list(new QListView(this))
    , m_model(new CountryListModel(current.id, this))
{
    setObjectName(u"countryPicker"_s);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The bar: the inline title, "Done" at the trailing edge.
    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 6, 6, 6);
    auto* title = new QLabel(tr("Select country"), bar);
    title->setAlignment(Qt::AlignCenter);
    auto* done = new BarButton(tr("Done"), [this] { Sheet::dismiss(this); }, bar);
    done->setObjectName(u"doneButton"_s);
    // An empty space as wide as the button balances it, so the title sits near the middle of the
    // bar instead of shifting towards the leading edge.
    barRow->addSpacing(done->sizeHint().width());
    barRow->addWidget(title, 1);
    barRow->addWidget(done);
    column->addWidget(bar);

    m_searchField->setObjectName(u"countrySearch"_s);
    m_searchField->setPlaceholderText(tr("Search name or code"));
    ui::enableClearButton(m_searchField);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 4, 16, 10);
    searchRow->addWidget(m_searchField);
    column->addLayout(searchRow);
    // textChanged also fires for changes made by code, so clearing the field and calling setText
    // filter the list just as typing does.
    connect(m_searchField, &QLineEdit::textChanged, this, &CountryPickerSheet::setSearch);
    // With no row kept, highlightedRow gives -1 and choose ignores it.
    connect(m_searchField, &QLineEdit::returnPressed, this, [this] { choose(highlightedRow()); });
    // The filter sees the arrow and page keys before the line edit can use them.
    m_searchField->installEventFilter(this);

    m_list->setObjectName(u"countryList"_s);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new CountryRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { choose(index.row()); });
    connect(m_list, &QListView::activated, this, [this](const QModelIndex& index) { choose(index.row()); });
    column->addWidget(m_list, 1);

    ui::followAppearance(this, [this, title, bar] {
        const auto& colors = ui::SystemColors::current();
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, colors.background);
        palette.setColor(QPalette::Base, colors.background);
        palette.setColor(QPalette::Text, colors.label);
        palette.setColor(QPalette::WindowText, colors.label);
        palette.setColor(QPalette::PlaceholderText, ui::legibleOn(colors.tertiaryLabel, colors.background));
        setPalette(palette);
        m_searchField->setFont(ui::font(ui::TextStyle::body));
        title->setFont(ui::font(ui::TextStyle::headline));
        ui::setTextColor(title, colors.label);
        bar->setFont(ui::font(ui::TextStyle::body));
        // The delegate reads colours and fonts while painting, so a repaint is enough to bring the
        // rows up to date.
        m_list->viewport()->update();
    });
    m_model->setCountries(m_countries);
    const auto currentAt = std::find_if(m_countries.cbegin(), m_countries.cend(),
                                        [this](const Country& country) { return country.id == m_currentId; });
    // The model still holds the unfiltered list here, so a position in m_countries is also a row.
    // An unknown country gives row 0, and with an empty list highlight turns that into no row.
    highlight(currentAt == m_countries.cend() ? 0 : int(currentAt - m_countries.cbegin()));
    m_searchField->setFocus(Qt::OtherFocusReason);
}

// One matching test is enough to keep a country. "in" keeps India by name and by ISO code, and
// China because its name contains it; the ISO code must match in full, the names and dial digits
// just in part.
QList<Country> CountryPickerSheet::filtered(const QList<Country>& countries, const QString& search)
{
    const QString query = trimmedQuery(search);
    if (query.isEmpty())
        return countries;
    // A lone "+" leaves no digits. The isEmpty checks below matter then, because contains is true
    // for an empty string and would keep the whole list.
    const QString digits = query.startsWith(u'+') ? query.mid(1) : query;
    QList<Country> kept;
    for (const auto& country : countries) {
        const bool matches = country.name.contains(query, Qt::CaseInsensitive)
            || country.localizedName().contains(query, Qt::CaseInsensitive)
            || country.id.compare(query, Qt::CaseInsensitive) == 0
            || (!digits.isEmpty() && country.dial.mid(1).contains(digits));
        if (matches)
            kept.append(country);
    }
    // "+91" means India before Bolivia (+591): whoever types a whole dial code wants its country.
    std::stable_partition(kept.begin(), kept.end(),
                          [&digits](const Country& country) { return !digits.isEmpty() && country.dial.mid(1) == digits; });
    return kept;
}

// Reached from the field's textChanged signal and by direct calls. A direct call with new text
// sets the field, whose signal enters here again; the texts are equal by then, so the recursion
// ends after one step.
void CountryPickerSheet::setSearch(const QString& search)
{
    m_search = search;
    if (m_searchField->text() != search)
        m_searchField->setText(search);
    // Filtering starts from the full list rather than from the rows shown, so deleting a character
    // brings countries back.
    m_model->setCountries(filtered(m_countries, search));
    highlight(0);
}

// The reference points into the model, and its content changes with the next search.
const QList<Country>& CountryPickerSheet::shown() const
{
    return m_model->countries();
}

int CountryPickerSheet::highlightedRow() const
{
    const QModelIndex current = m_list->currentIndex();
    return current.isValid() ? current.row() : -1;
}

// A row outside the list, including row 0 of an empty one, clears the current index, so Enter then
// chooses nothing.
void CountryPickerSheet::highlight(int row)
{
    if (row < 0 || row >= m_model->rowCount()) {
        m_list->setCurrentIndex({});
        return;
    }
    const QModelIndex index = m_model->index(row);
    m_list->setCurrentIndex(index);
    m_list->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

// Repeats the constructor's focus and scroll requests, which were made before the sheet was on
// screen. The queued call has this as its context, so it is dropped if the sheet is destroyed
// first.
void CountryPickerSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Typing searches at once, in whatever window the sheet put the picker.
    m_searchField->setFocus(Qt::OtherFocusReason);
    // The current country in the middle, once the list has its height.
    QMetaObject::invokeMethod(this, [this] { m_list->scrollTo(m_list->currentIndex(), QAbstractItemView::PositionAtCenter); },
                              Qt::QueuedConnection);
}

bool CountryPickerSheet::eventFilter(QObject* watched, QEvent* event)
{
    // The list moves under the search field's keys.
    if (watched == m_searchField && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // The list's own key handling moves the current row, and returning true keeps the key
            // from the field. Other keys, such as Left, Right and Return, stay with the field.
            QCoreApplication::sendEvent(m_list, event);
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CountryPickerSheet::choose(int row)
{
    if (row < 0 || row >= shown().size())
        return;
    // A copy, because shown() refers to the model's list, which a callback that changes the search
    // would replace.
    const Country country = shown()[row];
    if (m_onSelect)
        m_onSelect(country);
    // Still uses this after the callback, so the callback must not delete the sheet itself.
    Sheet::dismiss(this);
}

} // namespace wyvra
