// Feeds arbitrary text to the script scanner and to the interpreter in test mode, normal and
// delete: every input must end in the end of the text or an error, never a crash or a loop.
// Includes and imports resolve in an empty temporary folder, so they fail as a missing file
// does.
#include "Components/Configuration/SettingsMerger/MergeActions.h"
#include "Components/Configuration/SettingsMerger/MergeContext.h"
#include "Components/Configuration/SettingsMerger/ScriptInterpreter.h"
#include "Components/Configuration/SettingsMerger/ScriptScanner.h"
#include "Testing/FuzzText.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace {
std::filesystem::path g_folder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char name[] = "/tmp/kelvo-fuzz-merge-XXXXXX";
    if (!::mkdtemp(name))
        std::abort();
    g_folder = name;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_folder, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string text = FuzzText(data, size);
    KELvo::CMergeContext context;
    context.SetCurrentDirectory(g_folder);
    KELvo::CScriptScanner scanner(context);
    scanner.Attach(text.c_str());
    KELvo::ScriptToken token;
    for (;;) {
        std::size_t before = scanner.Position();
        if (!scanner.NextToken(token))
            break;
        // Every token moves the position on; one that did not would loop for ever.
        if (scanner.Position() <= before)
            std::abort();
    }
    for (bool deleteMode : {false, true}) {
        KELvo::CMergeContext merge;
        merge.SetCurrentDirectory(g_folder);
        merge.SetTestMode(true);
        merge.SetDeleteMode(deleteMode);
        KELvo::CMergeTrace trace(merge);
        KELvo::CScriptInterpreter interpreter(merge, trace);
        interpreter.Run(text);
    }
    return 0;
}
