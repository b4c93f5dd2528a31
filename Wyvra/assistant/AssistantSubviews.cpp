/*
 * Fills the assistant's slots with the concrete sheets, pickers and dialogs. install stores one
 * function per slot, and each runs later with the tab and a widget to open over. The objects that
 * do the lasting work, attachments and reply saving, are children of the tab and are looked up on
 * use, so the pickers and the chips act on the same attachments. Sheets and dialogs can still be
 * open when the tab goes away, so their callbacks hold QPointers and check them first.
 */
#include "Wyvra/assistant/AssistantSubviews.h"

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/AssistantAttachments.h"
#include "Wyvra/assistant/AssistantSlots.h"
#include "Wyvra/assistant/AttachmentChipsRow.h"
#include "Wyvra/assistant/AttachmentPickers.h"
#include "Wyvra/assistant/ConfigPickerView.h"
#include "Wyvra/assistant/DocumentPickerSheet.h"
#include "Wyvra/assistant/ReplySaving.h"
#include "Wyvra/assistant/SessionHistorySheet.h"
#include "Wyvra/github/GithubInstallationsPage.h"
#include "Wyvra/ui/SheetFrame.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra::AssistantSubviews {

namespace {

// The dialog closes before the next sheet opens over the same window.
constexpr int sheetHandOverMs = 300;

// Free functions have no tr() of their own, so the translation context is named here.
QString text(const char* source)
{
    return QCoreApplication::translate("AssistantSubviews", source);
}

// The tab's own child of type T, made the first time it is asked for.
template<typename T>
T& ownedBy(AIAssistantTab& tab)
{
    // findChild matches by T's meta-object, so T must declare Q_OBJECT; without it the search
    // could return a child of a base type.
    if (T* found = tab.findChild<T*>(QString(), Qt::FindDirectChildrenOnly))
        return *found;
    // Making the tab the parent does two things: the object is deleted with the tab, and the next
    // search finds it instead of making a second one.
    return *new T(tab, &tab);
}

} // namespace

AssistantAttachments& attachments(AIAssistantTab& tab)
{
    return ownedBy<AssistantAttachments>(tab);
}

ReplySaving& saving(AIAssistantTab& tab)
{
    return ownedBy<ReplySaving>(tab);
}

// Asks where the reply should go and returns before the user has answered. The title and content
// must already be in the tab's ReplySaving object, since nothing is passed along here.
void presentSaveOptions(AIAssistantTab& tab, QWidget* parent)
{
    auto* dialog = new QMessageBox(parent);
    dialog->setObjectName(u"saveOptionsDialog"_s);
    // The dialog outlives this call, so it is made on the heap and deletes itself once closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(text("Save to document"));
    dialog->setText(text("Save to document"));
    QPushButton* newDocument = dialog->addButton(text("New document"), QMessageBox::AcceptRole);
    QPushButton* existing = dialog->addButton(text("Add to existing note or document"), QMessageBox::AcceptRole);
    dialog->addButton(text("Cancel"), QMessageBox::RejectRole);
    QPointer<AIAssistantTab> owner(&tab);
    QPointer<QWidget> window(parent);
    // With the tab as context, the connection ends when the tab is destroyed, even if the dialog
    // is still open.
    QObject::connect(newDocument, &QPushButton::clicked, &tab, [owner, window] {
        if (owner)
            saving(*owner).chooseNewDocument(window);
    });
    QObject::connect(existing, &QPushButton::clicked, &tab, [owner, window] {
        // The timer also has the tab as context, so a tab destroyed during the 300 ms wait cancels
        // the picker.
        QTimer::singleShot(sheetHandOverMs, owner, [owner, window] {
            if (!owner)
                return;
            // The picker may stay open longer than the tab and its ReplySaving child, so the
            // choice is dropped if the target is gone by then.
            QPointer<ReplySaving> target(&saving(*owner));
            auto* picker = new DocumentPickerSheet([target](const DocumentEntry& chosen) {
                if (target)
                    target->appendReplyToDocument(chosen);
            });
            Sheet::present(window, picker, true, text("Add to Notebook or Document"));
        });
    });
    // open() shows the dialog without a nested event loop, so the code after the call runs on
    // while the choice is pending.
    dialog->open();
}

