/*
 * Builds the language picker and keeps the user's choices in memory until a button commits them.
 * Both constructors end in the same one, which works out the offered languages and the starting
 * selection, calls build() once for the fixed widgets and then refresh() for the parts that
 * change. The user's edits alter m_selection or the search text and come back to refresh(), which
 * retires the language rows and chips and makes new ones. finish() and save() go through commit()
 * to persist(), which compares the new state with m_original and writes just the differences;
 * skip() leaves the stored languages alone. build() has to run before refresh() or restyle(),
 * since both use the widgets it creates.
 */
#include "Wyvra/keyboard/LanguagesPickerView.h"

#include "Wyvra/appgroup/AppConfig.h"
#include "Wyvra/appgroup/FeatureFlags.h"
#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"
#include "Wyvra/appgroup/KeyboardLanguages.h"
#include "Wyvra/appgroup/KeyboardSettings.h"
#include "Wyvra/appgroup/SuiteRecords.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/keyboard/LanguageCard.h"
#include "Wyvra/keyboard/SystemKeyboards.h"
#include "Wyvra/keyboard/WordListDownloader.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/telemetry/UsageTelemetry.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "platform/defaults/Defaults.h"
#include "platform/locale/PreferredLanguages.h"

#include <QApplication>
#include <QCollator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace Picker = KeyboardLanguagePicker;

namespace {

// A system locale without a territory gives nothing rather than a made-up code, so callers can
// tell "unknown" from a real region. A system set to India, for example, gives "IN".
std::optional<QString> currentRegion()
{
    const QLocale::Territory territory = QLocale::system().territory();
    if (territory == QLocale::AnyTerritory)
        return std::nullopt;
    return QLocale::territoryToCode(territory);
}

// Takes the colour as a function, not a value: the look calls it when it is evaluated, so the
// glyph can follow a change of theme without the button being made again.
ui::ContentButton* symbolButton(const QString& symbol, qreal size, std::function<QColor()> colour, QWidget* parent)
{
    auto* button = new ui::ContentButton(parent);
    button->setSymbol(symbol);
    button->setCursor(Qt::PointingHandCursor);
    // Captures by value, because the parameters are gone by the time the look is asked for.
    button->setLook([size, colour] {
        ui::ContentButton::Look look;
        look.foreground = colour();
        look.glyphSize = size;
        look.paddingH = 2;
        look.paddingV = 2;
        return look;
    });
    return button;
}

// A suggestion: the native name over the English one on the tertiary grouped background.
class SuggestionChip final : public QAbstractButton {
public:
    // The labels take their colours here, through restyle(). When the appearance changes, the view
    // makes new chips instead of recolouring old ones.
    SuggestionChip(const KeyboardLanguageSpec& language, QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(u"suggestionChip"_s);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(language.englishName + u", "_s + language.nativeName);
        setAccessibleDescription(tr("Adds this language"));
        setToolTip(tr("Adds this language"));
        setMinimumHeight(56);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 6, 8, 6);
        column->setSpacing(2);
        m_native = new QLabel(language.nativeName, this);
        m_native->setFont(ui::font(ui::TextStyle::headline));
        m_native->setAlignment(Qt::AlignCenter);
        m_english = new QLabel(language.englishName, this);
        m_english->setFont(ui::font(ui::TextStyle::caption));
        m_english->setAlignment(Qt::AlignCenter);
        column->addWidget(m_native);
        column->addWidget(m_english);
        restyle();
    }

    // One palette copy serves both labels: it is set to the label colour for the native name, then
    // changed to the secondary colour for the English one. setPalette() keeps its own copy, so the
    // second change does not reach the first label.
    void restyle()
    {
        const auto& colours = ui::SystemColors::current();
        QPalette palette = m_native->palette();
        palette.setColor(QPalette::WindowText, colours.label);
        m_native->setPalette(palette);
        palette.setColor(QPalette::WindowText, colours.secondaryLabel);
        m_english->setPalette(palette);
        update();
    }

    // The minimum width of 140 is also the column width that refreshSuggestions() counts with; the
    // two numbers have to change together.
    QSize sizeHint() const override { return layout()->sizeHint().expandedTo(QSize(140, 56)); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The tertiary grouped background: a step off the card, darker in light and lighter in dark.
        const auto& colours = ui::SystemColors::current();
        // Tells the appearance from the text colour: light text means a dark background. White
        // text has lightness 255, so dark is true; black text has 0, so it is false.
        const bool dark = colours.label.lightness() > 128;
        QColor fill = dark ? colours.secondaryGroupedBackground.lighter(150) : colours.groupedBackground;
        // Pressed feedback is drawn here, as the button has no style of its own: darker(108)
        // divides the brightness by 1.08.
        if (isDown())
            fill = fill.darker(108);
        p.fillPath(ui::roundedRect(QRectF(rect()), 12), fill);
    }

private:
    QLabel* m_native;
    QLabel* m_english;
};

