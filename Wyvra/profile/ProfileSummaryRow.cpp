/*
 * Builds a clickable settings row that shows who is signed in: a round picture or initials, a
 * title and sometimes a second line. Three static functions derive the texts from the stored
 * profile name and the account; refresh() puts two of them into labels, while the avatar canvas
 * asks for the initials as it paints. Construction, a change of user, a change of appearance and
 * each show event lead to refresh(). Showing the row also reads the picture again, on the
 * ProfileSync worker queue, and hands the result back to the row.
 */
#include "Wyvra/profile/ProfileSummaryRow.h"

#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/appgroup/SharedFilesProfileImage.h"
#include "Wyvra/auth/AuthService.h"
#include "Wyvra/profile/ProfilePage.h"
#include "Wyvra/profile/ProfileSync.h"
#include "Wyvra/settings/SettingsStack.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/text/Characters.h"

#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// initials() compares against this text to recognise the placeholder, so title() has to return
// exactly this translation.
QString signedIn() { return QCoreApplication::translate("ProfileSummaryRow", "Signed in"); }

QString firstNonEmpty(std::initializer_list<std::optional<QString>> texts)
{
    for (const auto& text : texts) {
        // A missing text and an empty one are skipped alike; when none is left the result is an
        // empty string.
        if (text && !text->isEmpty())
            return *text;
    }
    return {};
}

QString upperFirst(const QString& text)
{
    // The first character may take more than one UTF-16 unit, so the remainder starts at
    // first.size() and not at 1: "anna lee" becomes "Anna lee".
    const QString first = platform::leadingCharacters(text, 1);
    return first.toUpper() + text.mid(first.size());
}

} // namespace

// The first non-empty text wins, in this order: profile name, account display name, e-mail, phone,
// then the "Signed in" placeholder.
QString ProfileSummaryRow::title(const std::optional<QString>& profileName, const std::optional<AuthUser>& account)
{
    if (profileName && !profileName->isEmpty())
        return *profileName;
    if (account) {
        const QString known = firstNonEmpty({account->displayName, account->email, account->phone});
        if (!known.isEmpty())
            return known;
    }
    return signedIn();
}

std::optional<QString> ProfileSummaryRow::subtitle(const std::optional<QString>& profileName, const std::optional<AuthUser>& account)
{
    // A second line makes sense only under a real name. Without one, title() already falls back to
    // the e-mail or phone, and the row would show it twice.
    const bool nameKnown = (profileName && !profileName->isEmpty()) || (account && account->displayName && !account->displayName->isEmpty());
    if (!nameKnown || !account)
        return std::nullopt;
    if (account->email)
        return *account->email;
    if (account->phone)
        return *account->phone;
    return std::nullopt;
}

QString ProfileSummaryRow::initials(const std::optional<QString>& profileName, const std::optional<AuthUser>& account)
{
    QString base = title(profileName, account);
    // A name of blanks passes title()'s empty test, so it is trimmed here and may end up empty.
    while (!base.isEmpty() && (base.front() == u' ' || base.front() == u'\t'))
        base.remove(0, 1);
    while (!base.isEmpty() && (base.back() == u' ' || base.back() == u'\t'))
        base.chop(1);
    // The placeholder is kept out, or a user without any known name would get "SI" as initials.
    if (!base.isEmpty() && base != signedIn()) {
        QString letters;
        // The first two words give one character each: "anna maria lee" becomes "AM", and a single
        // word gives one letter.
        for (const QString& word : base.split(u' ', Qt::SkipEmptyParts).mid(0, 2))
            letters += platform::leadingCharacters(word, 1);
        return letters.toUpper();
    }
    // Serves a name that was all blanks. After title()'s own placeholder there is no e-mail to
    // use, so that case ends at "?".
    if (account && account->email && !account->email->isEmpty())
        return platform::leadingCharacters(*account->email, 1).toUpper();
    return u"?"_s;
}

