/*
 * Turns the updater's current phase into a header, a scrolled body and a row of buttons, and turns
 * those buttons back into calls on the updater. The constructor builds the fixed frame once;
 * rebuild() fills the body and footer, first by a direct call and later on phaseChanged. Clicks go
 * straight to act(), while Return and Enter go through press(), which accepts only a title now in
 * the footer. act() picks its branch by the translated title, so titles serve as keys as well as
 * labels. Some branches dismiss the sheet; the others leave it open to be redrawn by the next
 * phase.
 */
#include "Wyvra/update/MacUpdateSheet.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/WyvraLogo.h"
#include "Wyvra/update/MacUpdateService.h"
#include "Wyvra/update/MacUpdateView.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using Kind = UpdatePhase::Kind;

// Looks the words up at each call. Button titles are compared with fresh results of this function
// in addButton() and act(), so a title must be spelt the same in each place, and two buttons need
// translations that differ.
QString sheetText(const char* english)
{
    return QCoreApplication::translate("MacUpdateSheet", english);
}

// The line is a one-pixel frame filled through its Window palette role, which is why it needs
// autoFillBackground. The palette is copied and changed in one role so the others keep their
// values.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    ui::followAppearance(line, [line] {
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, ui::SystemColors::current().separator);
        line->setPalette(palette);
    });
    return line;
}

// A symbol and a wrapping text beside it.
QWidget* symbolLabel(const QString& symbol, const QString& words, const QFont& font, std::function<QColor()> colour,
                     QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new ui::Canvas(
        [symbol, colour](QPainter& painter, const QRectF& box) { paintSymbol(painter, box, symbol, colour()); }, row);
    // The icon is a square as high as one line of the text's font. Aligned to the top, it stays
    // beside the first line when the words wrap. The colour comes as a function, so it is asked
    // for again at each painting instead of being fixed here.
    icon->setFixedSize(QFontMetrics(font).height(), QFontMetrics(font).height());
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* label = ui::makeLabel(words, font, {}, row);
    layout->addWidget(label, 1);
    ui::followAppearance(label, [label, colour] { ui::setTextColor(label, colour()); });
    return row;
}

} // namespace

// Builds what outlasts a phase: the header labels, the scroll area and the empty footer. The order
// matters at the end, because rebuild() writes to the labels and both layouts and so can run only
// once they exist.
MacUpdateSheet::MacUpdateSheet(MacUpdateService& updater, QWidget* parent)
    : QWidget(parent)
    , m_updater(updater)
{
    setObjectName(u"updateSheet"_s);
    setMinimumSize(460, 380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 20, 20, 20);
    headerRow->setSpacing(14);
    auto* logo = new ui::Canvas(
        [](QPainter& painter, const QRectF& box) {
            QPainterPath clip;
            clip.addRoundedRect(box, 11, 11);
            painter.setClipPath(clip);
            ui::paintWyvraLogo(painter, box);
        },
        header);
    logo->setFixedSize(48, 48);
    headerRow->addWidget(logo);
    auto* words = new QVBoxLayout;
    words->setSpacing(3);
    m_title = ui::makeLabel({}, ui::font(ui::TextStyle::title3, QFont::DemiBold), {}, header);
    m_title->setObjectName(u"sheetTitle"_s);
    m_subtitle = ui::makeLabel({}, ui::font(ui::TextStyle::subheadline), {}, header);
    m_subtitle->setObjectName(u"sheetSubtitle"_s);
    words->addWidget(m_title);
    words->addWidget(m_subtitle);
    headerRow->addLayout(words, 1);
    column->addWidget(header);
    column->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"sheetScroll"_s);
    // The content takes the viewport's width, so long notes wrap instead of running sideways; that
    // is why the horizontal bar can be off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget(scroll);
    m_content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    m_contentColumn = new QVBoxLayout(m_content);
    m_contentColumn->setContentsMargins(20, 20, 20, 20);
    m_contentColumn->setSpacing(14);
    // The content gets its layout before it is handed over, as QScrollArea needs in order to size
    // it.
    scroll->setWidget(m_content);
    ui::keepWholeHeight(scroll);
    // The stretch gives spare height to the scrolled part, while header and footer keep their own.
    column->addWidget(scroll, 1);
    column->addWidget(divider(this));

    auto* footer = new QWidget(this);
    m_footer = new QHBoxLayout(footer);
    m_footer->setContentsMargins(20, 14, 20, 14);
    m_footer->setSpacing(10);
    column->addWidget(footer);

    // Qt treats Return and the keypad's Enter as two keys, so each has a shortcut; the second only
    // passes its signal on to the first. In a phase without a default button m_default is empty
    // and both do nothing.
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), this);
    connect(returnKey, &QShortcut::activated, this, [this] {
        if (!m_default.isEmpty())
            press(m_default);
    });
    auto* enterKey = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    connect(enterKey, &QShortcut::activated, returnKey, &QShortcut::activated);

    // These two labels live as long as the sheet, so one registration here is enough. The rows
    // that rebuild() makes register themselves, as they are replaced at each phase change.
    ui::followAppearance(this, [this] {
        ui::setTextColor(m_title, ui::SystemColors::current().label);
        ui::setTextColor(m_subtitle, ui::SystemColors::current().secondaryLabel);
    });
    connect(&m_updater, &MacUpdateService::phaseChanged, this, &MacUpdateSheet::rebuild);
    // The signal reports later changes only, so the phase the updater is in already has to be
    // drawn by hand.
    rebuild();
}

