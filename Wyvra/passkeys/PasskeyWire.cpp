/*
 * Turns the backend's passkey JSON into checked values for a ceremony, and a ceremony's raw bytes
 * back into JSON. Incoming options are decoded first, then their base64url texts become bytes and
 * the relying-party domain is compared; a failed check throws OptionsFailure, so a caller gets a
 * complete result or none. Failed answers are read leniently into a ServerError instead. Account
 * rows pass through a private struct with optional members, where the fallbacks for name and
 * platform are settled.
 */
#include "Wyvra/passkeys/PasskeyWire.h"

#include "platform/json/JsonValue.h"

#include <QtGlobal>

using namespace Qt::StringLiterals;

namespace wyvra::PasskeyWire {

namespace {

// The members of a row as they may arrive; the fallbacks are applied afterwards.
struct PasskeyFields {
    // The braced list in encode() below fills these members by position, so the order must match
    // there; two swapped members of one type would still compile.
    QString id;
    std::optional<QString> name;
    std::optional<QString> platform;
    bool backedUp = false;
    std::optional<QString> createdAt;
    std::optional<QString> lastUsedAt;
    bool addedHere = false;
    bool flagged = false;
    static constexpr auto jsonFields = std::tuple{
        json::field("id", &PasskeyFields::id),
        json::field("name", &PasskeyFields::name, json::orDefault),
        json::field("platform", &PasskeyFields::platform, json::orDefault),
        json::field("backedUp", &PasskeyFields::backedUp, json::orDefault),
        json::field("createdAt", &PasskeyFields::createdAt, json::orDefault),
        json::field("lastUsedAt", &PasskeyFields::lastUsedAt, json::orDefault),
        json::field("addedHere", &PasskeyFields::addedHere, json::orDefault),
        json::field("flagged", &PasskeyFields::flagged, json::orDefault)};
};

// Rejects the "+" and "/" of ordinary base64 as well as letters and digits of other scripts, so
// the narrowing to char in base64URLDecode() loses nothing.
bool isBase64URLCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_' || u == u'=';
}

// Ids that do not decode are left out; the others keep their order.
QList<QByteArray> decodedIds(const std::optional<QList<Credential>>& credentials)
{
    QList<QByteArray> ids;
    for (const Credential& credential : credentials.value_or(QList<Credential>{})) {
        if (std::optional<QByteArray> id = base64URLDecode(credential.id))
            ids.append(std::move(*id));
    }
    return ids;
}

// Adds the emptiness check that base64URLDecode() lacks: a text of nothing but "=" passes its
// alphabet and decodes to zero bytes.
QByteArray nonEmptyOrMalformed(const QString& text)
{
    std::optional<QByteArray> bytes = base64URLDecode(text);
    if (!bytes || bytes->isEmpty())
        throw OptionsFailure(OptionsError::malformed);
    return std::move(*bytes);
}

// A missing domain passes; one that is present must be equal, so "Wyvra.app" fails against
// "wyvra.app".
void checkRelyingParty(const std::optional<QString>& named)
{
    if (named && *named != relyingPartyDomain())
        throw OptionsFailure(OptionsError::wrongRelyingParty);
}

// Builds the envelope that registrations and assertions share. The id goes out twice as the same
// base64url text, because JSON can't carry raw bytes.
json::Value outerMembers(const QByteArray& credentialID, json::Value response, const QString& attachment)
{
    const QString id = base64URLEncode(credentialID);
    json::Value object = json::Value::object();
    object["id"] = id;
    object["rawId"] = id;
    object["type"] = "public-key";
    object["response"] = std::move(response);
    object["clientExtensionResults"] = json::Value::object();
    object["authenticatorAttachment"] = attachment;
    return object;
}

} // namespace

QString relyingPartyDomain()
{
    // Read at each call, not cached. A variable that is set but empty counts as unset.
    const QString value = qEnvironmentVariable(relyingPartyVariable);
    return value.isEmpty() ? u"wyvra.app"_s : value;
}

