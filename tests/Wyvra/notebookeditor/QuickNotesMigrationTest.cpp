/*
 * Checks the one-time move of quick notes into notebook documents. Notes are saved locally, the
 * migration runs, and the test compares the new documents, the list of moved ids in the defaults
 * and the sync calls made. That list is kept per user, which is why the fixture sets a user id
 * first.
 */
#include "Wyvra/documents/QuickNotesMigration.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/notebooks/NotesService.h"
#include "platform/defaults/Defaults.h"
#include "tests/Wyvra/notebookeditor/NoteEditorFixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

class QuickNotesMigrationTest : public testing::NoteEditorFixture {
protected:
    // The id becomes the "_u3" ending of the key that done() reads, so the two must be changed
    // together.
    QuickNotesMigrationTest() { WyvraDataService::setCurrentUserId(u"3"_s); }
    QStringList done() { return standardDefaults().stringArray(u"wyvra_notes_migrated_to_documents_v1_u3"_s).value_or(QStringList()); }
};

TEST_F(QuickNotesMigrationTest, EachNoteBecomesANotebookOnce)
{
    QuickNotesMigration::migrateToDocuments();
    EXPECT_FALSE(standardDefaults().object(u"wyvra_notes_migrated_to_documents_v1_u3"_s).isValid()) << "no notes: nothing written";

    const QDateTime created = QDateTime::fromSecsSinceEpoch(1'650'000'000, Qt::UTC);
    const NotesService::Note titled{QUuid::createUuid(), u"# Trip\n\nPack the tent"_s, created};
    const NotesService::Note plain{QUuid::createUuid(), u"just a line"_s, created};
    const NotesService::Note existing{QUuid::createUuid(), u"# Kept\nas it is"_s, created};
    DocumentEntry already = notebook(u"Mine"_s);
    // Gives an existing document the id of a note, so the migration meets a document that is
    // already there and must not overwrite it.
    already.id = existing.id;
    stored(already);
    NotesService::shared().saveLocal({titled, plain, existing});

    QuickNotesMigration::migrateToDocuments();
    const auto trip = database.document(titled.id);
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->title, u"Trip"_s);
    EXPECT_EQ(trip->content, u"Pack the tent"_s);
    EXPECT_EQ(trip->type, u"notebook"_s);
    EXPECT_EQ(trip->createdAt, created);
    EXPECT_FALSE(trip->pages);
    EXPECT_EQ(database.document(plain.id)->title, QString());
    EXPECT_EQ(database.document(existing.id)->title, u"Mine"_s) << "a note that names a document is only recorded";
    QStringList ids = done();
    ids.sort();
    // Ids are recorded in upper case without braces. Both lists are sorted because the order of
    // recording does not matter here.
    QStringList expected{titled.id.toString(QUuid::WithoutBraces).toUpper(), plain.id.toString(QUuid::WithoutBraces).toUpper(),
                         existing.id.toString(QUuid::WithoutBraces).toUpper()};
    expected.sort();
    EXPECT_EQ(ids, expected);
    // The pushes are counted after a pass of the event loop. Two are expected for three notes, as
    // the note that already had a document creates nothing new.
    QCoreApplication::processEvents();
    EXPECT_EQ(sync.calls.filter(u"pushInk"_s).size(), 2);

    // With the document deleted, the recorded id alone can stop the second run from creating it
    // again.
    database.deleteDocument(titled.id);
    QuickNotesMigration::migrateToDocuments();
    EXPECT_FALSE(database.document(titled.id)) << "a moved note is not moved again";
    EXPECT_EQ(NotesService::shared().loadLocal().size(), 3) << "the quick notes stay";
}

} // namespace
} // namespace wyvra
