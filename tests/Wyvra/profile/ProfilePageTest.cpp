/*
 * Runs the profile page and ProfileSync against a fake backend, and checks three places together:
 * the page's form, what the device stores and the requests that went out. The fixture signs in and
 * sets the current user before a test makes its page. Backend answers are queued per method and
 * path: one marked times(1) is used up first, then the next takes over, which is how a failure
 * followed by a success is played. Calls that return a task are awaited, while saveChanges() and
 * removePhoto() return at once and their outcome is waited for.
 */
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/appgroup/SharedFilesProfileImage.h"
#include "Wyvra/profile/AccountExport.h"
#include "Wyvra/profile/ProfilePage.h"
#include "Wyvra/profile/ProfileSync.h"
#include "platform/folders/Folders.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/Wyvra/auth/AuthTestFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScopedSetting.h"
#include "Wyvra/ui/Widgets.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace data = WyvraDataService;
using testing::await;
using testing::waitUntil;

constexpr auto detailsPath = "/api/v1/user/profile-details";
constexpr auto avatarPath = "/api/v1/user/avatar";

// Encodes a plain picture of the given size in memory. The buffer writes straight into `bytes`, so
// the array is complete once save() returns.
QByteArray picture(QSize size, const char* format = "PNG")
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

class ProfilePageFlows : public testing::AuthTestFixture {
protected:
    // The session and the user id are in place before a test builds its page, so the page starts
    // out signed in.
    ProfilePageFlows()
    {
        signInAs(account(), u"session"_s);
        data::setCurrentUserId(u"42"_s);
    }

    std::unique_ptr<ProfilePage> page()
    {
        auto made = std::make_unique<ProfilePage>();
        made->setAppearsQuietly(true);
        return made;
    }
};

TEST_F(ProfilePageFlows, OnlyASuccessfulAnswerChangesThePage)
{
    // The failed answer carries a readable age and a share flag on purpose: if the page looked at
    // the body without checking the status, both would show up below.
    backend.on("GET", detailsPath).reply(500, R"({"message":"boom","age":40,"shareInformation":true})").times(1);
    backend.on("GET", detailsPath).reply(200, R"({"age":28,"gender":"Female","shareInformation":true,"authProvider":"phone"})");
    auto view = page();
    await(view->loadDetails());
    EXPECT_FALSE(view->form().profileLoaded);
    EXPECT_TRUE(view->form().age.isEmpty());
    EXPECT_FALSE(data::shareInformation());

    await(view->loadDetails());
    EXPECT_EQ(view->form().age, u"28"_s);
    EXPECT_TRUE(data::shareInformation());
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer session");
}

TEST_F(ProfilePageFlows, TheBioPlaceholderSitsEightPointsDownAndTheCounterKeepsItsWidth)
{
    backend.on("GET", detailsPath).reply(200, R"({"shareInformation":false})");
    auto view = page();
    QLabel* placeholder = nullptr;
    // The placeholder has no object name to search for here, so it is recognised by how its text
    // begins.
    for (QLabel* label : view->findChildren<QLabel*>())
        if (label->text().startsWith(u"e.g. 28"_s))
            placeholder = label;
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->contentsMargins(), QMargins(4, 8, 4, 0));

    auto* counter = view->findChild<QLabel*>(u"bioCounter"_s);
    ASSERT_TRUE(qobject_cast<ui::EqualDigitsLabel*>(counter));
    EXPECT_EQ(counter->text(), u"0 / 300"_s);
    // Every digit takes the widest digit's room, so the figure does not shift as it counts.
    QFont font = counter->font();
    EXPECT_EQ(ui::EqualDigitsLabel::textWidth(u"111 / 300"_s, font), ui::EqualDigitsLabel::textWidth(u"888 / 300"_s, font));
    const QFontMetricsF metrics(font);
    // The expected width is worked out from the font itself, so the check holds for whichever font
    // the test machine supplies.
    qreal widest = 0;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    EXPECT_DOUBLE_EQ(ui::EqualDigitsLabel::textWidth(u"1"_s, font), widest);
}

