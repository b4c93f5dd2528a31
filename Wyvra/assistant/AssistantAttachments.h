#pragma once

#include "Wyvra/assistant/AIAssistantTab.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace wyvra {

namespace platform {
class SerialQueue;
}

// The bytes of an attachment as uploaded, kept so that a failed upload can be tried again.
struct AttachmentPayload {
    QByteArray data;
    QString name;
    QString mime;
    friend bool operator==(const AttachmentPayload&, const AttachmentPayload&) = default;
};

// The files attached to the next message of the assistant: a photo, any file, a camera picture.
// Each is read and (an image) re-encoded as JPEG on a worker thread, then uploaded in three steps
// (grant, PUT to the signed address, ingest) while its chip in the tab's pendingAttachments shows
// the upload; a failed chip keeps its bytes for a retry. At most three chips, in any state.
//
// Main thread only. The chips live on the tab; this object keeps the failed uploads' bytes and
// drops those whose chip is gone (removed, or sent with a turn).
class AssistantAttachments final : public QObject {
    Q_OBJECT
public:
    static constexpr int maxAttachments = 3;
    // Larger files are refused before a byte is read.
    static constexpr qint64 maxFileBytes = 25 * 1024 * 1024;
    // Images are redrawn to this longer side when larger, then written as JPEG at this quality.
    static constexpr int maxImageSide = 2048;
    static constexpr int jpegQuality = 85;

    explicit AssistantAttachments(AIAssistantTab& tab, QObject* parent = nullptr);

    // The payloads of failed chips, by chip id.
    QHash<qint64, AttachmentPayload> failedAttachmentPayloads;

    // --- The three ways in (the photo and file routes take the path the file dialog gave).
    QCoro::Task<void> attachPhoto(QString path);
    QCoro::Task<void> attachFile(QString path);
    QCoro::Task<void> attachCameraPhoto(QImage image);

    // Adds a chip and uploads the payload; true when the chip became ready.
    QCoro::Task<bool> uploadAttachment(AttachmentPayload payload);
    // Puts `chip` in place of the first chip whose id is `id` or the chip's own; false when none.
    bool replacePendingAttachment(const AIAssistantTab::PendingAttachment& chip, qint64 id);
    // The chip's two buttons.
    void retryAttachmentChip(qint64 id);
    void removeAttachmentChip(qint64 id);
    bool canRetry(qint64 id) const { return failedAttachmentPayloads.contains(id); }

    // --- Helpers (any thread)
    // The JPEG of an image for upload: redrawn at maxImageSide on its longer side when that is
    // longer, aspect ratio kept; nothing for a null image or a failed encoding.
    static std::optional<QByteArray> jpegForUpload(const QImage& image);
    // The size an image is redrawn at (its own when small enough).
    static QSize uploadSize(QSize size);
    // The MIME type known for the path's extension; "application/octet-stream" when none.
    static QString mimeTypeForPath(const QString& path);
    // The name filters the file dialog offers: images, PDF, plain text, CSV, audio, markdown, Word.
    static QStringList importableFileTypes();
    // A negative id for a new chip: minus the time in milliseconds, minus the chips already shown.
    static qint64 temporaryId(qsizetype chipCount);

    // Files are read and images encoded here, never on the main thread.
    static platform::SerialQueue& readingQueue();

    // The user texts of this area.
    static QString photoUnreadableText();
    static QString cameraUnreadableText();
    static QString fileUnreadableText();
    static QString tooLargeText();
    static QString limitText();
    static QString attachFailedText();

Q_SIGNALS:
    // An upload ended (its chip may have been removed meanwhile).
    void uploadEnded(qint64 temporaryId, bool ready);

private:
    void announce();
    void dropOrphanedPayloads();

    QPointer<AIAssistantTab> m_tab;
};

} // namespace wyvra
