/*
 * Shows the account's passkeys as a page and lets the user add, rename and remove them. The state
 * sits in members: changed() redraws the page when its visible part differs, and presentDialogs()
 * opens a window for a waiting question, error or step-up demand. Changes run one at a time
 * through perform(), which calls PasskeyService, records the outcome and reloads the list. When a
 * step-up is demanded, the change is kept until finishStepUp() brings a token and is then
 * performed again with it. The coroutines check a QPointer before they touch the view again after
 * a wait, because the page may be gone by then.
 */
#include "Wyvra/passkeys/PasskeysView.h"

#include "Wyvra/passkeys/PasskeyService.h"
#include "Wyvra/passkeys/PasskeyStepUpSheet.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/RelativeDate.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/json/JsonValue.h"
#include "platform/time/Clock.h"
#include "Wyvra/ui/CloseQuestion.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

const QString middleDot = QStringLiteral(" \u00B7 ");

// Wraps the text as a JSON string to reuse the JSON layer's date reader. A text it can't read
// gives nothing, and detailText() moves on to its next choice.
std::optional<QDateTime> internetDate(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    return json::fromJson<QDateTime>(json::Value(text->toStdString()), json::iso8601Fractional).toOptional();
}

// A passkey's row: its symbol, name and badge, its detail line, and its options.
class PasskeyRow final : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void(const QPoint&)> onMenu;
    std::function<void()> onSelect;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (onMenu)
            onMenu(event->globalPos());
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // Gaining focus already calls onSelect through focusInEvent(); the call below covers a row
        // that had focus before. Twice makes no difference, as row() only has it store an id.
        setFocus(Qt::MouseFocusReason);
        if (onSelect)
            onSelect();
        QWidget::mousePressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        if (onSelect)
            onSelect();
        update();
        QWidget::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        // Only the tint goes. The view keeps its m_selectedId, so the row stays selected while,
        // say, its options button has the focus.
        update();
        QWidget::focusOutEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!hasFocus())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(BrandTheme::accent(), 0.12));
        // The band reaches 6 pixels past the row on either side, but painting is clipped to the
        // widget, so the tint runs the full width with its rounded corners mostly cut away.
        p.drawRoundedRect(QRectF(rect()).adjusted(-6, 1, 6, -1), 8, 8);
    }
};

QLabel* symbolLabel(const QString& symbol, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFixedWidth(26);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(symbolIcon(symbol, colour).pixmap(20, 20));
    return label;
}

} // namespace

PasskeysView::PasskeysView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"passkeysView"_s);
    setWindowTitle(tr("Passkeys"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* page = nullptr;
    column->addWidget(ui::scrollingPage(this, page, windowTitle()));
    m_page = page;
    // m_page has to be set before this, since refresh() can lead to rebuild(), which uses it.
    connect(&PasskeyService::shared(), &PasskeyService::changed, this, &PasskeysView::refresh);
    ui::followAppearance(this, [this] { restyle(); });
}

PasskeysView::~PasskeysView() = default;

// Goes straight to rebuild(): colours aren't part of shown(), so refresh() would see no difference
// and leave the old ones in place.
void PasskeysView::restyle()
{
    rebuild();
}

// Updates the widgets before it emits, so a listener that looks at the page finds the new state.
// The signal goes out even when refresh() had nothing to redraw.
void PasskeysView::changed()
{
    refresh();
    Q_EMIT stateChanged();
}

void PasskeysView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_appeared || m_appearsQuietly)
        return;
    // Set before the coroutine starts, so that hiding and showing the page during the load doesn't
    // start a second one.
    m_appeared = true;
    appear();
}

// The listing starts only after the capabilities request has ended, and it starts whatever the
// result was, since that isn't looked at here.
QCoro::Task<void> PasskeysView::appear()
{
    QPointer<PasskeysView> self(this);
    auto loadingCapabilities = PasskeyService::shared().loadCapabilities(false);
    co_await std::move(loadingCapabilities);
    if (!self)
        co_return;
    auto reloading = load();
    co_await std::move(reloading);
}

