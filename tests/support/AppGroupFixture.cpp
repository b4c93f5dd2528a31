/*
 * Gives each test its own app-group store by installing a process-wide opener that hands out two
 * in-memory stores. The constructor installs it and then clears the caches through restart(), and
 * the destructor does the same after taking it away, so no cached value crosses from one test to
 * the next. A test can call restart() in between to see what survives in the stores alone.
 */
#include "tests/support/AppGroupFixture.h"

#include "Wyvra/appgroup/AppConfig.h"
#include "Wyvra/appgroup/GifStatus.h"
#include "Wyvra/appgroup/KeyboardComfort.h"
#include "Wyvra/appgroup/KeyboardLanguages.h"
#include "Wyvra/appgroup/KeyboardSettings.h"
#include "Wyvra/appgroup/ProfileValues.h"
#include "Wyvra/appgroup/Theme.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "platform/defaults/MemoryDefaults.h"
#include "shared/SharedKeychain.h"
#include "tests/support/EventLoopWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace wyvra::testing {

AppGroupFixture::AppGroupFixture()
    : m_suite(std::make_shared<platform::MemoryDefaults>())
    , m_standard(std::make_shared<platform::MemoryDefaults>())
{
    // An empty name means the standard defaults; any other name gets the one suite, or null after
    // withoutSuite(). The lambda holds `this`, so it must not outlive the fixture.
    platform::Defaults::setOpener([this](const QString& name) -> std::shared_ptr<platform::Defaults> {
        if (name.isEmpty())
            return m_standard;
        return m_suiteAvailable ? m_suite : nullptr;
    });
    restart();
}

AppGroupFixture::~AppGroupFixture()
{
    platform::Defaults::setOpener({});
    restart();
}

void AppGroupFixture::TearDown()
{
    // A save's upload, or one queued, goes on after the test body; left running, it would resume in
    // a later test and read a library already deleted.
    deliverPosted();
    EXPECT_TRUE(waitUntil([] { return LibrarySyncService::uploadsUnderWay() == 0; }, std::chrono::seconds(30)))
        << "an upload outlived its test";
}

void AppGroupFixture::withoutSuite()
{
    // The flag affects only later openings; the restart drops what was cached while the suite was
    // available.
    m_suiteAvailable = false;
    restart();
}

void AppGroupFixture::restart()
{
    SharedKeychain::resetForTesting();
    WyvraDataService::resetForTesting();
    WyvraDataService::resetAppConfigForTesting();
    WyvraDataService::resetGifStatusForTesting();
    WyvraDataService::resetProfileValuesForTesting();
    WyvraDataService::resetKeyboardLanguagesForTesting();
    WyvraDataService::resetKeyboardComfortForTesting();
    WyvraDataService::resetKeyboardSettingsForTesting();
    WyvraDataService::resetThemeCacheForTesting();
}

QString AppGroupFixture::containerPath() const
{
    return WyvraDataService::containerPath().value();
}

void AppGroupFixture::createFile(const QString& relativePath, const QByteArray& contents) const
{
    const QString path = containerPath() + u'/' + relativePath;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // ASSERT_TRUE leaves only this helper, so the test body goes on after a failed open. The data
    // is flushed when `file` is destroyed on return.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

bool AppGroupFixture::fileExists(const QString& relativePath) const
{
    return QFileInfo::exists(containerPath() + u'/' + relativePath);
}

} // namespace wyvra::testing
