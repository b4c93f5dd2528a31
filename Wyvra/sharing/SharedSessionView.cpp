/*
 * Shows the screens around a shared chat: an invite with its join button, the sheet that wraps it,
 * round member avatars, and the list of members. The join view keeps its state in a few fields;
 * its handlers change them and then call refresh, which picks one of three stacked pages and sets
 * the texts and buttons. Its network work runs in coroutines that hold a QPointer and check it
 * after each wait, because the sheet can close meanwhile. Avatars draw initials until a picture
 * has been fetched and accepted. The members sheet builds its rows anew from the list it is given
 * and reports removing and leaving through callbacks.
 */
#include "Wyvra/sharing/SharedSessionView.h"

#include "Wyvra/sharing/SharingSheetParts.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/FocusRing.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/KeyboardNavigation.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Tints.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/Counted.h"
#include "platform/network/UrlByteStream.h"
#include "platform/network/UrlSession.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Looks texts up under this view's own context, separate from the service's; an untranslated text
// comes back as written.
QString sessionViewText(const char* text)
{
    return QCoreApplication::translate("SharedSessionView", text);
}

// The wide button of the join view: bold body text, 14 pt above and below, on the accent.
ui::ContentButton* wideButton(const QString& title, const char* name, QWidget* parent)
{
    auto* button = new ui::ContentButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(title);
    // The look is a function so that the accent and the enabled state are read each time it is
    // asked for. Capturing the bare pointer works because the button owns the function.
    button->setLook([button] {
        ui::ContentButton::Look look;
        const QColor accent = BrandTheme::accent();
        // A disabled button keeps its colour at half opacity, as the join button does while a join
        // is running.
        const qreal fade = button->isEnabled() ? 1.0 : 0.5;
        look.fill = [accent, fade](const QRectF&) {
            QColor fill = accent;
            fill.setAlphaF(fade);
            return QBrush(fill);
        };
        look.foreground = Qt::white;
        look.font = ui::font(ui::TextStyle::body, QFont::Bold);
        look.radius = 10;
        look.paddingV = 14;
        look.paddingH = 16;
        look.expanding = true;
        return look;
    });
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); // never squeezed: the page scrolls
    return button;
}

// A page that scrolls when the sheet is shorter than it, on the sheet's own background; a Tab stop
// read by the sheet's title.
QScrollArea* scrolling(QWidget* page, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setAccessibleName(sessionViewText("Join shared chat"));
    ui::ringOnFocus(scroll);
    // The page takes the viewport's width, so its labels wrap to fit and no sideways scrolling is
    // needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    // The scroll area becomes the page's parent and owner from here on.
    scroll->setWidget(page);
    return scroll;
}

void fillGrouped(QWidget* view)
{
    view->setAutoFillBackground(true);
    // The colour is set in the callback and not once, so it is looked up again whenever the
    // callback runs. The rest of the palette is kept.
    ui::followAppearance(view, [view] {
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, ui::SystemColors::current().groupedBackground);
        view->setPalette(palette);
    });
}

} // namespace

// --- Join view

QString JoinSessionView::invalidText()
{
    // What the failure page says when there is neither a preview nor an error text.
    return sessionViewText("This invite link is invalid.");
}

// For a load that failed with something other than a SessionError, which would bring its own
// sentence.
QString JoinSessionView::loadFailedText()
{
    return sessionViewText("Couldn't open this invite. Check your connection.");
}

// The counterpart for joining; it appears under the preview, which stays on screen.
QString JoinSessionView::joinFailedText()
{
    return sessionViewText("Couldn't join. Check your connection.");
}

