// The self-update's rules: how versions compare, which addresses and signatures are trusted, and
// the property lists the application and the updater exchange.
#include "Wyvra/update/PropertyListXml.h"
#include "Wyvra/update/UpdateRules.h"
#include "tests/support/NestedPropertyList.h"
#include "tests/support/TestUpdateKey.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

// The updater's tests hold the same table: both programs must order versions alike, or the
// application downloads what the updater then refuses.
TEST(UpdateVersions, CompareByNumbersWithLettersAsPreReleases)
{
    // The order column is the exact return value, 1, 0 or -1. Pieces between dots compare as
    // numbers, so "1.10" beats "1.9" because 10 is more than 9. A shorter version is filled up
    // with zeros, which makes "1.2" equal to "1.2.0", while an empty piece is dropped: read as a
    // zero, "1..2" would become 1.0.2 and fall below "1.2".
    const struct {
        const char16_t* a;
        const char16_t* b;
        int order;
    } cases[] = {
        {u"1.10", u"1.9", 1},
        {u"1.2", u"1.2.0", 0},
        {u"1..2", u"1.2", 0},
        {u"2.0b1", u"2.0", -1},     // a pre-release of 2.0, not 2.1
        {u"2.0b1", u"1.9", 1},
        {u"2.0b1", u"2.0b2", -1},
        {u"2.0b2", u"2.0rc1", -1},  // by letters first
        {u"2.0rc1", u"2.0", -1},
        {u"beta", u"0", 0},         // nothing but letters: 0
        {u"3", u"3.0.0.0", 0},
        {u"120", u"119", 1},
        {u"", u"0", 0},
        {u"99999999999999999999999", u"1", 1}, // too long for a number: capped, still newer
        {u"v2.0", u"1.9", 1},       // a letter before the digits is dropped
        {u"V2.0", u"2.0", 0},
        {u"2.rc1", u"2.1", 0},      // "rc1" is 1
        {u" 1.2", u"1.2", 0},       // blanks around a piece are no pre-release
        {u"1.2 ", u"1.2", 0},
        {u"1. 2 .3", u"1.2.3", 0},
        {u"2.\u0661", u"2.0", 0},   // ARABIC-INDIC DIGIT ONE is no digit here
        {u"2.1\u0661", u"2.1", -1}, // ... after a digit it is a pre-release
        {u"\uFF12.0", u"1.9", -1},  // FULLWIDTH DIGIT TWO: no number at all
        {u"2.0\u00E9", u"2.0", -1}, // any other character after the digits: a pre-release
    };
    // Each pair also runs with its sides swapped and must give the negated result, so a rule that
    // looks at one side alone shows up here. Rows with 0 must be equal both ways.
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateRules::compareVersions(c.a, c.b), c.order) << QStringView(c.a).toString().toStdString() << " vs " << QStringView(c.b).toString().toStdString();
        EXPECT_EQ(UpdateRules::compareVersions(c.b, c.a), -c.order) << QStringView(c.b).toString().toStdString() << " vs " << QStringView(c.a).toString().toStdString();
    }
}

TEST(UpdateTrust, OnlyTheWebHostOverHttpsOrItsOwnLoopbackHttp)
{
    // A download address is judged against the web host in use, so the same address can pass for
    // one host and fail for the other.
    const QUrl web(u"https://wyvra.app"_s);
    const QUrl local(u"http://127.0.0.1:8790"_s);
    // A subdomain, another port and capitals in scheme or host pass. The host must match whole
    // labels: "evilwyvra.app" merely ends in the right letters, and "wyvra.app.evil.com" merely
    // begins with them. Plain http passes when the web host is itself the loopback address; there
    // the port may differ, 9999 against 8790, but the name "localhost" does not stand in for
    // 127.0.0.1.
    const struct {
        QUrl webHost;
        const char16_t* url;
        bool trusted;
    } cases[] = {
        {web, u"https://wyvra.app/p.tar.xz", true},
        {web, u"HTTPS://Downloads.Wyvra.App:444/p", true},
        {web, u"http://wyvra.app/p", false},
        {web, u"https://evilwyvra.app/p", false},
        {web, u"https://wyvra.app.evil.com/p", false},
        {web, u"ftp://wyvra.app/p", false},
        {web, u"http://127.0.0.1/p", false},
        {local, u"http://127.0.0.1:9999/p", true},
        {local, u"http://localhost/p", false},
        {local, u"http://10.0.0.1/p", false},
        {QUrl(u"http://wyvra.app"_s), u"http://wyvra.app/p", false}, // plain http only on loopback
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateRules::isTrustedDownloadURL(QUrl(QStringView(c.url).toString()), c.webHost), c.trusted) << QStringView(c.url).toString().toStdString();
}

