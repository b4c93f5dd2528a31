#pragma once

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/richtext/AttributedText.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace wyvra {

// Keeping what the assistant wrote: one reply (a bubble's Save) or the messages selected in
// selection mode, as a new document that opens filled in, or added at the end of an existing note,
// notebook or document at once; a selection can also be shared.
//
// Main thread only. The tab owns the selection; this object the prepared save.
class ReplySaving final : public QObject {
    Q_OBJECT
public:
    explicit ReplySaving(AIAssistantTab& tab, QObject* parent = nullptr);

    // What the next save stores, and the new document's prefill.
    QString pendingSaveTitle;
    QString pendingSaveContent;
    QString saveDocTitle;
    QString saveDocContent;

    // The chat's title: the shared chat's, else the first 60 characters of the first user message,
    // else "AI Chat".
    static QString chatTitle(const AIAssistantTab& tab);
    // The selected messages in transcript order as plain text, blank lines between them; in a
    // shared chat each prefixed with its sender ("You" when none).
    static QString selectedMessagesText(const AIAssistantTab& tab);

    // Each prepares a save and asks for the destination dialog (saveOptionsRequested); nothing
    // when there is no text.
    void saveSelection();
    void saveReplyAction(const AssistantMessage& message);
    // The selection to the share sheet; nothing when there is no text.
    void shareSelection(QWidget* anchor);

    // The dialog's two destinations.
    void chooseNewDocument(QWidget* parent);
    // Appends pendingSaveContent to the document as stored now (read again by id in the same
    // transaction as the write). True when stored: the toast names it and selection mode ends.
    bool appendReplyToDocument(const DocumentEntry& chosen);

    // The appended entry (steps before the store): plain text, notebook pages, rich copy, time.
    static DocumentEntry appended(DocumentEntry entry, const QString& reply, const QDateTime& now);
    // first + a blank line (only when first is not empty) + second.
    static AttributedText joinedWithBlankLine(AttributedText first, const AttributedText& second);
    // Text in the body font and the label colour.
    static AttributedText bodyText(const QString& text);

Q_SIGNALS:
    // The screen shows the "Save to document" dialog.
    void saveOptionsRequested();
    // A selection was stored: the screen leaves selection mode.
    void selectionSaved();

private:
    QPointer<AIAssistantTab> m_tab;
};

} // namespace wyvra
