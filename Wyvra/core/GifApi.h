#pragma once

#include "Wyvra/core/GifRecords.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// GIF search through the backend, and the hourly question whether GIFs are available to the user,
// whose answer the keyboard extension reads from the suite. Nothing here throws or shows anything.
namespace wyvra::BackendClient {

inline constexpr auto gifSearchPath = "/api/v1/gifs/search";
inline constexpr auto gifTrendingPath = "/api/v1/gifs/trending";
inline constexpr auto gifStatusPath = "/api/v1/gifs/status";
inline constexpr double gifStatusIntervalSeconds = 3600;

// One page of GIFs for the search text, or of trending GIFs when the text is missing or blank.
// The text goes into the query only, trimmed; a negative offset is sent as 0, the limit as given,
// the language when it is not empty. Any task.
QCoro::Task<GifSearchResult> searchGifs(std::optional<QString> text, int offset, std::optional<QString> language,
                                        int limit);

// Asks the backend, at most once per gifStatusIntervalSeconds and one check at a time, whether
// GIFs are available, and stores the answer (WyvraDataService::gifsEnabled). Only a definitive
// answer (2xx that decodes, 404, or the switched-off 503) counts as a check. Any task.
QCoro::Task<> refreshGifStatus();

// The backend's answer for "GIFs are switched off": 503 with a JSON object whose "code" is
// "gifs_unavailable".
bool isGifsUnavailable(int statusCode, const std::optional<QByteArray>& body);

} // namespace wyvra::BackendClient
