#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

// The AI models the backend offers per provider, stored in the suite for the provider settings.
namespace wyvra::WyvraDataService {

using BackendModelList = QMap<QString, QStringList>;  // provider identifier -> model identifiers

inline constexpr auto backendModelsKey = "wyvra_backend_models";
inline constexpr auto backendModelsPath = "/api/v1/ai/models";

// GET without token through the shared session; a body that decodes as the map is stored whatever
// the status, anything else leaves the stored list alone.
QCoro::Task<void> refreshBackendModels();

// The stored list; empty when missing or undecodable.
BackendModelList backendModels();
void setBackendModels(const BackendModelList& models);

} // namespace wyvra::WyvraDataService