QCoro::Task<void> PasskeysView::load()
{
    // Lives in the coroutine's frame, so it can still be asked after the wait when the view itself
    // no longer exists.
    QPointer<PasskeysView> self(this);
    m_isLoading = true;
    changed();
    auto listing = PasskeyService::shared().listPasskeys();
    const PasskeyOutcome<QList<PasskeyWire::Passkey>> outcome = co_await std::move(listing);
    if (!self)
        co_return;
    // A failure keeps the rows already there. An outcome that is neither done nor failed changes
    // only the loading flag.
    if (outcome.isDone()) {
        m_passkeys = outcome.value();
        m_loadError.reset();
    } else if (outcome.isFailed()) {
        m_loadError = outcome.sentence();
    }
    m_isLoading = false;
    changed();
}

// The change is taken by value because the coroutine outlives its caller's arguments. While work
// is under way, a call without a token is dropped; one with a token waits in a single slot, where
// a later one would replace it.
QCoro::Task<void> PasskeysView::perform(Pending pending, std::optional<QString> stepUpToken)
{
    if (m_isWorking) {
        // A repeat with a fresh token must not be lost while the failed attempt reloads.
        if (stepUpToken)
            m_waitingRetry = std::pair{pending, *stepUpToken};
        co_return;
    }
    QPointer<PasskeysView> self(this);
    m_isWorking = true;
    m_notice.reset();
    changed();

    PasskeyService& service = PasskeyService::shared();
    // The references hold across the waits, because the lambda and `pending` both live in this
    // coroutine's frame. The fresh id tells this demand from an earlier one whose sheet may still
    // be closing.
    const auto demand = [&](const QList<QString>& methods) { m_stepUp = StepUpRequest{QUuid::createUuid(), pending, methods}; };
    switch (pending.kind) {
    case Pending::Kind::rename: {
        auto renaming = service.rename(pending.id, pending.name, stepUpToken);
        const PasskeyOutcome<PasskeyWire::Passkey> outcome = co_await std::move(renaming);
        if (!self)
            co_return;
        // A successful rename gives no notice; the reload below brings the new name.
        if (outcome.isStepUpRequired())
            demand(outcome.methods());
        else if (outcome.isFailed())
            m_errorText = outcome.sentence();
        break;
    }
    case Pending::Kind::remove: {
        auto revoking = service.revoke(pending.passkey.id, stepUpToken);
        const PasskeyOutcome<int> outcome = co_await std::move(revoking);
        if (!self)
            co_return;
        if (outcome.isDone()) {
            // The value is the number of devices signed out: 0 gives the short sentence, 2 gives
            // "2 device(s)" in the long one.
            m_notice = outcome.value() <= 0
                         ? tr("Passkey removed.")
                         : tr("Passkey removed. %1 device(s) that signed in with it were signed out.").arg(outcome.value());
        } else if (outcome.isStepUpRequired()) {
            demand(outcome.methods());
        } else if (outcome.isFailed()) {
            m_errorText = outcome.sentence();
        }
        break;
    }
    case Pending::Kind::add: {
        auto registering = service.registerPasskey(stepUpToken);
        const PasskeyOutcome<PasskeyWire::Passkey> outcome = co_await std::move(registering);
        if (!self)
            co_return;
        if (outcome.isDone())
            m_notice = tr("Passkey added. Next time, sign in with %1.").arg(PasskeyService::deviceUnlockName());
        else if (outcome.isStepUpRequired())
            demand(outcome.methods());
        else if (outcome.isFailed())
            m_errorText = outcome.sentence();
        break;
    }
    }
    changed();
    // Windows open before the reload, so the user needn't wait for the list. The step-up sheet can
    // therefore be answered while m_isWorking is still true, and that answer lands in
    // m_waitingRetry.
    presentDialogs();
    auto reloading = load();
    co_await std::move(reloading);
    if (!self)
        co_return;
    // Must be cleared before the retry, or the nested call would only put itself back into the
    // slot.
    m_isWorking = false;
    changed();
    // The slot is emptied before the nested call, so a retry runs once.
    if (auto retry = std::exchange(m_waitingRetry, std::nullopt)) {
        auto repeating = perform(retry->first, retry->second);
        co_await std::move(repeating);
    }
}

