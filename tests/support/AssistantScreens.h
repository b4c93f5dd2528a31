#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace wyvra::testing {

// The assistant tab in each of its states, for the screen catalogue: the welcome screen, a
// conversation with every kind of bubble, a reply streaming (dots, then a long answer with code),
// a failed reply, selection and editing, an image and its viewer, opening a chat, the model
// download prompt and the jump button. The tab's state is set as its engine would leave it.
QStringList assistantStates();
std::unique_ptr<QWidget> makeAssistantScreen(const QString& state, QSize size);

// Replies of mixed markdown (a code block, a table with lists and a quote, a paragraph).
QStringList sampleReplies();

} // namespace wyvra::testing
