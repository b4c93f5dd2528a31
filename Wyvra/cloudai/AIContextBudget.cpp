#include "Wyvra/cloudai/AIContextBudget.h"

#include "platform/text/Characters.h"

namespace wyvra::AIContextBudget {

int estimatedTokens(const QString& text)
{
    return static_cast<int>((platform::characterCount(text) + 3) / 4);
}

} // namespace wyvra::AIContextBudget
