/*
 * Builds the profile and account screens in named states by handing each page ready-made values
 * through its picture setters. Full pages are told to appear quietly, filled, and then pushed on a
 * settings stack that is sized and shown; the step-up sheet and the offer card are shown on their
 * own. The profile and passkeys makers also install a shared passkey service before constructing
 * their page and take it out again once the page has settled. Times are mostly counted back from
 * the platform clock, so relative ages stay the same whenever the pictures are made.
 */
#include "tests/support/ProfileScreens.h"

#include "Wyvra/auth/SignedInDevicesView.h"
#include "Wyvra/passkeys/PasskeyOfferCard.h"
#include "Wyvra/passkeys/PasskeyService.h"
#include "Wyvra/passkeys/PasskeyStepUpSheet.h"
#include "Wyvra/passkeys/PasskeysView.h"
#include "Wyvra/profile/ProfileFilesSection.h"
#include "Wyvra/profile/ProfilePage.h"
#include "Wyvra/profile/ProfileSummaryRow.h"
#include "Wyvra/profile/ProfileValuesModel.h"
#include "Wyvra/profile/UserInformationPage.h"
#include "Wyvra/settings/SettingsSlots.h"
#include "Wyvra/settings/SettingsStack.h"
#include "platform/time/Clock.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// Passkeys that can be added here and one passkey known, for the states that show them.
class ShownPasskeys final : public PasskeyService {
public:
    // Both makers that install the service set this first, since the one object is shared and
    // keeps its last value.
    bool available = true;
    bool isAvailable() const override { return available; }
};

ShownPasskeys& shownPasskeys()
{
    // The service is installed by address, so it is a static that outlives the pages using it.
    static ShownPasskeys service;
    return service;
}

void settleProfileScreen(QWidget& view, QSize size)
{
    view.resize(size);
    view.show();
    QCoreApplication::processEvents();
    // The second pass handles what the first one left queued, such as work posted while the view
    // was being shown.
    QCoreApplication::processEvents();
}

// The page is pushed above an empty root, so it appears as one opened from Settings. Fill the page
// before calling this: the stack is shown and settled here.
std::unique_ptr<QWidget> onStack(QWidget* page, const QString& title, QSize size)
{
    auto stack = std::make_unique<SettingsStack>(new QWidget, u"Settings"_s);
    stack->push(page, title);
    settleProfileScreen(*stack, size);
    return stack;
}

QByteArray portrait()
{
    QImage image(256, 256, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 256);
    sky.setColorAt(0, QColor(0x7a, 0xb8, 0xe8));
    sky.setColorAt(1, QColor(0xf3, 0xc9, 0x8b));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(0x4a, 0x3b, 0x32));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(128, 110), 52, 60);
    // The shoulders reach down to y = 280, past the 256 pixel edge, so the picture cuts off their
    // rounded lower corners.
    p.drawRoundedRect(QRectF(48, 180, 160, 100), 60, 60);
    // Painting has to end before the image is saved, while the painter is still in scope.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The creation time is fixed and the same for every key; no `lastUsed` stands for a key that has
// not been used.
PasskeyWire::Passkey key(QString id, QString name, QString platform, bool backedUp, bool addedHere, bool flagged,
                         std::optional<QString> lastUsed)
{
    PasskeyWire::Passkey made;
    made.id = std::move(id);
    made.name = std::move(name);
    made.platform = std::move(platform);
    made.backedUp = backedUp;
    made.addedHere = addedHere;
    made.flagged = flagged;
    made.createdAt = u"2026-01-05T10:00:00Z"_s;
    made.lastUsedAt = std::move(lastUsed);
    return made;
}

} // namespace

void installProfileRow()
{
    // Only a factory is stored here; the row itself is made when the slot is called, with the
    // parent given then.
    SettingsSlots::shared().profileRow = [](QWidget* parent) { return new ProfileSummaryRow(parent); };
}

// The default state has just a name and a bio, with the profile not marked as loaded. All other
// states start from the full account and then change what they need to show.
std::unique_ptr<QWidget> makeProfilePage(const QString& state, QSize size)
{
    shownPasskeys().available = true;
    PasskeyService::install(&shownPasskeys());
    auto* page = new ProfilePage;
    page->setAppearsQuietly(true);
    ProfileForm form;
    form.displayName = u"Ada Lovelace"_s;
    // Each original copies the value shown beside it, so the form holds no edits. The errors state
    // breaks this on purpose for one field: the age reads "twenty" while its original stays "28".
    form.originalName = form.displayName;
    form.bio = u"Product designer in Mumbai. Warm, friendly tone; prefers concise replies."_s;
    if (state != u"default"_s) {
        form.profileLoaded = true;
        form.authProvider = u"phone"_s;
        form.serverPhone = u"+91 98765 43210"_s;
        form.serverEmail = u"ada@example.com"_s;
        form.editableEmail = u"ada@example.com"_s;
        form.originalEmail = form.editableEmail;
        form.age = u"28"_s;
        form.originalAge = form.age;
        form.gender = u"Female"_s;
        form.originalGender = form.gender;
        form.shareInformation = true;
    }
    if (state == u"picture"_s)
        form.avatarData = portrait();
    if (state == u"errors"_s) {
        form.age = u"twenty"_s;
        form.saveError = u"That age doesn't look right. Use digits only."_s;
    }
    page->setFormForPicture(form);
    auto stack = onStack(page, u"Profile"_s, size);
    // Scrolling must follow onStack, because the scroll bar's maximum depends on the layout made
    // at the final size. It brings the lower end of the page into the picture.
    if (state == u"errors"_s || state == u"working"_s)
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    // The installed service is global, so it is removed before returning and doesn't carry over to
    // the next screen.
    PasskeyService::install(nullptr);
    return stack;
}

