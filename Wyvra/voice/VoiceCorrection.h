#pragma once

#include <QString>
#include <QStringList>

namespace wyvra::VoiceCorrection {

// The user's spoken editing in a final transcript: "scratch that" and its kin drop the sentence
// they close, and "no wait", "sorry I meant" and the like replace the word said just before them.
// A scratch phrase counts as a command only where it ends its sentence or the utterance, so
// "Don't forget that the meeting is at 5." is dictation, not an edit.

using Phrase = QStringList;

// Longest first, equal lengths in their listed order.
const QList<Phrase>& scratchCommands();
const QList<Phrase>& correctionMarkers();

QString clean(const QString& text);
QStringList dropScratchedSentences(QStringList words);
QStringList applySelfCorrections(QStringList words);
// A scratch command that ends its sentence or the words, anywhere in them.
bool containsScratchCommand(const QStringList& words);

} // namespace wyvra::VoiceCorrection