TEST_F(ProfilePageFlows, TypingPastTheBiosLimitIsRefusedAndTheCursorStays)
{
    backend.on("GET", detailsPath).reply(200, R"({"shareInformation":false})");
    auto view = page();
    auto* bio = view->findChild<QPlainTextEdit*>(u"bioEditor"_s);
    ASSERT_TRUE(bio);
    // Exactly 300 characters, the limit, in two halves of different letters, so that a character
    // lost or put in the wrong place shows up in the comparison.
    const QString full = QString(150, u'a') + QString(150, u'b');
    bio->setPlainText(full);
    ASSERT_EQ(view->form().bio, full);

    // At the end: the keys go nowhere.
    bio->moveCursor(QTextCursor::End);
    QTest::keyClicks(bio, u"xyz"_s);
    EXPECT_EQ(view->form().bio, full);
    EXPECT_EQ(bio->toPlainText(), full);
    EXPECT_EQ(bio->textCursor().position(), 300);

    // In the middle, with room for two: two go in where the cursor is, and it moves on with them.
    QTextCursor cursor = bio->textCursor();
    // Removes the characters at 10 and 11, both of them a. That leaves 148 a and 150 b, 298 in
    // all, with the border between them at position 148.
    cursor.setPosition(10);
    cursor.setPosition(12, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.setPosition(148); // between the a and the b
    bio->setTextCursor(cursor);
    QTest::keyClicks(bio, u"xyz"_s);
    // Of the three keys x and y fit, which makes 300 again, and z is refused. The cursor ends at
    // 148 + 2 = 150, not at the end of the text.
    EXPECT_EQ(view->form().bio, QString(148, u'a') + u"xy"_s + QString(150, u'b'));
    EXPECT_EQ(bio->textCursor().position(), 150);
    // Backspace takes the y away and leaves 299 characters, so the q finds room in the same place.
    // This shows that a full text can still be edited.
    QTest::keyClick(bio, Qt::Key_Backspace);
    QTest::keyClicks(bio, u"q"_s);
    EXPECT_EQ(view->form().bio, QString(148, u'a') + u"xq"_s + QString(150, u'b'));

    // A paste keeps what fits.
    QTest::keyClick(bio, Qt::Key_Backspace);
    // After the backspace one place is free, so of the five characters the first goes in and 2345
    // is cut off. Nothing after the cursor is pushed out to make room.
    bio->insertPlainText(u"12345"_s);
    EXPECT_EQ(view->form().bio, QString(148, u'a') + u"x1"_s + QString(150, u'b'));
    EXPECT_EQ(bio->textCursor().position(), 150);
}

TEST_F(ProfilePageFlows, AfterSigningInAgainTheNameSavedWithTheProfileComesBack)
{
    backend.on("GET", detailsPath).reply(200, R"({"displayName":"Kim Lee","shareInformation":false})");
    // The saved name is looked up only when the device has none, so the name is cleared first.
    data::setProfileName(std::nullopt);
    int announced = 0;
    QObject listener;
    platform::NotificationCenter::shared().observe(QString::fromLatin1(data::profileNameChangedNotification), &listener,
                                                  [&](const auto&) { ++announced; });
    await(ProfileSync::adoptSavedNameIfNone());
    EXPECT_EQ(data::profileName(), u"Kim Lee"_s);
    EXPECT_EQ(announced, 1);

    // A name on the device wins, and is not even asked about.
    data::setProfileName(u"Kim"_s);
    // Counts the requests made so far, so that the second call can be shown to add none.
    const auto asked = backend.requests("GET", detailsPath).size();
    await(ProfileSync::adoptSavedNameIfNone());
    EXPECT_EQ(data::profileName(), u"Kim"_s);
    EXPECT_EQ(backend.requests("GET", detailsPath).size(), asked);
}

TEST_F(ProfilePageFlows, TheBackendsPictureIsKeptOnlyWhenItIsASmallEnoughImage)
{
    struct Case {
        const char* name;
        QByteArray body;
        int status;
        bool kept;
    };
    const QByteArray png = picture(QSize(40, 30));
    // Each refused case fails for one reason. The 404 carries a good picture, so the status
    // decides. The oversized body begins with a whole PNG followed by as many zero bytes as the
    // limit, so it exceeds the limit by the PNG's own length and its size decides, not its
    // content.
    const Case cases[] = {
        {"an image", png, 200, true},
        {"an error page", "<html>not found</html>", 200, false},
        {"a failed answer", png, 404, false},
        {"empty", {}, 200, false},
        {"over 10 MiB", png + QByteArray(ProfileSync::pictureLimitBytes, '\0'), 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves a picture on the device. Without this, the page of the next case
        // would start with it and seem to have kept a refused download.
        data::removeProfileImage();
        // Both rules serve one request, so a case leaves no answer behind for the one after it.
        backend.on("GET", detailsPath).reply(200, "{\"avatarUrl\":\"" + backend.url("/avatar.png").toEncoded() + "\"}").times(1);
        backend.on("GET", "/avatar.png").reply(c.status, c.body).times(1);
        auto view = page();
        await(view->loadDetails());
        EXPECT_EQ(view->form().avatarData.has_value(), c.kept);
        EXPECT_EQ(data::loadProfileImage().has_value(), c.kept);
        // The picture is fetched without the session's token, even though the page is signed in
        // and the URL points at the backend itself.
        EXPECT_FALSE(backend.requests("GET", u"/avatar.png"_s).last().hasHeader("Authorization"));
    }
}

TEST_F(ProfilePageFlows, SavingStoresOnTheDeviceFirstAndSaysWhenTheBackendMissedIt)
{
    backend.on("PUT", detailsPath).reply(503, "{}").times(1);
    backend.on("PUT", detailsPath).reply(200, "{}");
    auto view = page();
    view->setDisplayName(u"  Ada King "_s);
    view->setBio(u"Designer"_s);
    // Returns before the backend has answered. The name, the bio and the event checked right below
    // must therefore come from the part that runs at once, whatever the PUT brings.
    view->saveChanges();
    EXPECT_EQ(data::profileName(), u"Ada King"_s);
    EXPECT_EQ(data::profileBio(), u"Designer"_s);
    ASSERT_EQ(seams.events.size(), 1);
    EXPECT_EQ(seams.events[0].type, u"profile_updated"_s);
    // The event carries the length of the bio and not its text: "Designer" has 8 characters.
    EXPECT_EQ(seams.events[0].metadata.value(u"bio_chars"_s).toInt(), 8);
    ASSERT_TRUE(waitUntil([&] { return view->form().saveError.has_value(); }));
    EXPECT_EQ(*view->form().saveError, ProfileForm::syncFailedSentence());
    // The name goes out trimmed, just as it was stored, so the device and the backend agree on it.
    EXPECT_EQ(backend.requests("PUT", QString::fromLatin1(detailsPath)).last().json().object().value(u"displayName"_s).toString(), u"Ada King"_s);

    view->saveChanges();
    // A new save clears the earlier error at once, before its own answer is in.
    EXPECT_FALSE(view->form().saveError);
    ASSERT_TRUE(waitUntil([&] { return view->form().saved; }));
    // The saved mark is temporary: it has to go out by itself within the three seconds allowed
    // here.
    EXPECT_TRUE(waitUntil([&] { return !view->form().saved; }, std::chrono::seconds(3)));
}

TEST_F(ProfilePageFlows, AnAgeThatCannotBeSentStopsTheSaveBeforeAnythingHappens)
{
    auto view = page();
    view->setAge(u"twenty"_s);
    view->setBio(u"changed"_s);
    // The age is checked before the first side effect. The valid new bio is therefore not stored
    // either, no event is recorded and no request is made, so a save is not half done.
    view->saveChanges();
    EXPECT_EQ(view->form().saveError, u"That age doesn't look right. Use digits only."_s);
    EXPECT_TRUE(data::profileBio().isEmpty());
    EXPECT_TRUE(seams.events.isEmpty());
    // Runs what is still queued in the event loop. A request that had merely been put off would be
    // counted below instead of slipping past.
    deliverPosted();
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(ProfilePageFlows, TheShareSwitchFlipsBackWhenTheBackendDoesNotTakeIt)
{
    backend.on("PUT", detailsPath).reply(500, "{}").times(1);
    backend.on("PUT", detailsPath).reply(200, "{}");
    auto view = page();
    // By the time the task finishes, a refused change has to be undone both on the form and on the
    // device, since the stored flag must not claim a consent that the backend did not record.
    await(view->setShareInformation(true));
    EXPECT_FALSE(view->form().shareInformation);
    EXPECT_FALSE(data::shareInformation());
    EXPECT_EQ(backend.lastRequest().body, R"({"shareInformation":true})");

    await(view->setShareInformation(true));
    EXPECT_TRUE(view->form().shareInformation);
    EXPECT_TRUE(data::shareInformation());
}

TEST_F(ProfilePageFlows, APickedPhotoIsFittedStoredAndSent)
{
    backend.on("PUT", avatarPath).reply(200, "{}");
    auto view = page();
    // The longer side is brought to 256: 256 / 4000 = 0.064, and 3000 * 0.064 = 192. The photo
    // comes in as JPEG and leaves as PNG, which the mime type below confirms.
    await(view->handlePickedPhoto(picture(QSize(4000, 3000), "JPG")));
    ASSERT_TRUE(view->form().avatarData);
    EXPECT_EQ(QImage::fromData(*data::loadProfileImage()).size(), QSize(256, 192));
    const auto sent = backend.lastRequest().json().object();
    EXPECT_EQ(sent.value(u"mimeType"_s).toString(), u"image/png"_s);
    // The bytes sent are the very ones stored, so the picture is encoded once and both places hold
    // the same file.
    EXPECT_EQ(QByteArray::fromBase64(sent.value(u"imageBase64"_s).toString().toLatin1()), *data::loadProfileImage());
    EXPECT_EQ(ProfileSync::pendingAvatarChange(), ProfileSync::AvatarChange::none);

    // Data that cannot be decoded is dropped before the upload, so the count stays at the one
    // request of the good photo.
    await(view->handlePickedPhoto("not an image"));
    EXPECT_EQ(backend.requestCount(), 1);
}

TEST_F(ProfilePageFlows, FittingNeverEnlargesAndDrawsAtTheScreensScale)
{
    struct Case {
        QSize photo;
        qreal scale;
        QSize pixels;
    };
    // The size is settled in points first and then multiplied by the scale. At scale 2, 4000 x
    // 3000 becomes 256 x 192 points and 512 x 384 pixels. A photo of 100 x 50 keeps its 100 x 50
    // points and is drawn with 200 x 100 pixels.
    const Case cases[] = {
        {{4000, 3000}, 1, {256, 192}}, {{100, 50}, 1, {100, 50}}, {{3000, 4000}, 1, {192, 256}},
        {{4000, 3000}, 2, {512, 384}}, {{100, 50}, 2, {200, 100}}, {{3000, 4000}, 2, {384, 512}},
    };
    for (const Case& c : cases) {
        QImage photo(c.photo, QImage::Format_RGB32);
        photo.fill(Qt::red);
        const QImage fitted = ProfileSync::fitImage(photo, 256, c.scale);
        EXPECT_EQ(fitted.size(), c.pixels) << c.photo.width() << "x" << c.photo.height() << " at " << c.scale;
        // fittedSize() answers in points, without the scale, so the expected pixels are divided by
        // it.
        EXPECT_EQ(ProfileSync::fittedSize(QSizeF(c.photo), 256), QSizeF(c.pixels) / c.scale);
    }
}

TEST_F(ProfilePageFlows, AnUnconfirmedPhotoChangeIsSentAgainAndARemovedPhotoDoesNotComeBack)
{
    backend.on("DELETE", avatarPath).reply(502, "{}").times(1);
    backend.on("DELETE", avatarPath).reply(204);
    backend.on("GET", detailsPath).reply(200, "{\"avatarUrl\":\"" + backend.url("/old.png").toEncoded() + "\"}");
    backend.on("GET", "/old.png").reply(200, picture(QSize(20, 20)));
    // Stored before the page is made, because the page takes its picture from the device when it
    // is built.
    data::saveProfileImage(picture(QSize(20, 20)));
    auto view = page();
    ASSERT_TRUE(view->form().avatarData);
    view->removePhoto();
    EXPECT_FALSE(view->form().avatarData);
    EXPECT_FALSE(data::loadProfileImage());
    // removePhoto() does not wait for the backend, so the test waits for the request to arrive and
    // then lets the queued answer be handled. The 502 must leave the removal marked as pending.
    ASSERT_TRUE(waitUntil([&] { return backend.requests("DELETE", QString::fromLatin1(avatarPath)).size() == 1; }));
    deliverPosted();
    EXPECT_EQ(ProfileSync::pendingAvatarChange(), ProfileSync::AvatarChange::removal);

    // While the removal is pending the load downloads nothing; the page's next appearance sends it again.
    await(view->loadDetails());
    // The backend still names the old picture here. Downloading it would bring back the photo that
    // the user has just removed.
    EXPECT_TRUE(backend.requests("GET", u"/old.png"_s).isEmpty());
    await(view->appear());
    // The second DELETE is answered with 204, and that confirmation clears the pending mark.
    EXPECT_EQ(backend.requests("DELETE", QString::fromLatin1(avatarPath)).size(), 2);
    EXPECT_EQ(ProfileSync::pendingAvatarChange(), ProfileSync::AvatarChange::none);

    // A failed upload is sent again the same way.
    backend.on("PUT", avatarPath).reply(500, "{}").times(1);
    backend.on("PUT", avatarPath).reply(200, "{}");
    await(view->handlePickedPhoto(picture(QSize(30, 30))));
    EXPECT_EQ(ProfileSync::pendingAvatarChange(), ProfileSync::AvatarChange::upload);
    // The upload is sent again without going through the page: the call knows from the pending
    // mark that it is an upload and not a removal.
    await(ProfileSync::resendPendingAvatarChange());
    EXPECT_EQ(backend.requests("PUT", QString::fromLatin1(avatarPath)).size(), 2);
    EXPECT_EQ(ProfileSync::pendingAvatarChange(), ProfileSync::AvatarChange::none);
}

TEST_F(ProfilePageFlows, TheExportIsWrittenPrivatelyAndGoesWhenItsSheetCloses)
{
    backend.on("GET", "/api/v1/auth/me/export").reply(200, R"({"user":{"id":"42"}})");
    // A folder left open to everyone (by hand, or an older version) is closed again.
    const QString openFolder = *platform::Folders::caches() + u"/AccountExport"_s;
    ASSERT_TRUE(QDir().mkpath(openFolder));
    // Each hex digit of the value holds read, write and search for one party: owner, current user,
    // group and others. 0x7777 therefore opens the folder to everyone, and the mask 0x0077 further
    // down picks out the last two.
    ASSERT_TRUE(QFile::setPermissions(openFolder, QFileDevice::Permissions::fromInt(0x7777)));
    auto view = page();
    await(view->exportData());
    ASSERT_TRUE(view->exportFile());
    const QFileInfo file(*view->exportFile());
    EXPECT_EQ(file.absolutePath(), openFolder);
    EXPECT_TRUE(file.fileName().startsWith(u"wyvra-account-"_s));
    EXPECT_TRUE(file.fileName().endsWith(u".json"_s));
    // The file is checked by itself, not just the folder around it: neither the group nor others
    // may read or write it.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther), 0);
    constexpr int groupAndOthers = 0x0077; // read, write and search for the group and for others
    EXPECT_EQ(QFileInfo(file.absolutePath()).permissions().toInt() & groupAndOthers, 0);
    EXPECT_TRUE(file.absolutePath().startsWith(*platform::Folders::caches()));
    QFile written(file.absoluteFilePath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), R"({"user":{"id":"42"}})");
    EXPECT_EQ(seams.events.last().type, u"account_export_requested"_s);

    // Closing the sheet forgets the path and deletes the file as well, so the account's data does
    // not stay behind in the cache folder.
    view->closeExport();
    EXPECT_FALSE(view->exportFile());
    EXPECT_FALSE(QFileInfo::exists(file.absoluteFilePath()));
}

// The save dialog asked before replacing the file there; that file goes only once the copy is
// whole, so a copy that fails (a full disk, the export gone meanwhile) leaves it as it was.
TEST_F(ProfilePageFlows, SavingACopyOverAFileReplacesItOnlyWithAWholeCopy)
{
    QWidget window;
    window.show();
    QTemporaryDir folder;
    const QString target = folder.path() + u"/mine.json"_s;
    const struct {
        const char* name;
        bool exportThere;
        QByteArray expected;
        int warnings;
    } cases[] = {
        {"the export is there", true, R"({"user":{"id":"42"}})", 0},
        {"the export is gone", false, "the user's own file", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, because the first one replaces it with the export.
        QFile own(target);
        ASSERT_TRUE(own.open(QIODevice::WriteOnly | QIODevice::Truncate));
        own.write("the user's own file");
        own.close();
        const std::optional<QString> file = AccountExport::write(R"({"user":{"id":"42"}})");
        ASSERT_TRUE(file);
        // Taking the export away before the sheet opens makes the copy fail at its source, while
        // the target is still there to be damaged.
        if (!c.exportThere)
            QFile::remove(*file);
        // A QPointer turns null if the sheet is deleted along the way, which keeps the delete at
        // the end of the round valid in either case.
        QPointer<QWidget> sheet = AccountExport::presentSheet(&window, *file, {});
        auto* save = sheet->findChild<QPushButton*>(u"saveCopyButton"_s);
        ASSERT_NE(save, nullptr);

        // The save dialog and the warning wait in loops of their own: answered from a timer.
        int warnings = 0;
        QTimer answer;
        answer.setInterval(10);
        // Runs inside the loops that the dialogs start, since click() does not return until they
        // end. The plain window passes the first test but matches neither cast, so it is left
        // alone.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (!widget->isVisible() || widget == sheet)
                    continue;
                if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
                    // A dialog already active keeps the name in its focused field over the
                    // one selected: the field is let go first, and the choice checked.
                    if (QWidget* typing = dialog->focusWidget())
                        typing->clearFocus();
                    dialog->selectFile(target);
                    EXPECT_EQ(dialog->selectedFiles(), QStringList{target});
                    // done() is protected in QFileDialog but public in QDialog, hence the cast.
                    // The call is virtual, so the file dialog's own version still runs.
                    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
                } else if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                    ++warnings;
                    box->done(0);
                }
            }
        });
        answer.start();
        // Blocks until the timer has answered the save dialog and, in the failing case, the
        // warning too.
        save->click();
        answer.stop();

        QFile copy(target);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), c.expected);
        EXPECT_EQ(warnings, c.warnings);
        // Hidden files are listed as well, so a temporary file left beside the target by either
        // outcome would show up here.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"mine.json"_s});
        delete sheet;
    }
}