// Rows go when the event loop next runs: the button that changed the list may be one of them.
void retire(QList<QPointer<QWidget>>& rows)
{
    // The pointers are guarded, so a widget that was already deleted elsewhere reads as null and
    // is passed over.
    for (const auto& row : std::as_const(rows)) {
        if (!row)
            continue;
        // Hidden at once, so that the old widget takes no room beside its replacement while it
        // waits for deletion.
        row->hide();
        // The replacement often gets the same object name. Clearing the old one keeps a lookup by
        // name from finding the widget that is about to go.
        row->setObjectName(QString());
        row->deleteLater();
    }
    rows.clear();
}

} // namespace

// These strings end up in the telemetry events, also as suffixes such as "opened_card", so
// changing one changes the reported data. The switch has no default, which lets the compiler warn
// when a new presentation is not handled.
QString LanguagesPickerView::sourceName(Presentation presentation)
{
    switch (presentation) {
    case Presentation::onboarding:
        return u"onboarding"_s;
    case Presentation::card:
        return u"card"_s;
    case Presentation::settings:
        break;
    }
    return u"settings"_s;
}

// Gathers what decides which languages are offered. The server's statuses and the transliteration
// switch are read from one config snapshot, so they cannot come from two different configs.
Picker::Context LanguagesPickerView::makeContext()
{
    const WyvraDataService::AppConfigSnapshot config = WyvraDataService::currentAppConfig();
    Picker::Context context;
    context.showHidden = WyvraDataService::showHiddenLanguages();
    for (auto it = config.languageStatus.cbegin(); it != config.languageStatus.cend(); ++it)
        context.serverStatus.insert(it.key(), it.value());
    // The languages stay switched off on this screen whatever the server's kill switches say.
    context.languagesKilled = true;
    context.offersIndian = WyvraDataService::offersIndianLanguages();
    context.region = currentRegion();
    // With the "transliteration" switch listed, phoneticCodes stays empty. Otherwise it receives
    // the codes of the registry's languages whose engine is "indic-translit".
    if (!config.killSwitches.contains(u"transliteration"_s)) {
        for (const KeyboardLanguageSpec& language : KeyboardLanguageRegistry::languages())
            if (language.engine == u"indic-translit"_s)
                context.phoneticCodes.insert(language.code);
    }
    return context;
}

// The result becomes m_original, the baseline persist() compares with, so a field added here needs
// its own comparison there.
Picker::State LanguagesPickerView::loadState()
{
    Picker::State state;
    state.stored = WyvraDataService::keyboardLanguages();
    const auto suite = WyvraDataService::sharedDefaults();
    // Without shared defaults the phonetic setting counts as off.
    state.phoneticOn = suite && suite->boolValue(QString::fromLatin1(WyvraDataService::hindiTransliterationKey));
    state.phoneticTarget = WyvraDataService::transliterationTarget();
    return state;
}

Picker::Signals LanguagesPickerView::deviceSignals()
{
    // The values are matched to the members of Signals by position, so their order matters.
    return Picker::Signals{SystemKeyboards::enabledIdentifiers(), platform::preferredLanguages(), currentRegion()};
}

// Reads the context and the stored languages anew at each call, so the answer follows config
// changes without a picker being open.
bool LanguagesPickerView::offersLanguages()
{
    return Picker::hasOffered(makeContext(), WyvraDataService::keyboardLanguages());
}

bool LanguagesPickerView::showsLanguageCard()
{
    // The two simple flags are asked first; the && chain then avoids building a whole context when
    // the card is already done or switched off.
    return !WyvraDataService::languageCardDone() && !WyvraDataService::isKillSwitchOn(u"language_picker") && offersLanguages();
}

// The dismiss action needs the view's own pointer, so it is set after construction, and before the
// sheet is presented so that the buttons can close it from the start. The finish callback does
// nothing here: closing the sheet is all that has to follow.
LanguagesPickerView* LanguagesPickerView::presentCard(QWidget* parent)
{
    auto* view = new LanguagesPickerView(Presentation::card, [](bool) {});
    view->setDismiss([view] { Sheet::dismiss(view); });
    Sheet::present(parent, view, false);
    return view;
}

