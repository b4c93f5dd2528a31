#pragma once

#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "tests/Wyvra/cloudai/CloudAITestFixture.h"
#include "tests/Wyvra/cloudai/CloudMemoryDouble.h"
#include "tests/support/FakeProvider.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

namespace wyvra::testing {

// The cloud AI fixture with a signed-in user and an AI memory that records.
class CloudAnswersFixture : public CloudAITestFixture {
protected:
    CloudAnswersFixture()
    {
        WyvraDataService::setCurrentUserId(QStringLiteral("42"));
        signIn(QStringLiteral("token-1"));
    }

    // The user answers with their own key for `provider`.
    void preferOwnKey(WyvraDataService::CloudAIProvider provider, const QString& key = QStringLiteral("user-key"))
    {
        WyvraDataService::setPrefersOwnKey(true);
        WyvraDataService::setCloudAIProvider(provider);
        WyvraDataService::setAPIKey(key, provider);
    }

    // The usage records sent so far, as JSON objects.
    QList<QJsonObject> usageObjects()
    {
        QList<QJsonObject> objects;
        for (const Usage& usage : usageRecords()) {
            if (usage.path == QStringLiteral("/api/v1/ai/log-usage"))
                objects.append(QJsonDocument::fromJson(QByteArray::fromStdString(usage.record.dump())).object());
        }
        return objects;
    }

    CloudMemoryDouble memory;
};

} // namespace wyvra::testing
