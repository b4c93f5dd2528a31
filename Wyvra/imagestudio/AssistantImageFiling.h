#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/imagestudio/ImageStudioRecords.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>

#include <optional>

namespace wyvra {

// The assistant's pictures live in the image studio, in one session kept for them ("From Assistant
// chat"), not in the chat on the server; a reopened chat finds them again by their prompt.
class AssistantImageFiling : public ServiceSeam<AssistantImageFiling> {
public:
    static constexpr auto sessionTitle = "From Assistant chat";

    // Files the image into the assistant's studio session (made on first use); a failure of the
    // store is not reported.
    virtual QCoro::Task<void> storeGeneratedImage(QImage image, QString prompt, std::optional<QString> refinedPrompt,
                                                  GeneratedImage::Source source);
    // The newest image of the assistant's studio sessions made for this prompt.
    virtual QCoro::Task<std::optional<QImage>> findChatImage(QString prompt);
};

} // namespace wyvra