JoinSessionView::JoinSessionView(QString token, std::function<void(qint64)> onJoined, std::function<void()> dismiss,
                                 QWidget* parent, bool loadNow)
    : QWidget(parent)
    , m_token(std::move(token))
    , m_onJoined(std::move(onJoined))
    , m_dismiss(std::move(dismiss))
    , m_tints(std::make_unique<ui::Tints>())
{
    setObjectName(u"joinSessionView"_s);
    fillGrouped(this);
    // The pages are added to this stack in a fixed order that refresh relies on: 0 is loading, 1
    // the failure, 2 the preview. A page put in between would shift those numbers.
    m_stack = sharing::sheetStack(this, sessionViewText("Join shared chat"), sessionViewText("Not now"), "notNowButton", [this] {
        if (m_dismiss)
            m_dismiss();
    });

    // Loading.
    auto* loading = new QWidget(this);
    auto* loadingColumn = new QVBoxLayout(loading);
    auto* spinner = new ui::Spinner(28, loading);
    spinner->setColour([] { return BrandTheme::accent(); });
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(loading);

    // Failed.
    auto* failed = new QWidget(this);
    failed->setObjectName(u"joinFailure"_s);
    auto* failedColumn = new QVBoxLayout(failed);
    failedColumn->setSpacing(12);
    failedColumn->addStretch();
    failedColumn->addWidget(ui::iconTile(u"person.2.slash"_s, 56, 0, 40, 0, true,
                                         [] {
                                             QColor c = BrandTheme::accent();
                                             c.setAlphaF(0.6);
                                             return c;
                                         },
                                         failed),
                            0, Qt::AlignHCenter);
    m_failure = m_tints->label({}, ui::font(ui::TextStyle::subheadline), ui::Tints::secondary(), failed);
    m_failure->setObjectName(u"joinError"_s);
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->setWordWrap(true);
    auto* failureRow = new QVBoxLayout;
    failureRow->setContentsMargins(24, 0, 24, 0);
    failureRow->addWidget(m_failure);
    failedColumn->addLayout(failureRow);
    auto* retry = sharing::tintedButton(sessionViewText("Try Again"), "tryAgainButton", failed);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(retry, &QAbstractButton::clicked, this, [this] { loadPreview(); });
    failedColumn->addWidget(retry, 0, Qt::AlignHCenter);
    failedColumn->addStretch();
    m_stack->addWidget(scrolling(failed, this));

    m_previewPage = buildPreviewPage();
    m_previewScroll = scrolling(m_previewPage, this);
    // The viewport is watched and not this view, because a scroll bar coming or going changes the
    // viewport's width while the view keeps its size.
    m_previewScroll->viewport()->installEventFilter(this);
    m_stack->addWidget(m_previewScroll);
    // One main action on each page: join (or open the chat already joined), or try again.
    ui::setDefaultButtons(this, {m_join, m_open, retry});
    // Finds the button by the object name given to sheetStack above, so both places must use the
    // same name.
    ui::leaveWithEscape(this, {findChild<QAbstractButton*>(u"notNowButton"_s)});
    ui::followAppearance(this, [this] { m_tints->restyle(); });
    // Needs all three pages in place. It also makes the view show a proper page when `loadNow` is
    // false and nothing is loaded.
    refresh();
    if (loadNow)
        loadPreview();
}

// Defined here, where ui::Tints is a complete type, which unique_ptr needs in order to delete it.
JoinSessionView::~JoinSessionView() = default;

// Creates both action buttons and the notice that the chat is full; refresh then shows exactly one
// of the three. The labels and buttons it stores must exist before the constructor's first
// refresh.
QWidget* JoinSessionView::buildPreviewPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(u"joinPreview"_s);
    // The column's spare height goes above and below it, never between its parts.
    auto* outer = new QVBoxLayout(page);
    outer->setSpacing(0);
    // Spare height is shared 1 to 2 with the stretch below: of 300 px left over, 100 go above the
    // column and 200 below, so it sits a little above the middle.
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(20);
    outer->addLayout(column);
    outer->addStretch(2);
    QWidget* badge = ui::iconTile(u"person.2.fill"_s, 72, 0, 30, 0.12, true, [] { return BrandTheme::accent(); }, page);
    badge->setFixedSize(72, 72);
    column->addWidget(badge, 0, Qt::AlignHCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(6);
    text->setContentsMargins(24, 0, 24, 0);
    m_title = m_tints->label({}, ui::font(ui::TextStyle::title3, QFont::Bold), ui::Tints::primary(), page);
    m_title->setObjectName(u"joinTitle"_s);
    // The title is text from the backend. QLabel would by default render anything that looks like
    // markup; plain text shows it as typed.
    m_title->setTextFormat(Qt::PlainText);
    m_owner = m_tints->label({}, ui::font(ui::TextStyle::subheadline), ui::Tints::secondary(), page);
    m_owner->setObjectName(u"joinOwner"_s);
    m_count = m_tints->label({}, ui::font(ui::TextStyle::caption), ui::Tints::tertiary(), page);
    m_count->setObjectName(u"joinCount"_s);
    for (QLabel* label : {m_title, m_owner, m_count}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(label == m_title);
        text->addWidget(label);
    }
    column->addLayout(text);
    m_error = m_tints->label({}, ui::font(ui::TextStyle::footnote), ui::Tints::red(), page);
    m_error->setObjectName(u"joinActionError"_s);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    // A layout of its own gives the label side margins without narrowing the rest of the column.
    auto* errorRow = new QVBoxLayout;
    errorRow->setContentsMargins(24, 0, 24, 0);
    errorRow->addWidget(m_error);
    column->addLayout(errorRow);
    m_full = m_tints->label(sessionViewText("This session is full."), ui::font(ui::TextStyle::subheadline), ui::Tints::secondary(), page);
    m_full->setObjectName(u"joinFull"_s);
    m_full->setAlignment(Qt::AlignCenter);
    column->addWidget(m_full);
    auto* actions = new QVBoxLayout;
    actions->setContentsMargins(24, 0, 24, 0);
    m_open = wideButton(sessionViewText("Open chat"), "openChatButton", page);
    m_join = wideButton(sessionViewText("Join chat"), "joinButton", page);
    connect(m_open, &QAbstractButton::clicked, this, &JoinSessionView::openChat);
    connect(m_join, &QAbstractButton::clicked, this, &JoinSessionView::joinSession);
    actions->addWidget(m_open);
    actions->addWidget(m_join);
    column->addLayout(actions);
    return page;
}

