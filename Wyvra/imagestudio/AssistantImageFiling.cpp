/*
 * Keeps the assistant's pictures in the image studio's store and finds them again. Both methods
 * first wait until the store is loaded, then pick sessions by the one fixed title. That title is
 * the only link between them, so a session given another title is no longer found.
 */
#include "Wyvra/imagestudio/AssistantImageFiling.h"

#include "Wyvra/imagestudio/ImageStudioStore.h"

#include <QSet>

namespace wyvra {

QCoro::Task<void> AssistantImageFiling::storeGeneratedImage(QImage image, QString prompt,
                                                            std::optional<QString> refinedPrompt,
                                                            GeneratedImage::Source source)
{
    ImageStudioStore& store = ImageStudioStore::shared();
    co_await store.ensureLoaded();
    const QString title = QString::fromUtf8(sessionTitle);
    std::optional<QUuid> sessionId;
    for (const ImageSession& session : store.sessions()) {
        if (session.title == title) {
            sessionId = session.id;
            break;
        }
    }
    if (!sessionId) {
        // The new title is what the next call searches for; without the rename, that call would
        // not find this session.
        const ImageSession made = co_await store.createSession();
        co_await store.renameSession(made.id, title);
        sessionId = made.id;
    }
    QList<QByteArray> noReferences;
    co_await store.addImage(image, prompt, refinedPrompt, source, *sessionId, noReferences);
}

QCoro::Task<std::optional<QImage>> AssistantImageFiling::findChatImage(QString prompt)
{
    ImageStudioStore& store = ImageStudioStore::shared();
    co_await store.ensureLoaded();
    const QString title = QString::fromUtf8(sessionTitle);
    // Titles need not be unique, so the search covers every session that carries this one.
    QSet<QUuid> sessions;
    for (const ImageSession& session : store.sessions()) {
        if (session.title == title)
            sessions.insert(session.id);
    }
    std::optional<GeneratedImage> newest;
    // Spaces around the prompts do not count, and of two images with the same time the later in
    // the list wins.
    for (const GeneratedImage& image : store.images()) {
        if (sessions.contains(image.sessionId) && image.prompt.trimmed() == prompt.trimmed()
            && (!newest || image.createdAt >= newest->createdAt))
            newest = image;
    }
    if (!newest)
        co_return std::nullopt;
    co_return co_await ImageStudioStore::loadImage(newest->imagePath);
}

} // namespace wyvra
