// The SIP side of a test's call center: the media service program the PBX's media-server
// provider talks to, and the peers that reach the PBX through it. The provider's module
// registered and the fiber runtime started (the provider's pipes run on it); the service's SIP
// settings (a UDP listener on each end of the test network on a free port, the usual RTP
// ranges, the first end as its alias) with its phones, each of the password kPassword; the
// service run under the test's state root and stopped by its pid; baresip phones and sipp
// callers on the network's second end, sending to the first. Everything runs on the test
// program's own network (Testing/TestNetwork.h), as root.
//
//   Testing::SipCallCenter sip(VOXCORE_PROGRAM);
//   ASSERT_EQ(sip.LoadProvider(VOXCORE_BRIDGE_MODULE), Platform::S_OK);
//   ... the PBX and its trunks on the provider ...
//   sip.WriteSettings(true, {"7301"});
//   ASSERT_TRUE(sip.StartService()) << sip.Service().Errors();
//   auto phone = sip.Phone("7301", {.answerMode = "auto", .runFor = std::chrono::seconds(90)});
//   ASSERT_TRUE(sip.Registered("7301")) << phone->Output();
//   Testing::SippRun caller(sip.Caller(scenario, "500"));
//   ...
//   pbx.reset();                                   // the PBX unloads the provider first
//   EXPECT_EQ(sip.StopService(), 0) << sip.Service().Errors();
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/EventLogText.h"
#include "Testing/MediaServiceSettings.h"
#include "Testing/SipPeer/BaresipRun.h"
#include "Testing/SippRunner.h"
#include "Testing/TestNetwork.h"
#include "Testing/VoxcoreProcess.h"
#include "Testing/Wait.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Testing {

// A baresip phone of the service: how it answers ("auto" or "manual"), how long it runs,
// further lines of its config (a console, its RTP ports), and its registration interval.
struct SipPhoneSettings {
    std::string answerMode = "auto";
    std::chrono::seconds runFor{60};
    std::vector<std::string> config;
    int registerInterval = 60;
};

class SipCallCenter {
public:
    static constexpr const char* kPassword = "secret";

    // Picks the service's SIP port; nothing runs yet.
    explicit SipCallCenter(std::string program) : port_(FreeLoopbackPort()) { service_.emplace(std::move(program)); }
    // Kills a service still running, then stops the fibers the provider ran on.
    ~SipCallCenter()
    {
        service_.reset();
        if (fibers_) Platform::Fiber::Stop();
    }
    SipCallCenter(const SipCallCenter&) = delete;
    SipCallCenter& operator=(const SipCallCenter&) = delete;

    // Registers the media-server provider's module and starts the fiber runtime: S_OK, or the
    // first failure.
    Platform::HRESULT LoadProvider(const std::string& bridgeModule)
    {
        const Platform::HRESULT registered = Platform::RegisterModule(bridgeModule);
        if (registered != Platform::S_OK) return registered;
        const Platform::HRESULT started = Platform::Fiber::Start();
        fibers_ = started == Platform::S_OK;
        return started;
    }

    // The service's SIP port, and where a phone or a caller sends ("address:port" of the
    // network's first end).
    std::uint16_t Port() const { return port_; }
    std::string Where() const { return TestNetwork::Text(TestNetwork::First()) + ":" + std::to_string(port_); }

    // The service's settings before it starts: its listeners, the usual RTP ranges, the
    // anonymous-call switch, the first end as its alias (a phone names the service by the
    // address it sends to) unless `alias` is false, and a phone of each number.
    void WriteSettings(bool anonymousCalls, const std::vector<std::string>& phones = {}, bool alias = true) const
    {
        WriteMediaServiceSip(port_, anonymousCalls, TestNetworkRtpRanges(),
                             alias ? std::vector<std::string>{TestNetwork::Text(TestNetwork::First())}
                                   : std::vector<std::string>{});
        for (const std::string& number : phones) AddMediaServicePhone(number, kPassword);
    }
    // The numbers of a call center's SIP phones, as WriteSettings takes them.
    static std::vector<std::string> Numbers(const std::vector<std::u16string>& numbers)
    {
        std::vector<std::string> out;
        for (const std::u16string& number : numbers) out.push_back(Platform::Utf16ToUtf8(number));
        return out;
    }

    // Starts the service program under the state root and waits until it reports running:
    // false when it did not (Service().Errors() says why).
    bool StartService()
    {
        started_ = true;
        return service_->Start();
    }
    // Stops a started service by its pid: its exit status; 0 when it was not started.
    int StopService()
    {
        if (!started_) return 0;
        started_ = false;
        return service_->Stop();
    }
    // The service program.
    VoxcoreProcess& Service() { return *service_; }
    const VoxcoreProcess& Service() const { return *service_; }
    // Its output and errors, then the events written, for a failure's message.
    std::string Log(const Platform::EventLog::MemorySink& events) const
    {
        return "\n--- media service\n" + service_->Output() + service_->Errors() + "\n--- events\n" + EventsText(events);
    }

    // baresip on the network's second end as the phone of the number, with the account of
    // its number and kPassword at the service's registrar.
    std::unique_ptr<BaresipRun> Phone(const std::string& number, const SipPhoneSettings& settings = {}) const
    {
        return std::make_unique<BaresipRun>(BaresipSettings{
            .account = "<sip:" + number + "@" + Where() + ";transport=udp>;auth_pass=" + kPassword +
                       ";regint=" + std::to_string(settings.registerInterval) + ";answermode=" + settings.answerMode,
            .runFor = settings.runFor,
            .config = settings.config,
            .listenAddress = TestNetwork::Text(TestNetwork::Second())});
    }
    // Whether the phone of the number came to have a binding the service stored.
    static bool Registered(const std::string& number, std::chrono::milliseconds patience = std::chrono::seconds(20))
    {
        return Eventually([&] { return !MediaServicePhoneContact(number).empty(); }, patience);
    }

    // sipp on the network's second end calling `to` through the service with the scenario,
    // bounded by `timeout`; `options` go after the others.
    SippScenario Caller(const std::filesystem::path& scenario, const std::string& to,
                        std::chrono::seconds timeout = std::chrono::seconds(60),
                        const std::vector<std::string>& options = {}) const
    {
        SippScenario s{.scenario = scenario, .localPort = FreeLoopbackPort()};
        s.options = {Where(), "-i", TestNetwork::Text(TestNetwork::Second()), "-mi", TestNetwork::Text(TestNetwork::Second()),
                     "-s", to};
        s.options.insert(s.options.end(), options.begin(), options.end());
        s.timeout = timeout;
        return s;
    }

private:
    std::optional<VoxcoreProcess> service_;
    std::uint16_t port_;
    bool fibers_ = false;
    bool started_ = false;
};

} // namespace Testing
