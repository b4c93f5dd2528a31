#pragma once

#include "Wyvra/sharing/SharedSessionService.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace wyvra {

namespace ui {
class ContentButton;
class Tints;
}

// The screen behind an invitation to a shared AI chat: a preview of the chat for the invite
// token, then "Join chat", "Open chat" for a member, or the notice that the chat is full.
// Reports only through onJoined (with the chat's id) and dismiss ("Not now").
class JoinSessionView final : public QWidget {
    Q_OBJECT
public:
    // `loadNow` false: nothing is asked for until loadPreview (the picture tool sets states by hand).
    JoinSessionView(QString token, std::function<void(qint64)> onJoined, std::function<void()> dismiss,
                    QWidget* parent = nullptr, bool loadNow = true);
    ~JoinSessionView() override;

    static QString invalidText();
    static QString loadFailedText();
    static QString joinFailedText();

    // State, as shown.
    const QString& token() const { return m_token; }
    std::optional<SharedSessionService::JoinPreview> preview;
    bool isLoading = true;
    bool isJoining = false;
    std::optional<QString> errorMessage;

    // Loads the preview (at once on creation, again on "Try Again").
    QCoro::Task<void> loadPreview();
    void joinSession();
    void openChat();
    // Shows the state as it stands.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildPreviewPage();
    void fitPreview();

    QString m_token;
    std::function<void(qint64)> m_onJoined;
    std::function<void()> m_dismiss;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_previewPage = nullptr;
    QScrollArea* m_previewScroll = nullptr;
    QLabel* m_failure = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_owner = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_full = nullptr;
    ui::ContentButton* m_open = nullptr;
    ui::ContentButton* m_join = nullptr;
    std::unique_ptr<ui::Tints> m_tints;
};

// The sheet of an invitation link: the join view for the token; once the user may enter the chat
// it closes and hands the chat's id on (`handOver`: the assistant opens it as a shared chat).
class SessionInviteFlowView final : public QWidget {
    Q_OBJECT
public:
    SessionInviteFlowView(const QString& token, std::function<void()> dismiss, std::function<void(qint64)> handOver,
                          QWidget* parent = nullptr);
    JoinSessionView* joinView() const { return m_join; }

private:
    JoinSessionView* m_join;
};

// A member's round picture, or the initials of the name on the accent. Pictures come only over
// https, without a redirect to another scheme, and at most maxPictureBytes.
class MemberAvatarView final : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 maxPictureBytes = 2 * 1024 * 1024;

    MemberAvatarView(const QString& name, const std::optional<QString>& avatarUrl, int size, QWidget* parent = nullptr);

    // The first letters of the first two space-separated words, upper-cased; "?" when none.
    static QString initials(const QString& name);
    // The address a picture may be fetched from: a valid https URL with a host; nothing otherwise.
    static std::optional<QUrl> pictureAddress(const std::optional<QString>& avatarUrl);
    // The picture of an answer: nothing unless the answer stayed on https, is within the size
    // limit and decodes as an image.
    static std::optional<QImage> acceptedPicture(const QUrl& finalUrl, const QByteArray& body);
    // The answer's address and body, read as it arrives: nothing for a failure, a status other than
    // 2xx, a redirect off https, or a body past maxPictureBytes (the transfer stops there).
    static QCoro::Task<std::optional<std::pair<QUrl, QByteArray>>> download(QUrl url);

    bool hasPicture() const { return !m_picture.isNull(); }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> fetch(QUrl url);

    QString m_initials;
    int m_size;
    QImage m_picture;
};

// The members of a shared chat. It makes no request itself: a removal and a leave are reported
// through their closures, and the opener updates the list with setMembers.
class SessionMembersSheet final : public QWidget {
    Q_OBJECT
public:
    SessionMembersSheet(QList<SharedSessionService::Member> members, bool isOwner, std::function<void(QString)> onRemove,
                        std::function<void()> onLeave, std::function<void()> dismiss, QWidget* parent = nullptr);
    ~SessionMembersSheet() override;

    void setMembers(QList<SharedSessionService::Member> members);
    const QList<SharedSessionService::Member>& members() const { return m_members; }

private:
    void rebuild();

    QList<SharedSessionService::Member> m_members;
    bool m_isOwner;
    std::function<void(QString)> m_onRemove;
    std::function<void()> m_onLeave;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_header = nullptr;
    std::unique_ptr<ui::Tints> m_tints;
};

} // namespace wyvra
