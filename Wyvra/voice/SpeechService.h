#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>

namespace wyvra {

// Speech recognition and the microphone's permission. Linux asks no permission for the microphone
// or for recognition on the device, so until voice lands both count as granted.
class SpeechService : public ServiceSeam<SpeechService> {
public:
    enum class Permission { granted, denied, notDetermined, restricted };

    virtual Permission microphonePermission() { return Permission::granted; }
    // Records that the start-up request was made, asks for both permissions; true when both granted.
    virtual QCoro::Task<bool> requestAuthorization();
};

inline QCoro::Task<bool> SpeechService::requestAuthorization()
{
    co_return true;
}

} // namespace wyvra
