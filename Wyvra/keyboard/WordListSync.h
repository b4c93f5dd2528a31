#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>

namespace wyvra {

// One installed word list: the manifest's version and digest text (as the manifest wrote it) at
// the time the file was installed. Stored as {"version": n, "sha256": "..."}.
struct InstalledWordList {
    qint64 version = 0;
    QString sha256;
    friend bool operator==(const InstalledWordList&, const InstalledWordList&) = default;
};
using InstalledWordLists = QMap<QString, InstalledWordList>;

// The signed manifest of the published word lists ("/langdata/manifest.json").
struct WordListManifest {
    struct Entry {
        qint64 version = 0;
        QString path;   // below "/langdata/": "<code>/v<digits>/words.txt"
        QString sha256; // hexadecimal, any case
        qint64 bytes = 0;
        qint64 words = 0;
    };
    qint64 schema = 0;
    QMap<QString, Entry> languages;

    // Every key present with its type; other keys ignored. Nothing for anything else.
    static std::optional<WordListManifest> decode(QByteArrayView json);
};

// Brings the word-list folder in line with the user's keyboard languages and the maker's signed
// manifest: removes lists no longer wanted, fetches the manifest and its Ed25519 signature,
// verifies the signature before reading the manifest, then downloads, verifies and installs every
// new or changed list, one at a time. Everything outside memory comes in through the members, so
// the same run works against any server, folder and record store. Keeps nothing between runs.
struct WordListSync {
    enum class Outcome { ready, unavailable, failed, notPublished, mismatch };

    // The server said the file does not exist (HTTP 404).
    struct NotFound : std::exception {
        const char* what() const noexcept override { return "word list not found"; }
    };

    // The whole body of a URL; throws NotFound on a 404 and anything else on every other failure.
    std::function<QCoro::Task<QByteArray>(QUrl)> fetch;
    QString baseURL;                  // scheme and host, no trailing slash
    std::optional<QString> directory; // the word-list folder; nothing without a container
    std::function<InstalledWordLists()> loadInstalled;
    std::function<void(const InstalledWordLists&)> saveInstalled;
    // The Base64 Ed25519 key that verifies the manifest.
    QString publicKey;

    // Never throws. Awaited from the main thread; the file work runs on a queue of its own.
    QCoro::Task<Outcome> run(QStringList codes) const;

    // The codes whose registry entry downloads its word list, in the given order.
    static QStringList downloadableCodes(const QStringList& codes);
    // The bytes are the file the entry describes for the code: size (within the cap), digest,
    // UTF-8, the text format for exactly this code and the word count.
    static bool verify(QByteArrayView bytes, const QString& code, const WordListManifest::Entry& entry);
};

} // namespace wyvra
