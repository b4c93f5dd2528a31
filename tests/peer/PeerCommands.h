#pragma once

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

} // namespace wyvra::peer
