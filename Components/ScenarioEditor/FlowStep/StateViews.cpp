#include "Components/ScenarioEditor/FlowStep/StateViews.h"

#include <map>
#include <mutex>
#include <typeindex>

namespace KELvo::FlowStep {

namespace {

struct Registry {
    std::mutex lock;
    std::map<std::type_index, std::unique_ptr<const CStateViews>> views;
};

// Destroyed with the library that holds it (a module unloaded, the program at exit), after
// the states it made: they hold the module's server lock while they live.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

void InstallStateViews(const std::type_info& stateClass, std::unique_ptr<const CStateViews> views)
{
    Registry& registry = TheRegistry();
    const std::lock_guard<std::mutex> guard(registry.lock);
    // Views handed out before stay valid: a class's views are installed once and kept.
    auto& slot = registry.views[std::type_index(stateClass)];
    if (!slot) slot = std::move(views);
}

const CStateViews* StateViewsOf(const std::type_info& stateClass)
{
    Registry& registry = TheRegistry();
    const std::lock_guard<std::mutex> guard(registry.lock);
    const auto it = registry.views.find(std::type_index(stateClass));
    return it == registry.views.end() ? nullptr : it->second.get();
}

} // namespace KELvo::FlowStep
