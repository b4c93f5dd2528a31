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
        if (!output.putChar('['))
            return false;
        for (qsizetype i = 0; i < count; ++i) {
            const QByteArray& encoded = encodedAt(i);
            if ((i > 0 && !output.putChar(',')) || output.write(encoded) != encoded.size())
                return false;
        }
        return output.putChar(']');
    });
    if (!written)
        log::error(log::appgroup(), u"[WyvraDataService] %1 could not be written"_s.arg(fileName));
    return written;
}

} // namespace wyvra::WyvraDataService