// In the default state the page is left just as constructed. The other states fill the details,
// the files and the collected values, each through its own setter.
std::unique_ptr<QWidget> makeUserInformationPage(const QString& state, QSize size)
{
    auto* page = new UserInformationPage;
    page->setAppearsQuietly(true);
    if (state != u"default"_s) {
        UserInformation information;
        information.occupation = u"Product Designer"_s;
        information.organisation = u"Acme Inc."_s;
        information.location = u"Mumbai, India"_s;
        information.twitterHandle = u"@ada"_s;
        information.interestsText = u"Photography, Travel, Tech"_s;
        information.hobbiesText = u"Reading, Guitar"_s;
        information.relationshipStatus = u"Married"_s;
        information.languagePreference = u"Hindi"_s;
        information.writingTone = u"Warm & detailed"_s;
        page->setInformation(information);
        using Meta = AttachmentService::Meta;
        // One file for each status: ready, failed and processing. Only the saving-failed state
        // adds a pending file name and an upload error.
        page->filesSection()->setStateForPicture(
            {Meta{1, u"document"_s, u"application/pdf"_s, u"Resume 2026.pdf"_s, u"ready"_s, {}, {}, u"Designer with eight years in fintech."_s},
             Meta{2, u"image"_s, u"image/png"_s, u"portfolio.png"_s, u"failed"_s},
             Meta{3, u"document"_s, u"text/plain"_s, u"notes.txt"_s, u"processing"_s}},
            false, state == u"saving-failed"_s ? std::optional(u"cover-letter.docx"_s) : std::nullopt,
            state == u"saving-failed"_s ? std::optional(u"The upload didn't finish. Check your connection and try again."_s) : std::nullopt);
        using Row = ProfileValuesModel::Row;
        // The source "file:1" refers to the first file above, id 1, and carries the same file
        // name. Keep the two in step when changing either list.
        page->formValues()->setRowsForPicture(
            {Row{u"1"_s, u"email"_s, u"ada@example.com"_s, std::nullopt, u"account"_s, std::nullopt, false},
             Row{u"2"_s, u"phone"_s, u"+91 98765 43210"_s, std::nullopt, u"file:1"_s, u"Resume 2026.pdf"_s, false},
             Row{u"3"_s, u"jobTitle"_s, u"Product Designer"_s, std::nullopt, u"information"_s, std::nullopt, false},
             Row{u"4"_s, u"address"_s, u"12 Marine Drive, Mumbai"_s, std::nullopt, u"file:1"_s, u"Resume 2026.pdf"_s, true}},
            state == u"saving-failed"_s ? std::optional(u"Couldn't save that. Check your connection and try again."_s) : std::nullopt);
        // With this, the saving-failed state shows three separate messages: one for the upload,
        // one for the collected values and one for the page itself.
        if (state == u"saving-failed"_s)
            page->setStateForPicture(false, false, u"Couldn't save. Check your connection and try again."_s);
    }
    auto stack = onStack(page, u"User Information"_s, size);
    // Done after the page is laid out, as the end of the scroll range isn't known earlier.
    if (state == u"saving-failed"_s)
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    return stack;
}