// Brings the widgets in line with the state fields and changes none of them, so it can be called
// again at any time. Code that changes a field calls this afterwards.
void JoinSessionView::refresh()
{
    // Loading comes first, whatever the preview or the error text hold from before.
    if (isLoading) {
        m_stack->setCurrentIndex(0);
        return;
    }
    // Without a preview the error belongs to the load and fills a page of its own. With one, it
    // belongs to the join and is shown between the texts and the button.
    if (!preview) {
        m_failure->setText(errorMessage.value_or(invalidText()));
        m_stack->setCurrentIndex(1);
        return;
    }
    m_stack->setCurrentIndex(2);
    m_title->setText(preview->title);
    m_owner->setText(sessionViewText("%1 invited you to a shared Wyvra AI chat").arg(preview->ownerName));
    m_count->setText(sessionViewText("%1 of %2 members").arg(preview->memberCount).arg(preview->maxMembers));
    m_error->setVisible(errorMessage.has_value());
    m_error->setText(errorMessage.value_or(QString()));
    // Membership outweighs a full chat: a member of a chat with 10 of 10 places still gets the
    // open button. Others see the notice when it is full, and the join button when it is not.
    m_open->setVisible(preview->alreadyMember);
    m_full->setVisible(!preview->alreadyMember && preview->full);
    m_join->setVisible(!preview->alreadyMember && !preview->full);
    m_join->setText(isJoining ? sessionViewText("Joining…") : sessionViewText("Join chat"));
    m_join->setEnabled(!isJoining);
    // Comes last, since the texts and the visible parts set above decide the height.
    fitPreview();
}

// The column at its height for the width it has: a shorter sheet scrolls rather than squeezing it,
// and a sheet that holds it shows no scroll bar.
void JoinSessionView::fitPreview()
{
    QLayout* layout = m_previewPage->layout();
    // The parts just shown or hidden count only once the layouts below have been told.
    layout->activate();
    const int width = m_previewScroll->viewport()->width();
    // Wrapped labels make the height depend on the width: a title on one line at 500 px may need
    // two at 300. The minimum size serves when nothing in the layout wraps.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalMinimumSize().height();
    // The scroll area stretches the page to the viewport but not below this minimum. With a column
    // of 520 px, a viewport of 400 scrolls by 120, while one of 600 leaves 80 for the stretches.
    m_previewPage->setMinimumHeight(height);
}

bool JoinSessionView::eventFilter(QObject* watched, QEvent* event)
{
    // Only looks at the resize and does not consume it; the event goes on to the viewport as
    // usual.
    if (watched == m_previewScroll->viewport() && event->type() == QEvent::Resize)
        fitPreview();
    return QWidget::eventFilter(watched, event);
}

// Runs once from the constructor and again for each retry. The results are kept in locals until
// the view is known to exist, then copied into the state in one go.
QCoro::Task<void> JoinSessionView::loadPreview()
{
    // Taken before the first wait, while the view certainly exists; afterwards it is the only way
    // to tell whether it still does.
    QPointer<JoinSessionView> self(this);
    isLoading = true;
    // Clears the text of the failed attempt, which would otherwise reappear beside the preview
    // once a retry succeeds.
    errorMessage.reset();
    refresh();
    std::optional<SharedSessionService::JoinPreview> loaded;
    std::optional<QString> failure;
    try {
        loaded = co_await SharedSessionService::shared().joinPreview(m_token);
    } catch (const SharedSessionService::SessionError& error) {
        failure = error.text();
    } catch (...) {
        failure = loadFailedText();
    }
    // The view may have been closed during the wait. Past this point its fields are used, so
    // nothing that touches them may move above this check.
    if (!self)
        co_return;
    if (loaded)
        preview = loaded;
    else
        errorMessage = failure;
    isLoading = false;
    refresh();
}