TEST_F(ProfilePageFlows, FailedExportsAndDeletionsShowTheServicesMessageOrThePagesOwn)
{
    // Set for the whole test, because the last sentence below quotes this address.
    testing::ScopedSetting support("WYVRA_SUPPORT_EMAIL", "help@example.com");
    // Of the two failures for each request, the first brings a message, which is shown word for
    // word. The second brings none, so a general sentence takes its place.
    backend.on("GET", "/api/v1/auth/me/export").reply(403, R"({"message":"Exports are paused."})").times(1);
    backend.on("GET", "/api/v1/auth/me/export").reply(500, "{}");
    backend.on("DELETE", mePath).reply(409, R"({"message":"Cancel your plan first."})").times(1);
    backend.on("DELETE", mePath).reply(500, "{}");
    auto view = page();
    await(view->exportData());
    EXPECT_EQ(view->exportError(), u"Exports are paused."_s);
    await(view->exportData());
    EXPECT_EQ(view->exportError(), u"Couldn't export your data. Please try again."_s);
    EXPECT_FALSE(view->isExporting());

    await(view->performDeleteAccount());
    EXPECT_EQ(view->deleteError(), u"Cancel your plan first."_s);
    // This is the first event of all, so the two failed exports before it recorded nothing. A
    // deletion is recorded as requested even when the backend turns it down.
    EXPECT_EQ(seams.events.first().type, u"account_delete_requested"_s);
    await(view->performDeleteAccount());
    EXPECT_EQ(view->deleteError(), u"Couldn't delete your account. Please try again."_s);
    EXPECT_FALSE(view->isDeleting());

    // Signed out, the account service says nothing: the page's own sentences.
    auth().setErrorMessage(std::nullopt);
    // The token is removed before restart(), so that what comes up afterwards finds no session to
    // use.
    data::setAuthToken(std::nullopt);
    restart();
    await(view->exportData());
    EXPECT_EQ(view->exportError(), u"Couldn't fetch your data. Try again."_s);
    await(view->performDeleteAccount());
    EXPECT_EQ(view->deleteError(), u"Couldn't delete your account. Try again or contact help@example.com."_s);
}

} // namespace
} // namespace wyvra
