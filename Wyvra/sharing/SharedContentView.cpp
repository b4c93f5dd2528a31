/*
 * Shows an item behind a share link, lets the user save it, and reports progress and failures on
 * the way. The constructor builds three stacked pages (spinner, load failure, preview), and
 * refresh() picks and fills one from the state fields. load() and save() are coroutines that
 * change those fields and then call refresh(), so a new state becomes visible only through that
 * call. Both may outlive the widget while they wait, and check for that before touching members
 * again.
 */
#include "Wyvra/sharing/SharedContentView.h"

#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/richtext/RichHTMLBuilder.h"
#include "Wyvra/sharing/SharingSheetParts.h"
#include "Wyvra/ui/Appearance.h"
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

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// A free function has no tr(), so the translation context is named here; changing that name would
// detach the texts from their translations.
QString contentText(const char* text)
{
    return QCoreApplication::translate("SharedContentView", text);
}

// A 48 pt button of the screen: filled with the accent (the save) or bordered.
ui::ContentButton* contentButton(const QString& title, bool filled, const char* name, QWidget* parent)
{
    auto* button = new ui::ContentButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(title);
    // The look is computed on each call, so it picks up the current accent and enabled state. A
    // disabled filled button is drawn at 0.6 opacity; a bordered one keeps its 0.14 tint either
    // way.
    button->setLook([button, filled] {
        ui::ContentButton::Look look;
        const QColor accent = BrandTheme::accent();
        const qreal fade = button->isEnabled() ? 1.0 : 0.6;
        look.fill = [accent, filled, fade](const QRectF&) {
            QColor fill = accent;
            fill.setAlphaF(filled ? fade : 0.14);
            return QBrush(fill);
        };
        look.foreground = filled ? QColor(Qt::white) : accent;
        look.font = ui::font(ui::TextStyle::body, QFont::DemiBold);
        look.radius = 14;
        look.fixedHeight = 48;
        look.expanding = true;
        return look;
    });
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); // never squeezed: the page scrolls
    return button;
}

} // namespace

