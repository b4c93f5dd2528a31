#pragma once

#include "Wyvra/assistant/AssistantMessage.h"
#include "Wyvra/richtext/MarkdownLayout.h"

#include <QColor>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace wyvra {

// One settled entry of the transcript, drawn without widgets: a system notice, a text message
// (the user's own on the trailing side over the accent gradient; a reply or another member's
// message on the leading side beside its avatar) with its attachment chips, edit button or
// actions row, or a generated image with its buttons. It knows its height for a pane width
// (cached until the message, the width or what it shows changes), paints itself and says which
// action lies under a point. The transcript makes one per message.
class ChatBubble final {
public:
    enum class Action {
        none,
        toggleSelect, // selection mode: the whole row
        edit,
        copy,
        save,
        speak,
        regenerate,
        openImage,
        copyImage,
        saveImage,
        shareImage,
        link,     // `text` holds the address
        copyCode, // `text` holds the code
        openReview, // the review card; `text` holds the run id
        text,     // over the selectable text (`point` in the text's coordinates)
    };
    struct Hit {
        Action action = Action::none;
        QString text;
        QPointF point;
    };
    // What the transcript decides for this row.
    struct Inputs {
        bool selectionMode = false;
        bool isSelected = false;
        bool isSpeaking = false;
        bool canSpeak = false; // reading aloud is built on this installation
        bool canRegenerate = false;
        bool canEdit = false;
        QString imageToast;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    // The message column's widest: 0.85 of the pane below 500 points, 0.82 from 500 on, unlimited
    // before the pane is measured.
    static qreal columnLimit(qreal paneWidth);
    static constexpr qreal avatarSize = 28;
    static constexpr qreal rowSpacing = 10;
    static void paintAssistantAvatar(QPainter& painter, QPointF topLeft);

    // Every field alike (an image by its data): a message offered again that is the one the
    // bubble holds is left as it is, without copying it in.
    static bool sameMessage(const AssistantMessage& a, const AssistantMessage& b);

    explicit ChatBubble(const AssistantMessage& message);
    // A changed message (content, flags) keeps the layout of whatever did not change. True when
    // the bubble looks different now (it is laid out again when next measured).
    bool setMessage(const AssistantMessage& message);
    const AssistantMessage& message() const { return m_message; }

    // The row's height in a row of `rowWidth` (the pane less its padding).
    qreal height(qreal paneWidth, qreal rowWidth, const Inputs& inputs);
    // Whether height() would give the cached height without laying out again.
    bool isLaidOutFor(qreal paneWidth, qreal rowWidth, const Inputs& inputs) const
    {
        return paneWidth == m_paneWidth && rowWidth == m_rowWidth && inputs == m_inputs && !m_themeKey.isEmpty();
    }
    void paint(QPainter& painter, QPointF origin, const QRectF& clip,
               const std::optional<MarkdownLayout::Selection>& selection = std::nullopt);
    Hit hitTest(QPointF point) const; // in the row's coordinates, after height()
    // The buttons laid out, in their order, and where each lies (after height()).
    std::vector<std::pair<Action, QRectF>> buttons() const;

    MarkdownLayout& markdown() { return m_markdown; }
    // Where the text is drawn in the row (selection maps through it).
    QRectF textRect() const { return m_textRect; }
    // The GitHub review card under a review reply (empty when the message carries none).
    QRectF reviewCardRect() const { return m_cardRect; }
    // Its second line: "No issues found", "%1 findings", or "%1 findings · Posted to GitHub".
    static QString reviewCardDetail(const GithubReviewStats& stats);
    enum class Kind { notice, own, member, reply, image };
    Kind kind() const;

private:
    void layout(qreal paneWidth, qreal rowWidth);
    void restyleMarkdown();

    struct Button {
        QRectF rect;
        Action action;
        QString symbol;
        QString title; // image buttons carry a title
    };

    AssistantMessage m_message;
    MarkdownLayout m_markdown;
    Inputs m_inputs;
    qreal m_paneWidth = -1;
    qreal m_rowWidth = -1;
    qreal m_height = 0;
    QString m_themeKey; // the accent and scheme the markdown was styled with

    // Laid out.
    QRectF m_avatarRect;
    QRectF m_senderRect;
    std::vector<std::pair<QRectF, QString>> m_chips;
    QRectF m_bubbleRect;
    QRectF m_textRect;
    QRectF m_imageRect;
    QRectF m_captionRect;
    QRectF m_toastRect;
    QRectF m_checkRect;
    QRectF m_cardRect;
    std::vector<Button> m_buttons;
};

} // namespace wyvra
