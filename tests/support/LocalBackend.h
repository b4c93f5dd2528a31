#pragma once

#include "tests/support/FakeBackend.h"
#include "tests/support/FakeIdentityProvider.h"
#include "tests/support/FakeModelHub.h"
#include "tests/support/FakeRelyingParty.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <optional>
#include <utility>

namespace wyvra::testing {

class WordListHost;
class SharedChatHost;

// Everything wyvra talks to, on 127.0.0.1, answering as the real services do, so that the
// program can be started and used without them (wyvra-fake-backend) and tests can drive the real
// client services through whole flows:
//   - the backend (also the web site): phone sign-in with one fixed code, social sign-in, the
//     session check and sign-out, signed-in devices, passkeys (the relying party checks every
//     ceremony; sign-in, list, rename, removal, step-up with a passkey, the code or Google),
//     countries, chat sessions, the AI proxy's stream and one-shot answers (canned) and their
//     usage counts, the profile and the user's information, attachments (upload grant, the upload
//     itself, ingest), in-app notifications, the app configuration, the model lists, the
//     keyboard profile, and the telemetry and preference reports (taken and kept, never read);
//   - search of an account's notebooks, documents and chats (every word of the query, any case);
//   - the outside AI providers (OpenAI-compatible, Gemini, Anthropic), with the same answers;
//   - an identity provider for Google and Facebook sign-in that consents at once;
//   - the model hub, listing every catalogue model as one tiny model;
//   - GitHub review: connecting an account (the install page links back to wyvra://), its
//     repositories "app", "website" and "broken" (whose pull list fails and whose reviews fail),
//     pull requests, commits, review runs that run for two asks and then complete with findings
//     and diffs, an unknown run as 404, and merges (pull #2 of "website" does not merge);
//   - the web host's update manifest, offering version 99.0 signed with the test update key
//     (TestUpdateKey), and its package.
// Session tokens are unsigned JSON Web Tokens that carry the account, so a restarted backend
// still knows the sessions it handed out. With a data folder, what it keeps (accounts, sessions,
// passkeys, chats, profiles, attachments, ...) is read from `state.json` there at start and
// written back after every request that may change it, so a restart finds it all again.
class LocalBackend final {
public:
    static constexpr auto phoneCode = "123456";
    static constexpr auto googleClientId = "local-google-client";
    static constexpr auto facebookAppId = "1234567890";

    // Ports on 127.0.0.1 (0: any free one). The backend also serves the web site and the providers.
    struct Ports {
        quint16 backend = 0;
        quint16 modelHub = 0;
        quint16 identityProvider = 0;
    };

    LocalBackend();
    // An empty data folder: everything is kept in memory only.
    explicit LocalBackend(Ports ports, QString dataFolder = {});
    ~LocalBackend();
    LocalBackend(const LocalBackend&) = delete;
    LocalBackend& operator=(const LocalBackend&) = delete;

    // Whether every server listens.
    bool isListening() const;

    // The settings that point wyvra here, as variable and value, in the order of the README's table.
    QList<std::pair<QByteArray, QByteArray>> environment() const;

    // The answer every AI route streams for a prompt, in the pieces it streams.
    static QStringList cannedAnswer(const QString& prompt);

    // The state file in the data folder, and whether the last read of it failed (then the backend
    // starts empty and leaves the unreadable file as `state.json.unreadable`).
    QString stateFile() const;
    bool stateWasUnreadable() const { return m_stateUnreadable; }
    // Writes the state now (it is written by itself shortly after each change).
    void save();

    // The version the update manifest offers and its package's bytes.
    static constexpr auto updateVersion = "99.0";
    static constexpr auto updateBuild = "1";
    static QByteArray updatePackage();

    // Passkey changes (add, rename, remove) want a fresh proof of identity first, as the backend
    // asks of an account that signed in a while ago.
    void setStepUpRequired(bool required) { m_stepUpRequired = required; }
    FakeRelyingParty& relyingParty() { return m_relyingParty; }

