#pragma once

#include "tests/support/FakeBackend.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace wyvra::testing {

// Who sent a request, as the share routes need to know.
struct ShareCaller {
    QString accountId;
    QString name;
};

// Adds the share-link routes (as fallbacks) to `backend`; their links live as long as the routes.
// `who` names the signed-in caller of a request, `library` gives an account's documents by UUID text.
void serveShareLinks(FakeBackend& backend, std::function<std::optional<ShareCaller>(const FakeBackend::Request&)> who,
                     std::function<QMap<QString, QJsonObject>&(const QString&)> library);

} // namespace wyvra::testing
