#pragma once

#include "Wyvra_Assistant/AIClient.h"
#include "Wyvra_Assistant/AXElementHelpers.h"
#include "Wyvra_Assistant/LauncherPanel.h"

#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace wyvra::assistant {

class HelperSharedState;
class WritingCheckEngine;
class WritingChecks;
struct EngineHooks;

// The one photo or file the user may ask about: uploaded at once, ready with the backend's id or
// failed with a sentence for the user. It lives in memory only, 15 minutes at most.
struct MacAttachment {
    using State = LauncherPanel::AttachSlot::State;
    QUuid id;
    QString name;
    bool isDocument = false;
    QImage thumb;
    State state = State::uploading;
    std::optional<int> serverID;
    std::optional<QString> failure;
    QDateTime createdAt;
    QString scope;
};

// The launcher pill of the non-Direct mode and the attachment behind its slot: shown while the
// user is in a text field, on the screen that holds it, where the user last left it. Main thread
// only; every deferred step holds this object weakly.
class LauncherPill final : public std::enable_shared_from_this<LauncherPill> {
public:
    static constexpr int attachmentLifetimeSeconds = 900;

    static constexpr auto kindsMessage = "Wyvra can read photos, PDF, Word, text and CSV files.";
    static constexpr auto tooLargeMessage = "This file is too large. Pick one under 10 MB.";
    static constexpr auto unreadablePhotoMessage = "Wyvra couldn't open this photo. Try another one.";
    static constexpr auto unreadableFileMessage = "Wyvra couldn't open this file. Try another one.";
    static constexpr auto stillUploadingMessage = "Still uploading. Try again in a moment.";
    static constexpr auto uploadFailedMessage = "The upload failed. Click the thumbnail to replace it.";
    static constexpr auto noFieldMessage = "Click into a text field, then tap Wyvra suggests.";
    static constexpr auto tooLongMessage = "That text is too long to correct in one go — try a smaller selection.";
    static constexpr auto lookingMessage = "Wyvra is looking…";
    static constexpr auto noAnswerMessage = "Wyvra couldn't answer that request.";
    static constexpr auto documentPrompt = "Summarise this.";
    static constexpr auto photoPrompt = "Write a short caption for this photo.";
    static constexpr auto chooseMessage = "Choose a photo or file to ask Wyvra about.";

    using Complete = std::function<void(const QString& requestType, const QString& prompt, bool allowPersonalContext,
                                        QList<int> attachmentIds, AIClient::TextCompletion completion)>;
    // The attach menu under the pill: its first item's title and the two choices.
    using ShowMenu = std::function<void(LauncherPanel& pill, const QString& replaceTitle, std::function<void()> onReplace,
                                        std::function<void()> onRemove)>;
    // Asks the user for a file; calls back with its path only when one was chosen.
    using ChooseFile = std::function<void(std::function<void(QString path)> chosen)>;

    struct Parts {
        AXElementHelpers& ax;
        HelperSharedState& shared;
        std::function<void(const QString&)> toast;
        Complete complete;
        ShowMenu showMenu;
        ChooseFile chooseFile;
        // Whether the selection bar is up over a writable selection (the pill stays then).
        std::function<bool()> selectionBarShown;
        // Closes the bubble of an action on a selection, before a question about the attachment.
        std::function<void()> closeResultBubble;
    };

    static std::shared_ptr<LauncherPill> make(Parts parts);
    // Plugs the pill into the engine's tick (alongside whatever else the hooks already do).
    void install(EngineHooks& hooks);
    void attach(std::weak_ptr<WritingCheckEngine> engine, std::weak_ptr<WritingChecks> checks);

    // The pill.
    void refreshLauncher();
    void showLauncher(const std::optional<Element>& element);
    void hideLauncher();
    void rememberLauncherTopLeft(QPoint topLeft) { m_savedLauncherTopLeft = topLeft; }
    void launcherDidMove();
    // A click on the pill: closes a visible bubble, else asks about the attachment, else suggests.
    void suggestTapped();

    // The attachment.
    void refreshAttachSlot();
    std::optional<MacAttachment> currentAttachment();
    void attachTapped();
    void chooseAttachment();
    void removeAttachment();
    void fileDropped(const QUrl& file);
    void attachFile(const QString& path);
    void startUpload(std::optional<QByteArray> data, bool isImage, const QString& path, QImage thumb, const QString& scope,
                     const QString& mime);
    void finishUpload(const AIClient::UploadReply& reply, QUuid id);
    void askAboutAttachment(const MacAttachment& attachment);
    void finishAttachmentAnswer(const AIClient::TextReply& reply, const QString& question, const MacAttachment& attachment);

    LauncherPanel* launcher() const { return m_launcher; }
    const std::optional<QPoint>& savedLauncherTopLeft() const { return m_savedLauncherTopLeft; }
    const std::optional<ScreenInfo>& launcherFieldScreen() const { return m_launcherFieldScreen; }
    const std::optional<MacAttachment>& macAttachment() const { return m_macAttachment; }
    const std::optional<std::optional<LauncherPanel::AttachSlot>>& lastAttachSlot() const { return m_lastAttachSlot; }

private:
    explicit LauncherPill(Parts parts) : m_parts(std::move(parts)) {}
    void toast(const QString& message) const;
    bool signedIn() const;
    // The suggestions' bubble opens beside the pill, and a drag of either moves the other.
    void pairWithBubble(SuggestionBubble& bubble);
    void placeBubbleBesidePill();

    Parts m_parts;
    std::weak_ptr<WritingCheckEngine> m_engine;
    std::weak_ptr<WritingChecks> m_checks;

    QPointer<LauncherPanel> m_launcher;
    std::optional<QPoint> m_savedLauncherTopLeft;
    std::optional<Element> m_launcherFieldElement;
    std::optional<ScreenInfo> m_launcherFieldScreen;
    std::optional<QRect> m_launcherPlacedScreenFrame;
    std::optional<qint64> m_launcherFieldPID;
    std::optional<std::optional<LauncherPanel::AttachSlot>> m_lastAttachSlot;

    std::optional<MacAttachment> m_macAttachment;
};

// The desktop's pieces of the attachments: the file dialog and the attach menu.
LauncherPill::ChooseFile desktopFileChooser();
LauncherPill::ShowMenu desktopAttachMenu();

} // namespace wyvra::assistant