void JoinSessionView::joinSession()
{
    // Keeps a second click from sending another join before the first has been answered.
    if (isJoining)
        return;
    isJoining = true;
    refresh();
    // The lambda captures nothing and takes the pointer as a parameter: captures live in the
    // lambda object, which is gone at the end of this statement, while parameters are kept in the
    // coroutine's own frame.
    [](QPointer<JoinSessionView> self) -> QCoro::Task<void> {
        std::optional<SharedSessionService::JoinResult> joined;
        std::optional<QString> failure;
        try {
            joined = co_await SharedSessionService::shared().join(self->m_token);
        } catch (const SharedSessionService::SessionError& error) {
            failure = error.text();
        } catch (...) {
            failure = joinFailedText();
        }
        if (!self)
            co_return;
        // Reached on success only; after a failure `joined` is empty and the error is shown below.
        if (joined && self->m_onJoined)
            self->m_onJoined(joined->sessionId);
        // Checked a second time because the callback may close the sheet, as the invite flow's
        // does by calling `dismiss`, and the view can go with it.
        if (!self)
            co_return;
        if (failure)
            self->errorMessage = failure;
        // Enables the button again, so a failed join can be tried once more from the same preview.
        self->isJoining = false;
        self->refresh();
    }(QPointer<JoinSessionView>(this));
}

// A member needs no join request: the id from the preview is handed straight to the same callback
// that a successful join uses.
void JoinSessionView::openChat()
{
    if (preview && m_onJoined)
        m_onJoined(preview->sessionId);
}

// --- Invite flow

SessionInviteFlowView::SessionInviteFlowView(const QString& token, std::function<void()> dismiss,
                                             std::function<void(qint64)> handOver, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"sessionInviteFlow"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The callbacks are captured by copy because they outlive this constructor. `dismiss` is also
    // passed on its own, so declining closes the sheet without handing over a chat.
    m_join = new JoinSessionView(
        token,
        [dismiss, handOver](qint64 sessionId) {
            // The hand-over first, so that the assistant finds the chat however it comes on screen.
            if (handOver)
                handOver(sessionId);
            if (dismiss)
                dismiss();
        },
        dismiss, this);
    column->addWidget(m_join);
    setFocusProxy(m_join); // the keyboard given to the sheet reaches the join view's keys
}

// --- Avatars

QString MemberAvatarView::initials(const QString& name)
{
    // Skipping empty parts means that double, leading or trailing spaces do not produce empty
    // words.
    const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
    QString letters;
    // The first two words count, not the first and the last: "blue river stone" gives "BR", and
    // "blue" alone gives "B".
    for (const QString& word : words.mid(0, 2)) {
        // Cuts by what a reader sees as one character. An emoji or a letter with a combining
        // accent takes several QChars, and taking just the first would break it.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
        const qsizetype end = graphemes.toNextBoundary();
        letters += word.left(end > 0 ? end : 1);
    }
    letters = letters.toUpper();
    // An empty name, or one made of spaces, still gets a sign to draw.
    return letters.isEmpty() ? u"?"_s : letters;
}

