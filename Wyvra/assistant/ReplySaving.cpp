/*
 * Turns assistant messages into plain text and stores it in the user's documents. A save has two
 * steps: the text and its title are put into the pending fields and saveOptionsRequested is
 * emitted, then the chosen destination reads those fields. An append has to update up to three
 * copies of an entry's text: the plain content, the rich copy and the notebook pages held as JSON.
 * The tab is held through a guarded pointer, and the steps that need it stop once it is gone.
 */
#include "Wyvra/assistant/ReplySaving.h"

#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/DocumentEditorView.h"
#include "Wyvra/documents/EditorCover.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/richtext/MarkdownParsing.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "Wyvra/ui/ShareSheet.h"
#include "platform/json/JsonValue.h"
#include "platform/text/Characters.h"
#include "platform/time/Clock.h"

#include <QPointer>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

constexpr int chatTitleCharacters = 60;
// The height a new text block of a notebook page starts with.
constexpr int appendedBlockInkHeight = 140;
// The destination dialog closes before the next sheet opens.
constexpr int sheetHandOverMs = 300;

// An absent and an empty copy give the same answer, so callers have one case to fall back from.
std::optional<AttributedText> readStoredRich(const std::optional<QString>& base64)
{
    if (!base64 || base64->isEmpty())
        return std::nullopt;
    return RtfCodec::fromBase64(*base64);
}

// The counterpart of readStoredRich: empty text or an empty encoding gives nothing, so an empty
// string is not stored as a rich copy.
std::optional<QString> storedRich(const AttributedText& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QString base64 = RtfCodec::toBase64(text);
    if (base64.isEmpty())
        return std::nullopt;
    return base64;
}

// The notebook's pages with the reply added to the last page; nothing when the pages are absent,
// blank, unreadable or an empty list (the notebook steps are then skipped). Fields of the pages
// and blocks that this step does not touch stay as they were.
std::optional<QString> pagesWithReply(const std::optional<QString>& pagesText, const QString& reply,
                                      const AttributedText& richReply)
{
    if (!pagesText)
        return std::nullopt;
    const QByteArray bytes = pagesText->trimmed().toUtf8();
    if (bytes.isEmpty())
        return std::nullopt;
    // The last argument turns exceptions off: malformed JSON gives a discarded value, which is not
    // an array and so is turned away below.
    json::Value pages = json::Value::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (!pages.is_array() || pages.empty())
        return std::nullopt;
    // Checked before anything is changed, because the member access by key below needs an object.
    for (const json::Value& page : pages)
        if (!page.is_object())
            return std::nullopt;

    json::Value& last = pages.back();
    const std::optional<QString> lastText = json::textMember(last, "text");
    // The plain text is only the fallback; a rich copy that reads replaces it and keeps its
    // formatting.
    AttributedText current = ReplySaving::bodyText(lastText.value_or(QString()));
    if (std::optional<AttributedText> rich = readStoredRich(json::textMember(last, "textRTF")))
        current = std::move(*rich);
    const AttributedText joined = ReplySaving::joinedWithBlankLine(current, richReply);
    // A rich copy that cannot be written is erased, not left as it was: the next read prefers it
    // to the plain text and would miss the reply.
    if (const std::optional<QString> rich = storedRich(joined))
        last["textRTF"] = *rich;
    else
        last.erase("textRTF");
    // Taken from the joined text, so the page's plain and rich copies agree: "A" and a reply "B"
    // give "A\n\nB" in both.
    last["text"] = joined.text();

    const auto blocks = last.find("blocks");
    // Only a page that already has blocks gets the reply as a further block; otherwise the page's
    // own text carries it.
    if (blocks != last.end() && blocks->is_array() && !blocks->empty()) {
        json::Value block = {{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                             {"kind", "text"},
                             {"text", reply},
                             {"inkHeight", appendedBlockInkHeight}};
        if (const std::optional<QString> rich = storedRich(richReply))
            block["textRTF"] = *rich;
        blocks->push_back(std::move(block));
    }
    // Invalid UTF-8 is replaced during writing; the default handler would throw instead.
    return QString::fromStdString(pages.dump(-1, ' ', false, json::Value::error_handler_t::replace));
}

} // namespace

ReplySaving::ReplySaving(AIAssistantTab& tab, QObject* parent)
    : QObject(parent)
    , m_tab(&tab)
{
}

// A shared chat's title is returned as it stands, before the messages are looked at.
QString ReplySaving::chatTitle(const AIAssistantTab& tab)
{
    if (tab.sharedContext)
        return tab.sharedContext->title;
    for (const AssistantMessage& message : tab.messages)
        if (message.isUser())
            return platform::leadingCharacters(message.content, chatTitleCharacters);
    return tr("AI Chat");
}

// Walks the transcript, not the set of ids, which gives the order. A message without plain text is
// dropped before the sender is added, so no bare "You: " appears.
QString ReplySaving::selectedMessagesText(const AIAssistantTab& tab)
{
    QStringList texts;
    for (const AssistantMessage& message : tab.messages) {
        if (!tab.selectedMessageIDs.contains(message.id))
            continue;
        QString text = MarkdownParsing::plainText(message.content);
        if (text.isEmpty())
            continue;
        if (tab.sharedContext)
            text = message.senderName.value_or(tr("You")) + u": "_s + text;
        texts.append(text);
    }
    return texts.join(u"\n\n"_s);
}

