#pragma once

#include <QAccessible>
#include <QString>
#include <QUuid>

#include <vector>

class QObject;
class QAccessibleInterface;

namespace wyvra {

class TranscriptView;

// The transcript as assistive technology reads it: a list whose items are the messages (and the
// reply being produced), each named after its author and holding its plain text, with the
// bubble's actions. The transcript paints its rows itself, so without this nothing of the chat
// reaches a screen reader.
namespace TranscriptAccessibility {

// Puts the transcript's interface in place; once per process, before the first transcript is asked.
void install();

// The children the transcript showed last, in order: a message's id, or the null id for the
// reply being produced.
using Keys = std::vector<QUuid>;

// Tells the accessibility clients what changed between two sets of children: rows added and
// removed, and (once, when it settles) the text of a reply that was being produced.
void announceChanges(TranscriptView& view, const Keys& before, const Keys& after);
// The reply being produced grew: its item is refreshed without announcing every piece.
void announceStreamGrew(TranscriptView& view, const Keys& keys);
// The view goes: every item made for it goes too.
void forget(TranscriptView& view);

} // namespace TranscriptAccessibility

} // namespace wyvra
