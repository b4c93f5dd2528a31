// The model hub's file listing of a repository: read into the files to download or refused with a
// HubError. Whatever it lists, a file that would be written has a plain accepted name, a size and a
// hash of the right form, and appears once; a name the client accepts never leaves the folder.
#include "Wyvra/ondevice/HubClient.h"

#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace wyvra;

static bool isHexOf(const QByteArray& text, qsizetype length)
{
    if (text.size() != length)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// What an accepted name must be, said without the client's pattern.
static bool isPlainModelFileName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(u'.') || name.contains(u"..") || name.contains(u'/') || name.contains(u'\\'))
        return false;
    for (QChar c : name) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    return name.endsWith(u".safetensors") || name.endsWith(u".json") || name.endsWith(u".jinja");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString repository = QStringLiteral("owner/model");
    try {
        const QList<HubFile> files = HubClient::filesOfListing(bytes, repository);
        QSet<QString> names;
        for (const HubFile& file : files) {
            const bool hashed = file.sha256.isEmpty() ? isHexOf(file.blobId, 40) : isHexOf(file.sha256, 64);
            if (!HubClient::isAcceptedName(file.name) || !isPlainModelFileName(file.name) || file.size < 0 || !hashed
                || names.contains(file.name))
                std::abort();
            names.insert(file.name);
        }
        if (files.isEmpty())
            std::abort();
    } catch (const HubError&) {
    }
    const QString name = QString::fromUtf8(bytes);
    if (HubClient::isAcceptedName(name) && !isPlainModelFileName(name))
        std::abort();
    return 0;
}
