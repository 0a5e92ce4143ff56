/*
 * Answers the console's board queries by loading the device provider for each call and turning
 * load and device failures into std::runtime_error.
 */
#include "Components/MediaServer/VoxcoreConsole/Core/BoardInventory.h"

#include "Components/MediaServer/e1/device_provider_loader.h"

#include <memory>
#include <stdexcept>

namespace msc {

std::vector<std::string> enum_board_device_paths()
{
    const e1::DeviceProviderLoad loaded = e1::load_device_provider();
    switch (loaded.outcome) {
    case e1::DeviceProviderLoad::Outcome::not_configured:
        return {};
    case e1::DeviceProviderLoad::Outcome::loaded:
        return loaded.provider->ports();
    case e1::DeviceProviderLoad::Outcome::not_loaded:
    case e1::DeviceProviderLoad::Outcome::no_provider:
        break;
    }
    throw std::runtime_error("failed to query device interface");
}

std::uint32_t query_board_device_id(const std::string& device_path)
{
    // Declared before the device, so the provider is destroyed after the device it opened.
    const e1::DeviceProviderLoad loaded = e1::load_device_provider();
    std::unique_ptr<Digium::Device> device;
    if (!loaded.provider || Platform::FAILED(loaded.provider->open(device_path, device)) || !device)
        throw std::runtime_error("Failed to query device id");
    std::uint32_t number = 0;
    const Platform::HRESULT hr = device->port_number(number);
    // Closed before the result is judged, so a port that gives no number is closed too.
    device->close();
    if (Platform::FAILED(hr))
        throw std::runtime_error("Failed to query device id");
    return number;
}

} // namespace msc
