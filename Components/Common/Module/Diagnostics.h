// Aids for developers and for diagnosis in the field. None of them changes what a module
// does unless it is called.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace KELvo {

// Stops in the debugger when one is attached to the process (SIGTRAP); otherwise writes
// "Debug break in process <program> (<pid>), thread 0x<tid>" to the debug channel and
// standard error and goes on.
void DebugBreakPrompt();

// The caption the break names: "Debug break in process %s (%d), thread 0x%x".
std::string DebugBreakCaption();

// Whether a debugger (any tracer) is attached to this process.
bool IsDebuggerAttached();

// The file name of the loaded module (shared library or program) that holds the address;
// empty when none does.
std::string ModuleNameOfAddress(const void* address);

// The frames of the calling thread's stack, innermost first, each as "module(symbol+offset)
// [address]". Nothing is written anywhere; the caller decides what to do with them.
std::vector<std::string> DumpCallStack();

// "4.0 (Build 636.0)" from the build's version, with " DEBUG" inside the parentheses in a
// debug build.
std::string ModuleVersionText();
std::string FormatModuleVersionText(unsigned major, unsigned minor, unsigned build, unsigned revision, bool debug);

// Unloads the modules the class registry loaded whose DllCanUnloadNow answers S_OK.
void FreeUnusedLibraries();

} // namespace KELvo
