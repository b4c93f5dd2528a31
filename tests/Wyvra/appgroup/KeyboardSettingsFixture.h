#pragma once

#include "Wyvra/appgroup/AppConfig.h"
#include "Wyvra/appgroup/KeyboardComfort.h"
#include "Wyvra/appgroup/KeyboardLanguages.h"
#include "Wyvra/appgroup/KeyboardSettings.h"
#include "tests/support/AppGroupFixture.h"

namespace wyvra::testing {

// The app-group fixture with the keyboard settings' own caches forgotten as well.
class KeyboardSettingsFixture : public AppGroupFixture {
protected:
    KeyboardSettingsFixture() { forgetKeyboardCaches(); }
    ~KeyboardSettingsFixture() override { forgetKeyboardCaches(); }

    // A new process: the stores keep their contents, every cache starts empty.
    void restartProcess()
    {
        restart();
        forgetKeyboardCaches();
    }

    // Stores a configuration the way a refresh does.
    static void serverConfig(const QStringList& killSwitches, const QMap<QString, QString>& languageStatus = {})
    {
        WyvraDataService::AppConfigSnapshot snapshot;
        snapshot.killSwitches = killSwitches;
        snapshot.languageStatus = languageStatus;
        WyvraDataService::setAppConfig(snapshot);
    }

private:
    static void forgetKeyboardCaches()
    {
        WyvraDataService::resetKeyboardLanguagesForTesting();
        WyvraDataService::resetKeyboardComfortForTesting();
        WyvraDataService::resetKeyboardSettingsForTesting();
    }
};

} // namespace wyvra::testing
