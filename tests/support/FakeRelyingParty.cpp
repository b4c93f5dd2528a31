/*
 * Plays a server that issues WebAuthn challenges and then accepts or refuses the client's JSON
 * answers to them. A challenge from newChallenge goes into a set and leaves it in
 * checkedClientData, which both verify methods call before they look at the authenticator data.
 * verifyRegistration stores the public key and counter it finds there, and verifyAssertion needs
 * that stored entry to check a signature. A refusal is an empty optional, with a short reason
 * written through the error pointer.
 */
#include "tests/support/FakeRelyingParty.h"

#include "tests/support/WebAuthnCbor.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// Bits of the flags byte at offset 32. A registration needs all three, 0x01 | 0x04 | 0x40 = 0x45;
// an assertion needs the first two, 0x05, as it carries no new key.
constexpr quint8 flagUserPresent = 0x01;
constexpr quint8 flagUserVerified = 0x04;
constexpr quint8 flagAttested = 0x40;

QByteArray fromBase64URL(const QJsonValue& value)
{
    return QByteArray::fromBase64(value.toString().toLatin1(), QByteArray::Base64UrlEncoding);
}

// Returns false so that a bool check can end with it directly; callers that return an optional
// drop the false with a comma and give std::nullopt.
bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// Checks the relying-party hash and that the user was present and verified.
bool checkAuthenticatorData(const QByteArray& data, const QString& rpId, quint8 required, QString* error)
{
    // 32 bytes of hash, 1 of flags and 4 of counter make 37. This check also covers the fixed
    // offsets that counterOf reads later.
    if (data.size() < 37)
        return fail(error, u"authenticator data too short"_s);
    if (data.left(32) != QCryptographicHash::hash(rpId.toUtf8(), QCryptographicHash::Sha256))
        return fail(error, u"rpIdHash"_s);
    // Each required bit must be set and other bits are ignored: with 0x45 required, flags of 0x41
    // leave 0x41 after the mask, so a user who was present but not verified is refused.
    if ((quint8(data[32]) & required) != required)
        return fail(error, u"flags"_s);
    return true;
}

// Reads bytes 33 to 36 as big-endian, so 00 00 01 02 gives 258. The cast to quint8 comes first
// because a signed char of 0x80 or more would spread its sign bit over the higher bytes. The
// length must have been checked before.
quint32 counterOf(const QByteArray& data)
{
    return (quint32(quint8(data[33])) << 24) | (quint32(quint8(data[34])) << 16) | (quint32(quint8(data[35])) << 8) | quint8(data[36]);
}

// Builds an OpenSSL key from the raw curve point, then verifies the DER signature over the
// message. EVP_DigestVerify does the SHA-256 itself, so the message is passed unhashed.
bool verifyES256(const QByteArray& point, const QByteArray& message, const QByteArray& signature)
{
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.constData(), std::size_t(point.size()));
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* fromData = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    bool ok = fromData && EVP_PKEY_fromdata_init(fromData) == 1 && EVP_PKEY_fromdata(fromData, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    if (ok) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1
          && EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.constData()), std::size_t(signature.size()),
                              reinterpret_cast<const unsigned char*>(message.constData()), std::size_t(message.size())) == 1;
        EVP_MD_CTX_free(context);
    }
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(fromData);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    return ok;
}

} // namespace

FakeRelyingParty::FakeRelyingParty(QString rpId)
    : m_rpId(std::move(rpId))
{
}

