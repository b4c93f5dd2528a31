/*
 * Draws revisions from one atomic counter; fetch_add returns the old value, hence the +1.
 */
#include "Wyvra/assistant/AssistantMessageList.h"

#include <atomic>

namespace wyvra {

quint64 AssistantMessageList::nextRevision()
{
    static std::atomic<quint64> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace wyvra