// In settings the device is not asked for its signals and nullopt is passed on, so the initial
// selection there is worked out from the context and the stored state alone.
LanguagesPickerView::LanguagesPickerView(Presentation presentation, std::function<void(bool)> onFinish, QWidget* parent)
    : LanguagesPickerView(presentation, makeContext(), loadState(),
                          presentation == Presentation::settings ? std::nullopt : std::optional(deviceSignals()),
                          std::move(onFinish), parent)
{
}

// The order of the body matters. The selection is ready before refresh() draws it, build() creates
// the widgets refresh() fills, and the appearance callback is registered last because restyle()
// uses m_list and m_search. m_original is kept unchanged beside m_selection so that commit() can
// tell what differs.
LanguagesPickerView::LanguagesPickerView(Presentation presentation, Picker::Context context, Picker::State original,
                                         std::optional<Picker::Signals> deviceSignals, std::function<void(bool)> onFinish,
                                         QWidget* parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_onFinish(std::move(onFinish))
    , m_context(std::move(context))
    , m_original(std::move(original))
{
    setObjectName(u"languagesPickerView"_s);
    m_offered = Picker::offered(m_context, m_original.stored);
    m_selection = Picker::initialSelection(m_context, m_original, deviceSignals);
    build();
    refresh();
    ui::followAppearance(this, [this] { restyle(); });
}

QString LanguagesPickerView::query() const
{
    // Before build() has made the search field, the query counts as empty.
    return m_search ? m_search->text() : QString();
}

// Worked out afresh at each call from the offered languages and the region, leaving out codes
// already among the selection's modes. refreshSuggestions() turns the result into chips, and
// addableLanguages() uses it to avoid listing a language twice.
QList<KeyboardLanguageSpec> LanguagesPickerView::suggestions() const
{
    QList<KeyboardLanguageSpec> kept;
    for (const KeyboardLanguageSpec& language : Picker::suggested(m_offered, m_context.region))
        if (!m_selection.modes.contains(language.code))
            kept.append(language);
    return kept;
}

// Depends on the search text. With an empty field the suggested languages are left out, as they
// already show as chips above. Once something is typed, refreshSuggestions() hides that section,
// so the suggested languages must be findable here.
QList<KeyboardLanguageSpec> LanguagesPickerView::addableLanguages() const
{
    const QString text = query();
    QSet<QString> excluded;
    if (text.isEmpty())
        for (const KeyboardLanguageSpec& language : suggestions())
            excluded.insert(language.code);
    QList<KeyboardLanguageSpec> kept;
    for (const KeyboardLanguageSpec& language : m_offered) {
        if (m_selection.contains(language.code) || excluded.contains(language.code))
            continue;
        if (Picker::matches(language, text))
            kept.append(language);
    }
    // Compares by the rules of the user's locale and without regard to case, where a plain string
    // comparison would put all capitals before small letters. The sort is stable, so languages
    // whose names compare equal keep their order from m_offered.
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(kept.begin(), kept.end(), [&](const KeyboardLanguageSpec& a, const KeyboardLanguageSpec& b) {
        return collator.compare(a.englishName, b.englishName) < 0;
    });
    return kept;
}

void LanguagesPickerView::add(const QString& code)
{
    // The change is a toggle, so without this check adding a language a second time would take it
    // out again.
    if (m_selection.contains(code))
        return;
    m_selection.toggle(code);
    refresh();
}

void LanguagesPickerView::remove(const QString& code)
{
    // The reverse of the check in add(): toggling a code that is not selected would add it.
    if (!m_selection.contains(code))
        return;
    m_selection.toggle(code);
    refresh();
}

// Positions count in m_selection.codes and shift with each removal, hence the two passes. With
// codes hi, de, fr and positions 0 and 1, the first pass collects hi and de. Removing directly by
// position would take hi, then find fr at position 1. Positions outside the list are ignored.
void LanguagesPickerView::removeAt(const QList<qsizetype>& positions)
{
    QStringList codes;
    for (const qsizetype position : positions)
        if (position >= 0 && position < m_selection.codes.size())
            codes.append(m_selection.codes[position]);
    for (const QString& code : std::as_const(codes))
        m_selection.toggle(code);
    refresh();
}

// Installed by refreshSelected() on the selected rows, which carry their index in the
// "selectionPosition" property.
bool LanguagesPickerView::eventFilter(QObject* watched, QEvent* event)
{
    // A selected row with the keyboard focus is deleted with Delete or Backspace, as list rows are.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const qsizetype position = watched->property("selectionPosition").toLongLong();
        // A missing property also converts to 0, the position of the first row, so isValid() is
        // what tells a language row from another object.
        if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && watched->property("selectionPosition").isValid()) {
            // Put off until the key event has been dealt with, because removeAt() retires the very
            // row that is receiving it. With `this` as context, the call is dropped if the view is
            // destroyed first; should the list have shrunk meanwhile, removeAt() ignores a
            // position past its end.
            QTimer::singleShot(0, this, [this, position] { removeAt({position}); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// `to` is the index the language has afterwards: with hi, de, fr, move(1, 0) gives de, hi, fr. An
// index out of range or a move to the same place returns without a refresh.
void LanguagesPickerView::move(qsizetype from, qsizetype to)
{
    if (from < 0 || from >= m_selection.codes.size() || to < 0 || to >= m_selection.codes.size() || from == to)
        return;
    m_selection.codes.move(from, to);
    refresh();
}

void LanguagesPickerView::setQuery(const QString& query)
{
    if (m_search->text() != query)
        m_search->setText(query); // textChanged refreshes
}

// The rows have to be rebuilt, not just the button's text, because the arrow buttons exist only in
// rows made while editing is on.
void LanguagesPickerView::setEditing(bool editing)
{
    m_editing = editing;
    refresh();
}

// Marks the home card done even when nothing was changed: confirming the list as it stands also
// answers the invitation. The comparison is with the state the screen was opened with.
void LanguagesPickerView::commit(const QString& source)
{
    const Picker::State state = Picker::stateToSave(m_selection, m_context, m_original);
    persist(state, m_original, source);
    WyvraDataService::setLanguageCardDone(true);
}

// Static, so it needs no open screen. Each of the three settings is written only when it differs
// from the original. If the list goes from hi to hi, de and the phonetic settings stay,
// setKeyboardLanguages() alone is called, then one synchronisation follows. The event, the flush
// and the word-list run happen whether or not something changed.
void LanguagesPickerView::persist(const Picker::State& state, const Picker::State& original, const QString& source)
{
    const bool listChanged = state.stored != original.stored;
    const bool targetChanged = state.phoneticTarget != original.phoneticTarget;
    const bool phoneticChanged = state.phoneticOn != original.phoneticOn;
    if (listChanged)
        WyvraDataService::setKeyboardLanguages(state.stored);
    if (targetChanged)
        WyvraDataService::setTransliterationTarget(state.phoneticTarget);
    if (phoneticChanged)
        WyvraDataService::setHindiTransliterationEnabled(state.phoneticOn);
    const bool changed = listChanged || targetChanged || phoneticChanged;
    // Comes after all the setters, so one synchronisation covers whatever they wrote.
    if (changed)
        WyvraDataService::synchronizeSuite();
    // An unchanged save is reported too; "changed" tells the two apart. The phonetic target is
    // sent as an empty string while phonetic typing is off, whatever target is stored.
    ActivityTracker::shared().track(u"keyboard_languages_saved"_s, source,
                                    {{u"languages"_s, state.stored.join(u',')},
                                     {u"phonetic"_s, state.phoneticOn ? state.phoneticTarget : QString()},
                                     {u"changed"_s, changed}});
    if (changed)
        UsageTelemetry::shared().syncPreferences();
    // The word-list run after this is queued on the application object, not on a view, so it still
    // starts when the screen is closed in the meantime.
    ActivityTracker::shared().flush();
    // Not waited for: the run reports through its own status.
    QTimer::singleShot(0, qApp, [] { WordListDownloader::shared().startRun(); });
}

// The primary button of onboarding and card. The languages are committed before the host is told,
// so the callback already finds them stored. Only the card closes itself here; in onboarding,
// moving on is left to the callback.
void LanguagesPickerView::finish()
{
    commit(sourceName(m_presentation));
    if (m_onFinish)
        m_onFinish(true);
    if (m_presentation == Presentation::card && m_dismiss)
        m_dismiss();
}

// Does not go through commit(), so edits made on the screen are dropped and no word-list run is
// started. The card is still marked done, which keeps showsLanguageCard() from offering it again.
void LanguagesPickerView::skip()
{
    WyvraDataService::setLanguageCardDone(true);
    ActivityTracker::shared().track(u"keyboard_languages_screen"_s, u"skipped_"_s + sourceName(m_presentation), {});
    if (m_onFinish)
        m_onFinish(false);
    if (m_presentation == Presentation::card && m_dismiss)
        m_dismiss();
}

// The settings toolbar's way out. Unlike finish() it does not call m_onFinish, and it closes
// through m_dismiss if one has been set.
void LanguagesPickerView::save()
{
    commit(u"settings"_s);
    if (m_dismiss)
        m_dismiss();
}

void LanguagesPickerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. Leaving it out keeps that from being reported as another opening.
    if (event->spontaneous())
        return;
    ActivityTracker::shared().track(u"keyboard_languages_screen"_s, u"opened_"_s + sourceName(m_presentation),
                                    {{u"preticked"_s, m_selection.codes.join(u',')}});
    // The number of chip columns depends on the width of the list's viewport, which may not have
    // had its real size when the constructor filled the grid.
    refreshSuggestions();
}

// Runs once and makes what stays for the life of the screen; sections appear in the order they are
// added. The presentation decides two members: m_editButton exists only in settings and
// m_buttonBar only outside it, which is why later code tests both for null.
void LanguagesPickerView::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    if (m_presentation == Presentation::settings) {
        auto* bar = new QWidget(this);
        bar->setObjectName(u"languagesToolbar"_s);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(16, 8, 16, 4);
        m_editButton = new ui::ContentButton(bar);
        m_editButton->setObjectName(u"editLanguagesButton"_s);
        m_editButton->setLook([this] {
            ui::ContentButton::Look look;
            look.foreground = BrandTheme::accent();
            look.font = ui::font(ui::TextStyle::body);
            look.paddingH = 4;
            look.paddingV = 4;
            return look;
        });
        // The button gets no text here: refresh() sets "Edit" or "Done" and also decides whether
        // it shows.
        connect(m_editButton, &QAbstractButton::clicked, this, [this] { setEditing(!m_editing); });
        row->addWidget(m_editButton);
        row->addStretch(1);
        auto* save = new ui::ContentButton(bar);
        save->setObjectName(u"saveLanguagesButton"_s);
        save->setText(tr("Save"));
        save->setLook([] {
            ui::ContentButton::Look look;
            look.foreground = BrandTheme::accent();
            look.font = ui::font(ui::TextStyle::body, QFont::DemiBold);
            look.paddingH = 4;
            look.paddingV = 4;
            return look;
        });
        connect(save, &QAbstractButton::clicked, this, &LanguagesPickerView::save);
        row->addWidget(save);
        column->addWidget(bar);
    }

    m_list = new ui::GroupedPage(this);
    m_list->setObjectName(u"languagesList"_s);
    column->addWidget(m_list, 1);

    if (m_presentation != Presentation::settings) {
        auto* header = m_list->addSection();
        header->setPlain(true);
        auto* block = new QWidget(header);
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(4, 8, 4, 0);
        lines->setSpacing(6);
        // Labels that live as long as the screen come from m_tints, those in language rows from
        // m_rowTints. Mixing them up would leave m_tints gathering labels of rows that are long
        // gone.
        lines->addWidget(m_tints.label(tr("Your languages"), ui::font(ui::TextStyle::largeTitle, QFont::Bold), ui::Tints::primary(), block));
        auto* intro = m_tints.label(tr("Pick the languages you type in. You can change this later in Settings."),
                                    ui::font(ui::TextStyle::body), ui::Tints::secondary(), block);
        intro->setWordWrap(true);
        lines->addWidget(intro);
        header->addRow(block, true);
    }

    m_yours = m_list->addSection(tr("Your keyboard"));
    m_yours->setObjectName(u"yourKeyboardSection"_s);
    {
        // English is not part of m_selection. Its row is made here once and kept out of
        // m_selectedRows, so refreshes leave it in place, and having neither a minus button nor
        // the event filter it cannot be removed.
        auto* english = new QWidget(m_yours);
        english->setObjectName(u"englishRow"_s);
        english->setAccessibleName(tr("English, Always on"));
        auto* row = new QHBoxLayout(english);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(m_tints.label(u"English"_s, ui::font(ui::TextStyle::body, QFont::DemiBold), ui::Tints::primary(), english));
        row->addStretch(1);
        row->addWidget(m_tints.label(tr("Always on"), ui::font(ui::TextStyle::caption), ui::Tints::secondary(), english));
        m_yours->addRow(english);
    }

    m_suggested = m_list->addSection(tr("Suggested"));
    m_suggested->setObjectName(u"suggestedSection"_s);
    // The grid sits in one widget that is a single row of the section, so chips can come and go
    // without the section's rows changing.
    m_chips = new QWidget(m_suggested);
    m_chipGrid = new QGridLayout(m_chips);
    m_chipGrid->setContentsMargins(0, 6, 0, 6);
    m_chipGrid->setSpacing(10);
    m_suggested->addRow(m_chips);

    m_add = m_list->addSection(tr("Add a language"));
    m_add->setObjectName(u"addLanguageSection"_s);
    {
        auto* searchRow = new QWidget(m_add);
        auto* row = new QHBoxLayout(searchRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* glass = new QLabel(searchRow);
        glass->setObjectName(u"searchGlass"_s);
        row->addWidget(glass);
        m_search = new QLineEdit(searchRow);
        m_search->setObjectName(u"languageSearchField"_s);
        m_search->setPlaceholderText(tr("Search languages"));
        m_search->setFrame(false);
        m_search->setStyleSheet(u"QLineEdit { background: transparent; }"_s);
        // The line edit's own clear button stays off because m_clearSearch takes its place;
        // otherwise two would show.
        m_search->setClearButtonEnabled(false);
        m_search->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        row->addWidget(m_search, 1);
        m_clearSearch = symbolButton(u"xmark.circle.fill"_s, 16, [] { return ui::SystemColors::current().tertiaryLabel; }, searchRow);
        m_clearSearch->setObjectName(u"clearSearchButton"_s);
        m_clearSearch->setAccessibleName(tr("Clear search"));
        connect(m_clearSearch, &QAbstractButton::clicked, this, [this] { m_search->clear(); });
        row->addWidget(m_clearSearch);
        // The one path from a changed query to the lists: typing, the clear button and setQuery()
        // all end up here.
        connect(m_search, &QLineEdit::textChanged, this, [this] { refresh(); });
        connect(m_search, &QLineEdit::returnPressed, this, [this] { m_search->clearFocus(); });
        m_add->addRow(searchRow);
        // A pixmap has its colour drawn in, so it must be made again for a new appearance. The
        // callback is tied to the label it draws on.
        ui::followAppearance(glass, [glass] {
            glass->setPixmap(symbolPixmap(u"magnifyingglass", 16, ui::SystemColors::current().secondaryLabel, glass->devicePixelRatioF()));
        });
    }

    auto* appLanguage = m_list->addSection(tr("App language"));
    appLanguage->setObjectName(u"appLanguageSection"_s);
    appLanguage->addRow(new AppLanguageRow(appLanguage));
    appLanguage->setFooter(tr("Opens the language choice for Wyvra's own screens."));

    if (m_presentation != Presentation::settings) {
        m_buttonBar = new QWidget(this);
        m_buttonBar->setObjectName(u"languagesButtonBar"_s);
        m_buttonBar->setAutoFillBackground(true);
        auto* bar = new QVBoxLayout(m_buttonBar);
        bar->setContentsMargins(32, 12, 32, m_presentation == Presentation::onboarding ? 40 : 20);
        bar->setSpacing(12);
        const bool onboarding = m_presentation == Presentation::onboarding;
        auto* primary = new ui::ContentButton(m_buttonBar);
        primary->setObjectName(u"primaryLanguagesButton"_s);
        primary->setText(onboarding ? tr("Continue →") : tr("Done"));
        // The accessible name leaves out the arrow, which is decoration and would otherwise be
        // part of what a screen reader gets.
        primary->setAccessibleName(onboarding ? tr("Continue") : tr("Done"));
        primary->setLook([] {
            ui::ContentButton::Look look;
            look.fill = [](const QRectF&) { return QBrush(BrandTheme::accent()); };
            look.radius = 14;
            look.foreground = Qt::white;
            look.font = ui::font(ui::TextStyle::body, QFont::Bold);
            look.paddingV = 16;
            look.expanding = true;
            return look;
        });
        connect(primary, &QAbstractButton::clicked, this, &LanguagesPickerView::finish);
        bar->addWidget(primary);
        auto* secondary = new ui::ContentButton(m_buttonBar);
        secondary->setObjectName(u"skipLanguagesButton"_s);
        secondary->setText(onboarding ? tr("Skip for now →") : tr("Not now"));
        secondary->setLook([] {
            ui::ContentButton::Look look;
            look.foreground = BrandTheme::accent();
            look.font = ui::font(ui::TextStyle::subheadline);
            look.paddingV = 4;
            return look;
        });
        connect(secondary, &QAbstractButton::clicked, this, &LanguagesPickerView::skip);
        bar->addWidget(secondary, 0, Qt::AlignHCenter);
        column->addWidget(m_buttonBar);
        // The bar steps aside while the search field has the keyboard focus.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            // `now` is null when the application loses the focus altogether; that differs from
            // m_search as well, so the bar comes back then too.
            m_buttonBar->setVisible(now != m_search);
        });
    }
}

// Qt ends the connection by itself only in QObject's destructor, which runs after QWidget's. The
// focus handler uses m_buttonBar and m_search, so it has to be cut off here, while the members
// still exist.
LanguagesPickerView::~LanguagesPickerView()
{
    // QWidget's destructor closes the window, which moves the focus: by then this is no longer a
    // LanguagesPickerView.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

// Used by the selected and the addable rows alike. Its labels register with m_rowTints, so
// refresh() must have replaced that object before the rows are made.
QWidget* LanguagesPickerView::nameBlock(const KeyboardLanguageSpec& language, QWidget* parent)
{
    auto* block = new QWidget(parent);
    // Lets clicks pass through to the row beneath; in the addable list that row is the button.
    block->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    first->addWidget(m_rowTints.label(language.nativeName, ui::font(ui::TextStyle::body, QFont::DemiBold), ui::Tints::primary(), block));
    // Any status other than ga gets the badge, not one particular beta status.
    if (language.status != KeyboardLanguageStatus::ga) {
        auto* badge = ui::capsuleLabel(tr("Beta"), BrandTheme::accentColor(BrandTheme::shared().themeID()), 0.15, 6, block);
        badge->setObjectName(u"betaBadge"_s);
        first->addWidget(badge);
    }
    first->addStretch(1);
    lines->addLayout(first);
    // A language whose two names are the same gets one line instead of the same word twice.
    if (language.englishName != language.nativeName)
        lines->addWidget(m_rowTints.label(language.englishName, ui::font(ui::TextStyle::caption), ui::Tints::secondary(), block));
    return block;
}

// The order counts: m_rowTints is emptied first, so it lets go of the labels of the rows about to
// be retired, then the new rows register theirs, and restyle() comes last, when the labels exist.
// It may be called from a click on one of the rows it replaces, since retire() leaves the deletion
// to the event loop.
void LanguagesPickerView::refresh()
{
    m_rowTints = ui::Tints();
    refreshSelected();
    refreshSuggestions();
    refreshAddable();
    if (m_editButton) {
        // With fewer than two languages there is no order to change, so the button goes and
        // editing ends.
        m_editButton->setVisible(m_selection.codes.size() >= 2);
        if (m_selection.codes.size() < 2)
            m_editing = false;
        m_editButton->setText(m_editing ? tr("Done") : tr("Edit"));
    }
    m_clearSearch->setVisible(!query().isEmpty());
    m_tints.restyle();
    m_rowTints.restyle();
}

// `position` is the index in m_selection.codes, not the number of the row on screen. With hi, xx,
// de, where xx is not in the registry, two rows appear, with positions 0 and 2, and Delete on the
// second one calls removeAt({2}), which takes out de.
void LanguagesPickerView::refreshSelected()
{
    retire(m_selectedRows);
    const auto& index = KeyboardLanguageRegistry::byCode();
    for (qsizetype position = 0; position < m_selection.codes.size(); ++position) {
        const QString code = m_selection.codes[position];
        const auto language = index.constFind(code);
        if (language == index.cend())
            continue; // kept in the selection, but nothing to show
        auto* row = new QWidget(m_yours);
        row->setObjectName(u"selectedRow_"_s + code);
        row->setFocusPolicy(Qt::TabFocus);
        row->setProperty("selectionPosition", position);
        row->installEventFilter(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(12);
        if (m_editing) {
            auto* up = symbolButton(u"arrow.up"_s, 14, [] { return BrandTheme::accent(); }, row);
            up->setObjectName(u"moveUpButton"_s);
            up->setAccessibleName(tr("Move up"));
            // The first row cannot go up and the last cannot go down; move() would refuse those
            // indices as well.
            up->setEnabled(position > 0);
            connect(up, &QAbstractButton::clicked, this, [this, position] { move(position, position - 1); });
            auto* down = symbolButton(u"arrow.down"_s, 14, [] { return BrandTheme::accent(); }, row);
            down->setObjectName(u"moveDownButton"_s);
            down->setAccessibleName(tr("Move down"));
            down->setEnabled(position + 1 < m_selection.codes.size());
            connect(down, &QAbstractButton::clicked, this, [this, position] { move(position, position + 1); });
            line->addWidget(up);
            line->addWidget(down);
        }
        line->addWidget(nameBlock(*language, row), 1);
        auto* minus = symbolButton(u"minus.circle.fill"_s, 20, [] { return ui::SystemColors::current().red; }, row);
        minus->setObjectName(u"removeLanguageButton"_s);
        minus->setAccessibleName(tr("Remove %1").arg(language->englishName));
        // Bound to the code and not to the position, so the click removes the language named in
        // this row.
        connect(minus, &QAbstractButton::clicked, this, [this, code] { remove(code); });
        line->addWidget(minus, 0, Qt::AlignVCenter);
        m_yours->addRow(row);
        m_selectedRows.append(row);
    }
    m_yours->setFooter(m_selection.codes.isEmpty() ? tr("Add a language below. Hold the space bar to switch between them.")
                                                   : tr("Hold the space bar to switch languages; this is their order."));
}

void LanguagesPickerView::refreshSuggestions()
{
    QList<QPointer<QWidget>> chips;
    // takeAt() hands the layout item over, so it is deleted here. The widget in it is a separate
    // object and goes through retire(), since the chip may be the one just clicked.
    while (QLayoutItem* item = m_chipGrid->takeAt(0)) {
        chips.append(item->widget());
        delete item;
    }
    retire(chips);
    const QList<KeyboardLanguageSpec> languages = suggestions();
    m_suggested->setVisible(query().isEmpty() && !languages.isEmpty());
    // isVisibleTo() answers whether the section would show if the view did. isVisible() would be
    // false until the screen is first shown, and the constructor's refresh would make no chips.
    if (!m_suggested->isVisibleTo(this))
        return;
    // Chips are 140 wide with gaps of 10, so n of them need 150n - 10, hence the added 10 before
    // dividing. A viewport of 400 leaves 336, and 346 / 150 gives 2 columns; the third chip, i =
    // 2, lands in row 1, column 0. A viewport without a real width yet falls back to 140, which is
    // one column.
    const int width = std::max(140, m_list->viewport()->width() - 64);
    const int columns = std::max(1, (width + 10) / (140 + 10));
    for (qsizetype i = 0; i < languages.size(); ++i) {
        auto* chip = new SuggestionChip(languages[i], m_chips);
        const QString code = languages[i].code;
        connect(chip, &QAbstractButton::clicked, this, [this, code] { add(code); });
        m_chipGrid->addWidget(chip, int(i / columns), int(i % columns));
    }
}

// Rebuilds the list for the current query. Whatever is added to the section here must also go into
// m_addRows, or the next refresh would leave it behind.
void LanguagesPickerView::refreshAddable()
{
    retire(m_addRows);
    const QList<KeyboardLanguageSpec> languages = addableLanguages();
    for (const KeyboardLanguageSpec& language : languages) {
        auto* row = new ui::RowButton(m_add);
        row->setObjectName(u"addRow_"_s + language.code);
        row->setAccessibleName(language.englishName + u", "_s + language.nativeName);
        row->setAccessibleDescription(tr("Adds this language"));
        row->row()->setSpacing(12);
        row->row()->addWidget(nameBlock(language, row), 1);
        auto* plus = new QLabel(row);
        plus->setPixmap(symbolPixmap(u"plus.circle", 20, ui::SystemColors::current().secondaryLabel, devicePixelRatioF()));
        row->row()->addWidget(plus, 0, Qt::AlignVCenter);
        const QString code = language.code;
        // Clearing a search that has text already triggers refresh() and retires this row in the
        // middle of its own click; add() then refreshes again with the new language. The row
        // outlives the handler because its deletion waits for the event loop. Giving up the focus
        // also brings the button bar back.
        connect(row, &QAbstractButton::clicked, this, [this, code] {
            m_search->clearFocus();
            m_search->clear();
            add(code);
        });
        m_add->addRow(row, true);
        m_addRows.append(row);
    }
    // The message is for a search without results. When nothing is typed, an empty list simply
    // stays empty.
    if (languages.isEmpty() && !query().isEmpty()) {
        auto* none = m_rowTints.label(tr("No language matches."), ui::font(ui::TextStyle::body), ui::Tints::secondary(), m_add);
        none->setObjectName(u"noLanguageMatches"_s);
        m_add->addRow(none);
        m_addRows.append(none);
    }
}

// Runs on a change of appearance and recolours the widgets in place, without going through
// refresh(), so the selection, the query and the editing state are untouched.
void LanguagesPickerView::restyle()
{
    m_list->restyleList();
    m_tints.restyle();
    m_rowTints.restyle();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ui::SystemColors::current().groupedBackground);
    setPalette(palette);
    setAutoFillBackground(true);
    // The bar fills its own background, so it is given the same palette to match the page. It does
    // not exist in settings.
    if (m_buttonBar)
        m_buttonBar->setPalette(palette);
    QPalette field = m_search->palette();
    field.setColor(QPalette::Text, ui::SystemColors::current().label);
    field.setColor(QPalette::PlaceholderText, ui::SystemColors::current().tertiaryLabel);
    m_search->setPalette(field);
    // Chips take their colours when they are constructed, so they are made again instead of
    // recoloured.
    refreshSuggestions();
}

} // namespace wyvra
