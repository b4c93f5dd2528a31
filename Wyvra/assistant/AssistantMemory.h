#pragma once

// The AI memory in the running program: the SQLite store in the app-group container, its
// summaries written by the cloud's writing generation (the memory's area sits below cloud AI).
namespace wyvra::AssistantMemory {

// Puts the store in place for the rest of the process (WyvraApp::start); later calls change nothing.
void install();

} // namespace wyvra::AssistantMemory
