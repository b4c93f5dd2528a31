/*
 * Reads and replaces the per-user list of document summaries. Calls without a file name work out
 * the current user's file and pass it on, while the others write to the file they are given.
 * Summaries arrive either as records to encode or as ready JSON objects, which are streamed into
 * one array under the file's lock.
 */
#include "Wyvra/appgroup/SharedFilesDocuments.h"

#include "Wyvra/appgroup/SharedFiles.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/log/Log.h"

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

QString docsSyncFileName()
{
    return SharedFiles::perUserName(QString::fromLatin1(docsSyncFilePrefix), u".json"_s);
}

std::optional<QString> docsSyncFileURL()
{
    return ContainerFile::path(docsSyncFileName());
}

QList<DocumentSummary> loadDocumentSummaries()
{
    return SharedFiles::load<DocumentSummary>(docsSyncFileName());
}

bool saveDocumentSummaries(const QList<DocumentSummary>& summaries)
{
    return saveDocumentSummaries(docsSyncFileName(), summaries);
}

bool saveDocumentSummaries(const QString& fileName, const QList<DocumentSummary>& summaries)
{
    return SharedFiles::replace(fileName, summaries);
}

bool saveEncodedDocumentSummaries(const QString& fileName, qsizetype count,
                                  const std::function<const QByteArray&(qsizetype)>& encodedAt)
{
    if (!ContainerFile::path(fileName))
        return false;
    const ContainerFile::Lock lock(fileName);
    const bool written = ContainerFile::write(fileName, [&](QIODevice& output) {
        // Gathered a megabyte at a time: one write per summary costs more than the copy.
        constexpr qsizetype chunk = 1 << 20;
        QByteArray pending;
        // The extra 4096 bytes let a short summary run past the chunk size without a reallocation;
        // a longer one makes the buffer grow.
        pending.reserve(chunk + 4096);
        pending += '[';
        for (qsizetype i = 0; i < count; ++i) {
            if (i > 0)
                pending += ',';
            pending += encodedAt(i);
            if (pending.size() >= chunk) {
                // A short write ends the callback with false, which is its sign of failure.
                if (output.write(pending) != pending.size())
                    return false;
                // Unlike clear(), resize(0) keeps the reserved memory for the next chunk.
                pending.resize(0);
            }
        }
        // Sends the remainder with the closing bracket; a count of 0 gives "[]".
        pending += ']';
        return output.write(pending) == pending.size();
    });
    if (!written)
        log::error(log::appgroup(), u"[WyvraDataService] %1 could not be written"_s.arg(fileName));
    return written;
}

} // namespace wyvra::WyvraDataService
