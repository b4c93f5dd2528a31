/*
 * Runs the floating pill's life beside the focused text field and the one attachment a user can
 * ask about. Hooks drive the refresh methods, which build, move or remove the pill; its callbacks
 * lead to the suggestion bubble, the file chooser or the attachment question. A chosen or dropped
 * file is read on a worker, uploaded, then sent as a server id with the field's text, and the
 * answer lands in the bubble. State is touched on the main thread, and callbacks hold weak
 * references, so late answers find either a living object or nothing. Both install and attach are
 * needed before hooks can show a pill.
 */
#include "Wyvra_Assistant/LauncherPill.h"

#include "Wyvra_Assistant/AttachmentFiles.h"
#include "Wyvra_Assistant/FillKinds.h"
#include "Wyvra_Assistant/HelperSharedState.h"
#include "Wyvra_Assistant/ProfileValuesCache.h"
#include "Wyvra_Assistant/SuggestionBubblePanel.h"
#include "Wyvra_Assistant/TextRules.h"
#include "Wyvra_Assistant/WritingCheckEngine.h"
#include "Wyvra_Assistant/WritingChecks.h"
#include "platform/folders/DialogFolders.h"
#include "platform/accessibility/ActiveWindow.h"
#include "platform/tasks/LongWorkPool.h"
#include "platform/text/Characters.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMetaObject>
#include <QThreadPool>

using namespace Qt::StringLiterals;

