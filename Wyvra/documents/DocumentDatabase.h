#pragma once

#include "Wyvra/core/ServiceSeam.h"

namespace wyvra {

// The per-user document database (one SQLite file per user scope). Until the documents library
// lands, what the account code needs of it does nothing.
class DocumentDatabase : public ServiceSeam<DocumentDatabase> {
public:
    // Opens the current user scope's database when another one is open.
    virtual void switchToCurrentUser() {}
    // Closes the database and deletes the current scope's file with its -wal and -shm files.
    virtual void deleteCurrentUserDatabase() {}
    // Publishes an empty document list to the app group (the file itself stays).
    virtual void clearPublishedSummaries() {}
    // Closes the open database, then opens, migrates and publishes that of the current scope.
    virtual void reopenForCurrentScope() {}
};

} // namespace wyvra
