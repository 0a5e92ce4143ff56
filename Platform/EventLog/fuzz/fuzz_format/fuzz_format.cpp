// Any pattern and inserts: the formatter answers or fails cleanly, in every mode.
#include "Platform/EventLog/Format.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    using namespace Platform::EventLog;
    std::size_t count = data[0] % 12;
    std::string_view pattern(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<Insert> inserts;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 2)
            inserts.emplace_back(static_cast<long long>(i * 0x10001 - 5));
        else
            inserts.emplace_back(pattern.substr(0, i * 3));
    }
    for (int mode = 0; mode < 3; ++mode) {
        FormatOptions options;
        options.keepMissingInserts = mode == 1;
        options.ignoreInserts = mode == 2;
        std::string out;
        Platform::HRESULT hr = FormatText(pattern, inserts, &out, options);
        if (Platform::FAILED(hr) && !out.empty())
            std::abort();  // a failure leaves no half-made text
        if (Platform::SUCCEEDED(hr) && mode == 2 && out.size() > pattern.size() * 2 + 2)
            std::abort();  // without inserts the text can only shrink or gain line-break bytes
    }
    return 0;
}