namespace wyvra::assistant {

// The object has to be owned by a shared_ptr from the start: install, attach and the callbacks use
// weak_from_this, which yields an empty pointer without such an owner, and every callback would
// then silently do nothing.
std::shared_ptr<LauncherPill> LauncherPill::make(Parts parts)
{
    return std::shared_ptr<LauncherPill>(new LauncherPill(std::move(parts)));
}

// Wraps the hooks already present instead of replacing them. Each lambda copies the old hook
// before the assignment overwrites it, runs that one first and then this object's own step. A
// second call would add a second layer, so each step would run twice per hook call.
void LauncherPill::install(EngineHooks& hooks)
{
    std::weak_ptr<LauncherPill> weak = weak_from_this();
    // The tick refreshes the pill and its slot before the selection bar, whichever was installed first.
    hooks.refreshAttachSlot = [weak, before = hooks.refreshAttachSlot] {
        if (before)
            before();
        if (auto self = weak.lock())
            self->refreshAttachSlot();
    };
    hooks.refreshLauncher = [weak, before = hooks.refreshLauncher] {
        if (before)
            before();
        if (auto self = weak.lock())
            self->refreshLauncher();
    };
    hooks.hideLauncherAndSelection = [weak, before = hooks.hideLauncherAndSelection] {
        if (before)
            before();
        if (auto self = weak.lock())
            self->hideLauncher();
    };
}

// Both references are weak, so this object keeps neither alive and each use has to lock them
// again. The two callbacks are set on the checks object here, so one that has already gone gets no
// wiring, and callbacks set there earlier are overwritten.
void LauncherPill::attach(std::weak_ptr<WritingCheckEngine> engine, std::weak_ptr<WritingChecks> checks)
{
    m_engine = std::move(engine);
    m_checks = std::move(checks);
    if (auto owner = m_checks.lock()) {
        // Looks the pill up at each call instead of capturing it, because showLauncher can replace
        // it. The result is null while no pill exists.
        owner->launcherPanel = [weak = weak_from_this()]() -> LauncherPanel* {
            auto self = weak.lock();
            return self ? self->m_launcher.data() : nullptr;
        };
        owner->bubbleMade = [weak = weak_from_this()](SuggestionBubble& bubble) {
            if (auto self = weak.lock())
                self->pairWithBubble(bubble);
        };
    }
}

// Ties bubble and pill in both directions: the bubble can move the pill through followPill, and a
// pill position reported by the bubble is remembered like one from the user's own drag. It runs
// when a bubble is made and again when a pill is rebuilt, since either can come first. Bubbles of
// another class, or a missing pill, are left unpaired.
void LauncherPill::pairWithBubble(SuggestionBubble& bubble)
{
    auto* panel = dynamic_cast<SuggestionBubblePanel*>(&bubble);
    if (!panel || !m_launcher)
        return;
    panel->attachedPill = m_launcher.data();
    // Holds this particular pill through a QPointer, which turns null when the widget is deleted,
    // so a bubble that outlives its pill calls nothing.
    panel->followPill = [pill = QPointer<LauncherPanel>(m_launcher)](QRect bubbleFrame) {
        if (pill)
            pill->follow(bubbleFrame);
    };
    panel->onAttachedPillMove = [weak = weak_from_this()](QPoint topLeft) {
        if (auto self = weak.lock())
            self->rememberLauncherTopLeft(topLeft);
    };
}

// Passes the bubble its present width and height, so the size stays and just the position is
// worked out again. An unpaired bubble is left where it is.
void LauncherPill::placeBubbleBesidePill()
{
    auto checks = m_checks.lock();
    auto* panel = checks ? dynamic_cast<SuggestionBubblePanel*>(checks->bubble()) : nullptr;
    if (panel && panel->attachedPill)
        panel->place(panel->width(), panel->height());
}

void LauncherPill::toast(const QString& message) const
{
    if (m_parts.toast)
        m_parts.toast(message);
}

// Tests that a token is present, not that the server still accepts it.
bool LauncherPill::signedIn() const
{
    return m_parts.shared.authToken().has_value();
}

// The pill ----------------------------------------------------------------------------------------

void LauncherPill::refreshLauncher()
{
    // With no engine there is nothing to judge the field by, so a pill on screen is neither moved
    // nor hidden.
    auto engine = m_engine.lock();
    if (!engine)
        return;
    auto checks = m_checks.lock();
    const bool bubbleShown = checks && checks->bubble() && checks->bubble()->isVisible();
    // An open bubble or selection bar keeps the pill up even when the focused element is missing
    // or not eligible.
    const bool keepWithoutField = bubbleShown || (m_parts.selectionBarShown && m_parts.selectionBarShown());
    // These queries have to run before the stall test below, which tells whether their answers can
    // be believed. Tested in the other order, a stall that began during them would look like a
    // lost field and hide the pill.
    const std::optional<Element> element = m_parts.ax.focusedElement();
    const bool eligible = element && !m_parts.ax.isSecureField(*element) && engine->passesGate(*element);
    // Answers that did not come say nothing about the field: the pill stays as it is.
    if (m_parts.ax.reader().isStalled())
        return;
    if (eligible) {
        showLauncher(element);
        return;
    }
    if (keepWithoutField) {
        showLauncher(std::nullopt);
        return;
    }
    // The pointer is cleared at once because deleteLater leaves the widget alive until the event
    // loop runs. The field, its screen and its process are kept, unlike in hideLauncher, so coming
    // back to the same element reuses the known screen.
    if (m_launcher) {
        m_launcher->hide();
        m_launcher->deleteLater();
    }
    m_launcher = nullptr;
}

// Makes sure a pill stands on the screen of the field. Passing no element keeps the screen found
// last, which is how the pill stays up for a bubble or selection bar without a field.
void LauncherPill::showLauncher(const std::optional<Element>& element)
{
    // Screen lookup runs when the element changes, not at each refresh, so a field whose window is
    // dragged to another screen keeps its first result while it stays focused.
    if (element && (!m_launcherFieldElement || !(*m_launcherFieldElement == *element))) {
        m_launcherFieldElement = element;
        const std::optional<qint64> pid = m_parts.ax.reader().processId(*element);
        const ScreenLayout layout = ScreenLayout::current();
        // The choice has three cases. A known frame decides the screen; with no frame, a different
        // or unknown process, or no earlier screen, falls back to the default pick; otherwise the
        // earlier screen stands. The stored process id must be compared before it is overwritten
        // below.
        if (const std::optional<QRect> frame = m_parts.ax.elementFrame(*element))
            m_launcherFieldScreen = bestScreen(layout, frame);
        else if (!pid || !m_launcherFieldPID || *pid != *m_launcherFieldPID || !m_launcherFieldScreen)
            m_launcherFieldScreen = bestScreen(layout, std::nullopt);
        // The same program without a frame: the screen stays.
        m_launcherFieldPID = pid;
    }
    if (m_launcher) {
        if (!m_launcherFieldScreen)
            return;
        // Compares screen frames, not fields. Moving between two fields on a screen at (0, 0)
        // keeps the pill, while a field on a screen starting at (1920, 0) makes the frames differ,
        // and the pill is removed and built again there.
        if (m_launcherPlacedScreenFrame && *m_launcherPlacedScreenFrame == m_launcherFieldScreen->frame)
            return;
        // Never jumps screens under an open bubble.
        auto checks = m_checks.lock();
        if (checks && checks->bubble() && checks->bubble()->isVisible())
            return;
        m_launcher->hide();
        m_launcher->deleteLater();
        m_launcher = nullptr;
    }
    auto* pill = new LauncherPanel(m_savedLauncherTopLeft, m_launcherFieldScreen);
    m_launcherPlacedScreenFrame = m_launcherFieldScreen ? std::optional(m_launcherFieldScreen->frame) : std::nullopt;
    std::weak_ptr<LauncherPill> weak = weak_from_this();
    pill->onClick = [weak] {
        if (auto self = weak.lock())
            self->suggestTapped();
    };
    pill->onUserMove = [weak](QPoint topLeft) {
        if (auto self = weak.lock())
            self->rememberLauncherTopLeft(topLeft);
    };
    pill->onLiveMove = [weak] {
        if (auto self = weak.lock())
            self->launcherDidMove();
    };
    pill->onAttachTap = [weak] {
        if (auto self = weak.lock())
            self->attachTapped();
    };
    pill->onDropFile = [weak](const QUrl& file) {
        if (auto self = weak.lock())
            self->fileDropped(file);
    };
    // Forgets what the old pill was showing. Without this, refreshAttachSlot would find the slot
    // unchanged and return, and the new pill would never be given its slot.
    m_lastAttachSlot.reset();
    pill->showInFront();
    // Has to be set before the calls below, since refreshAttachSlot and pairWithBubble both return
    // early while there is no pill.
    m_launcher = pill;
    refreshAttachSlot();
    // A bubble (shown or not) now sits beside the new pill.
    if (auto checks = m_checks.lock(); checks && checks->bubble()) {
        pairWithBubble(*checks->bubble());
        placeBubbleBesidePill();
    }
}

// Clears the remembered field, screen and process as well as the pill, so the next showLauncher
// with an element looks its screen up afresh.
void LauncherPill::hideLauncher()
{
    if (m_launcher) {
        m_launcher->hide();
        m_launcher->deleteLater();
    }
    m_launcher = nullptr;
    m_launcherFieldElement.reset();
    m_launcherFieldScreen.reset();
    m_launcherPlacedScreenFrame.reset();
    m_launcherFieldPID.reset();
}

void LauncherPill::launcherDidMove()
{
    placeBubbleBesidePill();
}

// The order decides what a click means: an open bubble is closed first, then an attachment is
// asked about, and the ordinary suggestions come last. An attachment still uploading or failed
// also takes the second path, where it is answered with a message.
void LauncherPill::suggestTapped()
{
    auto checks = m_checks.lock();
    if (!checks)
        return;
    if (checks->bubble() && checks->bubble()->isVisible()) {
        checks->closeBubble();
        return;
    }
    if (const std::optional<MacAttachment> attachment = currentAttachment()) {
        askAboutAttachment(*attachment);
        return;
    }
    checks->suggestTapped();
}

// The attachment ----------------------------------------------------------------------------------

void LauncherPill::refreshAttachSlot()
{
    if (!m_launcher)
        return;
    // No value hides the slot, and an empty slot offers to attach. Losing the feature or the
    // sign-in hides it and drops the attachment too, so signing in again starts with an empty
    // slot.
    std::optional<LauncherPanel::AttachSlot> slot;
    if (isImageAskEnabled(m_parts.shared) && signedIn()) {
        const std::optional<MacAttachment> attachment = currentAttachment();
        slot = attachment ? LauncherPanel::AttachSlot::withAttachment(attachment->thumb, attachment->isDocument, attachment->state)
                          : LauncherPanel::AttachSlot::empty();
    } else {
        m_macAttachment.reset();
    }
    // The remembered value is an optional inside an optional: the outer one is empty when this
    // pill has been told nothing yet, the inner one when it was told to hide the slot. Merging the
    // two would lose that difference.
    if (m_lastAttachSlot && *m_lastAttachSlot == slot)
        return;
    m_lastAttachSlot = slot;
    m_launcher->setAttachSlot(slot);
}

// Expiry is checked on reading, with no timer: an attachment made under another user scope, or
// older than the limit, is dropped by the first call that notices. An age equal to the limit still
// counts. Callers get a copy, so later changes to the stored attachment do not reach them.
std::optional<MacAttachment> LauncherPill::currentAttachment()
{
    if (!isImageAskEnabled(m_parts.shared) || !m_macAttachment)
        return std::nullopt;
    if (m_macAttachment->scope != currentUserScope(m_parts.shared)
        || m_macAttachment->createdAt.secsTo(platform::Clock::now()) > attachmentLifetimeSeconds) {
        m_macAttachment.reset();
        return std::nullopt;
    }
    return m_macAttachment;
}

void LauncherPill::attachTapped()
{
    const std::optional<MacAttachment> attachment = currentAttachment();
    if (!attachment) {
        chooseAttachment();
        return;
    }
    if (!m_launcher || !m_parts.showMenu)
        return;
    std::weak_ptr<LauncherPill> weak = weak_from_this();
    m_parts.showMenu(
        *m_launcher, attachment->state == MacAttachment::State::failed ? u"Choose again…"_s : u"Replace…"_s,
        [weak] {
            if (auto self = weak.lock())
                self->chooseAttachment();
        },
        [weak] {
            if (auto self = weak.lock())
                self->removeAttachment();
        });
}

// The present attachment stays until startUpload has readable data for the new one, so cancelling
// the dialog or picking an unreadable file loses nothing.
void LauncherPill::chooseAttachment()
{
    if (!m_parts.chooseFile)
        return;
    m_parts.chooseFile([weak = weak_from_this()](const QString& path) {
        if (auto self = weak.lock())
            self->attachFile(path);
    });
}

void LauncherPill::removeAttachment()
{
    m_macAttachment.reset();
    refreshAttachSlot();
}

void LauncherPill::fileDropped(const QUrl& file)
{
    attachFile(file.toLocalFile());
}

// Sorts the file into photo, known document or refused kind by its path, then hands the slow
// reading to a worker. The feature switch is tested here again because it can change while the
// file dialog is open.
void LauncherPill::attachFile(const QString& path)
{
    if (!isImageAskEnabled(m_parts.shared))
        return;
    const bool isImage = AttachmentFiles::isPhoto(path);
    // Photos are re-encoded below, so this type applies whatever format the picked file had.
    QString mime = QString::fromLatin1(AttachmentFiles::photoMIMEType);
    if (!isImage) {
        const std::optional<QString> document = AttachmentFiles::documentMIMEType(path);
        if (!document) {
            toast(QString::fromUtf8(kindsMessage));
            return;
        }
        mime = *document;
    }
    // Taken when the file is picked, not when reading ends. If the user changes in between,
    // currentAttachment sees a scope that no longer matches and drops the attachment.
    const QString scope = currentUserScope(m_parts.shared);
    // Reading and re-encoding happen away from the main thread; the result comes back to it.
    std::weak_ptr<LauncherPill> weak = weak_from_this();
    // The worker gets copies and does not lock the weak pointer; locking happens in the functions
    // posted to the main thread. This keeps the object's state, and its possible destruction
    // through a last reference, off the worker.
    platform::longWorkPool().start([weak, path, isImage, scope, mime] {
        std::optional<QByteArray> data;
        QImage thumb;
        if (isImage) {
            data = AttachmentFiles::downscaledJPEG(path);
            if (data)
                thumb = AttachmentFiles::thumbnail(*data);
        } else {
            const QFileInfo info(path);
            // The size is tested before reading so that an oversized document is not loaded into
            // memory; one of exactly the limit passes. A path that does not exist skips this test,
            // fails to open and leaves the data unset, which startUpload reports.
            if (info.exists() && info.isFile() && info.size() > AttachmentFiles::largestDocumentBytes) {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [weak] {
                    if (auto self = weak.lock())
                        self->toast(QString::fromUtf8(tooLargeMessage));
                });
                return;
            }
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                data = file.readAll();
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [weak, data = std::move(data), isImage, path, thumb, scope, mime] {
            if (auto self = weak.lock())
                self->startUpload(data, isImage, path, thumb, scope, mime);
        });
    });
}

