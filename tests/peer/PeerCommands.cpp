/*
 * Keeps the area registry and the line-based talk with the test.
 */
#include "tests/peer/PeerCommands.h"

#include <cstdio>
#include <iostream>
#include <string>

using namespace Qt::StringLiterals;

namespace wyvra::peer {

std::vector<Area>& areas()
{
    // Built on the first call, since PeerArea constructors in other files run in no fixed order.
    static std::vector<Area> list;
    return list;
}

void print(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

void waitForGo()
{
    print(u"ready"_s);
    std::string go;
    std::getline(std::cin, go);
}

} // namespace wyvra::peer
