// Package text from outside (script action libraries, package files) read by the lenient and
// strict package readers, and its job turned into a library's scripts, objects, references
// and resources: every input must end in a loaded library or an error, never a crash or a
// hang. Nothing is run.
#include "Components/ServiceBlocks/ScriptHost/PackageReader.h"
#include "Components/ServiceBlocks/ScriptHost/ScriptLibrary.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ErrorInfo.h"
#include "Testing/FuzzStateRoot.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Testing::UseTemporaryStateRoot(); // the class registry reads the store for "object" elements
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 16384) return 0;
    const std::u16string text = Platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        const KELvo::ScriptHost::PackageText package = KELvo::ScriptHost::ReadPackage(text);
        (void)KELvo::ScriptHost::JobOf(package.root);
    } catch (const Platform::ComError&) {
    }
    try {
        KELvo::ScriptHost::CScriptLibrary library;
        library.LoadText(text, Platform::Bstr());
    } catch (const Platform::ComError&) {
    }
    return 0;
}