// A body counts as rich by its declared format or, failing that, by its content: "plain" with "Hi
// <b>you</B>" is still rich.
bool SharedContentView::isRichBody(const QString& body, const QString& format)
{
    if (format == u"rich"_s)
        return true;
    // Only closing tags are looked for, so "a < b" or a lone "<br>" stays plain. Being static, the
    // pattern is built once and shared by later calls.
    static const QRegularExpression closing(u"</(p|b|i|u|s|div|span|ul|ol|li|h[1-6]|strong|em|blockquote)>"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    return closing.match(body).hasMatch();
}

// Gives text without markup for the plain-text body label: a rich body goes through the builder
// and only its text is kept, while a plain one is returned unchanged.
QString SharedContentView::shownBody(const QString& body, const QString& format)
{
    if (!isRichBody(body, format))
        return body;
    return RichHTML::Builder(body.toUtf8(), false).build().text;
}

SharedContentView::SharedContentView(QString token, std::function<void()> dismiss, Refresh onSaved, QWidget* parent,
                                     bool loadNow)
    : QWidget(parent)
    , m_token(std::move(token))
    , m_dismiss(std::move(dismiss))
    , m_refresh(std::move(onSaved))
    , m_tints(std::make_unique<ui::Tints>())
{
    setObjectName(u"sharedContentView"_s);
    setAutoFillBackground(true);
    // The dismiss callback may be empty, and calling an empty std::function throws, hence the
    // check here and on the Done and Not now buttons.
    m_stack = sharing::sheetStack(this, contentText("Shared with you"), contentText("Close"), "closeButton", [this] {
        if (m_dismiss)
            m_dismiss();
    });
    // Escape leaves it as Close does, whatever the link turned out to be (an expired one too).
    ui::leaveWithEscape(this, {findChild<QAbstractButton*>(u"closeButton"_s)});

    // refresh() selects pages by number, so they must be added in this order: 0 loading, 1 load
    // failure, 2 preview.
    auto* loadingPage = new QWidget(this);
    auto* loadingColumn = new QVBoxLayout(loadingPage);
    loadingColumn->addWidget(new ui::Spinner(28, loadingPage), 0, Qt::AlignCenter);
    m_stack->addWidget(loadingPage);

    auto* errorPage = new QWidget(this);
    errorPage->setObjectName(u"loadFailure"_s);
    auto* errorColumn = new QVBoxLayout(errorPage);
    errorColumn->setContentsMargins(24, 24, 24, 24);
    errorColumn->setSpacing(12);
    errorColumn->addStretch();
    m_loadError = m_tints->label({}, ui::font(ui::TextStyle::subheadline), ui::Tints::secondary(), errorPage);
    m_loadError->setObjectName(u"loadError"_s);
    m_loadError->setAlignment(Qt::AlignCenter);
    m_loadError->setWordWrap(true);
    errorColumn->addWidget(m_loadError);
    auto* retry = sharing::tintedButton(contentText("Try Again"), "tryAgainButton", errorPage);
    // The returned task is dropped on purpose-free terms: a QCoro task starts at once and runs on
    // without its handle.
    connect(retry, &QAbstractButton::clicked, this, [this] { load(); });
    errorColumn->addWidget(retry, 0, Qt::AlignHCenter);
    m_retry = retry;
    errorColumn->addStretch();
    m_stack->addWidget(errorPage);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"previewScroll"_s);
    scroll->setAccessibleName(contentText("Shared with you"));
    ui::ringOnFocus(scroll);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setObjectName(u"preview"_s);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(20, 20, 20, 20);
    auto* previewColumn = new QVBoxLayout;
    previewColumn->setSpacing(16);
    m_header = m_tints->label({}, ui::font(ui::TextStyle::subheadline, QFont::Medium), ui::Tints::accent(), content);
    m_header->setObjectName(u"sharedHeader"_s);
    // The sharer's name, the title and the body come from the backend; plain-text format shows any
    // markup in them literally instead of rendering it.
    m_header->setTextFormat(Qt::PlainText);
    m_headerIcon = new QLabel(content);
    m_headerIcon->setObjectName(u"sharedHeaderIcon"_s);
    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(6);
    headerRow->addWidget(m_headerIcon);
    headerRow->addWidget(m_header, 1);
    previewColumn->addLayout(headerRow);
    auto* card = new ui::GroupedCard(QMargins(16, 16, 16, 16), 8, content);
    card->setObjectName(u"sharedCard"_s);
    m_title = m_tints->label({}, ui::font(ui::TextStyle::headline), ui::Tints::primary(), card);
    m_title->setObjectName(u"sharedTitle"_s);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    // The colour is a function, so each call reads the label colour of the current appearance
    // before applying the 0.85 opacity.
    m_body = m_tints->label({}, ui::font(ui::TextStyle::body), [] {
        QColor c = ui::SystemColors::current().label;
        c.setAlphaF(0.85);
        return c;
    }, card);
    m_body->setObjectName(u"sharedBody"_s);
    m_body->setTextFormat(Qt::PlainText);
    m_body->setWordWrap(true);
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    card->layout()->addWidget(m_title);
    card->layout()->addWidget(m_body);
    previewColumn->addWidget(card);
    m_error = m_tints->label({}, ui::font(ui::TextStyle::footnote), ui::Tints::red(), content);
    m_error->setObjectName(u"saveError"_s);
    m_error->setWordWrap(true);
    previewColumn->addWidget(m_error);
    // The saved label: the filled check and the words, centred across the width.
    m_savedRow = new QWidget(content);
    auto* savedLine = new QHBoxLayout(m_savedRow);
    savedLine->setContentsMargins(0, 0, 0, 0);
    savedLine->setSpacing(6);
    m_savedIcon = new QLabel(m_savedRow);
    m_savedIcon->setObjectName(u"savedIcon"_s);
    m_savedLabel = m_tints->label({}, ui::font(ui::TextStyle::body, QFont::Medium), ui::Tints::accent(), m_savedRow);
    m_savedLabel->setObjectName(u"savedLabel"_s);
    m_savedLabel->setWordWrap(false);
    savedLine->addStretch();
    savedLine->addWidget(m_savedIcon);
    savedLine->addWidget(m_savedLabel);
    savedLine->addStretch();
    previewColumn->addWidget(m_savedRow);
    m_save = contentButton({}, true, "saveButton", content);
    connect(m_save, &QAbstractButton::clicked, this, [this] { save(); });
    previewColumn->addWidget(m_save);
    m_done = contentButton(contentText("Done"), false, "doneButton", content);
    m_notNow = contentButton(contentText("Not now"), false, "notNowButton", content);
    for (ui::ContentButton* button : {m_done, m_notNow}) {
        connect(button, &QAbstractButton::clicked, this, [this] {
            if (m_dismiss)
                m_dismiss();
        });
        previewColumn->addWidget(button);
    }
    // Setting the layout on the holder also moves the widgets already placed in it from content to
    // the holder, so they are centred as one block.
    ui::addCentred(outer, [&] {
        auto* holder = new QWidget(content);
        holder->setLayout(previewColumn);
        return holder;
    }(), 640);
    outer->addStretch();
    // The scroll area takes ownership of content here; until then it has no parent.
    scroll->setWidget(content);
    ui::keepWholeHeight(scroll);
    m_stack->addWidget(scroll);
    // The page's main action; a link that has expired for good leaves only Close.
    ui::setDefaultButtons(this, {m_save, m_done, retry, findChild<QAbstractButton*>(u"closeButton"_s)});

    // The viewport and the content get the same palette as the page, so the grouped background is
    // the same behind all three.
    ui::followAppearance(this, [this, scroll, content] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, ui::SystemColors::current().groupedBackground);
        setPalette(palette);
        scroll->viewport()->setPalette(palette);
        content->setPalette(palette);
        m_tints->restyle();
    });
    refresh();
    if (loadNow)
        this->load();
}