// Nothing is returned for an address that is missing, malformed or not https, and the avatar then
// stays with its initials. QUrl lowercases the scheme, so "HTTPS" passes too.
std::optional<QUrl> MemberAvatarView::pictureAddress(const std::optional<QString>& avatarUrl)
{
    if (!avatarUrl || avatarUrl->isEmpty())
        return std::nullopt;
    const QUrl url(*avatarUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https"_s || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Looks at the address that answered in the end, which may differ from the one asked for after a
// redirect. The cheap checks come before decoding; a body of exactly maxPictureBytes is still
// accepted.
std::optional<QImage> MemberAvatarView::acceptedPicture(const QUrl& finalUrl, const QByteArray& body)
{
    if (finalUrl.scheme() != u"https"_s || body.isEmpty() || body.size() > maxPictureBytes)
        return std::nullopt;
    QImage image = QImage::fromData(body);
    if (image.isNull())
        return std::nullopt;
    return image;
}

MemberAvatarView::MemberAvatarView(const QString& name, const std::optional<QString>& avatarUrl, int size, QWidget* parent)
    : QWidget(parent)
    , m_initials(initials(name))
    , m_size(size)
{
    setObjectName(u"memberAvatar"_s);
    setFixedSize(size, size);
    // The task is not kept: the fetch runs on by itself and repaints the widget if a picture comes
    // of it.
    if (const std::optional<QUrl> url = pictureAddress(avatarUrl))
        fetch(*url);
}

// Returns the body together with its final address, because acceptedPicture judges both. A refused
// status and a broken transfer both end as nullopt.
QCoro::Task<std::optional<std::pair<QUrl, QByteArray>>> MemberAvatarView::download(QUrl url)
{
    platform::UrlRequest request(url);
    request.timeout = std::chrono::seconds(20);
    // Never off https, not even to the loopback the transport itself would allow.
    request.allowsRedirect = [](const QUrl& next) { return next.scheme() == u"https"_s; };
    request.maxBodyBytes = maxPictureBytes;
    QByteArray body;
    QUrl finalUrl = url;
    try {
        platform::UrlByteStream stream = co_await platform::UrlSession::shared().bytes(request);
        if (!stream.response().isSuccess())
            co_return std::nullopt;
        // The address asked for stands in when the response does not name one.
        if (!stream.response().url.isEmpty())
            finalUrl = stream.response().url;
        for (;;) {
            const std::optional<QByteArray> chunk = co_await stream.next();
            // Only a missing chunk marks the end; an empty one would merely add nothing.
            if (!chunk)
                break;
            body += *chunk;  // never past maxPictureBytes: the request stops there
        }
    } catch (...) {
        // Whatever had arrived by then is dropped, so half a picture is not passed on as a whole
        // one.
        co_return std::nullopt;
    }
    co_return std::pair{finalUrl, body};
}

QCoro::Task<void> MemberAvatarView::fetch(QUrl url)
{
    QPointer<MemberAvatarView> self(this);
    const std::optional<std::pair<QUrl, QByteArray>> answer = co_await download(url);
    // The widget may be gone by now, for instance when the members list was rebuilt, so this comes
    // before any use of its fields.
    if (!self || !answer)
        co_return;
    // A body that is refused changes nothing, and the initials stay.
    if (std::optional<QImage> picture = acceptedPicture(answer->first, answer->second)) {
        m_picture = *picture;
        update();
    }
}

void MemberAvatarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, m_size, m_size);
    QPainterPath circle;
    circle.addEllipse(box);
    if (!m_picture.isNull()) {
        painter.setClipPath(circle);
        // Scales the picture to cover the circle's box without distortion. In a box of 36, a
        // picture of 200 by 100 becomes 72 by 36 and is drawn from x = -18, so the clip cuts 18
        // off each side.
        const QSizeF scaled = QSizeF(m_picture.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2, scaled.width(),
                            scaled.height());
        painter.drawImage(target, m_picture);
        return;
    }
    const QColor accent = BrandTheme::accent();
    QColor fill = accent;
    fill.setAlphaF(0.15);
    painter.fillPath(circle, fill);
    QFont font = ui::systemFont(1, QFont::Bold);
    // The size follows the avatar and replaces the 1 given above: 36 × 0.38 is 13.68, rounded to
    // 14. The lower bound is there because setPixelSize needs a value above zero.
    font.setPixelSize(qMax(1, qRound(m_size * 0.38)));
    painter.setFont(font);
    painter.setPen(accent);
    painter.drawText(box, Qt::AlignCenter, m_initials);
}

// --- Members sheet

