#pragma once

#include "tests/support/FakeBackend.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace wyvra::testing {

// The model hub's HTTP interface on 127.0.0.1, over a FakeBackend: the file listing of a
// repository at any revision (GET /api/models/<repo>/tree/<revision>, with sizes, git blob ids and the
// SHA-256 of large files) and file downloads (GET /<repo>/resolve/<revision>/<path>) with range
// requests. A test can slow a file down, cut its next transfers, serve other bytes than it lists
// or list entries of its own.
//
//   FakeModelHub hub;
//   hub.addRepository("mlx-community/tiny", {{"config.json", "{}"}, {"model.safetensors", weights, true}});
//   HubClient client(hub.url());
class FakeModelHub final {
public:
    struct File {
        QString name;
        QByteArray bytes;
        bool large = false; // listed with an lfs entry (SHA-256), as weights are
    };

    explicit FakeModelHub(quint16 port = 0); // 0: any free port

    QUrl url() const { return m_backend.baseUrl(); }
    FakeBackend& backend() { return m_backend; }

    void addRepository(const QString& repository, QList<File> files);
    // Every file of the folder; *.safetensors are large.
    void addFolder(const QString& repository, const QString& folder);
    // What the listing says of a file stays; the bytes served change.
    void serveOtherBytes(const QString& repository, const QString& name, QByteArray bytes);
    // Extra raw JSON entries of the listing (names with paths, other kinds, bad hashes).
    void addListingEntry(const QString& repository, QByteArray jsonObject);

    // Each transfer sends this many bytes per tick.
    void throttle(const QString& name, qsizetype bytesPerTick, int msPerTick);
    // The next `times` transfers of the file break off after `bytes` bytes of body.
    void cutTransfers(const QString& name, qsizetype bytes, int times = 1);
    // Every transfer of the file gets this status and no body.
    void answerWith(const QString& name, int status) { m_statuses.insert(name, status); }
    // Ranges asked for, per file ("0-" for a whole file), in order.
    QStringList transfers(const QString& name) const { return m_transfers.value(name); }

    // Files answer with a redirection to a storage address that serves them.
    void redirectFiles(bool redirect) { m_redirect = redirect; }
    // The revisions named by the requests so far, in order.
    QStringList revisions() const { return m_revisions; }

    static QByteArray gitBlobId(const QByteArray& bytes);
    static QByteArray sha256(const QByteArray& bytes);

private:
    struct Repository {
        QList<File> files;
        QHash<QString, QByteArray> served;
        QList<QByteArray> extraEntries;
    };
    struct Cut {
        qsizetype bytes = 0;
        int times = 0;
    };
    FakeBackend::Response listing(const QString& repository) const;
    FakeBackend::Response file(const QString& repository, const QString& name, const QByteArray& range);

    FakeBackend m_backend;
    QHash<QString, Repository> m_repositories;
    QHash<QString, std::pair<qsizetype, int>> m_throttles;
    QHash<QString, Cut> m_cuts;
    QHash<QString, QStringList> m_transfers;
    QHash<QString, int> m_statuses;
    QStringList m_revisions;
    bool m_redirect = false;
};

} // namespace wyvra::testing
