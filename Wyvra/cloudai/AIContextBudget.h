#pragma once

#include <QString>

// The text budgets of prompts.
namespace wyvra::AIContextBudget {

// A rough token count: user-perceived characters divided by four, rounded up.
int estimatedTokens(const QString& text);

} // namespace wyvra::AIContextBudget
