// The two actions with which a caller acts as an agent: registering with the call distributor
// (optionally with a PIN, optionally from another telephone) and changing the agent's status
// to a state registered in the distributor. Both hold a connection to the distributor from
// their creation on, so neither can be created while the distributor is unreachable.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

namespace KELvo::Queue {

// The distributor's connection object (any server context); raises the failure to create it.
Platform::ComPtr<Acd::IACDConnection> ConnectToDistributor();

// The settings of the register action and its page; two have no control and are only kept.
class CDataRegisterAgent {
public:
    virtual ~CDataRegisterAgent() = default;
    static constexpr std::int32_t kUseCallerId = 0;
    static constexpr std::int32_t kAskNumber = 1;
    bool EnableRemoteAgent = true;
    std::int32_t DetectNumber = kUseCallerId;
    bool AddPrefix = true;
    Bstr RemoteNumberPrefix = Bstr(u"9");
    bool RequestPIN = false;
};

class CRegisterAgent final : public CQueueState<CRegisterAgent>, public CDataRegisterAgent {
public:
    CRegisterAgent();

    std::int32_t FixedSlots() const override { return 3; }
    std::int32_t MinChildItems() const override { return 3; }
    std::int32_t MaxChildItems() const override { return 3; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{DB3C1C4F-F412-495d-82C1-B9C2FD1C906A}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;

    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;

    // The distributor connection the state holds from its creation on.
    Acd::IACDConnection* Connection() const { return connection_.Get(); }

private:
    Platform::ComPtr<Acd::IACDConnection> connection_;
};

class CDataChangeStatus {
public:
    virtual ~CDataChangeStatus() = default;
    std::int32_t StatusType = 0;
    Bstr Status = Bstr(u"Ready");
};

class CChangeStatus final : public CQueueState<CChangeStatus>, public CDataChangeStatus {
public:
    CChangeStatus();

    std::int32_t FixedSlots() const override { return 2; }
    std::int32_t MinChildItems() const override { return 2; }
    std::int32_t MaxChildItems() const override { return 2; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{79BF2B29-8ADD-4b6d-8270-32D2AADB97FC}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;

    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;

    // The distributor connection the state holds from its creation on.
    Acd::IACDConnection* Connection() const { return connection_.Get(); }

private:
    Platform::ComPtr<Acd::IACDConnection> connection_;
};

} // namespace KELvo::Queue