void PasskeysView::add()
{
    if (m_isWorking || !PasskeyService::shared().isAvailable())
        return;
    perform(Pending{Pending::Kind::add, {}, {}, {}}, std::nullopt);
}

void PasskeysView::beginRename(const PasskeyWire::Passkey& passkey)
{
    // A flagged passkey can only be removed; showRowMenu() offers no rename for it either.
    if (m_isWorking || passkey.flagged)
        return;
    m_newName = passkey.name;
    m_renaming = passkey;
    changed();
    presentDialogs();
}

// Doesn't call changed(), as the page shows nothing of a half-typed name.
void PasskeysView::setNewName(const QString& name)
{
    m_newName = name;
}

void PasskeysView::saveRename()
{
    if (!m_renaming)
        return;
    // The name goes as typed: the backend judges it.
    Pending pending{Pending::Kind::rename, m_renaming->id, m_newName, {}};
    // Cleared after its id is copied and before perform(), whose presentDialogs() could otherwise
    // open the rename dialog again.
    m_renaming.reset();
    perform(std::move(pending), std::nullopt);
}

void PasskeysView::cancelRename()
{
    m_renaming.reset();
    changed();
}

void PasskeysView::beginRemove(const PasskeyWire::Passkey& passkey)
{
    if (m_isWorking)
        return;
    m_removing = passkey;
    changed();
    presentDialogs();
}

void PasskeysView::confirmRemove()
{
    if (!m_removing)
        return;
    Pending pending{Pending::Kind::remove, {}, {}, *m_removing};
    m_removing.reset();
    perform(std::move(pending), std::nullopt);
}

void PasskeysView::cancelRemove()
{
    m_removing.reset();
    changed();
}

void PasskeysView::dismissError()
{
    m_errorText.reset();
    changed();
}

void PasskeysView::finishStepUp(std::optional<QString> token)
{
    if (!m_stepUp)
        return;
    // Copied first, because the reset below destroys the original.
    const Pending pending = m_stepUp->pending;
    // Cleared before the sheet goes, so that the sheet's destroyed handler finds no open demand to
    // drop.
    m_stepUp.reset();
    // Emptying the pointer lets presentDialogs() show a new sheet for a further demand, even if
    // this one is still closing.
    if (QPointer<PasskeyStepUpSheet> sheet = std::exchange(m_stepUpSheet, nullptr))
        Sheet::dismiss(sheet);
    changed();
    if (token)
        perform(pending, token);
}

QString PasskeysView::availabilityText() const
{
    if (!PasskeyService::shared().isAvailable())
        return tr("Passkeys aren't available right now.");
    return tr("Sign in with %1 instead of waiting for a code.").arg(PasskeyService::deviceUnlockName());
}

// Expects the lower-case names that decoding produces. "unknown" and unfamiliar names end at the
// key symbol.
QString PasskeysView::platformSymbol(const QString& platform)
{
    if (platform == u"ios"_s)
        return u"iphone"_s;
    if (platform == u"mac"_s)
        return u"laptopcomputer"_s;
    if (platform == u"android"_s)
        return u"candybarphone"_s;
    if (platform == u"browser"_s || platform == u"web"_s)
        return u"globe"_s;
    return u"person.badge.key"_s;
}

