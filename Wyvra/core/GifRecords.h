#pragma once

#include "platform/json/Field.h"

#include <QList>
#include <QString>

#include <optional>
#include <tuple>
#include <utility>
#include <variant>

namespace wyvra::BackendClient {

// One GIF. Its descriptive fields fall back to empty or 0 when the backend sends something odd;
// without its id or either address the item, and with it the page, does not decode.
struct GifItem {
    QString id;
    QString title;
    QString url;           // the GIF
    qint64 width = 0;
    qint64 height = 0;
    QString previewUrl;    // its preview
    qint64 previewWidth = 0;
    qint64 previewHeight = 0;

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &GifItem::id),
        json::field("title", &GifItem::title, json::orDefault),
        json::field("url", &GifItem::url),
        json::field("width", &GifItem::width, json::orDefault),
        json::field("height", &GifItem::height, json::orDefault),
        json::field("previewUrl", &GifItem::previewUrl),
        json::field("previewWidth", &GifItem::previewWidth, json::orDefault),
        json::field("previewHeight", &GifItem::previewHeight, json::orDefault)};

    friend bool operator==(const GifItem&, const GifItem&) = default;
};

struct GifPage {
    QList<GifItem> results;
    std::optional<qint64> nextOffset;   // where the following page starts, when there is one
    std::optional<QString> attribution; // to be shown with the results

    static constexpr auto jsonFields = std::tuple{
        json::field("results", &GifPage::results),
        json::field("nextOffset", &GifPage::nextOffset),
        json::field("attribution", &GifPage::attribution)};

    friend bool operator==(const GifPage&, const GifPage&) = default;
};

enum class GifError {
    unavailable, // the backend has GIFs switched off
    rateLimited,
    signedOut,   // no session token, or the backend refused it
    offline,
    failed,
};

// A page of GIFs or why there is none.
class GifSearchResult final {
public:
    GifSearchResult(GifPage page) : m_value(std::move(page)) {}
    GifSearchResult(GifError error) : m_value(error) {}

    bool ok() const { return std::holds_alternative<GifPage>(m_value); }
    explicit operator bool() const { return ok(); }
    const GifPage& page() const { return std::get<GifPage>(m_value); } // only on success
    std::optional<GifError> error() const
    {
        if (const GifError* error = std::get_if<GifError>(&m_value))
            return *error;
        return std::nullopt;
    }

    friend bool operator==(const GifSearchResult&, const GifSearchResult&) = default;

private:
    std::variant<GifPage, GifError> m_value;
};

// The body of the status call.
struct GifStatusResponse {
    bool enabled = false;

    static constexpr auto jsonFields = std::tuple{json::field("enabled", &GifStatusResponse::enabled)};
};

} // namespace wyvra::BackendClient
