#pragma once

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/SessionRevocation.h"
#include "platform/network/Hosts.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/ScopedSetting.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

namespace wyvra::testing {

// A fresh app group whose backend is a FakeBackend for the length of one test, counting the
// revocation notices the test causes.
class BackendTestFixture : public AppGroupFixture {
protected:
    BackendTestFixture()
    {
        platform::NotificationCenter::shared().observe(QString::fromLatin1(SessionRevocation::recordedNotification),
                                                       &m_observer, [this](const auto&) { ++revocationNotices; });
    }

    ~BackendTestFixture() override
    {
        // Notices this test caused reach its own observer, not a later test's.
        deliverPosted();
    }

    void signIn(const QString& token) { WyvraDataService::setAuthToken(token); }

    // What the revocation check left for the account service, if anything.
    std::optional<QString> revocationRecord() { return suite().string(QString::fromLatin1(SessionRevocation::recordKey)); }

    // Runs the main thread's work posted so far (revocation notices among it).
    static bool deliverPosted() { return testing::deliverPosted(); }

    FakeBackend backend;
    int revocationNotices = 0;

private:
    ScopedSetting m_backendUrl{platform::Hosts::backendVariable, backend.baseUrl().toEncoded()};
    QObject m_observer;
};

} // namespace wyvra::testing
