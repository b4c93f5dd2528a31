#include "tests/peer/PeerCommands.h"

namespace wyvra::peer {

std::vector<Area>& areas()
{
    static std::vector<Area> list;
    return list;
}

} // namespace wyvra::peer
