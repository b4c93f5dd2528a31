#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "platform/time/MainThread.h"

namespace wyvra {

// Dictation for the keyboard and the voice-flow sheet. Until voice lands, nothing is captured: the
// starts do nothing and there is nothing to stop.
class VoiceSessionManager : public ServiceSeam<VoiceSessionManager> {
public:
    // The application was started or brought forward for dictation (skips the model warm-up).
    bool launchedForVoice = false;

    // Arms the microphone and starts a continuous flow session.
    virtual void onMain() {}
    // Arms the microphone and starts one dictation for the keyboard.
    virtual void beginIntentSession() {}
    // Tears the capture down; publish: tell the keyboard the new state.
    virtual void stopEngine(bool publish) { Q_UNUSED(publish); }

    // stopEngine(true) now on the main thread, else posted there.
    void stopOnMainThread()
    {
        if (platform::MainThread::isCurrent())
            stopEngine(true);
        else
            platform::MainThread::post([] { shared().stopEngine(true); });
    }
};

} // namespace wyvra
