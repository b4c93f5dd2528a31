#include "Wyvra/appgroup/SharedFilesDocuments.h"

#include "Wyvra/appgroup/SharedFiles.h"

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

QString docsSyncFile()
{
    return SharedFiles::perUserName(QString::fromLatin1(docsSyncFilePrefix), u".json"_s);
}

} // namespace

std::optional<QString> docsSyncFileURL()
{
    return ContainerFile::path(docsSyncFile());
}

QList<DocumentSummary> loadDocumentSummaries()
{
    return SharedFiles::load<DocumentSummary>(docsSyncFile());
}

bool saveDocumentSummaries(const QList<DocumentSummary>& summaries)
{
    return SharedFiles::replace(docsSyncFile(), summaries);
}

} // namespace wyvra::WyvraDataService