    // The legacy quick notes of an account ({"id", "clientUuid"?, "text", "createdAt"}), as
    // GET /api/v1/notes lists them and DELETE /api/v1/notes/by-uuid/<id> removes them.
    QList<QJsonObject>& quickNotes(const QString& accountId) { return m_quickNotes[accountId]; }

    // The library of an account as the backend keeps it: documents by their upper-case UUID text
    // ({"clientUuid", "title", "body", "format", "type"?, "createdAt", "updatedAt", "inkRev"?,
    // "inkUpdatedAt"?, "canvasHeight"?, "ink"?}) and stickers in upload order ({"clientUuid",
    // "prompt", "mimeType", "imageBase64", "createdAt"}).
    QMap<QString, QJsonObject>& libraryDocuments(const QString& accountId) { return m_documents[accountId]; }
    QList<QJsonObject>& stickers(const QString& accountId) { return m_stickers[accountId]; }
    // An older backend: refuses a document's "type", or its ink, as a validation error (400).
    void setRefusesDocumentType(bool refuses) { m_refusesDocumentType = refuses; }
    void setRefusesInk(bool refuses) { m_refusesInk = refuses; }
    // A slow backend: each answer about documents waits this long before its first byte.
    void setLibraryDelay(std::chrono::milliseconds delay) { m_libraryDelay = delay; }
    // A slow upload of ink: each answer to a document upload carrying ink waits this much more
    // (the upload is taken at once; only its answer is late).
    void setInkUploadDelay(std::chrono::milliseconds delay) { m_inkUploadDelay = delay; }
    // A phone account signed in as the app would be; gives its session token.
    QString signInForTesting(const QString& phone, QString* accountId = nullptr);
    // A picture painted from the prompt (PNG): the same prompt gives the same picture.
    static QByteArray paintedImage(const QString& prompt, QSize size);

    FakeBackend& backend() { return m_backend; }
    // Shared AI chats (LocalBackendSharing.h).
    SharedChatHost& sharedChats() { return *m_sharedChats; }
    FakeModelHub& modelHub() { return m_hub; }
    FakeIdentityProvider& identityProvider() { return m_identity; }

private:
    struct Account {
        QString id;
        QString phone;
        QString email;
        QString displayName;
        QString provider;
    };
    struct DeviceSession {
        QString id;
        QString userId;
        QString deviceName;
        QString platform;
        QString appVersion;
        QString createdAt;
        QString passkeyId; // the passkey it signed in with, if any
    };
    struct StoredPasskey {
        QString id; // base64url of the credential id
        QString userId;
        QString name;
        QString platform;
        QString createdAt;
        QString lastUsedAt;
        QString addedFromDevice;
    };
    struct ChatSession {
        qint64 id = 0;
        QString userId;
        QString title;
        QString createdAt;
        QString updatedAt;
        QList<QJsonObject> messages;
    };
    struct Attachment {
        qint64 id = 0;
        QString userId;
        QString name;
        QString mime;
        QString kind;
        qint64 declaredSize = 0;
        qint64 receivedSize = -1; // -1: nothing uploaded yet
        QString purpose;          // "profile" or empty
        QString uploadKey;        // the secret part of its upload address
        bool ingested = false;
        QString createdAt;
    };
    // Requests and tokens the proxy answered, per account, day (Asia/Kolkata), provider and model.
    struct UsageCount {
        QString userId;
        QString day;
        QString provider;
        QString model;
        qint64 requests = 0;
        qint64 tokens = 0;
    };

    void serveAccounts();
    void servePasskeys();
    void serveChats();
    void serveAnswers();
    void serveModels();
    void serveUpdates();
    void serveProfile();
    void serveQuickNotes();
    void serveLibrary();
    void serveStickers();
    FakeBackend::Response postDocument(const FakeBackend::Request& request);
    FakeBackend::Response documentByUuid(const FakeBackend::Request& request);
    void serveAttachments();
    void serveTelemetry();
    void serveConfiguration();
    void serveWebPages();
    void serveWordLists();
    void serveFeedback();
    void serveImages();
    void serveGithub(); // LocalBackendGithub.cpp

