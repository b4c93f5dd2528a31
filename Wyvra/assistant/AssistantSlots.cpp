/*
 * Holds the one set of slots, built on the first call.
 */
#include "Wyvra/assistant/AssistantSlots.h"

namespace wyvra {

AssistantSlots& AssistantSlots::shared()
{
    static AssistantSlots slots;
    return slots;
}

} // namespace wyvra