ProfileSummaryRow::ProfileSummaryRow(QWidget* parent)
    : ui::RowButton(parent)
{
    setObjectName(u"profileSummaryRow"_s);
    row()->setSpacing(14);
    row()->setContentsMargins(row()->contentsMargins().left(), 4, row()->contentsMargins().right(), 4);
    auto* avatar = new ui::Canvas([this](QPainter& p, const QRectF& box) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        circle.addEllipse(box);
        if (m_avatarImage) {
            p.setClipPath(circle);
            // The picture covers the box and the circle cuts off the excess: a 200x100 image in
            // the 44x44 box is drawn at 88x44, centred, with 22 lost on the left and right.
            const QSizeF size = QSizeF(m_avatarImage->size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), *m_avatarImage);
            return;
        }
        QLinearGradient gradient(box.topLeft(), box.bottomRight());
        gradient.setColorAt(0, BrandTheme::accent());
        gradient.setColorAt(1, BrandTheme::deepAccent());
        p.fillPath(circle, gradient);
        p.setFont(ui::font(ui::TextStyle::headline, QFont::Bold));
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, initials(WyvraDataService::profileName(), AuthService::shared().user()));
    }, this);
    avatar->setObjectName(u"profileAvatar"_s);
    avatar->setFixedSize(44, 44);
    row()->addWidget(avatar, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_title = m_tints.label({}, ui::font(ui::TextStyle::headline), ui::Tints::primary(), this);
    m_title->setObjectName(u"profileTitle"_s);
    m_title->setWordWrap(false);
    m_subtitle = m_tints.label({}, ui::font(ui::TextStyle::caption), ui::Tints::secondary(), this);
    m_subtitle->setObjectName(u"profileSubtitle"_s);
    m_subtitle->setWordWrap(false);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row()->addLayout(texts, 1);
    addChevron();
    connect(this, &QAbstractButton::clicked, this, &ProfileSummaryRow::openProfile);
    connect(&AuthService::shared(), &AuthService::userChanged, this, &ProfileSummaryRow::refresh);
    ui::followAppearance(this, [this] {
        m_tints.restyle();
        refresh();
    });
    refresh();
}

void ProfileSummaryRow::refresh()
{
    const std::optional<QString> name = WyvraDataService::profileName();
    const std::optional<AuthUser>& account = AuthService::shared().user();
    m_title->setText(upperFirst(title(name, account)));
    const std::optional<QString> line = subtitle(name, account);
    // Without a second line the label is hidden, so the layout gives it no space under the title.
    m_subtitle->setText(line.value_or(QString()));
    m_subtitle->setVisible(line.has_value());
    setAccessibleName(m_title->text());
    // The canvas works out the initials while painting, so a new name needs a repaint besides the
    // new label texts.
    update();
}

void ProfileSummaryRow::showEvent(QShowEvent* event)
{
    ui::RowButton::showEvent(event);
    refresh();
    loadAvatar();
}

void ProfileSummaryRow::loadAvatar()
{
    QPointer<ProfileSummaryRow> self(this);
    // The job captures nothing, so the widget is not touched from the queue; the row may also be
    // gone before the job ends, which is what `self` checks.
    QCoro::connect(ProfileSync::worker().run([]() -> std::optional<QImage> {
                       const std::optional<QByteArray> bytes = WyvraDataService::loadProfileImage();
                       if (!bytes)
                           return std::nullopt;
                       QImage image = QImage::fromData(*bytes);
                       // Bytes that do not decode count the same as no stored picture.
                       return image.isNull() ? std::nullopt : std::optional(image);
                   }),
                   this, [self](std::optional<QImage> image) {
                       if (!self)
                           return;
                       // An empty result is assigned too: it drops an earlier picture and brings
                       // the initials back. avatarLoaded() follows in both cases.
                       self->m_avatarImage = std::move(image);
                       self->update();
                       Q_EMIT self->avatarLoaded();
                   });
}

void ProfileSummaryRow::openProfile()
{
    SettingsStack::pushFrom(this, new ProfilePage, tr("Profile"));
}

} // namespace wyvra
