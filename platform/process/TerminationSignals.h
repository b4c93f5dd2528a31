#pragma once

namespace wyvra::platform {

// SIGTERM, SIGINT and SIGHUP end the Qt event loop (QCoreApplication::quit) instead of killing the
// process, so that what runs on the way out (aboutToQuit, destructors) still runs. Call once,
// after the application object exists.
void quitOnTerminationSignals();

} // namespace wyvra::platform