QString MacUpdateSheet::title() const
{
    // The default covers the phases before the file is ready, downloading and verifying among
    // them, so the title stays the same from the offer until the download is checked.
    switch (m_updater.phase().kind) {
    case Kind::readyToInstall:
    case Kind::waitingToInstall: return sheetText("Update Ready to Install");
    case Kind::installing: return sheetText("Installing Update");
    case Kind::failed: return sheetText("Update Failed");
    default: return sheetText("Update Available");
    }
}

QString MacUpdateSheet::subtitle() const
{
    // A phase may carry no release; the sentence without version numbers stands in then. Otherwise
    // both values go into one arg() call, which fills %1 and %2 in a single pass, so a percent
    // sign in the first value can't be taken for a placeholder.
    const auto& release = m_updater.phase().release;
    if (!release)
        return sheetText("A newer version of Wyvra is available.");
    return sheetText("Wyvra %1 is available — you have %2.").arg(release->displayVersion(), MacUpdateService::installedVersionDisplay());
}

QStringList MacUpdateSheet::buttonTitles() const
{
    return m_buttons;
}

QString MacUpdateSheet::defaultButton() const
{
    return m_default;
}

// Redraws from one copy of the phase: the header texts, then the body, then the footer with
// m_buttons and m_default. These lists are refilled together with the widgets, so press() and the
// shortcuts always match the buttons on show.
void MacUpdateSheet::rebuild()
{
    const UpdatePhase phase = m_updater.phase();
    m_title->setText(title());
    m_subtitle->setText(subtitle());

    // takeAt() hands over the layout item but not its widget, so both are deleted. The stretch at
    // the end has no widget, and deleting null is harmless. The body holds no buttons, so none of
    // its widgets can be in the middle of a click here.
    while (QLayoutItem* item = m_contentColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QFont callout = ui::font(ui::TextStyle::callout);
    // Functions rather than colours, because symbolLabel() asks for the colour again whenever it
    // paints or the appearance changes.
    const auto secondary = [] { return ui::SystemColors::current().secondaryLabel; };
    const auto accent = [] { return BrandTheme::accent(); };

    // Without a release or without notes the block is left out whole, so no heading stands over an
    // empty list.
    if (phase.release && !phase.release->notes.isEmpty()) {
        auto* whatsNew = new QWidget(m_content);
        whatsNew->setObjectName(u"whatsNew"_s);
        auto* list = new QVBoxLayout(whatsNew);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(8);
        auto* heading = ui::makeLabel(sheetText("What's New"), ui::font(ui::TextStyle::subheadline, QFont::DemiBold), {}, whatsNew);
        ui::followAppearance(heading, [heading] { ui::setTextColor(heading, ui::SystemColors::current().label); });
        list->addWidget(heading);
        for (const QString& note : phase.release->notes) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            auto* bullet = ui::makeLabel(u"•"_s, callout, {}, whatsNew);
            ui::followAppearance(bullet, [bullet] { ui::setTextColor(bullet, BrandTheme::accent()); });
            auto* line = ui::makeLabel(note, callout, {}, whatsNew);
            line->setObjectName(u"noteRow"_s);
            ui::followAppearance(line, [line] { ui::setTextColor(line, ui::SystemColors::current().label); });
            // The bullet is held at the top and only the note stretches, so a note of several
            // lines wraps beside its bullet and not under it.
            row->addWidget(bullet, 0, Qt::AlignTop);
            row->addWidget(line, 1);
            list->addLayout(row);
        }
        m_contentColumn->addWidget(whatsNew);
    }

    // The block is made before the phase is known to need one, so that each case can use it as
    // parent. hasStatus records whether a case filled it.
    auto* status = new QWidget(m_content);
    status->setObjectName(u"statusBlock"_s);
    auto* block = new QVBoxLayout(status);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(6);
    bool hasStatus = true;
    switch (phase.kind) {
    case Kind::downloading:
        addDownloadProgress(block, phase.fraction, status);
        break;
    case Kind::verifying:
        block->addWidget(verifyingRow(ui::font(ui::TextStyle::caption), status));
        break;
    case Kind::readyToInstall: {
        block->addWidget(symbolLabel(u"checkmark.seal.fill"_s, sheetText("Downloaded and verified"),
                                     ui::font(ui::TextStyle::callout, QFont::Medium), accent, status));
        QStringList lines;
        // The explanation is put first and only for a release that wasSilentlyAttempted()
        // confirms, which gives two lines; otherwise the instruction stands alone.
        if (phase.release && m_updater.wasSilentlyAttempted(*phase.release))
            lines << sheetText("Wyvra couldn't install this update by itself, so it's ready for you to install.");
        lines << sheetText("Click Install to install it. Wyvra will close and reopen.");
        for (const QString& words : lines) {
            auto* line = ui::makeLabel(words, callout, {}, status);
            line->setObjectName(u"readyText"_s);
            ui::followAppearance(line, [line] { ui::setTextColor(line, ui::SystemColors::current().secondaryLabel); });
            block->addWidget(line);
        }
        break;
    }
    case Kind::waitingToInstall: {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new UpdateSpinner(status), 0, Qt::AlignVCenter);
        // Says what the installation waits for: on the sign-in screen nothing else runs.
        QString waiting;
        // There is no default, so a new InstallWait value needs its own case here; without one the
        // spinner would stand beside an empty text.
        switch (MacUpdateService::installWait()) {
        case MacUpdateService::InstallWait::activity:
            waiting = sheetText("Downloaded and verified. Wyvra will install it when the current reply or voice conversation ends.");
            break;
        case MacUpdateService::InstallWait::signIn:
            waiting = sheetText("Downloaded and verified. Wyvra will install it once you've signed in and finished setting up.");
            break;
        case MacUpdateService::InstallWait::setup:
            waiting = sheetText("Downloaded and verified. Wyvra will install it once you've finished setting up.");
            break;
        }
        auto* line = ui::makeLabel(waiting, ui::font(ui::TextStyle::caption), {}, status);
        line->setObjectName(u"waitingText"_s);
        ui::followAppearance(line, [line] { ui::setTextColor(line, ui::SystemColors::current().secondaryLabel); });
        row->addWidget(line, 1);
        block->addLayout(row);
        break;
    }
    case Kind::failed: {
        auto* failure = symbolLabel(u"exclamationmark.triangle.fill"_s, phase.message, callout, secondary, status);
        failure->setObjectName(u"failureMessage"_s);
        block->addWidget(failure);
        break;
    }
    default:
        hasStatus = false;
        break;
    }
    // An unused block is deleted at once. It is already a child of m_content, so it would
    // otherwise stay there outside the layout, one more after each such rebuild.
    if (hasStatus)
        m_contentColumn->addWidget(status);
    else
        delete status;
    // Takes the spare height below the blocks, so short content stays at the top.
    m_contentColumn->addStretch(1);

    // rebuild() can run inside a footer button's own click, when act() changes the phase.
    // deleteLater() keeps that button, and the handler it holds, alive until control is back in
    // the event loop; a plain delete would destroy it while its handler runs.
    for (QWidget* widget : std::as_const(m_footerWidgets))
        widget->deleteLater();
    m_footerWidgets.clear();
    // Only the layout items go here, the stretch included. Their widgets were dealt with through
    // m_footerWidgets.
    while (QLayoutItem* item = m_footer->takeAt(0))
        delete item;
    m_buttons.clear();
    m_default.clear();
    // Skipping is offered only while the update waits for the user's decision. The button is made
    // here and not by addButton() because it is flat and stands left of the stretch. It is also
    // entered first, so readyToInstall gives the order Skip This Version, Later, Install, with
    // Install as default.
    if (phase.kind == Kind::available || phase.kind == Kind::readyToInstall) {
        auto* skip = new QPushButton(sheetText("Skip This Version"), this);
        skip->setObjectName(u"skipButton"_s);
        skip->setFlat(true);
        skip->setCursor(Qt::PointingHandCursor);
        ui::followAppearance(skip, [skip] {
            skip->setStyleSheet(u"QPushButton { color: %1; border: none; padding: 4px 0; }"_s.arg(
                ui::SystemColors::current().secondaryLabel.name(QColor::HexArgb)));
        });
        connect(skip, &QPushButton::clicked, this, [this] { act(sheetText("Skip This Version")); });
        m_footer->addWidget(skip);
        m_footerWidgets << skip;
        m_buttons << sheetText("Skip This Version");
    }
    m_footer->addStretch(1);
    switch (phase.kind) {
    case Kind::available:
        addButton(sheetText("Later"), false);
        addButton(sheetText("Download Update"), true);
        break;
    case Kind::readyToInstall:
        addButton(sheetText("Later"), false);
        addButton(sheetText("Install"), true);
        break;
    // While work is under way no button is the default, so a stray Return neither hides the sheet
    // nor cancels the update.
    case Kind::downloading:
    case Kind::verifying:
    case Kind::waitingToInstall:
        addButton(sheetText("Hide"), false);
        addButton(sheetText("Cancel Update"), false);
        break;
    case Kind::failed:
        addButton(sheetText("Close"), false);
        addButton(sheetText("Try Again"), true);
        break;
    default:
        addButton(sheetText("Close"), false);
        break;
    }
}

