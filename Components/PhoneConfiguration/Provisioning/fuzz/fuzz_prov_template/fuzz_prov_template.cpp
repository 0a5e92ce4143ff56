// Drives the placeholder expansion over a whole template, block by block (held-back tails,
// characters split between blocks, "{{"), with a model without parameters, so every
// placeholder gives nothing. Whatever the bytes, the expansion ends, and a template without
// "{" comes out unchanged.
#include "Components/PhoneConfiguration/Provisioning/ProvModel.h"
#include "Components/PhoneConfiguration/Provisioning/ProvTemplateFile.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

const KELvo::CProvModel& Model()
{
    static const KELvo::CProvModel model;
    return model;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    KELvo::CProvTemplateFile file;
    std::istringstream in(text);
    std::ostringstream out;
    if (!file.Expand(Model(), in, out, "0123456789ab")) __builtin_trap();
    if (text.find('{') == std::string::npos && out.str() != text) __builtin_trap();
    return 0;
}