// The first case that applies wins. A synced passkey with both dates shows "Synced · Last used …"
// and not when it was added; without a readable last use it shows "Synced · Added …". A flagged
// one shows only the warning.
QString PasskeysView::detailText(const PasskeyWire::Passkey& passkey, const QDateTime& now)
{
    if (passkey.flagged)
        return tr("Blocked a suspicious sign-in \u2014 remove it if this wasn't you");
    const QString base = passkey.backedUp ? tr("Synced") : tr("This device only");
    if (const auto used = internetDate(passkey.lastUsedAt))
        return base + middleDot + tr("Last used %1").arg(ui::relativeDate(*used, now, ui::RelativeStyle::wide));
    if (const auto created = internetDate(passkey.createdAt))
        return base + middleDot + tr("Added %1").arg(ui::abbreviatedDate(*created));
    return base;
}

// Puts the page into a given state without any request. Open dialogs and the selection stay as
// they are.
void PasskeysView::setStateForPicture(QList<PasskeyWire::Passkey> passkeys, bool loading, std::optional<QString> loadError,
                                      std::optional<QString> notice, bool working)
{
    m_passkeys = std::move(passkeys);
    m_isLoading = loading;
    m_loadError = std::move(loadError);
    m_notice = std::move(notice);
    m_isWorking = working;
    changed();
}

QWidget* PasskeysView::row(const PasskeyWire::Passkey& passkey, QWidget* parent)
{
    const auto& colors = ui::SystemColors::current();
    auto* widget = new PasskeyRow(parent);
    widget->setObjectName(u"passkeyRow:"_s + passkey.id);
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->setAccessibleName(passkey.name);
    // Holds a copy of the passkey, because load() may replace m_passkeys while this row still
    // exists.
    widget->onMenu = [this, passkey](const QPoint& at) { showRowMenu(passkey, at); };
    // Stores the id instead of the widget, since rebuild() replaces the rows and the selection has
    // to outlast them.
    widget->onSelect = [this, id = passkey.id] { m_selectedId = id; };
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 10, 0, 10);
    line->setSpacing(12);
    line->addWidget(symbolLabel(platformSymbol(passkey.platform), passkey.flagged ? colors.red : colors.secondaryLabel, widget));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    QLabel* name = m_labels.label(passkey.name, ui::font(ui::TextStyle::body), ui::Tints::primary(), widget);
    name->setObjectName(u"name"_s);
    top->addWidget(name);
    if (passkey.addedHere) {
        QLabel* badge = ui::capsuleLabel(tr("This device"), colors.secondaryLabel, 0.15, 6, widget);
        badge->setObjectName(u"thisDeviceBadge"_s);
        top->addWidget(badge);
    }
    top->addStretch();
    texts->addLayout(top);
    auto* detail = new QLabel(detailText(passkey, platform::Clock::now()), widget);
    detail->setObjectName(u"detail"_s);
    detail->setWordWrap(true);
    detail->setFont(ui::font(ui::TextStyle::caption));
    // Coloured through its own palette because a flagged row needs red; restyle() renews it by
    // building the row again.
    QPalette palette = detail->palette();
    palette.setColor(QPalette::WindowText, passkey.flagged ? colors.red : colors.secondaryLabel);
    detail->setPalette(palette);
    texts->addWidget(detail);
    line->addLayout(texts, 1);

    auto* options = new QToolButton(widget);
    options->setObjectName(u"optionsButton"_s);
    options->setIcon(symbolIcon(u"ellipsis.circle"_s, colors.secondaryLabel));
    options->setIconSize(QSize(20, 20));
    options->setAutoRaise(true);
    options->setCursor(Qt::PointingHandCursor);
    options->setAccessibleName(tr("Options for %1").arg(passkey.name));
    options->setEnabled(!m_isWorking);
    connect(options, &QToolButton::clicked, this, [this, passkey, options] {
        showRowMenu(passkey, options->mapToGlobal(QPoint(0, options->height())));
    });
    line->addWidget(options);
    return widget;
}

