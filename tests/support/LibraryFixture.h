/*
 * Gives a library test its own database and recording doubles. The constructor installs them as
 * the shared instances, so code that asks for those reaches this fixture's members, and the
 * destructor puts the earlier ones back. A test sets the doubles' switches, runs the code and then
 * reads the recorded strings in the order the calls came. The model double is different: the
 * fixture declares it but neither creates nor installs one.
 */
#pragma once

#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibraryExport.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "tests/support/AppGroupFixture.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace wyvra::testing {

// The library's neighbours for one test: a fresh document database of its own, a sync that stores
// as the stand-in does and records its calls (or fails, or merges a server change), a tracker and
// an export presenter that record, and a model service whose answers the test gives.
class LibraryFixture : public AppGroupFixture {
protected:
    // Each override notes its call before doing anything else, so a write that is made to fail
    // still shows in `calls`.
    struct Sync final : LibrarySyncService {
        std::optional<DocumentEntry> applyDeferredText(const DocumentEntry& entry, std::optional<TextBaseline>& baseline,
                                                       bool bodyChanged) override
        {
            calls << QStringLiteral("applyDeferredText:%1").arg(bodyChanged ? u"changed" : u"same");
            if (failWrites)
                return std::nullopt;
            DocumentEntry stored = entry;
            // Plays a change merged in from the server: the text is replaced, and the rich text is
            // dropped because it would no longer match it.
            if (mergedContent) {
                stored.content = *mergedContent;
                stored.contentRTF.reset();
            }
            if (!DocumentDatabase::shared().save(stored))
                return std::nullopt;
            // The baseline moves only after the save went through; on either failure the caller's
            // baseline stays as it was.
            baseline = TextBaseline::of(stored);
            return stored;
        }
        void editorClosed(const std::optional<QUuid>& id) override
        {
            calls << QStringLiteral("editorClosed:%1").arg(id ? id->toString() : QStringLiteral("none"));
            // The base class still does its own work here, unlike in the other overrides.
            LibrarySyncService::editorClosed(id);
        }
        QCoro::Task<bool> pushInk(DocumentEntry entry, bool withInk) override
        {
            // The flag is written as a number, so an entry titled Plan pushed with ink reads
            // "pushInk:Plan:1".
            calls << QStringLiteral("pushInk:%1:%2").arg(entry.title).arg(withInk);
            pushed << entry;
            co_return true;
        }
        QCoro::Task<void> deleteDocument(QUuid id) override
        {
            calls << QStringLiteral("deleteDocument:%1").arg(id.toString());
            co_return;
        }
        // A pass takes a moment and sends nothing.
        QCoro::Task<void> runPass() override
        {
            calls << QStringLiteral("runPass");
            // The pause makes the pass really suspend, so a test can see the state while it runs.
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        }
        QStringList calls;
        QList<DocumentEntry> pushed; // what each upload was handed
        bool failWrites = false;
        std::optional<QString> mergedContent;
    };
    struct Tracker final : ActivityTracker {
        void track(const QString& type, const std::optional<QString>& subtype, const QVariantMap& metadata) override
        {
            // Missing parts stay empty and a missing count reads 0: type "edit" with mode "fix",
            // 12 words and no subtype gives "edit//fix/12".
            events << QStringLiteral("%1/%2/%3/%4").arg(type, subtype.value_or(QString()), metadata.value(QStringLiteral("mode")).toString())
                          .arg(metadata.value(QStringLiteral("words")).toInt());
        }
        void flush() override {}
        QStringList events;
    };
    struct Presenter final : LibraryExport::Presenter {
        void presentFile(const QString& file, bool share) override { shown << (share ? QStringLiteral("share:") : QStringLiteral("save:")) + file; }
        void presentFailure(const QString& message) override { shown << QStringLiteral("failure:") + message; }
        QStringList shown;
    };
    // Answers every request with `answer` (the request itself when none) and leaves `status`.
    struct Model final : LLMService {
        QCoro::Task<TextAnswer> generateWithCloudFallback(QString text) override
        {
            prompts << text;
            // The status is set before the answer is returned, so the caller finds it in place
            // when it resumes.
            setStatus(status);
            co_return TextAnswer{answer.value_or(text), answer.has_value()};
        }
        std::optional<QString> answer;
        QString status = QStringLiteral("Done");
        QStringList prompts;
    };

    LibraryFixture()
    {
        // Each install() hands back the instance it replaced, which is kept for the destructor.
        m_previousDatabase = DocumentDatabase::install(&database);
        m_previousSync = LibrarySyncService::install(&sync);
        m_previousTracker = ActivityTracker::install(&tracker);
        m_previousPresenter = LibraryExport::Presenter::install(&presenter);
    }
    // Runs before the members are destroyed, so the shared pointers stop naming them in time. The
    // order is the reverse of the constructor's.
    ~LibraryFixture() override
    {
        LibraryExport::Presenter::install(m_previousPresenter);
        ActivityTracker::install(m_previousTracker);
        LibrarySyncService::install(m_previousSync);
        DocumentDatabase::install(m_previousDatabase);
    }

    // With the default the entry was updated 100,000,000 seconds after its creation; pass other
    // values of `updated` to test sorting by time.
    static DocumentEntry entry(const QString& title, const QString& type = QStringLiteral("note"),
                               const QString& content = {}, qint64 updated = 1'700'000'000)
    {
        DocumentEntry made;
        made.id = QUuid::createUuid();
        made.title = title;
        made.type = type;
        made.content = content;
        made.createdAt = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
        made.updatedAt = QDateTime::fromSecsSinceEpoch(updated, Qt::UTC);
        return made;
    }
    // Saves the entry and returns it as it was made, so a test can go on using its id.
    DocumentEntry stored(DocumentEntry made)
    {
        database.save(made);
        return made;
    }

    // Declared first and so destroyed last, after the doubles; Sync saves through the shared
    // database, which is this one while installed.
    DocumentDatabase database;
    Sync sync;
    Tracker tracker;
    Presenter presenter;

private:
    DocumentDatabase* m_previousDatabase = nullptr;
    LibrarySyncService* m_previousSync = nullptr;
    ActivityTracker* m_previousTracker = nullptr;
    LibraryExport::Presenter* m_previousPresenter = nullptr;
};

} // namespace wyvra::testing
