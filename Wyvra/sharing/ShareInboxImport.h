#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "platform/time/MainThread.h"

#include <QCoro/QCoroTask>

namespace wyvra {

// Imports what the share extension left in the inbox folder, one import at a time. The single-flight
// flags are here already; until sharing lands, a pass imports nothing.
class ShareInboxImport : public ServiceSeam<ShareInboxImport> {
public:
    // Posted (no object, main thread) after inbox items were imported into the library.
    static constexpr auto wyvraShareInboxImported = "wyvraShareInboxImported";

    // Main thread only.
    bool isImporting = false;
    bool importRequested = false;

    // Starts an import after the caller returns, or asks the running one for one more pass.
    void start()
    {
        if (isImporting) {
            importRequested = true;
            return;
        }
        isImporting = true;
        platform::MainThread::post([this] { importPending(); });
    }

    // Passes until no further pass was asked for, then clears isImporting. Started by start().
    QCoro::Task<void> importPending()
    {
        do {
            importRequested = false;
            co_await importOnce();
        } while (importRequested);
        isImporting = false;
    }

protected:
    virtual QCoro::Task<void> importOnce();
};

inline QCoro::Task<void> ShareInboxImport::importOnce()
{
    co_return;
}

} // namespace wyvra
