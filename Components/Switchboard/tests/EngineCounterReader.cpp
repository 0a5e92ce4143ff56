// A monitoring tool in miniature, for the engine's tests: in a process of its own it opens
// the engine's counters and the line counter directory by name, walks the chain of line
// blocks from the oldest, and prints what it reads, from the layout alone:
//   counter <byte offset> <value>          every non-zero engine-wide value
//   directory <current name> <first name>
//   block <name> next=<name> previous=<name> used=<count>
//   slot <index> kind=<kind> name=<line name>   the used slots, most recently taken first
// Exit code 2 when a named object cannot be opened.
#include "Platform/Com/Bstr.h"
#include "Platform/Sync/KernelObjects.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::uint32_t U32(const std::uint8_t* p, std::size_t offset)
{
    std::uint32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

std::string Text(const std::uint8_t* p, std::size_t offset, std::size_t units)
{
    std::u16string s;
    for (std::size_t i = 0; i < units; ++i) {
        char16_t c;
        std::memcpy(&c, p + offset + 2 * i, 2);
        if (c == 0) break;
        s.push_back(c);
    }
    return Platform::Utf16ToUtf8(s);
}

} // namespace

int main()
{
    Platform::Sync::SharedMemory counters, directory;
    if (Platform::FAILED(Platform::Sync::SharedMemory::Open("Global\\KelvoVirtualPBXCounters", 260, false, counters)))
        return 2;
    const auto* c = static_cast<const std::uint8_t*>(counters.Data());
    for (std::size_t offset = 0; offset < 260; offset += 4)
        if (std::int32_t v = static_cast<std::int32_t>(U32(c, offset))) std::printf("counter %zu %d\n", offset, v);

    if (Platform::FAILED(Platform::Sync::SharedMemory::Open("Global\\KelvoVirtualPBXLineCounters", 192, false, directory)))
        return 2;
    const auto* d = static_cast<const std::uint8_t*>(directory.Data());
    std::printf("directory %s %s\n", Text(d, 0, 48).c_str(), Text(d, 96, 48).c_str());
    std::string name = Text(d, 96, 48);
    for (int guard = 0; !name.empty() && guard < 100; ++guard) {
        Platform::Sync::SharedMemory block;
        if (Platform::FAILED(Platform::Sync::SharedMemory::Open(name, 16336, false, block))) return 2;
        const auto* b = static_cast<const std::uint8_t*>(block.Data());
        std::printf("block %s next=%s previous=%s used=%u\n", name.c_str(), Text(b, 0, 48).c_str(),
                    Text(b, 96, 48).c_str(), U32(b, 204));
        for (std::uint32_t i = U32(b, 196); i < 96; i = U32(b + 208 + 168 * i, 4)) {
            const std::uint8_t* slot = b + 208 + 168 * i;
            std::printf("slot %u kind=%u name=%s\n", i, U32(slot, 8 + 128), Text(slot, 8, 64).c_str());
        }
        name = Text(b, 0, 48);
    }
    return 0;
}
