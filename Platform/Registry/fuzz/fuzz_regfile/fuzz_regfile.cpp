// Feeds arbitrary text to the import of the settings text form: it must refuse or apply it,
// never crash or hang. The hives live in a temporary state root removed at exit.
#include "Platform/Registry/RegFile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
std::string g_root;
void RemoveRoot()
{
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-reg-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        std::abort();
    g_root = tmpl;
    ::setenv("KELVO_ROOT", g_root.c_str(), 1);
    std::atexit(RemoveRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string message;
    Platform::Registry::ImportText(std::string_view(reinterpret_cast<const char*>(data), size), message);
    return 0;
}
