/*
 * Covers the information page in its three parts: the typed fields with their JSON body, the list
 * of values known about the user, and the attached files. Parsing, captions and status texts are
 * checked as plain functions on tables of cases. Loading, saving and uploading run signed in
 * against the fake backend, with a failure commonly queued before a success. The writing tone is
 * shared state: it lives on the page and in the device's AI preferences, so both are looked at
 * after a load or a save.
 */
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/profile/ProfileFilesSection.h"
#include "Wyvra/profile/ProfileValuesModel.h"
#include "Wyvra/profile/ProfileValuesSection.h"
#include "Wyvra/profile/UserInformationPage.h"
#include "tests/Wyvra/auth/AuthTestFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TemporaryFolder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace data = WyvraDataService;
using testing::await;
using testing::waitUntil;
using Row = ProfileValuesModel::Row;

constexpr auto informationPath = "/api/v1/user/information";

class UserInformationFlows : public testing::AuthTestFixture {
protected:
    UserInformationFlows() { signInAs(account(), u"session"_s); }
};

TEST(UserInformationLists, CommaListsKeepTheirTrimmedItemsInOrder)
{
    // Items lose the spaces and tabs around them, and those left empty are dropped, so "
    // Photography ,Travel,, \tMusic " gives three. A line break is not trimmed, and duplicates
    // stay. A null text gives an empty list, not a list with one empty item.
    const std::pair<QString, QStringList> cases[] = {
        {u" Photography ,Travel,, \tMusic "_s, {u"Photography"_s, u"Travel"_s, u"Music"_s}},
        {u", , ,"_s, {}},
        {u"a,a"_s, {u"a"_s, u"a"_s}},
        {u"line\n, x"_s, {u"line\n"_s, u"x"_s}},
        {{}, {}},
    };
    for (const auto& [text, items] : cases)
        EXPECT_EQ(UserInformation::splitList(text), items) << text.toStdString();
}

TEST_F(UserInformationFlows, ABodyCarriesWhatIsFilledAsTypedAndAlwaysTheTone)
{
    UserInformation information;
    // With nothing filled in, the tone is still sent as an empty string, which lets the backend
    // tell a cleared tone from one that was left out.
    EXPECT_EQ(*json::compactObject(information.body()), R"({"writingTone":""})");
    information.linkedInUrl = u"linkedin.com/in/kim"_s;
    information.twitterHandle = u"@kim"_s;
    // Two spaces count as filled and travel as typed. The hobbies " , " split into no items at
    // all, so their key is missing from the body.
    information.occupation = u"  "_s;
    information.interestsText = u"Tech, Music"_s;
    information.hobbiesText = u" , "_s;
    information.writingTone = u"Persuasive"_s;
    // Both sides are compared as parsed objects, so the order of the keys does not matter.
    EXPECT_EQ(QJsonDocument::fromJson(*json::compactObject(information.body())).object(),
              QJsonDocument::fromJson(
                  R"({"interests":["Tech","Music"],"occupation":"  ","socialLinks":{"linkedin":"linkedin.com/in/kim","twitter":"@kim"},"writingTone":"Persuasive"})")
                  .object());
}