TEST(UpdateTrust, TheSignatureCoversVersionBuildAndDigest)
{
    // The digest is taken from real bytes and goes into both the release and the signed text. The
    // release is filled by position, with the signature last, so version and build appear twice
    // and must be changed together.
    const QString sha = TestUpdateKey::sha256("package");
    UpdateRelease release{u"2.0"_s, u"200"_s, {}, sha, {}, QUrl(u"https://wyvra.app/p"_s),
                          TestUpdateKey::sign(UpdateRules::signedText(u"2.0"_s, u"200"_s, sha))};
    const QString key = TestUpdateKey::publicKey();
    // The untouched release has to verify first. Otherwise the rows expecting false would pass
    // even if nothing ever verified.
    EXPECT_TRUE(UpdateRules::isSigned(release, key));

    // Upper case in the digest is harmless because the signed text does not depend on its case.
    // The white space row puts one blank before a valid signature: Qt's Base64 decoding skips
    // foreign characters by default, so accepting this row would mean the decoding had become
    // lenient.
    const struct {
        const char* name;
        std::function<void(UpdateRelease&)> change;
        bool stillSigned;
    } cases[] = {
        {"digest in upper case", [](UpdateRelease& r) { r.sha256 = r.sha256->toUpper(); }, true},
        {"another version", [](UpdateRelease& r) { r.version = u"2.1"_s; }, false},
        {"another build", [](UpdateRelease& r) { r.build = u"201"_s; }, false},
        {"no build", [](UpdateRelease& r) { r.build.reset(); }, false},
        {"another digest", [](UpdateRelease& r) { r.sha256 = TestUpdateKey::sha256("other"); }, false},
        {"no digest", [](UpdateRelease& r) { r.sha256.reset(); }, false},
        {"no signature", [](UpdateRelease& r) { r.signature.reset(); }, false},
        {"signature not Base64", [](UpdateRelease& r) { r.signature = u"!"_s.repeated(88); }, false},
        {"signature with white space", [](UpdateRelease& r) { r.signature = u' ' + *r.signature; }, false},
    };
    // Every row alters a fresh copy; changes made to one shared release would pile up, and later
    // rows would fail for an earlier row's reason.
    for (const auto& c : cases) {
        UpdateRelease changed = release;
        c.change(changed);
        EXPECT_EQ(UpdateRules::isSigned(changed, key), c.stillSigned) << c.name;
    }
    EXPECT_FALSE(UpdateRules::isSigned(release, QString())) << "without a key nothing verifies";
}

