// The process's kept programs of the scripting blocks: each loaded block registers its
// compiled run script once, and every run takes a fresh copy of it (a clone: the program
// compiled once, run in fresh globals). Shared by every scripting block of the process.
#pragma once
#include "Platform/Script/ScriptEngine.h"

#include <map>
#include <memory>
#include <mutex>

namespace KELvo::Scripting {

class CScriptRegistry {
public:
    static CScriptRegistry& Instance();

    // Keeps a clone of the block's engine, replacing (and closing) one kept before.
    void Register(const void* block, Platform::Script::ScriptEngine& engine);
    // Closes and drops the block's clone; nothing when none is kept.
    void Unregister(const void* block);
    // A new clone of the kept one; E_FAIL ("Assertion failed - it != m_Scripts.end()") for a
    // block that registered none.
    std::unique_ptr<Platform::Script::ScriptEngine> Take(const void* block);

private:
    std::mutex lock_;
    std::map<const void*, std::unique_ptr<Platform::Script::ScriptEngine>> scripts_;
};

} // namespace KELvo::Scripting
