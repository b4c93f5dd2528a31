#pragma once

#include "Wyvra/cloudai/CloudAIRecords.h"
#include "platform/network/UrlCancelToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

// Images drawn in the cloud: through the backend's AI proxy ("Wyvra AI"), or by the user's own
// image providers (OpenAI, Gemini, xAI) in turn. The route is chosen afresh at every call.
namespace wyvra::CloudAIService {

inline constexpr auto proxyImagePath = "/api/v1/ai/proxy/image";

// Main thread. On the own-key route reference images are refused and enhancement and aspect
// ratio are not used.
QCoro::Task<ImageResult> generateImageWithOptions(QString prompt, bool enhancePrompt, std::optional<QString> aspectRatio,
                                                  QList<QByteArray> referenceImages, platform::UrlCancelToken cancel = {});
// Main thread. The image for a prompt alone.
QCoro::Task<std::optional<QImage>> generateImage(QString prompt, platform::UrlCancelToken cancel = {});
// Any thread.
QCoro::Task<ImageResult> generateImageViaProxy(QString prompt, bool enhancePrompt, std::optional<QString> aspectRatio,
                                               QList<QByteArray> referenceImages, platform::UrlCancelToken cancel = {});

// One provider's image with the user's key; each attempt that ends, except a cancelled one,
// reports a usage record. Bytes that are not a picture are a failure (CloudAIError::parseError).
// xAI answers with a link, fetched only over https (or loopback http), only from a 2xx answer
// and at most maxFetchedImageBytes.
inline constexpr qsizetype maxFetchedImageBytes = 32 * 1024 * 1024;
QCoro::Task<QImage> generateOpenAIImage(QString prompt, QString apiKey, platform::UrlCancelToken cancel = {});
QCoro::Task<QImage> generateGeminiImage(QString prompt, QString apiKey, platform::UrlCancelToken cancel = {});
QCoro::Task<QImage> generateXAIImage(QString prompt, QString apiKey, platform::UrlCancelToken cancel = {});

} // namespace wyvra::CloudAIService