void LauncherPill::startUpload(std::optional<QByteArray> data, bool isImage, const QString& path, QImage thumb,
                               const QString& scope, const QString& mime)
{
    // Unset data means reading or encoding failed. A document of zero bytes gets the same message.
    if (!data || data->isEmpty()) {
        // The previous attachment, if any, stays.
        toast(QString::fromUtf8(isImage ? unreadablePhotoMessage : unreadableFileMessage));
        return;
    }
    const QFileInfo info(path);
    MacAttachment attachment;
    attachment.id = QUuid::createUuid();
    // The name follows the re-encoded content: "trip.day1.png" becomes "trip.day1.jpg", since
    // completeBaseName cuts just the last suffix. Documents keep their full name.
    attachment.name = isImage ? info.completeBaseName() + u".jpg"_s : info.fileName();
    attachment.isDocument = !isImage;
    attachment.thumb = thumb;
    attachment.createdAt = platform::Clock::now();
    attachment.scope = scope;
    // Stored before the request goes out, so the slot shows the new file at once and finishUpload
    // has an id to match against.
    m_macAttachment = attachment;
    refreshAttachSlot();
    const nlohmann::json body = {
        {"name", attachment.name.toStdString()},
        {"mime", mime.toStdString()},
        {"sizeBytes", data->size()},
        {"purpose", "keyboard"},
    };
    // Uploading takes two steps: this request describes the file, then its reply is passed on
    // together with the bytes. The callback holds its own data because this method has returned by
    // then, and the id because the attachment may have been replaced.
    AIClient::send(QString::fromLatin1(AIClient::uploadUrlPath), body, std::chrono::seconds(20),
                   [weak = weak_from_this(), id = attachment.id, mime, data = *data](AIClient::Reply reply) {
                       AIClient::putAttachment(reply, mime, data, [weak, id](AIClient::UploadReply done) {
                           if (auto self = weak.lock())
                               self->finishUpload(done, id);
                       });
                   });
}