void PasskeysView::showRowMenu(const PasskeyWire::Passkey& passkey, const QPoint& at)
{
    // Needed besides the disabled options button, as a right click on the row leads here too.
    if (m_isWorking)
        return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (!passkey.flagged)
        menu->addAction(symbolIcon(u"pencil"_s), tr("Rename"), this, [this, passkey] { beginRename(passkey); });
    menu->addAction(symbolIcon(u"trash"_s, ui::SystemColors::current().red), tr("Remove"), this, [this, passkey] { beginRemove(passkey); });
    menu->popup(at);
}

void PasskeysView::keyPressEvent(QKeyEvent* event)
{
    // The Delete key stands in for a swipe on the focused row.
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && m_selectedId && !m_isWorking) {
        // Looks the id up in the current list: after a reload the selected passkey may be missing,
        // and the key then goes to the base class. A match only opens the question; nothing is
        // removed yet.
        for (const PasskeyWire::Passkey& passkey : std::as_const(m_passkeys)) {
            if (passkey.id == *m_selectedId) {
                beginRemove(passkey);
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

PasskeysView::Shown PasskeysView::shown() const
{
    // As rebuild() reads the state: the spinner and the load error stand alone.
    if (m_isLoading && m_passkeys.isEmpty())
        return Shown{.loading = true};
    if (m_loadError && m_passkeys.isEmpty())
        return Shown{.loadError = m_loadError};
    return Shown{.passkeys = m_passkeys, .working = m_isWorking, .notice = m_notice,
                 .available = PasskeyService::shared().isAvailable()};
}

// Skips the redraw when the snapshot is equal. Reloading a filled list, for instance, flips
// m_isLoading without altering shown(), so the rows and their focus survive. Anything new that
// rebuild() draws from state has to enter shown() too, or a change in it stays invisible.
void PasskeysView::refresh()
{
    if (m_built != shown())
        rebuild();
}

void PasskeysView::rebuild()
{
    m_built = shown();
    QWidget* host = m_page->parentWidget();
    ui::clearLayout(m_page);
    // Starts a fresh set, so that the restyle() at the end deals only with the labels of this
    // build.
    m_labels = ui::Tints{};

    if (m_isLoading && m_passkeys.isEmpty()) {
        ui::addLoadingRow(m_page, host);
        return;
    }

    if (m_loadError && m_passkeys.isEmpty()) {
        ui::ContentButton* retry = ui::addLoadFailure(m_page, *m_loadError, m_labels, host);
        connect(retry, &QAbstractButton::clicked, this, [this] { load(); });
        // This path returns early and so has to colour its own labels.
        m_labels.restyle();
        return;
    }

    if (!m_passkeys.isEmpty()) {
        ui::GroupedCard* list = ui::addSection(m_page, tr("Removing a passkey also signs out any device that signed in with it."), m_labels, host);
        list->setObjectName(u"passkeyList"_s);
        for (const PasskeyWire::Passkey& passkey : std::as_const(m_passkeys))
            list->layout()->addWidget(row(passkey, list));
    }

    ui::GroupedCard* addCard = ui::addSection(m_page, std::nullopt, m_labels, host);
    ui::ContentButton* addButton = ui::rowButton(tr("Add a passkey"), u"person.badge.key"_s, false, host);
    addButton->setObjectName(u"addPasskeyButton"_s);
    // Any running change marks this button busy, a rename or removal included, because m_isWorking
    // doesn't tell them apart.
    addButton->setBusy(m_isWorking);
    addButton->setEnabled(!m_isWorking && PasskeyService::shared().isAvailable());
    connect(addButton, &QAbstractButton::clicked, this, &PasskeysView::add);
    addCard->layout()->addWidget(addButton);
    // The footer: the notice above the availability sentence.
    m_page->takeAt(m_page->count() - 1); // the spacing after the card
    if (m_notice) {
        QLabel* notice = m_labels.label(*m_notice, ui::font(ui::TextStyle::footnote), ui::Tints::secondary(), host);
        notice->setObjectName(u"notice"_s);
        notice->setWordWrap(true);
        notice->setContentsMargins(16, 6, 16, 0);
        m_page->addWidget(notice);
    }
    QLabel* availability = m_labels.label(availabilityText(), ui::font(ui::TextStyle::footnote), ui::Tints::secondary(), host);
    availability->setObjectName(u"availability"_s);
    availability->setWordWrap(true);
    availability->setContentsMargins(16, 6, 16, 0);
    m_page->addWidget(availability);
    m_page->addStretch();
    m_labels.restyle();
}

// Brings the windows in line with the state: one opens only where its state is set and no window
// exists yet, so repeated calls add nothing. open() doesn't block. Closing a window has to clear
// its state, or the next call would show it again.
void PasskeysView::presentDialogs()
{
    if (m_renaming && !m_renameDialog) {
        auto* dialog = new QInputDialog(this);
        dialog->setObjectName(u"renameDialog"_s);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(tr("Rename passkey"));
        dialog->setLabelText(tr("Rename passkey"));
        dialog->setTextValue(m_newName);
        dialog->setOkButtonText(tr("Save"));
        dialog->setCancelButtonText(tr("Cancel"));
        if (auto* field = dialog->findChild<QLineEdit*>())
            field->setPlaceholderText(tr("Name"));
        // Edits are kept as they happen, since saveRename() reads m_newName and not the dialog.
        connect(dialog, &QInputDialog::textValueChanged, this, &PasskeysView::setNewName);
        connect(dialog, &QDialog::accepted, this, &PasskeysView::saveRename);
        connect(dialog, &QDialog::rejected, this, &PasskeysView::cancelRename);
        m_renameDialog = dialog;
        dialog->open();
    }
    if (m_removing && !m_removeDialog) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, tr("Remove this passkey?"),
                                    tr("You'll sign in with a code or your other options instead. The passkey stays on your "
                                       "security key until you delete it there with the key's own tool."),
                                    QMessageBox::NoButton, this);
        ui::fitTitle(box);
        box->setObjectName(u"removeDialog"_s);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* remove = box->addButton(tr("Remove"), QMessageBox::DestructiveRole);
        ui::addCancelButton(box, tr("Cancel"));
        connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
            if (clicked == remove)
                confirmRemove();
            else
                cancelRemove();
        });
        // Catches a close that came without a click. After a click m_removing is already empty, so
        // nothing is cancelled twice.
        connect(box, &QDialog::finished, this, [this] {
            if (m_removing)
                cancelRemove();
        });
        m_removeDialog = box;
        box->open();
    }
    if (m_errorText && !m_errorDialog) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, tr("Passkeys"), *m_errorText, QMessageBox::Ok, this);
        ui::fitTitle(box);
        box->setObjectName(u"errorDialog"_s);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Tied to finished and not to the button, so the text is cleared however the box is
        // closed.
        connect(box, &QDialog::finished, this, &PasskeysView::dismissError);
        m_errorDialog = box;
        box->open();
    }
    if (m_stepUp && !m_stepUpSheet) {
        // Copied, because by the time the sheet is destroyed m_stepUp may be empty or hold a newer
        // demand, which the old sheet must not drop.
        const QUuid demand = m_stepUp->id;
        auto* sheet = new PasskeyStepUpSheet(m_stepUp->methods, [this](std::optional<QString> token) { finishStepUp(std::move(token)); });
        m_stepUpSheet = sheet;
        // Closed without an answer (Escape): the change is dropped without a word.
        connect(sheet, &QObject::destroyed, this, [this, demand] {
            if (m_stepUp && m_stepUp->id == demand) {
                m_stepUp.reset();
                changed();
            }
        });
        Sheet::present(this, sheet, false, tr("Confirm it's you"));
    }
}

} // namespace wyvra
