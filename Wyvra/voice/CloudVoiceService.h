#pragma once

#include "Wyvra/core/UserFacingError.h"
#include "Wyvra/voice/VoiceCaptureEngine.h"
#include "Wyvra/voice/VoiceTimers.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace wyvra {

class AudioInput;
class AacRecording;

// Speech turned into text by the backend. transcribe() is one authenticated multipart upload of a
// recording to /api/v1/ai/transcribe, answered with the transcript or an error that carries its
// own sentence. The engine records the microphone into an AAC file (MP4, 16 kHz mono), decides by
// the level when the user has stopped, uploads the file and hands over the romanised transcript;
// the file is deleted however the recording ends. Main thread only, except the capture tap.
class CloudVoiceService final : public VoiceCaptureEngine {
public:
    struct Transcript {
        QString text;
        std::optional<QString> language;
    };

    class CloudVoiceError final : public UserFacingError {
    public:
        enum class Case { server, serverMessage, notAuthorized, noSpeech, recording, signedOut, rateLimited, unreadableReply };

        explicit CloudVoiceError(Case kind, int status = 0, QString message = {});
        Case kind() const { return m_kind; }
        int status() const { return m_status; }
        const QString& message() const { return m_message; }
        std::optional<QString> errorDescription() const override;
        const char* what() const noexcept override { return m_what.constData(); }

    private:
        Case m_kind;
        int m_status;
        QString m_message;
        QByteArray m_what;
    };

    // The recording's file could not be read for the upload; says why, as the file system did.
    class RecordingReadError final : public UserFacingError {
    public:
        explicit RecordingReadError(QString reason);
        const QString& reason() const { return m_reason; }
        std::optional<QString> errorDescription() const override;
        const char* what() const noexcept override { return m_what.constData(); }

    private:
        QString m_reason;
        QByteArray m_what;
    };

    using Fields = QList<std::pair<QString, QString>>;

    // The form body: the file part first, then each field in order, CR LF line ends throughout.
    static QByteArray multipartBody(const QByteArray& boundary, const QByteArray& audio, const QString& filename,
                                    const QString& mimeType, const Fields& fields);

    // Sends once, no repeat. Throws CloudVoiceError (signedOut without a stored session, before
    // anything is sent).
    static QCoro::Task<Transcript> transcribe(QByteArray audio, QString filename, QString mimeType, Fields fields);

    static constexpr double initialSilence = 6.0;
    static constexpr double hardCap = 60.0;
    static constexpr double levelInterval = 0.2;
    static constexpr float speechLevelDB = -28.0f;

    CloudVoiceService();
    ~CloudVoiceService() override;

    // Ignored while a recording is under way (waiting for permission, recording or uploading).
    void start(std::optional<double> trailingSilence, PartialHandler onPartial, FinalHandler onFinal,
               ErrorHandler onError) override;
    void finish() override;
    void cancel() override;

    double trailingSilence() const { return m_trailingSilence; }
    bool isActive() const { return m_active; }
    // Tests: where the recording is written.
    std::optional<QString> fileURL() const { return m_fileURL; }
    static std::shared_ptr<VoiceTimers>& timers();

private:
    struct Life {};
    void startRecording();
    void levelCheck();
    void endWithError(CloudVoiceError::Case kind);
    // Ends the recording for good, its file deleted; false when it had ended already.
    bool discardRecording();
    void stopRecorder();
    void cancelTimers();
    void deleteFile();
    QCoro::Task<void> uploadFile();

    std::unique_ptr<AudioInput> m_input;
    std::shared_ptr<AacRecording> m_recorder;
    std::optional<QString> m_fileURL;
    std::optional<int> m_levelTimer, m_hardCapTimer;
    bool m_didFinish = false;
    bool m_didDetectSpeech = false;
    bool m_active = false;
    QDateTime m_startedAt;
    QDateTime m_lastVoiceAt;
    double m_trailingSilence = 2.5;
    FinalHandler m_onFinal;
    ErrorHandler m_onError;
    std::shared_ptr<VoiceTimers> m_timers;
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
};

} // namespace wyvra