void LauncherPill::finishUpload(const AIClient::UploadReply& reply, QUuid id)
{
    // Removed or replaced meanwhile: this answer concerns nothing on screen.
    if (!m_macAttachment || m_macAttachment->id != id)
        return;
    if (reply.ok()) {
        m_macAttachment->state = MacAttachment::State::ready;
        m_macAttachment->serverID = reply.serverID;
    } else {
        m_macAttachment->state = MacAttachment::State::failed;
        // Kept so that each later click on the pill can repeat the reason, not just the message
        // shown now.
        m_macAttachment->failure = reply.error.message;
        toast(reply.error.message);
    }
    refreshAttachSlot();
}

// Turns the attachment and the field's text into a question. Every condition that fails ends with
// a message and leaves the attachment in place, so the user can try again.
void LauncherPill::askAboutAttachment(const MacAttachment& attachment)
{
    if (attachment.state == MacAttachment::State::uploading) {
        toast(QString::fromUtf8(stillUploadingMessage));
        return;
    }
    if (attachment.state == MacAttachment::State::failed) {
        toast(attachment.failure.value_or(QString::fromUtf8(uploadFailedMessage)));
        return;
    }
    auto engine = m_engine.lock();
    auto checks = m_checks.lock();
    const std::optional<Element> element = m_parts.ax.focusedElement();
    // The field is examined afresh at the click, since focus may have moved after the last
    // refresh. The server id is required too, because the request refers to the file by it.
    if (!engine || !checks || !attachment.serverID || !element || m_parts.ax.isSecureField(*element) || !engine->passesGate(*element)) {
        toast(QString::fromUtf8(noFieldMessage));
        return;
    }
    const QString value = m_parts.ax.value(*element).value_or(QString());
    const QString text = value.trimmed();
    if (platform::characterCount(text) > WritingChecks::longestTappedText) {
        toast(QString::fromUtf8(tooLongMessage));
        return;
    }
    // The user's trimmed text is the question: "  What is this? " is sent as "What is this?". A
    // field with nothing but blanks gets a ready-made question suited to a document or a photo.
    const QString prompt = !normalizedWhitespace(value).isEmpty() ? text
                           : attachment.isDocument                ? QString::fromUtf8(documentPrompt)
                                                                  : QString::fromUtf8(photoPrompt);
    if (m_parts.closeResultBubble)
        m_parts.closeResultBubble();
    const std::optional<QRect> anchor = m_launcher ? std::optional(m_launcher->frameGeometry()) : std::nullopt;
    // A bubble already standing for this same text is reused, and an open popover prevents a new
    // one. Otherwise the old bubble is closed first, and the new one shows that work is under way.
    if ((!checks->bubble() || checks->bubble()->original() != text) && !checks->popover()) {
        checks->closeBubble();
        if (auto bubble = checks->showSuggestionBubble(*element, text, anchor))
            bubble->showThinking(QString::fromUtf8(lookingMessage));
    }
    if (!m_parts.complete)
        return;
    m_parts.complete(u"smartAssist"_s, prompt, true, {*attachment.serverID},
                     [weak = weak_from_this(), text, attachment](AIClient::TextReply reply) {
                         if (auto self = weak.lock())
                             self->finishAttachmentAnswer(reply, text, attachment);
                     });
}