SessionMembersSheet::SessionMembersSheet(QList<SharedSessionService::Member> members, bool isOwner,
                                         std::function<void(QString)> onRemove, std::function<void()> onLeave,
                                         std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent)
    , m_members(std::move(members))
    , m_isOwner(isOwner)
    , m_onRemove(std::move(onRemove))
    , m_onLeave(std::move(onLeave))
    , m_tints(std::make_unique<ui::Tints>())
{
    setObjectName(u"sessionMembersSheet"_s);
    fillGrouped(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // `dismiss` is not kept in a field; the button's own copy is the one that gets used.
    auto* done = new BarButton(sessionViewText("Done"), [dismiss] {
        if (dismiss)
            dismiss();
    });
    done->setObjectName(u"doneButton"_s);
    column->addWidget(new ui::SheetBar(sessionViewText("Members"), done, this));
    QVBoxLayout* page = nullptr;
    // Sets `page` through the reference, so it has to come before anything is added to the page.
    column->addWidget(ui::scrollingPage(this, page, sessionViewText("Members")), 1);
    m_header = m_tints->label({}, ui::font(ui::TextStyle::footnote), ui::Tints::secondary(), this);
    m_header->setObjectName(u"membersHeader"_s);
    m_header->setContentsMargins(16, 0, 16, 0);
    page->addWidget(m_header);
    auto* card = new ui::GroupedCard(QMargins(0, 0, 0, 0), 0, this);
    // Null if the card's layout is of another kind; rebuild then updates the header and adds no
    // rows.
    m_rows = qobject_cast<QVBoxLayout*>(card->layout());
    page->addWidget(card);
    page->addSpacing(18); // between sections, as on the grouped pages
    // Decided once, at construction: without a callback for leaving, the sheet has no such button.
    if (m_onLeave) {
        auto* leaveCard = new ui::GroupedCard(QMargins(0, 0, 0, 0), 0, this);
        auto* leave = ui::rowButton(sessionViewText("Leave this chat"), u"rectangle.portrait.and.arrow.right"_s, true, leaveCard);
        leave->setObjectName(u"leaveButton"_s);
        connect(leave, &QAbstractButton::clicked, this, [this] {
            if (m_onLeave)
                m_onLeave();
        });
        leaveCard->layout()->addWidget(leave);
        page->addWidget(leaveCard);
    }
    page->addStretch();
    ui::followAppearance(this, [this] { m_tints->restyle(); });
    rebuild();
}

SessionMembersSheet::~SessionMembersSheet() = default;

// Takes the complete new list, not a change to it. Every row is made anew, so the avatars start
// their fetches again.
void SessionMembersSheet::setMembers(QList<SharedSessionService::Member> members)
{
    m_members = std::move(members);
    rebuild();
}

void SessionMembersSheet::rebuild()
{
    // Stands before the early return, so the count is right even when there is no place for rows.
    // One member takes the singular text.
    m_header->setText(ui::counted(m_members.size(), sessionViewText("%1 member"), sessionViewText("%1 members")));
    if (!m_rows)
        return;
    // Without this, each call would add the whole list below the rows already shown.
    ui::clearLayout(m_rows);
    for (const SharedSessionService::Member& member : std::as_const(m_members)) {
        auto* row = new QWidget;
        row->setObjectName(u"memberRow"_s);
        // Ties the row to its member, since all the rows share one object name.
        row->setProperty("userId", member.userId);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 8, 12, 8);
        line->setSpacing(12);
        line->addWidget(new MemberAvatarView(member.name, member.avatarUrl, 36, row));
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        auto* name = m_tints->label(member.isMe ? sessionViewText("%1 (you)").arg(member.name) : member.name,
                                    ui::font(ui::TextStyle::subheadline, QFont::Bold), ui::Tints::primary(), row);
        name->setObjectName(u"memberName"_s);
        name->setTextFormat(Qt::PlainText);
        text->addWidget(name);
        if (member.role == u"owner"_s) {
            auto* owner = m_tints->label(sessionViewText("Owner"), ui::font(ui::TextStyle::caption), ui::Tints::accent(), row);
            owner->setObjectName(u"ownerMark"_s);
            text->addWidget(owner);
        }
        line->addLayout(text, 1);
        // Only the owner gets these buttons, and not on their own row.
        if (m_isOwner && !member.isMe) {
            auto* remove = new ui::ContentButton(row);
            remove->setObjectName(u"removeMemberButton"_s);
            remove->setSymbol(u"person.badge.minus"_s);
            // The button shows just a symbol, so a screen reader needs the action and the name
            // from here.
            remove->setAccessibleName(sessionViewText("Remove %1").arg(member.name));
            remove->setLook([] {
                ui::ContentButton::Look look;
                look.foreground = ui::SystemColors::current().red;
                look.paddingH = 6;
                look.paddingV = 6;
                look.glyphSize = 18;
                return look;
            });
            // The id is copied because `member` refers into the list, which setMembers can replace
            // while the button exists. The click only reports the id; the row stays until a new
            // list is set.
            connect(remove, &QAbstractButton::clicked, this, [this, id = member.userId] {
                if (m_onRemove)
                    m_onRemove(id);
            });
            line->addWidget(remove);
        }
        m_rows->addWidget(row);
    }
    // Runs after the loop, when the labels of the new rows exist and can be styled with the rest.
    m_tints->restyle();
}

} // namespace wyvra
