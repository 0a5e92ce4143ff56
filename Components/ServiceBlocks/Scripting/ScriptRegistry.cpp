/*
 * Keeps one cloned script engine per block address in a map guarded by a mutex: Register and
 * Unregister move the old engine out under the lock and close it afterwards, while Take clones
 * under the lock, so the kept engine cannot be removed midway.
 */
#include "Components/ServiceBlocks/Scripting/ScriptRegistry.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::Scripting {

CScriptRegistry& CScriptRegistry::Instance()
{
    static CScriptRegistry registry;
    return registry;
}

void CScriptRegistry::Register(const void* block, Platform::Script::ScriptEngine& engine)
{
    std::unique_ptr<Platform::Script::ScriptEngine> clone;
    CheckComResult(engine.Clone(&clone));
    std::unique_ptr<Platform::Script::ScriptEngine> old;
    {
        std::lock_guard guard(lock_);
        // For a block not registered before, this creates a null entry, so old stays null and
        // nothing is closed.
        std::swap(old, scripts_[block]);
        scripts_[block] = std::move(clone);
    }
    if (old) old->Close();
}

void CScriptRegistry::Unregister(const void* block)
{
    std::unique_ptr<Platform::Script::ScriptEngine> old;
    {
        std::lock_guard guard(lock_);
        auto it = scripts_.find(block);
        if (it == scripts_.end()) return;
        old = std::move(it->second);
        scripts_.erase(it);
    }
    if (old) old->Close();
}

std::unique_ptr<Platform::Script::ScriptEngine> CScriptRegistry::Take(const void* block)
{
    std::lock_guard guard(lock_);
    auto it = scripts_.find(block);
    if (!(it != scripts_.end())) ThrowAssertionFailed(Platform::E_FAIL, "it != m_Scripts.end()");
    std::unique_ptr<Platform::Script::ScriptEngine> clone;
    CheckComResult(it->second->Clone(&clone));
    return clone;
}

} // namespace KELvo::Scripting
