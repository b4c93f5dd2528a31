#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "platform/tasks/BackgroundTasks.h"

#include <QCoro/QCoroTask>

namespace wyvra {

// The on-device language models. Until they land, no model is ever downloaded, so nothing loads.
class LLMService : public ServiceSeam<LLMService> {
public:
    // The background task that keeps the application answering the keyboard; invalid when none.
    platform::BackgroundTasks::TaskId keyboardBgTask = platform::BackgroundTasks::invalidTask;

    // The files of the model the user chose are complete on this device.
    virtual bool isSelectedModelDownloaded() { return false; }
    // Downloads the chosen model when needed and loads it; failures end up in the service's status.
    virtual QCoro::Task<void> downloadAndLoad();
    // Loads the chosen model when it is downloaded, then answers the keyboard's waiting request.
    virtual QCoro::Task<void> loadIfDownloaded();
};

inline QCoro::Task<void> LLMService::downloadAndLoad()
{
    co_return;
}

inline QCoro::Task<void> LLMService::loadIfDownloaded()
{
    co_return;
}

} // namespace wyvra
