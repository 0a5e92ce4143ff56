/*
 * Takes two numbers out of a PCI or USB hardware identifier and looks for a sysfs device folder
 * whose attribute files hold the same pair. IsDevicePresent puts the identifier in capitals first,
 * which the prefix tests, the tags and the arithmetic in HexAfter rely on. Malformed identifiers
 * and unreadable files count as no match, not as errors.
 */
#include "Components/SetupKit/DeviceCheck.h"

#include "Platform/Base/StateRoot.h"

#include <cctype>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace KELvo::SetupKit {

namespace {

std::string Upper(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The four hex digits after `tag` in the identifier, e.g. "VEN_" -> 0x8086.
std::optional<unsigned> HexAfter(std::string_view id, std::string_view tag)
{
    std::size_t at = id.find(tag);
    if (at == std::string_view::npos || id.size() < at + tag.size() + 4)
        return std::nullopt;
    // For "8086" the value runs through 8, 128, 2056 and 32902, which is 0x8086.
    unsigned v = 0;
    for (char c : id.substr(at + tag.size(), 4)) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10);
    }
    return v;
}

// The number in a sysfs attribute file ("0x8086" or "8086"), hexadecimal either way.
std::optional<unsigned> ReadHexFile(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string text;
    if (!(in >> text))
        return std::nullopt;
    try {
        std::size_t used = 0;
        unsigned long v = std::stoul(text, &used, 16);
        // Text left over after the number, or a value beyond 16 bits, makes the file unusable.
        // stoul raises when there are no digits at all, which ends the same way.
        if (used != text.size() || v > 0xFFFF)
            return std::nullopt;
        return static_cast<unsigned>(v);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool AnyDevice(const std::filesystem::path& folder, const char* vendorFile, const char* productFile, unsigned vendor,
               unsigned product)
{
    std::error_code ec;
    // With the error code form a missing bus folder ends the loop instead of raising.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A folder without these files gives an empty optional, which equals no number, so it is
        // passed over.
        if (ReadHexFile(it->path() / vendorFile) == vendor && ReadHexFile(it->path() / productFile) == product)
            return true;
    }
    return false;
}

} // namespace

bool IsDevicePresent(std::string_view hardwareId)
{
    const std::string id = Upper(hardwareId);
    const std::filesystem::path sys = Platform::StateRoot() / "sys" / "bus";
    if (id.starts_with("PCI\\")) {
        auto vendor = HexAfter(id, "VEN_"), device = HexAfter(id, "DEV_");
        return vendor && device && AnyDevice(sys / "pci" / "devices", "vendor", "device", *vendor, *device);
    }
    if (id.starts_with("USB\\")) {
        auto vendor = HexAfter(id, "VID_"), product = HexAfter(id, "PID_");
        return vendor && product && AnyDevice(sys / "usb" / "devices", "idVendor", "idProduct", *vendor, *product);
    }
    return false;
}

} // namespace KELvo::SetupKit