// Defined here, where Tints.h is included, because the unique_ptr needs the complete type to
// delete it.
SharedContentView::~SharedContentView() = default;

// Without a preview this is false, and every kind other than "note" gets the document wording.
bool SharedContentView::usesNoteWording() const
{
    return preview && preview->kind == u"note"_s;
}

// Brings the widgets in line with the state fields and changes none of them, so it can be called
// repeatedly. Loading wins over everything else, then a missing preview, then the preview itself.
void SharedContentView::refresh()
{
    if (loading) {
        m_stack->setCurrentIndex(0);
        return;
    }
    if (!preview) {
        // With neither a preview nor an error there is nothing to show yet, and the current page
        // stays.
        if (errorText) {
            m_loadError->setText(*errorText);
            // Trying again is offered only while it could help: a dropped connection keeps the
            // button, an expired link hides it.
            m_retry->setVisible(!loadFailedForGood);
            m_stack->setCurrentIndex(1);
        }
        return;
    }
    m_stack->setCurrentIndex(2);
    const bool note = usesNoteWording();
    m_header->setText((note ? contentText("%1 shared a note") : contentText("%1 shared a document")).arg(preview->sharedBy.name));
    m_headerIcon->setPixmap(symbolPixmap(note ? u"note.text" : u"doc.text", 16, BrandTheme::accent(), devicePixelRatioF()));
    m_title->setVisible(!preview->title.isEmpty());
    m_title->setText(preview->title);
    m_body->setText(shownBody(preview->body, preview->format));
    // With a preview present, the error comes from a failed save, since a successful load clears
    // errorText. It appears below the card and the item stays readable.
    m_error->setVisible(errorText.has_value());
    m_error->setText(errorText.value_or(QString()));
    m_savedRow->setVisible(saved);
    m_savedIcon->setPixmap(symbolPixmap(u"checkmark.circle.fill", 18, BrandTheme::accent(), devicePixelRatioF()));
    m_savedLabel->setText(note ? contentText("Saved to your notes") : contentText("Saved to your documents"));
    // Saved or not decides the buttons: Done alone afterwards, Save and Not now before.
    m_done->setVisible(saved);
    m_save->setVisible(!saved);
    m_notNow->setVisible(!saved);
    m_save->setText(note ? contentText("Save to my Notebook") : contentText("Save to my Documents"));
    m_save->setBusy(saving);
    m_save->setEnabled(!saving);
}

QCoro::Task<void> SharedContentView::load()
{
    // The widget can be deleted while the request is pending; the guarded pointer then becomes
    // null. Results are kept in locals until it has been checked.
    QPointer<SharedContentView> self(this);
    loading = true;
    refresh();
    std::optional<ShareService::Preview> loaded;
    std::optional<QString> failure;
    bool forGood = false;
    try {
        loaded = co_await ShareService::shared().fetchPreview(m_token);
    } catch (const ShareService::ShareError& error) {
        failure = FriendlyError::message(error);
        forGood = error.isFinal();
    } catch (const std::exception& error) {
        failure = FriendlyError::message(error);
    }
    if (!self)
        co_return;
    if (loaded) {
        preview = std::move(loaded);
        // An item already in the user's library opens in the saved state, with Done in place of
        // Save.
        saved = preview->alreadySaved;
        errorText.reset();
    } else {
        errorText = failure;
    }
    // Worked out afresh on each load, so an earlier final failure does not keep the retry button
    // hidden after a later, temporary one.
    loadFailedForGood = !loaded && forGood;
    // Must be cleared before refresh(), which would otherwise stay on the spinner.
    loading = false;
    refresh();
}

QCoro::Task<void> SharedContentView::save()
{
    // Stops a second save from starting while one is running, even if it does not come through the
    // disabled button.
    if (saving)
        co_return;
    QPointer<SharedContentView> self(this);
    saving = true;
    // Removes the message of an earlier attempt before the button turns busy.
    errorText.reset();
    refresh();
    std::optional<ShareService::SaveResponse> response;
    std::optional<QString> failure;
    try {
        response = co_await ShareService::shared().saveShared(m_token);
    } catch (const std::exception& error) {
        failure = FriendlyError::message(error);
    }
    if (!self)
        co_return;
    // On failure saved stays false, so Save becomes usable again next to the error text.
    if (!response) {
        errorText = failure;
        saving = false;
        refresh();
        co_return;
    }
    // The callback gets the kind the backend reported, and is awaited before the saved state
    // appears; until it finishes the button stays busy.
    if (m_refresh)
        co_await m_refresh(response->kind);
    // The second wait is another chance for the widget to go away, so the earlier check no longer
    // counts.
    if (!self)
        co_return;
    saved = true;
    saving = false;
    refresh();
}

} // namespace wyvra
