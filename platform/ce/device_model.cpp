#include "platform/ce/device_model.h"

#include <atomic>

#include "platform/ce/events.h"

namespace ce {
namespace {

std::atomic<const DeviceModel*> g_model{nullptr};

}  // namespace

void InstallDeviceModel(const DeviceModel* model) {
    g_model.store(model);
    // A process of a handheld shares its named events with the handheld's other programs.
    platform::SetNamedEventStore(model ? &HandheldEventStore : nullptr);
}

const DeviceModel* InstalledDeviceModel() {
    return g_model.load();
}

}  // namespace ce