// Appends one button at the right end and records it in all the footer's lists. The title is
// captured by value, since the caller's string is a temporary. At most one button per phase may be
// the default, because a later one would replace m_default.
void MacUpdateSheet::addButton(const QString& title, bool isDefault)
{
    auto* button = new BarButton(title, [this, title] { act(title); }, this);
    // The object name follows the action and not the words on show, so it is the same in each
    // language. Later, Hide and Close share closeButton, as act() treats them alike.
    button->setObjectName(title == sheetText("Download Update") ? u"downloadButton"_s
                          : title == sheetText("Install")       ? u"installButton"_s
                          : title == sheetText("Try Again")     ? u"tryAgainButton"_s
                          : title == sheetText("Cancel Update") ? u"cancelUpdateButton"_s
                                                           : u"closeButton"_s);
    if (isDefault) {
        button->setFont(ui::font(ui::TextStyle::body, QFont::DemiBold));
        m_default = title;
    }
    m_footer->addWidget(button);
    m_footerWidgets << button;
    m_buttons << title;
}

void MacUpdateSheet::press(const QString& title)
{
    // Guards against a title the present phase doesn't offer: Install, for example, is ignored
    // while the download is still running.
    if (m_buttons.contains(title))
        act(title);
}

// The phase is copied, so its release and file stay valid when a call on the updater changes the
// phase. title may refer to m_default, which rebuild() clears during such a call, so it must not
// be read again once a branch has been entered.
void MacUpdateSheet::act(const QString& title)
{
    const UpdatePhase phase = m_updater.phase();
    if (title == sheetText("Skip This Version")) {
        if (phase.release)
            m_updater.skipVersion(*phase.release);
        Sheet::dismiss(this);
    } else if (title == sheetText("Later") || title == sheetText("Hide") || title == sheetText("Close")) {
        // The updater's flag is cleared as well as the sheet dismissed, so the two agree that it
        // is no longer shown. The update itself is left alone, unlike with Cancel Update.
        m_updater.setShowUpdateSheet(false);
        Sheet::dismiss(this);
    } else if (title == sheetText("Download Update")) {
        // Nothing is left to do when the task ends, hence the empty continuation: the sheet stays
        // open and follows the download through phaseChanged.
        if (phase.release)
            QCoro::connect(m_updater.downloadRelease(*phase.release), this, [] {});
    } else if (title == sheetText("Install")) {
        m_updater.openDiskImage(phase.file);
    } else if (title == sheetText("Cancel Update")) {
        m_updater.cancelUpdate();
        Sheet::dismiss(this);
    } else if (title == sheetText("Try Again")) {
        // The service is passed as a parameter and not captured. A coroutine keeps its parameters
        // in its own frame, whereas captures belong to the lambda object, which is gone after this
        // statement while the coroutine may still be suspended. The offer is awaited after the
        // check, so it works on the check's result.
        MacUpdateService* updater = &m_updater;
        QCoro::connect(
            [](MacUpdateService* service) -> QCoro::Task<void> {
                co_await service->checkForUpdates(true);
                co_await service->offerUpdate(true);
            }(updater),
            this, [] {});
    }
}

} // namespace wyvra
