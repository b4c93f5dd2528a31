#pragma once

#include "Wyvra/core/UserFacingError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace wyvra {

// Speech turned into text by the backend: one authenticated multipart upload of a recording to
// /api/v1/ai/transcribe, answered with the transcript or an error that carries its own sentence.
namespace CloudVoiceService {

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

using Fields = QList<std::pair<QString, QString>>;

// The form body: the file part first, then each field in order, CR LF line ends throughout.
QByteArray multipartBody(const QByteArray& boundary, const QByteArray& audio, const QString& filename,
                         const QString& mimeType, const Fields& fields);

// Sends once, no repeat. Throws CloudVoiceError (signedOut without a stored session, before
// anything is sent).
QCoro::Task<Transcript> transcribe(QByteArray audio, QString filename, QString mimeType, Fields fields);

} // namespace CloudVoiceService

} // namespace wyvra
