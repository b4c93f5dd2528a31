// The job file that wyvra-updater reads from its hand-off folder: its own property-list reader and
// the job's keys.
#include "Wyvra_Updater/UpdaterIPC.h"
#include "Wyvra_Updater/UpdaterPropertyList.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace wyvra::updater;
    const auto value = PropertyList::read(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (value && value->typeId() == QMetaType::QVariantMap) {
        if (const auto job = UpdaterIPC::parseJob(value->toMap()))
            PropertyList::write({{QStringLiteral("version"), job->expectedVersion}, {QStringLiteral("ok"), job->relaunch}});
    }
    return 0;
}
