// The version note reader over any bytes: as an ELF image and as a bare version tree. It
// must neither read outside the input nor crash; what it finds is asked for every string.
#include "Components/ModuleCensus/VersionResource.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void Ask(const KELvo::Census::VersionResource& version)
{
    std::vector<std::u16string> values;
    for (const char* name : {"CompanyName", "ProductName", "FileDescription", "LegalCopyright", "\\", "a\\b"}) {
        version.stringValues(name, values);
        for (const std::u16string& value : values)
            (void)KELvo::Census::VersionText(value);
    }
    (void)version.fixedInfo();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Copies of exactly the input's size, so that a read past it is caught.
    const std::vector<std::uint8_t> image(data, data + size);
    KELvo::Census::VersionResource version;
    if (version.loadImage(image.data(), image.size()))
        Ask(version);
    if (version.loadTree(image.data(), image.size()))
        Ask(version);
    return 0;
}
