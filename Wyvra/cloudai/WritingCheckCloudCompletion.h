#pragma once

// The editors' live writing check asks through this area's one-shot completion: the application
// puts it in place at start (the editors sit below cloud AI and cannot call it themselves).
namespace wyvra::CloudAIService {

void installWritingCheckCompletion();

} // namespace wyvra::CloudAIService