std::unique_ptr<QWidget> makePasskeysPage(const QString& state, QSize size)
{
    // Set before the service is installed and the page constructed, so the page meets the right
    // answer from the start.
    shownPasskeys().available = state != u"unavailable"_s;
    PasskeyService::install(&shownPasskeys());
    auto* page = new PasskeysView;
    page->setAppearsQuietly(true);
    const QDateTime now = platform::Clock::now();
    // The last uses are three hours ago, one day ago and none. The first is written without
    // milliseconds and the second with them, so the page has to read both forms.
    const QList<PasskeyWire::Passkey> keys{
        key(u"a"_s, u"YubiKey 5C"_s, u"unknown"_s, false, true, false, now.addSecs(-3 * 3600).toString(Qt::ISODate)),
        key(u"b"_s, u"Kim's iPhone"_s, u"ios"_s, true, false, false, now.addDays(-1).toString(Qt::ISODateWithMs)),
        key(u"c"_s, u"Old laptop"_s, u"web"_s, false, false, true, std::nullopt),
    };
    // The unavailable state still lists one known key, and working keeps the full list with its
    // last flag set. Any other name gives the list with the notice that a passkey was added.
    if (state == u"loading"_s)
        page->setStateForPicture({}, true, std::nullopt, std::nullopt, false);
    else if (state == u"load-error"_s)
        page->setStateForPicture({}, false, u"No internet connection. Check your network and try again."_s, std::nullopt, false);
    else if (state == u"unavailable"_s)
        page->setStateForPicture({keys[0]}, false, std::nullopt, std::nullopt, false);
    else if (state == u"working"_s)
        page->setStateForPicture(keys, false, std::nullopt, std::nullopt, true);
    else
        page->setStateForPicture(keys, false, std::nullopt, u"Passkey added. Next time, sign in with your security key."_s, false);
    auto stack = onStack(page, u"Passkeys"_s, size);
    // Taken out only after onStack has settled the page, which therefore had the service through
    // its first showing.
    PasskeyService::install(nullptr);
    return stack;
}

std::unique_ptr<QWidget> makePasskeyStepUpSheet(const QString& state, QSize size)
{
    QList<QString> methods{u"passkey"_s, u"google"_s, u"otp"_s};
    // An empty method list is what makes this state: the sheet has no way to confirm and can only
    // ask for a new sign-in.
    if (state == u"sign-in-again"_s)
        methods.clear();
    auto sheet = std::make_unique<PasskeyStepUpSheet>(methods, [](std::optional<QString>) {});
    // The error state is the code state with a message added, so both show the same partly typed
    // code. The remaining states leave the sheet as its method list made it.
    if (state == u"code"_s || state == u"error"_s)
        sheet->setStateForPicture(true, u"1234"_s, state == u"error"_s ? std::optional(u"That code isn't right. Check it and try again."_s) : std::nullopt);
    settleProfileScreen(*sheet, size);
    return sheet;
}

std::unique_ptr<QWidget> makeSignedInDevicesPage(const QString& state, QSize size)
{
    auto* page = new SignedInDevicesView;
    page->setAppearsQuietly(true);
    const QDateTime now = platform::Clock::now();
    // Version and last-seen time are optional; the samples below include a session with neither,
    // to show a row with the least information.
    const auto session = [](QString id, QString name, QString platform, std::optional<QString> version, std::optional<QString> seen, bool current) {
        DeviceSessionsService::Session made;
        made.id = std::move(id);
        made.deviceName = std::move(name);
        made.platform = std::move(platform);
        made.appVersion = std::move(version);
        made.lastSeenAt = std::move(seen);
        made.current = current;
        return made;
    };
    const QList<DeviceSessionsService::Session> sessions{
        session(u"1"_s, u"ThinkPad X1 Carbon"_s, u"mac"_s, u"1.0"_s, now.toString(Qt::ISODate), true),
        session(u"2"_s, u"Kim's iPhone"_s, u"ios"_s, u"2.4 (210)"_s, now.addSecs(-2 * 3600).toString(Qt::ISODate), false),
        session(u"3"_s, u"iPad Air"_s, u"ios"_s, std::nullopt, now.addDays(-3).toString(Qt::ISODate), false),
        session(u"4"_s, u"Chrome on Windows"_s, u"web"_s, std::nullopt, std::nullopt, false),
    };
    // The notice state keeps only the first session, the current one, to match its message that
    // the other devices were signed out. Loading and load-error pass no sessions at all.
    if (state == u"loading"_s)
        page->setStateForPicture({}, true, std::nullopt, std::nullopt, false);
    else if (state == u"load-error"_s)
        page->setStateForPicture({}, false, u"Couldn't reach Wyvra. Check your connection and try again."_s, std::nullopt, false);
    else if (state == u"notice"_s)
        page->setStateForPicture(sessions.mid(0, 1), false, std::nullopt, u"Signed out of your other devices."_s, false);
    else
        page->setStateForPicture(sessions, false, std::nullopt, std::nullopt, false);
    return onStack(page, u"Signed-in devices"_s, size);
}

std::unique_ptr<QWidget> makePasskeyOfferCard(const QString& state, QSize size)
{
    auto card = std::make_unique<PasskeyOfferCard>();
    // Each argument is derived from the state on its own, so the offer state, or an unknown name,
    // gives the card with no work running, no error and nothing added.
    card->setStateForPicture(state == u"working"_s, state == u"failed"_s ? std::optional(u"Couldn't create a passkey on your security key. Check that it's plugged in and has a PIN set, then try again."_s) : std::nullopt,
                             state == u"added"_s);
    settleProfileScreen(*card, size);
    return card;
}

} // namespace wyvra::testing
