// The auto-attendant blocks as the module's classes: each an aggregate-only active object
// whose class factory makes the working objects the pools hand out, on the skeleton of
// Components/ServiceBlocks/ServiceBlock.h.
#pragma once
#include "Components/Locus/KELvoLocus.h"
#include "Components/ServiceBlocks/Greeter/Hunt.h"
#include "Components/ServiceBlocks/Greeter/Scenario.h"
#include "Components/ServiceBlocks/ServiceBlock.h"
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Components/Switchboard/DialRules/KELvoDialRules.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/PropertySet/PropertySet.h"

#include <map>
#include <memory>
#include <mutex>
#include <initializer_list>
#include <string>

namespace KELvo::Greeter {

using Platform::ComPtr;
using Platform::IDispatchEx;

// The source of the module's events and its messages.
inline constexpr char kEventSource[] = "Greeter";
inline constexpr char16_t kEventSource16[] = u"Greeter";
inline constexpr std::uint32_t kLoopDetectedEvent = 0xC0040100;
inline constexpr std::uint32_t kMediaItemMissingEvent = 0xC00404FF;

// An error event of the module's source, registered once per process: registering and
// removing it around each event, with sessions running at once, could take the texts
// away from another session's event being written. The log's failure is not the caller's.
void ReportGreeterEvent(std::uint32_t id, std::initializer_list<std::string> inserts);

class CAAEngineBlock;

class CAAEngineWorker final : public ServiceBlocks::CWorkingObject<CAAEngineWorker, CAAEngineBlock> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};

class CAAEngineBlock final : public ServiceBlocks::CBlock<CAAEngineBlock, CAAEngineWorker> {
public:
    // Fails (and so does the creation of the class object) without ContextObject's factory.
    CAAEngineBlock();
    std::int32_t LoadConfig(IConfigObjectReader*) { return 1; }

    // The pool of a configured block, bound on the first use of its URL and kept.
    ComPtr<IWorkingObjectPool> Pool(const std::u16string& url);
    // An empty parameter object for one state's block.
    ComPtr<IDispatchEx> NewParameters();
    LoopLimits Limits() const { return settings_.Read(); }

private:
    ComPtr<Platform::IClassFactory> contextFactory_;
    GreeterSettings settings_;
    std::mutex cacheLock_;
    std::map<std::u16string, ComPtr<IWorkingObjectPool>> cache_;
};

class CAARouterBlock;

class CAARouterWorker final : public ServiceBlocks::CWorkingObject<CAARouterWorker, CAARouterBlock> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};

class CAARouterBlock final : public ServiceBlocks::CBlock<CAARouterBlock, CAARouterWorker> {
public:
    std::int32_t LoadConfig(IConfigObjectReader*);
    ILocationManager* Locator() const { return locator_.Get(); }

private:
    ComPtr<ILocationManager> locator_;
};

class CAAMenuBlock;

class CAAMenuWorker final : public ServiceBlocks::CWorkingObject<CAAMenuWorker, CAAMenuBlock> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};

class CAAMenuBlock final : public ServiceBlocks::CBlock<CAAMenuBlock, CAAMenuWorker> {
public:
    // MediaSource is read (its low 16 bits kept) and used by nothing after.
    std::int32_t LoadConfig(IConfigObjectReader*);

private:
    std::uint16_t mediaSource_ = 0;
};

class CAAGroupHunterBlock;
struct HuntShared;

class CAAGroupHunterWorker final
    : public ServiceBlocks::CWorkingObject<CAAGroupHunterWorker, CAAGroupHunterBlock> {
public:
    // Fails with E_OUTOFMEMORY without its named-value object.
    explicit CAAGroupHunterWorker(CAAGroupHunterBlock* block);
    ~CAAGroupHunterWorker() override;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);

private:
    // The member's call placed from the caller's line, or null when the member is not
    // available (out of order, do-not-disturb, in a call, busy, refused by the dial plan).
    ComPtr<ISwitchboardCall> TryMember(const std::u16string& member);
    CycleResult CycleAll(const std::vector<std::u16string>& members, std::uint32_t remainingMs);
    TurnResult TryInTurn(const std::u16string& member, std::uint32_t ringMs);

    std::shared_ptr<HuntShared> shared_;
    ComPtr<Platform::PropertySet::IPersistentPropertySet> values_;
    SwitchboardPlaceCallParams params_;
    ComPtr<ITAPIContext> context_;
    ComPtr<ISwitchboardPrivateLine> callerLine_;
};

class CAAGroupHunterBlock final : public ServiceBlocks::CBlock<CAAGroupHunterBlock, CAAGroupHunterWorker> {
public:
    // Makes the locator and reads the required AddressTranslator.
    std::int32_t LoadConfig(IConfigObjectReader*);
    ILocationManager* Locator() const { return locator_.Get(); }
    IWorkingObjectPool* Translator() const { return translator_.Get(); }

private:
    ComPtr<ILocationManager> locator_;
    ComPtr<IWorkingObjectPool> translator_;
};

} // namespace KELvo::Greeter
