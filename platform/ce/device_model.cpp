#include "platform/ce/device_model.h"

#include <atomic>

namespace ce {
namespace {

std::atomic<const DeviceModel*> g_model{nullptr};

}  // namespace

void InstallDeviceModel(const DeviceModel* model) {
    g_model.store(model);
}

const DeviceModel* InstalledDeviceModel() {
    return g_model.load();
}

}  // namespace ce
