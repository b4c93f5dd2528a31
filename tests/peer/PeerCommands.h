#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace wyvra::peer {

struct Area {
    const char* name;
    int (*run)(const QStringList& args); // exit code; prints results on stdout
};

// Areas register themselves with a static PeerArea in their own file.
std::vector<Area>& areas();

struct PeerArea {
    PeerArea(const char* name, int (*run)(const QStringList&)) { areas().push_back({name, run}); }
};

// Prints one line on stdout and flushes it, so the test reading it sees it at once.
void print(const QString& line);
// Prints "ready", then waits for a line on stdin: the test's go.
void waitForGo();

} // namespace wyvra::peer
