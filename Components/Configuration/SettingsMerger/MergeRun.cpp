/*
 * Runs one merge from start to end under a process-wide lock. It prepares the context from the
 * mode bits, chooses the store or the trace as the receiver of actions, and lets the interpreter
 * drive it with a file's text or the given text. The outcome then decides between reporting the
 * error and committing.
 */
#include "Components/Configuration/SettingsMerger/MergeRun.h"

#include "Components/Configuration/SettingsMerger/MergeContext.h"
#include "Components/Configuration/SettingsMerger/MergeProvider.h"
#include "Components/Configuration/SettingsMerger/ScriptFile.h"
#include "Components/Configuration/SettingsMerger/ScriptInterpreter.h"

#include <mutex>

namespace KELvo {

namespace {

// The context is shared by every merger object of the process: one merge at a time.
std::mutex g_mergeLock;

// A null file name selects the text. Mode 5, for example, is delete plus log: the store is really
// changed and the lines are also written to the log.
bool Run(CMergeContext& context, const std::u16string* fileName, const std::u16string& text, std::int32_t mode,
         IConfigConnection* connection)
{
    // Held until the end, output callbacks included, so a callback must not start another merge or
    // ask for the last error on this thread.
    std::lock_guard<std::mutex> hold(g_mergeLock);
    context.Reset();
    context.SetDeleteMode((mode & MergeModeDelete) != 0);
    context.SetTestMode((mode & MergeModeTest) != 0);
    // Opened before the provider starts, so a connection failure reaches the log as well.
    context.OpenLog((mode & MergeModeLog) != 0);

    CMergeTrace trace(context);
    CMergeProvider provider(context);
    IMergeActions* actions = &trace;
    if (!context.IsTestMode()) {
        if (!provider.Begin(connection)) {
            provider.Release();
            // A fixed text, because Begin can fail without filling the error record.
            context.Output(u"Can't initialize the config provider", true);
            return false;
        }
        actions = &provider;
    }
    bool merged;
    if (fileName) {
        CScriptFile file(context);
        merged = file.Read(*fileName);
        if (merged) {
            CScriptInterpreter interpreter(context, *actions);
            merged = interpreter.Run(file.Text());
        }
    } else {
        CScriptInterpreter interpreter(context, *actions);
        merged = interpreter.Run(text);
    }
    if (!merged) {
        provider.Release();
        context.ReportError();
        return false;
    }
    // Test mode is checked first because the provider was never begun there, and Commit without a
    // connection fails.
    if (!context.IsTestMode() && !provider.ConnectionSupplied() && !provider.Commit()) {
        provider.Release();
        return false;
    }
    provider.Release();
    return true;
}

} // namespace

bool MergeFile(CMergeContext& context, const std::u16string& fileName, std::int32_t mode, IConfigConnection* connection)
{
    return Run(context, &fileName, {}, mode, connection);
}

bool MergeString(CMergeContext& context, const std::u16string& text, std::int32_t mode, IConfigConnection* connection)
{
    return Run(context, nullptr, text, mode, connection);
}

void SetMergeDirectory(CMergeContext& context, const std::u16string& directory)
{
    std::lock_guard<std::mutex> hold(g_mergeLock);
    // Resolves against the directory in force: from /a, "b" gives /a/b, and a second call with "b"
    // gives /a/b/b.
    context.SetCurrentDirectory(context.FullPath(directory));
}

MergeError LastMergeError(CMergeContext& context)
{
    std::lock_guard<std::mutex> hold(g_mergeLock);
    // The copy is made while the lock is held, so a merge starting afterwards cannot change it.
    return context.Error;
}

} // namespace KELvo
