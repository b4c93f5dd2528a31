/*
 * Pins down how passkey messages are read and written: base64url text, server options, passkey
 * rows, capabilities, error bodies and the JSON sent back. Strictness differs by purpose. Options
 * that start a ceremony are refused on a wrong type or a foreign relying party, whereas rows and
 * error bodies replace unusable optional parts with defaults. Most tests are tables of a body and
 * its expected result, so a new rule usually means a new entry.
 */
#include "Wyvra/passkeys/PasskeyWire.h"

#include "platform/json/JsonValue.h"
#include "tests/support/ScopedSetting.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::PasskeyWire {
namespace {

// Turns the thrown failure into a value the tables can compare; nothing means the options were
// accepted. Any other exception type passes through and fails the test.
std::optional<OptionsError> authenticationError(const QByteArray& body)
{
    try {
        validatedAuthenticationOptions(body);
        return std::nullopt;
    } catch (const OptionsFailure& failure) {
        return failure.error;
    }
}

std::optional<OptionsError> registrationError(const QByteArray& body)
{
    try {
        validatedRegistrationOptions(body);
        return std::nullopt;
    } catch (const OptionsFailure& failure) {
        return failure.error;
    }
}

TEST(PasskeyWire, Base64URLDecodingAcceptsPaddingAnywhereAndRefusesOtherAlphabets)
{
    struct Case {
        QString text;
        std::optional<QByteArray> bytes;
    };
    // Four characters carry three bytes, so "AQID" gives 1, 2, 3, and two characters give one
    // byte. A remainder of one, as in "A" or "AQIDB", holds just six bits and is refused. Padding
    // is ignored wherever it stands, which makes "==" valid but empty, while the empty text is
    // refused. The "+" and "/" of ordinary base64 are refused as well.
    const Case cases[] = {
        {u"AQID"_s, QByteArray("\x01\x02\x03", 3)},
        {u"AQID="_s, QByteArray("\x01\x02\x03", 3)},
        {u"AQ=ID"_s, QByteArray("\x01\x02\x03", 3)},
        {u"AQ"_s, QByteArray("\x01", 1)},
        {u"-_8"_s, QByteArray("\xfb\xff", 2)},
        {u"=="_s, QByteArray()},
        {u""_s, std::nullopt},
        {u"A"_s, std::nullopt},
        {u"AQIDB"_s, std::nullopt},
        {u"AQ+D"_s, std::nullopt},
        {u"AQ/D"_s, std::nullopt},
        {u"AQ D"_s, std::nullopt},
        {u"AQ\nD"_s, std::nullopt},
        {u"AQé"_s, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base64URLDecode(c.text), c.bytes) << c.text.toStdString();
}

TEST(PasskeyWire, Base64URLEncodingUsesTheURLAlphabetWithoutPadding)
{
    // These bytes need both characters that differ from ordinary base64: their bits split into 62,
    // 63 and 60, written "-", "_" and "8".
    EXPECT_EQ(base64URLEncode(QByteArray("\xfb\xff", 2)), u"-_8"_s);
    EXPECT_EQ(base64URLEncode(QByteArray("\x01", 1)), u"AQ"_s);
}

TEST(PasskeyWire, AuthenticationOptionsGiveTheChallengeAndTheDecodableIdsInOrder)
{
    const Challenge plain = validatedAuthenticationOptions(R"({"challenge":"AQID"})");
    EXPECT_EQ(plain.challenge, QByteArray("\x01\x02\x03", 3));
    // A missing list of allowed credentials is no error and simply yields an empty one.
    EXPECT_TRUE(plain.allowed.isEmpty());

    // The second id cannot be decoded and is dropped without failing the request; the ids around
    // it keep their order. An entry with no id at all is treated differently and refuses the whole
    // body, as the next test shows.
    const Challenge some = validatedAuthenticationOptions(
        R"({"challenge":"AQID","rpId":"wyvra.app","timeout":60000,"allowCredentials":[{"id":"AQ"},{"id":"bad!"},{"id":"Ag","type":"public-key"}]})");
    EXPECT_EQ(some.allowed, (QList<QByteArray>{QByteArray("\x01", 1), QByteArray("\x02", 1)}));
}

TEST(PasskeyWire, AuthenticationOptionsThatCannotStartACeremony)
{
    struct Case {
        const char* body;
        OptionsError error;
    };
    // A challenge of "==" decodes to no bytes and is refused here, although the decoder itself
    // accepts it. A present member must have the right type even if it is optional, so a
    // fractional timeout fails. The relying party is compared with regard to case, hence the
    // refusal of a capital W.
    const Case cases[] = {
        {"not json", OptionsError::malformed},
        {R"({"rpId":"wyvra.app"})", OptionsError::malformed},
        {R"({"challenge":"=="})", OptionsError::malformed},
        {R"({"challenge":"A+B/"})", OptionsError::malformed},
        {R"({"challenge":"AQID","allowCredentials":[{"type":"public-key"}]})", OptionsError::malformed},
        {R"({"challenge":"AQID","timeout":1.5})", OptionsError::malformed},
        {R"({"challenge":"AQID","rpId":7})", OptionsError::malformed},
        {R"({"challenge":"AQID","rpId":"Wyvra.app"})", OptionsError::wrongRelyingParty},
        {R"({"challenge":"AQID","rpId":"evil.example"})", OptionsError::wrongRelyingParty},
    };
    for (const Case& c : cases)
        EXPECT_EQ(authenticationError(c.body), c.error) << c.body;
}

TEST(PasskeyWire, TheRelyingPartyIsASetting)
{
    // Replaces the default domain for this test. The validator has to read the setting when it is
    // called, and the former default is then refused like any foreign domain.
    testing::ScopedSetting domain(relyingPartyVariable, "login.example.org");
    EXPECT_EQ(relyingPartyDomain(), u"login.example.org"_s);
    EXPECT_EQ(authenticationError(R"({"challenge":"AQID","rpId":"login.example.org"})"), std::nullopt);
    EXPECT_EQ(authenticationError(R"({"challenge":"AQID","rpId":"wyvra.app"})"), OptionsError::wrongRelyingParty);
}

TEST(PasskeyWire, RegistrationOptionsAreValidated)
{
    // An empty "rp" object is fine because its id is optional. The exclusion list follows the rule
    // for allowed credentials: "Ag" becomes the byte 2 and the undecodable "!" is dropped.
    const Registration registration = validatedRegistrationOptions(
        R"({"challenge":"AQID","rp":{},"user":{"id":"AQ","name":"kim@example.com","displayName":"Kim"},"excludeCredentials":[{"id":"Ag"},{"id":"!"}]})");
    EXPECT_EQ(registration, (Registration{QByteArray("\x01\x02\x03", 3), QByteArray("\x01", 1), u"kim@example.com"_s, {QByteArray("\x02", 1)}}));

    struct Case {
        const char* body;
        std::optional<OptionsError> error;
    };
    // The user's name and id must not be empty once read, so "" and "==" both fail. Leaving out
    // "rp" altogether is malformed, unlike leaving it empty, and an id naming another domain gets
    // its own error.
    const Case cases[] = {
        {R"({"challenge":"AQID","rp":{"id":"wyvra.app","name":"Wyvra"},"user":{"id":"AQ","name":"k"}})", std::nullopt},
        {R"({"challenge":"AQID","rp":{"id":"other.app"},"user":{"id":"AQ","name":"k"}})", OptionsError::wrongRelyingParty},
        {R"({"challenge":"AQID","rp":{},"user":{"id":"AQ","name":""}})", OptionsError::malformed},
        {R"({"challenge":"AQID","rp":{},"user":{"id":"==","name":"k"}})", OptionsError::malformed},
        {R"({"challenge":"AQID","user":{"id":"AQ","name":"k"}})", OptionsError::malformed},
        {R"({"challenge":"AQID","rp":{},"user":{"id":"AQ","name":"k"},"timeout":2.5})", OptionsError::malformed},
        {R"({"challenge":"","rp":{},"user":{"id":"AQ","name":"k"}})", OptionsError::malformed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(registrationError(c.body), c.error) << c.body;
}

TEST(PasskeyWire, PasskeyRowsAreReadLeniently)
{
    // Each bad optional value falls back on its own: the empty name becomes "Passkey", the text
    // "yes" counts as false and the numeric date is left out. The platform is lower-cased, so
    // later comparisons can expect "mac".
    const auto row = json::decode<Passkey>(R"({"id":"p1","name":"","platform":"MAC","backedUp":"yes","lastUsedAt":3})");
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, (Passkey{u"p1"_s, u"Passkey"_s, u"mac"_s, false, std::nullopt, std::nullopt, false, false}));

    const auto full = json::decode<Passkey>(
        R"({"id":"p2","name":"YubiKey","platform":"web","backedUp":true,"createdAt":"2026-01-01T00:00:00Z","addedHere":true,"flagged":true})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->name, u"YubiKey"_s);
    EXPECT_TRUE(full->backedUp && full->addedHere && full->flagged);
    EXPECT_EQ(full->createdAt, u"2026-01-01T00:00:00Z"_s);

    // The id is the one thing that cannot be defaulted: without a string there, the row is
    // rejected.
    EXPECT_FALSE(json::decode<Passkey>(R"({"name":"x"})"));
    EXPECT_FALSE(json::decode<Passkey>(R"({"id":5})"));
}

TEST(PasskeyWire, CapabilitiesNeedTheirTwoMembers)
{
    // "enabled" and "platforms" are required, and the platform values must be real booleans. The
    // limit in the last body may be missing, as it is here, but a present one of the wrong type
    // rejects everything.
    EXPECT_TRUE(json::decode<Capabilities>(R"({"enabled":true,"platforms":{"mac":true}})"));
    EXPECT_FALSE(json::decode<Capabilities>(R"({"enabled":true})"));
    EXPECT_FALSE(json::decode<Capabilities>(R"({"enabled":true,"platforms":{"mac":"yes"}})"));
    EXPECT_FALSE(json::decode<Capabilities>(R"({"enabled":true,"platforms":{},"maxPerUser":"3"})"));
}

TEST(PasskeyWire, ErrorBodiesNeverFail)
{
    struct Case {
        const char* body;
        ServerError error;
    };
    // A list of messages is joined with a comma, but one element that is not text discards the
    // whole message. A numeric code and a method list given as plain text are dropped in the same
    // way. Bodies that are not JSON objects leave just the status, so callers need no failure path
    // of their own.
    const Case cases[] = {
        {R"({"message":["a","b"],"code":7})", ServerError{400, std::nullopt, u"a, b"_s, {}}},
        {R"({"message":"Nope.","code":"step_up_required","methods":["passkey","otp"]})",
         ServerError{400, u"step_up_required"_s, u"Nope."_s, {u"passkey"_s, u"otp"_s}}},
        {R"({"methods":"otp","message":["a",1]})", ServerError{400, std::nullopt, std::nullopt, {}}},
        {"<html>", ServerError{400, std::nullopt, std::nullopt, {}}},
        {"[1]", ServerError{400, std::nullopt, std::nullopt, {}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServerError::fromResponse(400, c.body), c.error) << c.body;
}

TEST(PasskeyWire, ResponsesCarryTheKeysTransportAndNoPadding)
{
    // The raw id is encoded once and appears under both "id" and "rawId". The transport passed in
    // becomes a list with one entry.
    const json::Value registration = registrationJSON(QByteArray("\xfb\xff", 2), "{}", QByteArray("\x01", 1), u"nfc"_s);
    EXPECT_EQ(registration["id"], "-_8");
    EXPECT_EQ(registration["rawId"], "-_8");
    EXPECT_EQ(registration["type"], "public-key");
    EXPECT_EQ(registration["authenticatorAttachment"], "cross-platform");
    EXPECT_EQ(registration["response"]["transports"], json::Value::array({"nfc"}));
    EXPECT_EQ(registration["response"]["attestationObject"], "AQ");
    // The member must be present as an empty object; leaving it out would not satisfy this check.
    EXPECT_TRUE(registration["clientExtensionResults"].is_object() && registration["clientExtensionResults"].empty());

    // An empty user handle means the key returned none, so the member is omitted instead of being
    // sent as empty text.
    const json::Value withoutHandle = assertionJSON("id", "{}", "data", "sig", QByteArray());
    EXPECT_FALSE(withoutHandle["response"].contains("userHandle"));
    const json::Value withHandle = assertionJSON("id", "{}", "data", "sig", QByteArray("\x01", 1));
    EXPECT_EQ(withHandle["response"]["userHandle"], "AQ");
    EXPECT_EQ(withHandle["response"]["signature"], base64URLEncode("sig").toStdString());
}

} // namespace
} // namespace wyvra::PasskeyWire
