#pragma once

#include "tests/support/FakeBackend.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace wyvra::testing {

// The maker's word-list host on a FakeBackend: "/langdata/manifest.json", its raw Ed25519
// signature "/langdata/manifest.sig" and the lists, from what the test publishes. It signs with
// a key pair of its own, made from a fixed seed (the fake backend program prints its public key);
// the lists' routes are fallbacks, so a test's own routes for the same paths win.
class WordListHost final {
public:
    struct Entry {
        qint64 version = 1;
        QString path;
        QString sha256;
        qint64 bytes = 0;
        qint64 words = 0;
    };

    explicit WordListHost(FakeBackend& backend);

    // Standard Base64 of the public key that verifies the served manifests.
    static QString publicKey();
    static QByteArray sign(const QByteArray& data);

    // A valid list: the header for the code and `count` distinct words made of letters.
    static QByteArray listText(const QString& code, int count, const QString& stem = QStringLiteral("word"));
    static QByteArray listText(const QString& code, const QStringList& words);

    // Publishes the bytes as the code's list at version `version`, with a manifest entry that
    // describes them (path "<code>/v<version>/words.txt", digest, size and word count).
    Entry& publish(const QString& code, const QByteArray& bytes, qint64 version = 1);
    // The manifest as served: the published entries, or `manifestOverride`.
    QByteArray manifest() const;

    QMap<QString, Entry> entries;             // the manifest's languages
    QMap<QString, QByteArray> files;          // path below "/langdata/" -> bytes
    std::optional<QByteArray> manifestOverride;
    std::optional<QByteArray> signatureOverride;
    qint64 schema = 1;

private:
    FakeBackend& m_backend;
};

} // namespace wyvra::testing
