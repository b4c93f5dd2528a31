/*
 * Plays a word-list download host on a FakeBackend, with a signed manifest. publish records a
 * list's bytes in `files` and its description in `entries`; the manifest is built from the entries
 * anew for each request, so changes a test makes between requests show up in the next answer. The
 * signature is computed over that same text unless an override replaces it. The route's handler
 * refers to this host, so the host has to stay alive as long as requests can arrive.
 */
#include "tests/support/WordListHost.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

#include <array>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

struct KeyPair {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
};

const KeyPair& keyPair()
{
    // Made once per process on first use. The fixed seed gives the same pair in every run, so the
    // public key can be handed to another program ahead of time.
    static const KeyPair made = [] {
        KeyPair pair;
        // sodium_init returns 1 when the library was already started, so only a negative result is
        // a failure.
        if (sodium_init() < 0)
            qFatal("libsodium could not start");
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        for (size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<unsigned char>(0xA0 + i); // a test key, never a real one
        crypto_sign_seed_keypair(pair.publicKey.data(), pair.secretKey.data(), seed.data());
        return pair;
    }();
    return made;
}

// Words of letters only: "word" + the index spelled in letters a..j.
QString wordFor(const QString& stem, int index)
{
    // Digits map one to one to letters, so different indexes give different words: index 120 with
    // the stem "word" becomes "wordbca".
    QString digits = QString::number(index);
    for (QChar& c : digits)
        c = QChar(u'a' + (c.unicode() - u'0'));
    return stem + digits;
}

} // namespace

WordListHost::WordListHost(FakeBackend& backend)
    : m_backend(backend)
{
    m_backend.on("GET", QRegularExpression(u"^/langdata/"_s))
        .handle([this](const FakeBackend::Request& request) {
            FakeBackend::Response response;
            const QString path = request.path;
            // Manifest and signature arrive in separate requests, and each builds the text again.
            // The two match because QJsonObject writes its keys in sorted order, provided the
            // entries do not change in between.
            const QByteArray served = manifest();
            if (path == u"/langdata/manifest.json") {
                response.body = served;
                response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
            } else if (path == u"/langdata/manifest.sig") {
                // An overridden manifest still gets a valid signature, as `served` already
                // contains it. To serve a wrong signature, set signatureOverride.
                response.body = signatureOverride.value_or(sign(served));
            } else if (const auto found = files.constFind(path.sliced(QStringLiteral("/langdata/").size()));
                       found != files.cend()) {
                response.body = *found;
                response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/plain; charset=utf-8"));
            } else {
                response.status = 404;
                response.body = "not found";
            }
            return response;
        })
        .fallback();
}

QString WordListHost::publicKey()
{
    const auto& key = keyPair().publicKey;
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(key.data()), qsizetype(key.size())).toBase64());
}

QByteArray WordListHost::sign(const QByteArray& data)
{
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(data.constData()),
                         static_cast<unsigned long long>(data.size()), keyPair().secretKey.data());
    return QByteArray(reinterpret_cast<const char*>(signature.data()), qsizetype(signature.size()));
}

QByteArray WordListHost::listText(const QString& code, int count, const QString& stem)
{
    QStringList words;
    words.reserve(count);
    for (int i = 0; i < count; ++i)
        words.append(wordFor(stem, i));
    return listText(code, words);
}

QByteArray WordListHost::listText(const QString& code, const QStringList& words)
{
    // The count comes from the list itself, so the header agrees with the lines: three words for
    // "hi" start with "#wyvra-words 1 hi 3".
    QString text = u"#wyvra-words 1 %1 %2\n"_s.arg(code).arg(words.size());
    for (const QString& word : words)
        text += word + u'\n';
    return text.toUtf8();
}

// Publishing a code again replaces its manifest entry, but a file under an older version's path is
// still served. The returned reference is the stored entry, so a test can alter a field, such as
// the digest, without touching the served bytes.
WordListHost::Entry& WordListHost::publish(const QString& code, const QByteArray& bytes, qint64 version)
{
    Entry entry;
    entry.version = version;
    entry.path = u"%1/v%2/words.txt"_s.arg(code).arg(version);
    entry.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    entry.bytes = bytes.size();
    // Every line ends in a newline and the first is the header: four newlines mean three words.
    // Bytes without any newline count as 0, not -1.
    entry.words = qMax(0, int(bytes.count('\n')) - 1);
    files.insert(entry.path, bytes);
    return entries[code] = entry;
}

QByteArray WordListHost::manifest() const
{
    // Served as it stands, even if it is not JSON.
    if (manifestOverride)
        return *manifestOverride;
    QJsonObject languages;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        languages.insert(it.key(), QJsonObject{{u"version"_s, it->version}, {u"path"_s, it->path},
                                               {u"sha256"_s, it->sha256}, {u"bytes"_s, it->bytes},
                                               {u"words"_s, it->words}});
    return QJsonDocument(QJsonObject{{u"schema"_s, schema}, {u"languages"_s, languages}}).toJson(QJsonDocument::Compact);
}

} // namespace wyvra::testing
