#include "Wyvra/appgroup/SharedFilesDocuments.h"

#include "Wyvra/appgroup/SharedFiles.h"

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

bool saveDocumentSummaryBytes(const QString& fileName, const QByteArray& jsonArray)
{
    if (!ContainerFile::path(fileName))
        return false;
    const ContainerFile::Lock lock(fileName);
    return SharedFiles::detail::writeBytes(fileName, jsonArray, 0);
}

} // namespace wyvra::WyvraDataService
