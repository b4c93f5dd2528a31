#pragma once

#include "Wyvra/ondevice/HubClient.h"
#include "Wyvra/ondevice/LLMService.h"
#include "platform/defaults/MemoryDefaults.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeModelHub.h"
#include "tests/support/ModelFiles.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace wyvra::testing {

inline constexpr double GiB = 1073741824.0;

// This computer's memory as a test sets it.
class FixedMemory final : public DeviceMemory {
public:
    FixedMemory(double physicalGiB, qint64 available) : physical(qint64(physicalGiB * GiB)), available(available) {}
    qint64 physicalBytes() const override { return physical; }
    qint64 availableBytes() const override { return available; }
    qint64 physical;
    qint64 available;
};

// A fresh caches folder, a fake model hub that the hub client talks to, memory and defaults the
// test sets, and tiny models of the catalogue's repositories to serve.
class OnDeviceFixture : public ::testing::Test {
protected:
    OnDeviceFixture()
        : m_client(hub.url())
        , m_previousClient(HubClient::install(&m_client))
    {
    }
    ~OnDeviceFixture() override { HubClient::install(m_previousClient); }

    // Serves a tiny llama-family model under the repository of the choice.
    void serveTinyModel(ModelChoice choice)
    {
        QTemporaryDir folder;
        writeTinyModel(folder.path().toStdString(), {.modelType = "llama"});
        hub.addFolder(ModelCatalogue::repository(choice), folder.path());
    }

    std::unique_ptr<LLMService> makeService(LLMService::ModelLoader loader = {})
    {
        return std::make_unique<LLMService>(LLMService::Dependencies{memory, defaults, std::move(loader)});
    }

    ScopedDataRoot root;
    FakeModelHub hub;
    std::shared_ptr<FixedMemory> memory = std::make_shared<FixedMemory>(16, 8 * qint64(GiB));
    std::shared_ptr<platform::MemoryDefaults> defaults = std::make_shared<platform::MemoryDefaults>();

private:
    HubClient m_client;
    HubClient* m_previousClient;
};

} // namespace wyvra::testing