// Rewrites the text in the standard alphabet with fresh padding, then lets Qt decode it. For
// example, "-_8" becomes "+/8=" and gives the bytes FB FF.
std::optional<QByteArray> base64URLDecode(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    QByteArray standard;
    standard.reserve(text.size() + 3);
    for (const QChar c : text) {
        if (!isBase64URLCharacter(c))
            return std::nullopt;
        if (c == u'=')
            continue;
        standard.append(c == u'-' ? '+' : c == u'_' ? '/' : char(c.unicode()));
    }
    // Four characters hold three bytes, and a rest of two or three holds one or two. A rest of one
    // carries only 6 bits, less than a byte, so the five characters "QUJDR" are refused.
    if (standard.size() % 4 == 1)
        return std::nullopt;
    while (standard.size() % 4 != 0)
        standard.append('=');
    auto decoded = QByteArray::fromBase64Encoding(standard, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

QString base64URLEncode(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

const char* OptionsFailure::what() const noexcept
{
    return error == OptionsError::malformed ? "passkey options: malformed" : "passkey options: wrong relying party";
}

Challenge validatedAuthenticationOptions(const QByteArray& body)
{
    json::DecodeResult<AuthenticationOptions> options = json::decode<AuthenticationOptions>(body);
    if (!options)
        throw OptionsFailure(OptionsError::malformed);
    // Checked before the domain, so a body with both an empty challenge and a foreign domain is
    // reported as malformed.
    QByteArray challenge = nonEmptyOrMalformed(options->challenge);
    checkRelyingParty(options->rpId);
    return Challenge{std::move(challenge), decodedIds(options->allowCredentials)};
}

Registration validatedRegistrationOptions(const QByteArray& body)
{
    json::DecodeResult<RegistrationOptions> options = json::decode<RegistrationOptions>(body);
    if (!options)
        throw OptionsFailure(OptionsError::malformed);
    QByteArray challenge = nonEmptyOrMalformed(options->challenge);
    QByteArray userID = nonEmptyOrMalformed(options->user.id);
    // An empty user name fails the options as a whole, unlike an undecodable excluded id, which is
    // merely left out.
    if (options->user.name.isEmpty())
        throw OptionsFailure(OptionsError::malformed);
    checkRelyingParty(options->rp.id);
    return Registration{std::move(challenge), std::move(userID), options->user.name, decodedIds(options->excludeCredentials)};
}

ServerError ServerError::fromResponse(int status, const QByteArray& body)
{
    ServerError error;
    error.status = status;
    // The final false turns exceptions off: text that isn't JSON yields a value that is no object,
    // and the status alone is returned.
    const json::Value root = json::Value::parse(body.cbegin(), body.cend(), nullptr, false);
    if (!root.is_object())
        return error;
    // A list of texts is joined, so ["a", "b"] gives "a, b". If one entry has another type, the
    // message stays unset, but code and methods are still read.
    if (const auto message = root.find("message"); message != root.end()) {
        if (message->is_string()) {
            error.message = QString::fromStdString(message->get<std::string>());
        } else if (message->is_array() && std::all_of(message->begin(), message->end(), [](const json::Value& v) { return v.is_string(); })) {
            QStringList parts;
            for (const json::Value& part : *message)
                parts << QString::fromStdString(part.get<std::string>());
            error.message = parts.join(u", "_s);
        }
    }
    if (const auto code = root.find("code"); code != root.end() && code->is_string())
        error.code = QString::fromStdString(code->get<std::string>());
    // All or nothing: one entry that isn't a text leaves the list empty instead of partly filled.
    if (const auto methods = root.find("methods"); methods != root.end() && methods->is_array()
        && std::all_of(methods->begin(), methods->end(), [](const json::Value& v) { return v.is_string(); })) {
        for (const json::Value& method : *methods)
            error.methods << QString::fromStdString(method.get<std::string>());
    }
    return error;
}

json::Value registrationJSON(const QByteArray& credentialID, const QByteArray& clientDataJSON,
                             const QByteArray& attestationObject, const QString& transport)
{
    json::Value response = json::Value::object();
    response["clientDataJSON"] = base64URLEncode(clientDataJSON);
    response["attestationObject"] = base64URLEncode(attestationObject);
    response["transports"] = json::Value::array({transport.toStdString()});
    return outerMembers(credentialID, std::move(response), u"cross-platform"_s);
}

json::Value assertionJSON(const QByteArray& credentialID, const QByteArray& clientDataJSON,
                          const QByteArray& authenticatorData, const QByteArray& signature,
                          const std::optional<QByteArray>& userHandle)
{
    json::Value response = json::Value::object();
    response["clientDataJSON"] = base64URLEncode(clientDataJSON);
    response["authenticatorData"] = base64URLEncode(authenticatorData);
    response["signature"] = base64URLEncode(signature);
    // Without a user handle the member is left out rather than sent as an empty text.
    if (userHandle && !userHandle->isEmpty())
        response["userHandle"] = base64URLEncode(*userHandle);
    return outerMembers(credentialID, std::move(response), u"cross-platform"_s);
}

} // namespace wyvra::PasskeyWire

namespace wyvra::json::detail {

bool Coder<PasskeyWire::Passkey>::encode(const PasskeyWire::Passkey& passkey, Value& out, Problem& problem)
{
    const PasskeyWire::PasskeyFields fields{passkey.id,        passkey.name,       passkey.platform,  passkey.backedUp,
                                            passkey.createdAt, passkey.lastUsedAt, passkey.addedHere, passkey.flagged};
    return Coder<PasskeyWire::PasskeyFields>::encode(fields, out, problem);
}

// Works on local values and assigns `out` last, so a failed decode leaves it as it was.
bool Coder<PasskeyWire::Passkey>::decode(const Value& in, PasskeyWire::Passkey& out, Problem& problem)
{
    PasskeyWire::PasskeyFields fields;
    if (!Coder<PasskeyWire::PasskeyFields>::decode(in, fields, problem))
        return false;
    PasskeyWire::Passkey passkey;
    passkey.id = std::move(fields.id);
    if (fields.name && !fields.name->isEmpty())
        passkey.name = *fields.name;
    // PasskeysView::platformSymbol() compares lower-case names, so "iOS" has to reach it as "ios".
    // Only an absent platform keeps the default; an empty text is taken over.
    if (fields.platform)
        passkey.platform = fields.platform->toLower();
    passkey.backedUp = fields.backedUp;
    passkey.createdAt = std::move(fields.createdAt);
    passkey.lastUsedAt = std::move(fields.lastUsedAt);
    passkey.addedHere = fields.addedHere;
    passkey.flagged = fields.flagged;
    out = std::move(passkey);
    return true;
}

} // namespace wyvra::json::detail