// The bubble's original text serves as the key: if the bubble has gone or now belongs to other
// text, the answer is dropped and the attachment is kept. An error or a blank answer also keeps
// it, so the same file can be asked about again.
void LauncherPill::finishAttachmentAnswer(const AIClient::TextReply& reply, const QString& question, const MacAttachment& attachment)
{
    auto checks = m_checks.lock();
    SuggestionBubble* bubble = checks ? checks->bubble() : nullptr;
    if (!bubble || bubble->original() != question)
        return;
    if (!reply.ok()) {
        bubble->setStatus(reply.error.message, true);
        return;
    }
    const QString answer = reply.text->trimmed();
    if (answer.isEmpty()) {
        bubble->setStatus(QString::fromUtf8(noAnswerMessage), true);
        return;
    }
    bubble->setSuggestion(answer);
    // Used once.
    if (m_macAttachment && m_macAttachment->id == attachment.id) {
        m_macAttachment.reset();
        refreshAttachSlot();
    }
}

// The desktop's pieces ----------------------------------------------------------------------------

LauncherPill::ChooseFile desktopFileChooser()
{
    // Returns at once; the choice arrives later through the callback, which is not called on
    // cancel.
    return [](std::function<void(QString)> chosen) {
        // The dialog takes the focus while it is open; the window the user was typing in gets it
        // back before the chosen file is read.
        const std::optional<quint32> previous = platform::ActiveWindow::windowId();
        auto* dialog = new QFileDialog(nullptr, QString::fromUtf8(LauncherPill::chooseMessage));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilters(AttachmentFiles::allowedNameFilters());
        dialog->setDirectory(platform::DialogFolders::start(platform::DialogFolders::Kind::documents));
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, previous, chosen = std::move(chosen)](int result) {
            if (previous)
                platform::ActiveWindow::activate(*previous);
            // value(0) gives an empty string for an empty list, where indexing would be invalid.
            const QString path = dialog->selectedFiles().value(0);
            if (result == QDialog::Accepted && !path.isEmpty()) {
                platform::DialogFolders::remember(platform::DialogFolders::Kind::documents, path);
                chosen(path);
            }
        });
        dialog->open();
        dialog->activateWindow();
    };
}

LauncherPill::ShowMenu desktopAttachMenu()
{
    // The menu is shown without blocking, so both actions are moved into connections that live as
    // long as the menu, which deletes itself on closing.
    return [](LauncherPanel& pill, const QString& replaceTitle, std::function<void()> onReplace, std::function<void()> onRemove) {
        auto* menu = new QMenu;
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(menu->addAction(replaceTitle), &QAction::triggered, menu, [onReplace = std::move(onReplace)] { onReplace(); });
        QObject::connect(menu->addAction(u"Remove"_s), &QAction::triggered, menu, [onRemove = std::move(onRemove)] { onRemove(); });
        // Under the pill's bottom edge, 20 left of its right end.
        menu->popup(pill.mapToGlobal(QPoint(pill.width() - 20, pill.height())));
    };
}

} // namespace wyvra::assistant