TEST(UpdateNames, LabelsIdentitiesAndStagedFiles)
{
    // A missing build leaves empty parentheses instead of shortening the label, so the layout
    // stays the same.
    const UpdateRelease withoutBuild{u"1.4.0"_s, std::nullopt, {}, u"ABC"_s, {}, {}, {}};
    EXPECT_EQ(UpdateRules::releaseLabel(withoutBuild), u"1.4.0 ()"_s);
    // The identity adds the digest in lower case, so two spellings of one digest give one
    // identity. Without a digest the blank after the parentheses remains, and stored identities
    // are compared with that blank included.
    EXPECT_EQ(UpdateRules::releaseIdentity(u"1.4.0"_s, u"7"_s, u"ABC"_s), u"1.4.0 (7) abc"_s);
    EXPECT_EQ(UpdateRules::releaseIdentity(u"1.4.0"_s, std::nullopt, std::nullopt), u"1.4.0 () "_s);
    // Blanks, parentheses and slashes are dropped while digits, letters and dots stay: "2.0
    // (45)/beta" becomes "2.045beta". If nothing is left, "update" takes its place, so the name is
    // never just the prefix and the ending.
    EXPECT_EQ(UpdateRules::stagedFileName(u"2.0 (45)/beta"_s), u"Wyvra-2.045beta.tar.xz"_s);
    EXPECT_EQ(UpdateRules::stagedFileName(u"/ ()"_s), u"Wyvra-update.tar.xz"_s);
    EXPECT_EQ(UpdateRules::stagedFileName(u"../../x"_s), u"Wyvra-....x.tar.xz"_s); // never a path
    EXPECT_FALSE(UpdateRules::systemVersion().isEmpty());
}

TEST(UpdatePropertyLists, ValuesComeBackAsWritten)
{
    // The values are picked to break a careless writer: text that already looks like markup, an
    // empty string in a list, a fraction, a negative number and an empty dictionary. The byte
    // array is given its length of 3 because it starts with a zero byte, where a plain C string
    // would end.
    const QVariantMap job{
        {u"token"_s, u"5A0E…"_s},
        {u"createdAt"_s, 1765000000.25},
        {u"count"_s, qint64(-3)},
        {u"relaunch"_s, true},
        {u"off"_s, false},
        {u"notes"_s, QVariantList{u"<b>&amp;</b>"_s, u""_s}},
        {u"when"_s, QDateTime(QDate(2026, 12, 1), QTime(8, 30), Qt::UTC)},
        {u"bytes"_s, QByteArray("\0\1\2", 3)},
        {u"nested"_s, QVariantMap{{u"empty"_s, QVariantMap{}}}},
    };
    const auto bytes = PropertyListXml::write(job);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->contains("<!DOCTYPE plist"));
    // The reader has to accept the document type line that the writer puts out, although it
    // refuses one that declares entities.
    const auto read = PropertyListXml::read(*bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toMap(), job);
}

TEST(UpdatePropertyLists, AnythingElseIsNoValue)
{
    // Each document must be refused as a whole, with no partial value. The integer 1.5 is not cut
    // to 1, and the second of two top-level strings is not ignored.
    const QByteArray cases[] = {
        "",
        "not xml",
        "<plist version=\"1.0\"><dict><key>a</key></dict></plist>",                 // a key without a value
        "<plist version=\"1.0\"><dict><string>a</string></dict></plist>",           // a value without a key
        "<plist version=\"1.0\"><integer>1.5</integer></plist>",
        "<plist version=\"1.0\"><date>yesterday</date></plist>",
        "<plist version=\"1.0\"><string>a</string><string>b</string></plist>",      // two values
        "<plist version=\"1.0\"><dict><key>a</key><unknown/></dict></plist>",
        "<!DOCTYPE plist [<!ENTITY x \"boom\">]><plist><string>&x;</string></plist>", // no entities of its own
        "<html><string>a</string></html>",
    };
    for (const QByteArray& bytes : cases)
        EXPECT_FALSE(PropertyListXml::read(bytes)) << bytes.toStdString();
}

TEST(UpdatePropertyLists, ThirtyTwoLevelsAreReadAndThirtyThreeRefused)
{
    EXPECT_TRUE(PropertyListXml::read(nestedPropertyList(1)));
    // The limit is inclusive: 32 levels still give the outermost array, 33 give nothing. The 200
    // levels below show that the refusal holds well past the limit and not just at the first step
    // over it.
    const auto deepest = PropertyListXml::read(nestedPropertyList(32));
    ASSERT_TRUE(deepest);
    EXPECT_EQ(deepest->typeId(), QMetaType::QVariantList);
    EXPECT_FALSE(PropertyListXml::read(nestedPropertyList(33)));
    EXPECT_FALSE(PropertyListXml::read(nestedPropertyList(200)));
}

} // namespace
} // namespace wyvra::testing