    void countUsage(const QString& userId, const QJsonObject& body, const QString& answer);
    QJsonObject attachmentMeta(const Attachment& attachment) const;

    // The state file (LocalBackendState.cpp).
    QJsonObject stateJson() const;
    void restoreState(const QJsonObject& state);
    void loadState();
    void scheduleSave();

    FakeBackend::Response signIn(const Account& account, const QJsonObject& body, const QString& passkeyId = {});
    // A 403 asking for step-up unless the body carries a token this backend handed out.
    std::optional<FakeBackend::Response> stepUpDemand(const QJsonObject& body);
    FakeBackend::Response sessionAnswer(const QString& token, const Account& account) const;
    // The account and session of the request's bearer token; nothing for an unknown, expired or
    // signed-out one.
    std::optional<std::pair<Account, QString>> caller(const FakeBackend::Request& request) const;

    FakeBackend m_backend;
    FakeModelHub m_hub;
    FakeIdentityProvider m_identity;
    QTemporaryDir m_modelFolder;
    QTemporaryDir m_speechModelFolder;
    QList<DeviceSession> m_sessions;
    QSet<QString> m_endedSessions;
    QList<ChatSession> m_chats;
    qint64 m_nextChatId = 1;
    FakeRelyingParty m_relyingParty;
    std::unique_ptr<WordListHost> m_wordLists;
    std::unique_ptr<SharedChatHost> m_sharedChats;
    QHash<QString, Account> m_accounts; // everyone who signed in, for a passkey sign-in
    QList<StoredPasskey> m_passkeys;
    QSet<QString> m_stepUpTokens;
    bool m_stepUpRequired = false;
    QHash<QString, QJsonObject> m_profileDetails; // per account id
    QHash<QString, QJsonObject> m_information;    // per account id
    QHash<QString, QList<QJsonObject>> m_quickNotes; // per account id
    QHash<QString, QMap<QString, QJsonObject>> m_documents; // per account id, by UUID text
    QHash<QString, QList<QJsonObject>> m_stickers;          // per account id
    bool m_refusesDocumentType = false;
    bool m_refusesInk = false;
    std::chrono::milliseconds m_libraryDelay{0};
    std::chrono::milliseconds m_inkUploadDelay{0};
    QHash<QString, QJsonObject> m_preferences;    // per account id, the last snapshot sent
    QHash<QString, QList<QJsonObject>> m_notifications; // per account id, newest first
    QHash<QString, QStringList> m_hiddenValues;   // per account id
    QList<Attachment> m_attachments;
    qint64 m_nextAttachmentId = 1;
    QList<UsageCount> m_usage;
    // The copy of each account's generated images (kept in memory only), and the pictures an xAI
    // answer links to.
    struct StoredImage {
        QJsonObject record;
        QByteArray bytes;
    };
    QHash<QString, QList<StoredImage>> m_generatedImages;
    qint64 m_nextGeneratedImageId = 1;
    QHash<QString, QByteArray> m_providerImages;
    qint64 m_activityEvents = 0;                  // telemetry taken, counted only

    // GitHub review (in memory only): connected accounts per account id, connection attempts
    // (state to account id), and review runs.
    struct GithubRun {
        QString id;
        QString userId;
        QString owner;
        QString repo;
        int fetches = 0;
    };
    QHash<QString, QList<QJsonObject>> m_githubInstallations;
    QHash<QString, QString> m_githubStates;
    QList<GithubRun> m_githubRuns;
    QHash<QString, QList<qint64>> m_githubMerged; // "owner/repo" to merged pull numbers
    qint64 m_nextGithubId = 1;
    // Work services connected through the fake provider page, per account id (this run only).
    QHash<QString, QList<QJsonObject>> m_integrationConnections;
    QHash<QString, std::pair<QString, QString>> m_integrationStates; // state to (account id, provider)
    qint64 m_nextIntegrationId = 1;

    QString m_dataFolder;
    bool m_stateUnreadable = false;
    QTimer m_saveTimer;
};

} // namespace wyvra::testing
