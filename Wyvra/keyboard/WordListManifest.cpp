/*
 * Turns the manifest's JSON into typed entries, all or nothing. decode() reads each member through
 * two helpers that treat a wrong type like a missing member, and a single incomplete entry rejects
 * the whole manifest. It does not check the signature or judge the values; WordListSync::run()
 * does both.
 */
#include "Wyvra/keyboard/WordListSync.h"

#include <nlohmann/json.hpp>

namespace wyvra {

namespace {

// An integer member; a whole number written with a fraction (1.0) counts, as JSON decoders take it.
std::optional<qint64> manifestInteger(const nlohmann::json& object, const char* name)
{
    const auto found = object.find(name);
    if (found == object.end())
        return std::nullopt;
    if (found->is_number_integer())
        return found->get<qint64>();
    if (found->is_number_float()) {
        // The range test comes first because converting an out-of-range double to qint64 is
        // undefined; NaN fails it too. 3.0 converts to 3 and compares equal, while 3.5 converts to
        // 3, differs and is refused.
        const double value = found->get<double>();
        // Within the range where the conversion is defined, and whole.
        if (value >= -9.2e18 && value <= 9.2e18 && value == double(qint64(value)))
            return qint64(value);
    }
    return std::nullopt;
}

std::optional<QString> manifestString(const nlohmann::json& object, const char* name)
{
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

std::optional<WordListManifest> WordListManifest::decode(QByteArrayView json)
{
    const auto root = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (!root.is_object())
        return std::nullopt;
    WordListManifest manifest;
    const auto schema = manifestInteger(root, "schema");
    const auto languages = root.find("languages");
    if (!schema || languages == root.end() || !languages->is_object())
        return std::nullopt;
    // Any integer is accepted here; run() goes on only with schema 1.
    manifest.schema = *schema;
    for (const auto& [code, value] : languages->items()) {
        if (!value.is_object())
            return std::nullopt;
        const auto version = manifestInteger(value, "version");
        const auto path = manifestString(value, "path");
        const auto sha256 = manifestString(value, "sha256");
        const auto bytes = manifestInteger(value, "bytes");
        const auto words = manifestInteger(value, "words");
        if (!version || !path || !sha256 || !bytes || !words)
            return std::nullopt;
        // An empty languages object never gets here and decodes to a manifest without entries,
        // which is valid.
        manifest.languages.insert(QString::fromStdString(code), Entry{*version, *path, *sha256, *bytes, *words});
    }
    return manifest;
}

} // namespace wyvra