// Each slot is simply assigned, so a second call replaces the functions with equal ones.
// modelsPage and voiceSettings are not touched here.
void install()
{
    AssistantSlots& slots = AssistantSlots::shared();
    slots.sourcePicker = [](AIAssistantTab& tab, QWidget* anchor) {
        std::optional<ConfigPickerView::SharedChatInfo> shared;
        // The member count and role are copied when the picker opens; a later change to the shared
        // chat does not reach a picker already on screen.
        if (tab.sharedContext)
            shared = ConfigPickerView::SharedChatInfo{tab.sharedContext->memberCount, tab.sharedContext->myRole == u"owner"_s};
        QPointer<AIAssistantTab> owner(&tab);
        // The GitHub sheet opens over the window rather than the button, so it does not depend on
        // the button still existing when that row is chosen.
        QPointer<QWidget> window(anchor->window());
        ConfigPickerView::Callbacks callbacks;
        callbacks.onGithubReview = [owner, window] {
            if (!window)
                return;
            auto* sheet = new GithubChatPickerSheet([owner](const QString& runId, const QString& label) {
                if (owner)
                    owner->startGithubReview(runId, label);
            });
            Sheet::present(window, sheet, true, QCoreApplication::translate("AssistantSubviews", "GitHub"));
        };
        // The callbacks set depend on the chat: outside a shared chat only the GitHub one, for a
        // member also onMembers, and for the owner onInvite and onStopInvite as well.
        if (tab.sharedContext) {
            callbacks.onMembers = [owner] {
                if (owner)
                    owner->membersRequested();
            };
            if (tab.sharedContext->myRole == u"owner"_s) {
                callbacks.onInvite = [owner] {
                    if (owner)
                        owner->inviteRequested();
                };
                callbacks.onStopInvite = [owner] {
                    if (owner)
                        Q_EMIT owner->stopInviteConfirmWanted();
                };
            }
        }
        ConfigPickerView::popUp(anchor, tab, std::move(callbacks), shared);
    };
    // Filling this slot is also one of the conditions for the toolbar to show its invite button.
    slots.invite = [](AIAssistantTab& tab, QWidget*) { tab.inviteRequested(); };
    slots.history = [](AIAssistantTab& tab, QWidget* anchor) {
        QPointer<AIAssistantTab> owner(&tab);
        // onSelect has to dismiss the sheet, but the callbacks are built before the sheet exists.
        // They share this holder, which is filled right after construction; the QPointer in it
        // turns null when the sheet is deleted.
        auto shown = std::make_shared<QPointer<SessionHistorySheet>>();
        auto* sheet = new SessionHistorySheet(SessionHistorySheet::Callbacks{
            .onSelect = [owner, shown](qint64 id) {
                if (*shown)
                    Sheet::dismiss(*shown);
                if (owner)
                    owner->selectHistorySession(id);
            },
            .onRetry = [owner] {
                if (owner)
                    owner->loadSessionList();
            },
            .onDelete = [owner](qint64 id) {
                if (owner)
                    owner->removeSession(id);
            },
        });
        *shown = sheet;
        // Copies the tab's list, loading flag and error into the sheet. The plain sheet pointer is
        // enough because the connection below has the sheet as its context and ends with it.
        auto follow = [owner, sheet] {
            if (owner)
                sheet->setState(owner->sessions, owner->sessionsLoading, owner->sessionsError);
        };
        follow();
        QObject::connect(&tab, &AIAssistantTab::changed, sheet, [owner, sheet, follow] {
            // A chat chosen (or opened elsewhere) closes the sheet.
            if (owner && !owner->showHistorySheet)
                Sheet::dismiss(sheet);
            else
                follow();
        });
        // However the sheet was closed, the flag is reset once it is destroyed, so the tab does
        // not go on believing that the sheet is open.
        QObject::connect(sheet, &QObject::destroyed, &tab, [owner] {
            if (owner)
                owner->showHistorySheet = false;
        });
        // This must come before the sheet is presented and the refresh starts: a changed signal
        // arriving while the flag is still false would dismiss the new sheet.
        tab.showHistorySheet = true;
        Sheet::present(anchor, sheet, false, text("Chats"));
        // Asked for by the user: the list as the backend has it now, not as it was up to 45 s
        // ago (a chat started since would be missing). The list on screen stays meanwhile.
        tab.refreshSessionsIfStale(true);
    };
    slots.photoPicker = [](AIAssistantTab& tab, QWidget* anchor) { AttachmentPickers::choosePhoto(anchor, attachments(tab)); };
    slots.fileImporter = [](AIAssistantTab& tab, QWidget* anchor) { AttachmentPickers::chooseFile(anchor, attachments(tab)); };
    // No camera, no "Take photo". Asked when the menu opens: the first question starts the
    // multimedia back end, which start-up should not wait for, and a camera may be plugged in later.
    slots.camera = [](AIAssistantTab& tab, QWidget* anchor) { AttachmentPickers::takePhoto(anchor, attachments(tab)); };
    slots.cameraAvailable = AttachmentPickers::cameraAvailable;
    slots.saveReply = [](AIAssistantTab& tab, QWidget* parent, const QString& title, const QString& content) {
        ReplySaving& replies = saving(tab);
        // The reply is stored before the dialog opens, because both of its routes work from the
        // ReplySaving object. Saving another reply overwrites the pending title and content.
        replies.pendingSaveTitle = title;
        replies.pendingSaveContent = content;
        presentSaveOptions(tab, parent);
    };
    // The chip gets the same attachments object the pickers add to, so a chip and the picker that
    // produced it share one state.
    slots.attachmentChip = [](AIAssistantTab& tab, const AIAssistantTab::PendingAttachment& chip, QWidget* parent) {
        return AttachmentChipsRow::chipView(chip, attachments(tab), parent);
    };
}

} // namespace wyvra::AssistantSubviews