QString FakeRelyingParty::newChallenge()
{
    QByteArray bytes(32, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    // 32 bytes become 43 characters without padding. The set holds this text, not the bytes, so
    // the client must send back the same unpadded spelling.
    const QString challenge = QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    m_challenges.insert(challenge);
    return challenge;
}

// Returns the raw bytes, not the parsed object, because an assertion's signature covers a hash of
// exactly these bytes.
std::optional<QByteArray> FakeRelyingParty::checkedClientData(const QJsonObject& response, const QString& type, QString* error)
{
    const QByteArray clientData = fromBase64URL(response.value(u"clientDataJSON"_s));
    const QJsonObject client = QJsonDocument::fromJson(clientData).object();
    if (client.value(u"type"_s).toString() != type)
        return fail(error, u"client data type"_s), std::nullopt;
    // remove both looks up and uses up the challenge. A wrong type above leaves it valid, while a
    // wrong origin below has already spent it.
    if (!m_challenges.remove(client.value(u"challenge"_s).toString()))
        return fail(error, u"challenge"_s), std::nullopt;
    if (client.value(u"origin"_s).toString() != origin())
        return fail(error, u"origin"_s), std::nullopt;
    return clientData;
}

std::optional<FakeRelyingParty::Credential> FakeRelyingParty::verifyRegistration(const QJsonObject& credential, const QString& userId, QString* error)
{
    const QJsonObject response = credential.value(u"response"_s).toObject();
    if (credential.value(u"type"_s).toString() != u"public-key"_s)
        return fail(error, u"type"_s), std::nullopt;
    if (!checkedClientData(response, u"webauthn.create"_s, error))
        return std::nullopt;
    const std::optional<cbor::Item> attestation = cbor::decode(fromBase64URL(response.value(u"attestationObject"_s)));
    const cbor::Item* format = attestation ? attestation->find(u"fmt"_s) : nullptr;
    const cbor::Item* data = attestation ? attestation->find(u"authData"_s) : nullptr;
    if (!format || format->text != u"none"_s || !data || data->type != cbor::Item::Type::bytes)
        return fail(error, u"attestation object"_s), std::nullopt;
    const QByteArray& authData = data->bytes;
    if (!checkAuthenticatorData(authData, m_rpId, flagUserPresent | flagUserVerified | flagAttested, error))
        return std::nullopt;
    // The attested part begins at 37 with a 16-byte AAGUID and a 2-byte id length, so the id
    // starts at 37 + 16 + 2 = 55. With length bytes 00 20 the id fills 55 to 86 and the key starts
    // at 87.
    if (authData.size() < 55)
        return fail(error, u"attested data"_s), std::nullopt;
    const qsizetype idLength = (qsizetype(quint8(authData[53])) << 8) | quint8(authData[54]);
    const QByteArray id = authData.mid(55, idLength);
    qsizetype position = 55 + idLength;
    const std::optional<cbor::Item> key = cbor::decodeAt(authData, position);
    // COSE key labels: 3 is the algorithm, where -7 means ES256, and -2 and -3 are the x and y
    // coordinates.
    const cbor::Item* algorithm = key ? key->find(qint64(3)) : nullptr;
    const cbor::Item* x = key ? key->find(qint64(-2)) : nullptr;
    const cbor::Item* y = key ? key->find(qint64(-3)) : nullptr;
    // mid returns fewer bytes when the stated length runs past the data, which the size comparison
    // catches.
    if (id.size() != idLength || !algorithm || algorithm->integer != -7 || !x || !y || x->bytes.size() != 32 || y->bytes.size() != 32)
        return fail(error, u"credential public key"_s), std::nullopt;
    if (fromBase64URL(credential.value(u"rawId"_s)) != id)
        return fail(error, u"credential id"_s), std::nullopt;
    // 0x04 marks an uncompressed point: 1 + 32 + 32 = 65 bytes, the form verifyES256 hands to
    // OpenSSL.
    Credential stored{id, userId, QByteArray(1, '\x04') + x->bytes + y->bytes, counterOf(authData)};
    m_credentials.removeIf([&](const Credential& old) { return old.id == id; });
    m_credentials.append(stored);
    return stored;
}

std::optional<FakeRelyingParty::Credential> FakeRelyingParty::verifyAssertion(const QJsonObject& credential,
                                                                              const std::optional<QString>& allowedUser, QString* error)
{
    const QJsonObject response = credential.value(u"response"_s).toObject();
    const QByteArray id = fromBase64URL(credential.value(u"rawId"_s));
    auto stored = std::find_if(m_credentials.begin(), m_credentials.end(), [&](const Credential& c) { return c.id == id; });
    if (stored == m_credentials.end() || (allowedUser && stored->userId != *allowedUser))
        return fail(error, u"unknown credential"_s), std::nullopt;
    const std::optional<QByteArray> clientData = checkedClientData(response, u"webauthn.get"_s, error);
    if (!clientData)
        return std::nullopt;
    const QByteArray authData = fromBase64URL(response.value(u"authenticatorData"_s));
    if (!checkAuthenticatorData(authData, m_rpId, flagUserPresent | flagUserVerified, error))
        return std::nullopt;
    const QByteArray signed_ = authData + QCryptographicHash::hash(*clientData, QCryptographicHash::Sha256);
    if (!verifyES256(stored->publicKey, signed_, fromBase64URL(response.value(u"signature"_s))))
        return fail(error, u"signature"_s), std::nullopt;
    const quint32 counter = counterOf(authData);
    if (counter != 0 && counter <= stored->signCount)
        return fail(error, u"sign count"_s), std::nullopt;
    stored->signCount = counter;
    if (response.contains(u"userHandle"_s) && fromBase64URL(response.value(u"userHandle"_s)) != stored->userId.toUtf8())
        return fail(error, u"user handle"_s), std::nullopt;
    return *stored;
}

QList<FakeRelyingParty::Credential> FakeRelyingParty::credentials(const QString& userId) const
{
    QList<Credential> mine;
    for (const Credential& credential : m_credentials)
        if (credential.userId == userId)
            mine.append(credential);
    return mine;
}

void FakeRelyingParty::remove(const QByteArray& credentialID)
{
    m_credentials.removeIf([&](const Credential& c) { return c.id == credentialID; });
}

// Removing first keeps one entry per id, which the search in verifyAssertion counts on; the
// restored entry goes to the end of the list with the sign count it brings.
void FakeRelyingParty::restore(const Credential& credential)
{
    remove(credential.id);
    m_credentials.append(credential);
}

} // namespace wyvra::testing
