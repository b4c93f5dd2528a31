#pragma once

#include "Wyvra/appgroup/WyvraDataService.h"
#include "tests/support/AppGroupFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace wyvra::testing {

class KeyboardFixture : public AppGroupFixture {
protected:
    // The container folder cannot be had for the rest of the test.
    void withoutContainer()
    {
        const QString groups = QFileInfo(containerPath()).path();
        ASSERT_TRUE(QDir(groups).removeRecursively());
        QFile blocker(groups);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        ASSERT_EQ(WyvraDataService::containerPath(), std::nullopt);
    }
};

} // namespace wyvra::testing
