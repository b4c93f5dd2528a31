#pragma once

#include "Wyvra/assistant/ChatSessionsService.h"
#include "Wyvra/conversation/AIMemoryStore.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/imagestudio/ImageStudioStore.h"
#include "Wyvra/notebooks/NotesService.h"
#include "Wyvra/ondevice/LocalAIUsageTracker.h"
#include "Wyvra/passkeys/PasskeyService.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/telemetry/PushService.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace wyvra::testing {

// Puts recording stand-ins in place of the services the account code calls but does not own,
// for one test: every call lands in `calls` ("Type.method" or "Type.method:argument"), in order.
class RecordingSeams final {
public:
    // One tracked activity with its arguments. The entry in `calls` carries the type alone, so
    // subtype and metadata can be checked only through this.
    struct Event {
        QString type;
        std::optional<QString> subtype;
        QVariantMap metadata;
    };

    RecordingSeams()
        : m_documents(this), m_push(this), m_tracker(this), m_passkeys(this), m_chats(this), m_memory(this),
          m_usage(this), m_studio(this), m_notes(this)
    {
        // Previous is filled by position, so the order of these calls must follow the order of its
        // fields.
        m_previous = {DocumentDatabase::install(&m_documents), PushService::install(&m_push),
                      ActivityTracker::install(&m_tracker), PasskeyService::install(&m_passkeys),
                      ChatSessionsService::install(&m_chats), AIMemoryStore::install(&m_memory),
                      LocalAIUsageTracker::install(&m_usage), ImageStudioStore::install(&m_studio),
                      NotesService::install(&m_notes)};
    }

    ~RecordingSeams()
    {
        DocumentDatabase::install(m_previous.documents);
        PushService::install(m_previous.push);
        ActivityTracker::install(m_previous.tracker);
        PasskeyService::install(m_previous.passkeys);
        ChatSessionsService::install(m_previous.chats);
        AIMemoryStore::install(m_previous.memory);
        LocalAIUsageTracker::install(m_previous.usage);
        ImageStudioStore::install(m_previous.studio);
        NotesService::install(m_previous.notes);
    }

    RecordingSeams(const RecordingSeams&) = delete;
    RecordingSeams& operator=(const RecordingSeams&) = delete;

    // Compares the whole entry: after unregister("abc"), "PushService.unregister:abc" is found but
    // "PushService.unregister" is not.
    bool called(const QString& call) const { return calls.contains(call); }
    qsizetype count(const QString& call) const { return calls.count(call); }
    // Position of the first such call, -1 when none.
    qsizetype indexOf(const QString& call) const { return calls.indexOf(call); }

    QStringList calls;
    QList<Event> events; // ActivityTracker.track

private:
    struct Documents final : DocumentDatabase {
        explicit Documents(RecordingSeams* seams) : DocumentDatabase(Detached{}), s(seams) {}
        void switchToCurrentUser() override { s->calls << QStringLiteral("DocumentDatabase.switchToCurrentUser"); }
        void deleteCurrentUserDatabase() override { s->calls << QStringLiteral("DocumentDatabase.deleteCurrentUserDatabase"); }
        void clearPublishedSummaries() override { s->calls << QStringLiteral("DocumentDatabase.clearPublishedSummaries"); }
        void reopenForCurrentScope() override { s->calls << QStringLiteral("DocumentDatabase.reopenForCurrentScope"); }
        RecordingSeams* s;
    };
    struct Push final : PushService {
        explicit Push(RecordingSeams* seams) : s(seams) {}
        void refreshToken() override { s->calls << QStringLiteral("PushService.refreshToken"); }
        // A QCoro task starts running when it is called, so the entry is in the list even if the
        // caller does not await the result.
        QCoro::Task<void> unregister(QString token) override
        {
            s->calls << QStringLiteral("PushService.unregister:") + token;
            co_return;
        }
        void requestAuthorizationAndRegister() override { s->calls << QStringLiteral("PushService.requestAuthorizationAndRegister"); }
        RecordingSeams* s;
    };
    struct Tracker final : ActivityTracker {
        explicit Tracker(RecordingSeams* seams) : s(seams) {}
        void track(const QString& type, const std::optional<QString>& subtype, const QVariantMap& metadata) override
        {
            // Both lists grow by one per call, so the n-th event belongs to the n-th
            // "ActivityTracker.track:" entry.
            s->calls << QStringLiteral("ActivityTracker.track:") + type;
            s->events.append(RecordingSeams::Event{type, subtype, metadata});
        }
        void flush() override { s->calls << QStringLiteral("ActivityTracker.flush"); }
        RecordingSeams* s;
    };
    struct Passkeys final : PasskeyService {
        explicit Passkeys(RecordingSeams* seams) : s(seams) {}
        void reset() override { s->calls << QStringLiteral("PasskeyService.reset"); }
        QCoro::Task<void> prepareOfferAfterSignIn(QString userId) override
        {
            s->calls << QStringLiteral("PasskeyService.prepareOfferAfterSignIn:") + userId;
            co_return;
        }
        RecordingSeams* s;
    };
    struct Chats final : ChatSessionsService {
        explicit Chats(RecordingSeams* seams) : s(seams) {}
        void clearCache() override { s->calls << QStringLiteral("ChatSessionsService.clearCache"); }
        RecordingSeams* s;
    };
    struct Memory final : AIMemoryStore {
        explicit Memory(RecordingSeams* seams) : s(seams) {}
        // An empty id still leaves the colon: the entry is then "AIMemoryStore.forgetScopes:".
        void forgetScopes(const QString& userId) override { s->calls << QStringLiteral("AIMemoryStore.forgetScopes:") + userId; }
        RecordingSeams* s;
    };
    struct Usage final : LocalAIUsageTracker {
        explicit Usage(RecordingSeams* seams) : s(seams) {}
        void reset() override { s->calls << QStringLiteral("LocalAIUsageTracker.reset"); }
        RecordingSeams* s;
    };
    struct Studio final : ImageStudioStore {
        explicit Studio(RecordingSeams* seams) : s(seams) {}
        void removeLocalData() override { s->calls << QStringLiteral("ImageStudioStore.removeLocalData"); }
        void reset() override { s->calls << QStringLiteral("ImageStudioStore.reset"); }
        RecordingSeams* s;
    };
    struct Notes final : NotesService {
        explicit Notes(RecordingSeams* seams) : s(seams) {}
        QCoro::Task<void> fetchRemote() override
        {
            s->calls << QStringLiteral("NotesService.fetchRemote");
            co_return;
        }
        RecordingSeams* s;
    };

    // install() is given raw pointers to these members, so they have to stay at one address until
    // the destructor has put the old services back.
    Documents m_documents;
    Push m_push;
    Tracker m_tracker;
    Passkeys m_passkeys;
    Chats m_chats;
    Memory m_memory;
    Usage m_usage;
    Studio m_studio;
    Notes m_notes;

    // What install() returned for each service. Nothing here is owned; a null is handed back as
    // null.
    struct Previous {
        DocumentDatabase* documents;
        PushService* push;
        ActivityTracker* tracker;
        PasskeyService* passkeys;
        ChatSessionsService* chats;
        AIMemoryStore* memory;
        LocalAIUsageTracker* usage;
        ImageStudioStore* studio;
        NotesService* notes;
    } m_previous{};
};

} // namespace wyvra::testing
