/*
 * Installs a database, a sync and a tracker of its own as the shared instances for the life of one
 * test and puts the earlier ones back afterwards. Code that asks for a shared instance meanwhile
 * reaches these, so a test can read what was stored, which calls the sync got and what was
 * tracked. A test makes an entry, stores it and opens an editor on it; flags on the sync turn the
 * next save into a failure or a copy under another id.
 */
#pragma once

#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/notebookeditor/NoteEditorState.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "tests/support/AppGroupFixture.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextEdit>

namespace wyvra::testing {

// A notebook editor's neighbours: a document database of its own, a sync that stores as the
// stand-in does (or fails, or makes a conflict copy) and records its calls, and a tracker.
class NoteEditorFixture : public AppGroupFixture {
protected:
    struct Sync final : LibrarySyncService {
        std::optional<EditorSave> editorSaved(const DocumentEntry& entry, std::optional<EditorBaseline>& baseline,
                                              bool contentChanged, const NotePagesUtf8& pagesUtf8) override
        {
            // Call and pages are recorded before the flags are looked at, so a save that fails is
            // on record too.
            calls << QStringLiteral("editorSaved:%1").arg(contentChanged ? u"changed" : u"same");
            handedPages = entry.pages;
            handedUtf8 = pagesUtf8;
            if (failWrites)
                return std::nullopt;
            if (makeCopy) {
                DocumentEntry copy = entry;
                // Pages can arrive as UTF-8 beside the entry; the copy takes them from there, or
                // it would be stored with whatever the entry itself holds.
                if (!pagesUtf8.isNull())
                    copy.pages = pagesUtf8.text();
                copy.id = QUuid::createUuid();
                copy.title = entry.title + QStringLiteral(" (conflict)");
                if (!DocumentDatabase::shared().save(copy))
                    return std::nullopt;
                return EditorSave{copy};
            }
            return LibrarySyncService::editorSaved(entry, baseline, contentChanged, pagesUtf8);
        }
        void editorClosed(const std::optional<QUuid>& id) override
        {
            calls << QStringLiteral("editorClosed:%1").arg(id ? id->toString(QUuid::WithoutBraces) : QStringLiteral("none"));
            LibrarySyncService::editorClosed(id);
        }
        QCoro::Task<bool> pushInk(DocumentEntry entry, bool withInk) override
        {
            // The flag is written as a number, for example "pushInk:Untitled Note:1".
            calls << QStringLiteral("pushInk:%1:%2").arg(entry.title).arg(withInk);
            uploadedPages = entry.pages;
            co_return true;
        }
        QStringList calls;
        // What the last save handed on: a pages text, or the pages as each page's UTF-8.
        std::optional<QString> handedPages;
        NotePagesUtf8 handedUtf8;
        // Its pages text, as the upload takes it.
        std::optional<QString> handedText() const { return handedUtf8.isNull() ? handedPages : handedUtf8.text(); }
        std::optional<QString> uploadedPages; // of the last upload
        // Looked at before makeCopy, so it wins when both are set.
        bool failWrites = false;
        bool makeCopy = false;
    };
    struct Tracker final : ActivityTracker {
        void track(const QString& type, const std::optional<QString>& subtype, const QVariantMap& metadata) override
        {
            // Gives for example "note_saved/notebook/create/1"; a missing mode leaves its part
            // empty and missing pages count as 0.
            events << QStringLiteral("%1/%2/%3/%4").arg(type, subtype.value_or(QString()), metadata.value(QStringLiteral("mode")).toString())
                          .arg(metadata.value(QStringLiteral("pages")).toInt());
        }
        void flush() override {}
        QStringList events;
    };

    NoteEditorFixture()
    {
        m_previousDatabase = DocumentDatabase::install(&database);
        m_previousSync = LibrarySyncService::install(&sync);
        m_previousTracker = ActivityTracker::install(&tracker);
    }
    ~NoteEditorFixture() override
    {
        // Uploads this test started reach this test's sync, not a later one's.
        QCoreApplication::processEvents();
        // The earlier instances go back before the members are destroyed, as the shared pointers
        // would otherwise point at objects that are gone.
        ActivityTracker::install(m_previousTracker);
        LibrarySyncService::install(m_previousSync);
        DocumentDatabase::install(m_previousDatabase);
    }

    static DocumentEntry notebook(const QString& title, std::optional<QString> pages = std::nullopt, const QString& content = {})
    {
        DocumentEntry made;
        made.id = QUuid::createUuid();
        made.title = title;
        made.type = QStringLiteral("notebook");
        made.content = content;
        made.pages = std::move(pages);
        made.createdAt = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
        made.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        return made;
    }
    // Returns the entry as it was made, not as read back, so that a test can compare the row with
    // it; whether the save succeeded is not checked here.
    DocumentEntry stored(DocumentEntry made)
    {
        database.save(made);
        return made;
    }
    // An editor on `document` (nothing: a new notebook) that has come on screen.
    std::unique_ptr<NoteEditorState> open(std::optional<DocumentEntry> document = std::nullopt)
    {
        // The callback holds `this`, so the editor must go before the fixture does.
        auto editor = std::make_unique<NoteEditorState>(std::move(document), [this] { ++dismissed; });
        editor->appeared();
        return editor;
    }

    DocumentDatabase database;
    Sync sync;
    Tracker tracker;
    int dismissed = 0;

private:
    DocumentDatabase* m_previousDatabase = nullptr;
    LibrarySyncService* m_previousSync = nullptr;
    ActivityTracker* m_previousTracker = nullptr;
};

} // namespace wyvra::testing