TEST_F(UserInformationFlows, ALoadRewritesTheTextsAndKeepsWhatItCannotRead)
{
    UserInformation information;
    // The old values show the three outcomes of a load. A missing key clears its text, as with the
    // occupation. A value of the wrong type leaves the text alone, as with the hobbies list
    // holding a number and the numeric twitter handle. An empty tone leaves the chosen one in
    // place.
    information.occupation = u"Old"_s;
    information.interestsText = u"kept"_s;
    information.hobbiesText = u"kept"_s;
    information.twitterHandle = u"@kept"_s;
    information.writingTone = u"Concise & direct"_s;
    information.apply(json::Value::parse(
        R"({"location":"Pune","relationshipStatus":"It's complicated","hobbies":["a",1],"interests":["x","y"],"socialLinks":{"twitter":1},"writingTone":""})"));
    EXPECT_TRUE(information.occupation.isEmpty());
    EXPECT_EQ(information.location, u"Pune"_s);
    EXPECT_EQ(information.relationshipStatus, u"It's complicated"_s);
    EXPECT_EQ(information.interestsText, u"x, y"_s);
    EXPECT_EQ(information.hobbiesText, u"kept"_s);
    EXPECT_EQ(information.twitterHandle, u"@kept"_s);
    EXPECT_EQ(information.writingTone, u"Concise & direct"_s);
    // The empty tone did not reach the device's preference either.
    EXPECT_FALSE(data::aiWritingTone());

    information.apply(json::Value::parse(R"({"socialLinks":{"linkedin":"in/kim"},"writingTone":"Warm & detailed"})"));
    // This time the social links can be read and have no twitter entry, so the handle is cleared.
    // Before, it was there but unreadable, and was kept.
    EXPECT_TRUE(information.twitterHandle.isEmpty());
    EXPECT_EQ(information.linkedInUrl, u"in/kim"_s);
    // A tone that is not empty goes further than the page: loading it also sets the preference on
    // the device.
    EXPECT_EQ(data::aiWritingTone(), u"Warm & detailed"_s);
}

TEST_F(UserInformationFlows, OnlyASuccessfulLoadIsApplied)
{
    backend.on("GET", informationPath).reply(500, R"({"error":"boom"})").times(1);
    backend.on("GET", informationPath).reply(200, R"({"occupation":"Designer"})");
    UserInformationPage page;
    page.setAppearsQuietly(true);
    UserInformation typed;
    typed.occupation = u"Typed"_s;
    // Something typed has to be there before the failed load, or an unwanted clearing of the
    // fields would go unnoticed.
    page.setInformation(typed);
    await(page.loadInformation());
    EXPECT_EQ(page.information().occupation, u"Typed"_s);
    await(page.loadInformation());
    EXPECT_EQ(page.information().occupation, u"Designer"_s);
}

TEST_F(UserInformationFlows, SavingWritesTheToneFirstThenFlashesOrSaysWhy)
{
    backend.on("POST", informationPath).reply(500, "{}").times(1);
    backend.on("POST", informationPath).reply(200, "{}");
    backend.on("GET", "/api/v1/user/profile-values").reply(200, R"({"values":[]})");
    UserInformationPage page;
    page.setAppearsQuietly(true);
    UserInformation information;
    information.writingTone = u"Persuasive"_s;
    page.setInformation(information);
    await(page.saveInformation());
    // The tone is on the device although the POST failed, because it is written before the request
    // is made.
    EXPECT_EQ(data::aiWritingTone(), u"Persuasive"_s);
    EXPECT_EQ(page.saveError(), u"Couldn't save. Check your connection and try again."_s);
    EXPECT_FALSE(page.isSaving());

    // The task is held and not awaited yet, so that the page can be looked at midway. The flash is
    // part of the task: isSaving() stays true while it shows, and both are off once the task ends.
    auto saving = page.saveInformation();
    ASSERT_TRUE(waitUntil([&] { return page.saveFlash(); }));
    EXPECT_TRUE(page.isSaving());
    EXPECT_FALSE(page.saveError());
    await(std::move(saving));
    EXPECT_FALSE(page.saveFlash());
    EXPECT_FALSE(page.isSaving());

    // An empty tone removes the device's preference. That happens even though the save then stops
    // for want of a session, since the tone comes first here too.
    information.writingTone.clear();
    page.setInformation(information);
    data::setAuthToken(std::nullopt);
    restart();
    await(page.saveInformation());
    EXPECT_EQ(page.saveError(), u"Please sign in to save your information."_s);
    EXPECT_FALSE(data::aiWritingTone());
}

TEST(ProfileValuesRows, EntriesAreReadKeyByKey)
{
    // Key, kind, value and source are needed, so an entry without a value or with a number as its
    // key gives no row. Optional fields of the wrong type are ignored: the text "true" does not
    // hide a row, and a numeric label counts as none. A givenName from the account is left out,
    // while the same kind from this page's information is kept.
    const std::pair<const char*, std::optional<Row>> cases[] = {
        {R"({"key":"k","kind":"email","value":"a@b.co","source":"file:9","sourceName":"cv.pdf","hidden":true})",
         Row{u"k"_s, u"email"_s, u"a@b.co"_s, std::nullopt, u"file:9"_s, u"cv.pdf"_s, true}},
        {R"({"key":"k","kind":"email","value":"v","source":"account","hidden":"true","label":3})",
         Row{u"k"_s, u"email"_s, u"v"_s, std::nullopt, u"account"_s, std::nullopt, false}},
        {R"({"key":"k","kind":"givenName","value":"Kim","source":"account"})", std::nullopt},
        {R"({"key":"k","kind":"givenName","value":"Kim","source":"information"})",
         Row{u"k"_s, u"givenName"_s, u"Kim"_s, std::nullopt, u"information"_s, std::nullopt, false}},
        {R"({"key":"k","kind":"email","source":"account"})", std::nullopt},
        {R"({"key":7,"kind":"email","value":"v","source":"account"})", std::nullopt},
    };
    for (const auto& [entry, row] : cases)
        EXPECT_EQ(ProfileValuesModel::parseRow(json::Value::parse(entry)), row) << entry;
}

TEST(ProfileValuesRows, CaptionsNameTheKindAndTheSource)
{
    // The caption is the label if there is one, otherwise the name of the kind, and an unknown
    // kind such as shoeSize appears as it is. A file is named as the source when its name is
    // known; without it the text falls back to "your profile".
    const std::pair<Row, QString> cases[] = {
        {Row{u"1"_s, u"email"_s, u"v"_s, std::nullopt, u"file:3"_s, u"cv.pdf"_s, false}, u"Email · from cv.pdf"_s},
        {Row{u"1"_s, u"email"_s, u"v"_s, std::nullopt, u"file:3"_s, std::nullopt, false}, u"Email · from your profile"_s},
        {Row{u"1"_s, u"jobTitle"_s, u"v"_s, std::nullopt, u"information"_s, std::nullopt, false}, u"Job title · from this page"_s},
        {Row{u"1"_s, u"familyName"_s, u"v"_s, std::nullopt, u"account"_s, std::nullopt, false}, u"Name · from your profile"_s},
        {Row{u"1"_s, u"shoeSize"_s, u"v"_s, std::nullopt, u"account"_s, std::nullopt, false}, u"shoeSize · from your profile"_s},
        {Row{u"1"_s, u"url"_s, u"v"_s, u"Portfolio"_s, u"account"_s, std::nullopt, false}, u"Portfolio · from your profile"_s},
    };
    for (const auto& [row, line] : cases)
        EXPECT_EQ(ProfileValuesSection::sourceLine(row), line);
}

TEST_F(UserInformationFlows, SwitchingAValueOffShowsAtOnceAndFlipsBackWhenTheSaveFails)
{
    backend.on("GET", "/api/v1/user/profile-values")
        .reply(200, R"({"values":[{"key":"a","kind":"email","value":"kim@cv.example","source":"file:1","sourceName":"cv.pdf"}]})");
    backend.on("PUT", "/api/v1/user/profile-values/hidden").reply(404, "{}").times(1);
    backend.on("PUT", "/api/v1/user/profile-values/hidden").reply(200, "{}");
    ProfileValuesModel model;
    await(model.load());
    ASSERT_EQ(model.rows().size(), 1);

    // Held without awaiting, to see the state before the backend has answered: the row has already
    // changed, and its key is marked busy while the request is under way.
    auto saving = model.setHidden(model.rows()[0], true);
    EXPECT_TRUE(model.rows()[0].hidden);
    EXPECT_TRUE(model.busy().contains(u"a"_s));
    await(std::move(saving));
    // The 404 puts the row back as it was and frees its key, so the switch can be used again.
    EXPECT_FALSE(model.rows()[0].hidden);
    EXPECT_TRUE(model.busy().isEmpty());
    EXPECT_EQ(model.errorMessage(), u"Couldn't save that. Check your connection and try again."_s);
    EXPECT_EQ(backend.lastRequest().json().object(), QJsonDocument::fromJson(R"({"hidden":true,"key":"a"})").object());

    // A later success also clears the message that the failure left.
    await(model.setHidden(model.rows()[0], true));
    EXPECT_TRUE(model.rows()[0].hidden);
    EXPECT_FALSE(model.errorMessage());

    // A list that is not an array of objects changes nothing.
    backend.on("GET", "/api/v1/user/profile-values").reply(200, R"({"values":[1]})");
    // The entry 1 is not an object, and rows that are already shown must not be lost to such an
    // answer.
    await(model.load());
    EXPECT_EQ(model.rows().size(), 1);
}

// Adds a folder for test files and a section whose callback counts changes. `changes` stands
// before `section`, so the counter exists before the callback that uses it and outlives it.
class ProfileFiles : public UserInformationFlows {
protected:
    // The QFile closes when the function returns, so the bytes are on disk before the caller uses
    // the path.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = QString::fromStdString(folder.path()) + u'/' + name;
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return path;
    }
    // Answers the first step of an upload. The upload URL points back at the same fake backend, so
    // the second step can be inspected there too.
    void grant()
    {
        backend.on("POST", "/api/v1/ai/attachments/upload-url")
            .reply(200, "{\"attachmentId\":7,\"kind\":\"document\",\"uploadUrl\":\"" + backend.url("/signed").toEncoded()
                            + "\",\"storagePath\":\"p\"}");
    }

    testing::TemporaryFolder folder;
    int changes = 0;
    ProfileFilesSection section{[this] { ++changes; }};
};

TEST_F(ProfileFiles, AnEmptyFileIsRefusedBeforeAnythingIsSent)
{
    await(section.importFile(file(u"empty.txt"_s, {})));
    EXPECT_EQ(section.errorMessage(), u"Couldn't read that file. Please try another one."_s);
    EXPECT_FALSE(section.uploadingName());
    // Not even an upload URL is asked for: the file is read and found empty before the first
    // request.
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(ProfileFiles, AFileTravelsInThreeStepsAndIsListed)
{
    // The steps are asking for an upload URL, putting the bytes there, and having attachment 7,
    // the id from the first answer, taken in.
    grant();
    backend.on("PUT", "/signed").reply(200);
    backend.on("POST", "/api/v1/ai/attachments/7/ingest")
        .reply(200, R"({"id":7,"kind":"document","mime":"application/octet-stream","name":"notes.zzq","status":"ready","summary":"  "})");
    await(section.importFile(file(u"notes.zzq"_s, "about me")));
    ASSERT_EQ(section.files().size(), 1);
    // The summary holds nothing but spaces, so it counts as missing and the general sentence for a
    // ready file is shown.
    EXPECT_EQ(ProfileFilesSection::statusText(section.files()[0]), u"Ready — Wyvra AI can use this."_s);
    EXPECT_EQ(changes, 1);
    const auto granted = backend.requests("POST", u"/api/v1/ai/attachments/upload-url"_s)[0].json().object();
    // The ending .zzq has no known type, so the general binary type is sent. The size is that of
    // "about me", 8 bytes.
    EXPECT_EQ(granted.value(u"mime"_s).toString(), u"application/octet-stream"_s);
    EXPECT_EQ(granted.value(u"sizeBytes"_s).toInt(), 8);
    EXPECT_EQ(granted.value(u"purpose"_s).toString(), u"profile"_s);
    const auto uploaded = backend.requests("PUT", u"/signed"_s);
    ASSERT_EQ(uploaded.size(), 1);
    EXPECT_EQ(uploaded[0].body, "about me");
    // The signed URL gets the file without the session's token.
    EXPECT_FALSE(uploaded[0].hasHeader("Authorization"));
}

TEST_F(ProfileFiles, EveryFailureEndsInOneSentenceAndNothingListed)
{
    grant();
    // The upload URL is granted but the second step is refused, and the file must not be listed on
    // the strength of the first step.
    backend.on("PUT", "/signed").reply(403);
    await(section.importFile(file(u"cv.pdf"_s, "%PDF")));
    EXPECT_EQ(section.errorMessage(), u"The upload didn't finish. Check your connection and try again."_s);
    EXPECT_TRUE(section.files().isEmpty());
    EXPECT_EQ(backend.requests("PUT", u"/signed"_s)[0].header("Content-Type"), "application/pdf");

    // The second import fails for another reason, the missing session, and its sentence replaces
    // the one before.
    data::setAuthToken(std::nullopt);
    restart();
    await(section.importFile(file(u"cv.pdf"_s, "%PDF")));
    EXPECT_EQ(section.errorMessage(), u"Sign in to Wyvra to attach files."_s);
    EXPECT_FALSE(section.uploadingName());
    // The callback stands for a change in the list, so neither failure may call it.
    EXPECT_EQ(changes, 0);
}

TEST(ProfileFileCaptions, StatusAndFooterSayWhereTheFileStands)
{
    using Meta = AttachmentService::Meta;
    // A failed file gets a fixed sentence. A ready one shows its summary, trimmed of spaces and
    // line breaks. One that is still processing says so.
    const std::pair<Meta, QString> cases[] = {
        {Meta{1, u"image"_s, u"image/png"_s, u"a.png"_s, u"failed"_s}, u"Couldn't be read — remove it and try another file."_s},
        {Meta{1, u"doc"_s, u"text/plain"_s, u"a.txt"_s, u"ready"_s, {}, {}, u"\n A resume. \n"_s}, u"A resume."_s},
        {Meta{1, u"doc"_s, u"text/plain"_s, u"a.txt"_s, u"processing"_s}, u"Still processing…"_s},
    };
    for (const auto& [meta, text] : cases)
        EXPECT_EQ(ProfileFilesSection::statusText(meta), text);
}

} // namespace
} // namespace wyvra
