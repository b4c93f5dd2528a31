/*
 * Locates the word-list files in the app-group container and checks a file's bytes against the
 * digest recorded at installation. Without a container there is no path, and without a readable
 * record nothing matches.
 */
#include "Wyvra/keyboard/WordListText.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace WordListFiles {

std::optional<QString> directory()
{
    const auto container = WyvraDataService::containerPath();
    if (!container)
        return std::nullopt;
    return *container + u'/' + QLatin1StringView(folderName);
}

// The code goes into the path as it is, so the caller must pass one that is fit to be a file name.
std::optional<QString> fileURL(const QString& code)
{
    const auto folder = directory();
    if (!folder)
        return std::nullopt;
    return *folder + u'/' + code + u".txt"_s;
}

QString sha256Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Every gap, from missing defaults to a digest that is not a string, gives the same false as a
// wrong digest.
bool matchesInstalled(QByteArrayView bytes, const QString& code)
{
    const auto defaults = WyvraDataService::sharedDefaults();
    if (!defaults)
        return false;
    const auto data = defaults->data(QString::fromLatin1(installedKey));
    if (!data)
        return false;
    const auto records = nlohmann::json::parse(data->constBegin(), data->constEnd(), nullptr, false);
    if (!records.is_object())
        return false;
    const auto record = records.find(code.toStdString());
    if (record == records.end() || !record->is_object())
        return false;
    const auto digest = record->find("sha256");
    if (digest == record->end() || !digest->is_string())
        return false;
    // The record keeps the manifest's letter case, while sha256Hex() gives lower case.
    return QString::fromStdString(digest->get<std::string>()).toLower() == sha256Hex(bytes);
}

} // namespace WordListFiles

} // namespace wyvra