void ReplySaving::saveSelection()
{
    if (!m_tab)
        return;
    const QString text = selectedMessagesText(*m_tab);
    if (text.isEmpty())
        return;
    // Both fields are filled before the signal, since a directly connected slot may read them at
    // once.
    pendingSaveTitle = chatTitle(*m_tab);
    pendingSaveContent = text;
    Q_EMIT saveOptionsRequested();
}

void ReplySaving::saveReplyAction(const AssistantMessage& message)
{
    if (!m_tab)
        return;
    pendingSaveTitle = chatTitle(*m_tab);
    pendingSaveContent = MarkdownParsing::plainText(message.content);
    Q_EMIT saveOptionsRequested();
}

void ReplySaving::shareSelection(QWidget* anchor)
{
    if (!m_tab)
        return;
    const QString text = selectedMessagesText(*m_tab);
    if (!text.isEmpty())
        ShareSheet::shared().present(anchor, {text});
}

void ReplySaving::chooseNewDocument(QWidget* parent)
{
    // Copied now because the editor opens 300 ms later, when another save may already have
    // replaced the pending fields.
    saveDocTitle = pendingSaveTitle;
    saveDocContent = pendingSaveContent;
    // The parent can be deleted during the delay, and then no editor is made. Passing this as the
    // timer's context likewise drops the call if this object goes first.
    QPointer<QWidget> guard(parent);
    QTimer::singleShot(sheetHandOverMs, this, [this, guard] {
        if (!guard)
            return;
        // Nothing is stored until the user saves in the editor.
        auto shown = std::make_shared<QPointer<QWidget>>();
        // The closing callback is needed before the editor exists, so it finds the editor through
        // a shared holder that is filled right after construction. The QPointer in it reads null
        // once the editor is deleted.
        auto* editor = new DocumentEditorView({std::nullopt, saveDocTitle, saveDocContent}, LLMService::shared(), [shown] {
            if (*shown)
                EditorCover::dismiss(*shown);
        });
        editor->setObjectName(u"newDocumentEditor"_s);
        *shown = editor;
        EditorCover::present(guard, editor);
    });
}

AttributedText ReplySaving::bodyText(const QString& text)
{
    TextAttributes body;
    body.font = RichFont{};
    body.foreground = RichColor::label();
    return AttributedText(text, body);
}

AttributedText ReplySaving::joinedWithBlankLine(AttributedText first, const AttributedText& second)
{
    if (first.length() > 0)
        first.append(bodyText(u"\n\n"_s));
    first.append(second);
    return first;
}

DocumentEntry ReplySaving::appended(DocumentEntry entry, const QString& reply, const QDateTime& now)
{
    // Kept from before the append: rebuilding the rich copy from the new content would add the
    // reply twice.
    const QString oldContent = entry.content;
    entry.content = oldContent.isEmpty() ? reply : oldContent + u"\n\n"_s + reply;
    const AttributedText richReply = bodyText(reply);

    if (std::optional<QString> pages = pagesWithReply(entry.pages, reply, richReply))
        entry.pages = std::move(pages);

    // The rich copy: the stored one when it reads; rebuilt from the plain text for a document;
    // a notebook's unreadable copy is left alone.
    std::optional<AttributedText> base = readStoredRich(entry.contentRTF);
    // An entry with pages is a notebook. Without pages the plain text is enough to rebuild the
    // rich copy, though old formatting that could not be read is lost.
    if (!base && !entry.pages)
        base = bodyText(oldContent);
    if (base)
        entry.contentRTF = storedRich(joinedWithBlankLine(*base, richReply));

    entry.updatedAt = now;
    return entry;
}

bool ReplySaving::appendReplyToDocument(const DocumentEntry& chosen)
{
    if (!m_tab)
        return false;
    const QString reply = pendingSaveContent;
    const QDateTime now = platform::Clock::now();
    // The chosen entry supplies only its id. The reply is added to the freshly read entry, so
    // changes made since the dialog listed it are kept.
    const std::optional<DocumentEntry> stored = DocumentDatabase::shared().updateFresh(
        chosen.id, [&](DocumentEntry fresh) -> std::optional<DocumentEntry> { return appended(std::move(fresh), reply, now); });
    if (!stored) {
        m_tab->showToast(FriendlyError::genericMessage());
        return false;
    }
    // Marked unsent until the backend takes it, so an offline append goes up at the next pass.
    LibrarySyncService::shared().startUploads({*stored});
    m_tab->showToast(tr("Added to %1").arg(stored->title.isEmpty() ? tr("document") : stored->title));
    // Cleared before the signals, so that their listeners already find an empty selection.
    m_tab->selectedMessageIDs.clear();
    Q_EMIT selectionSaved();
    Q_EMIT m_tab->changed();
    return true;
}

} // namespace wyvra
