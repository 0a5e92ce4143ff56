// Calls placed out of the virtual PBX to sipp, with audio: the PBX of
// Testing/SwitchboardScenario with the media-server provider listed first (its hubs are the
// media service's), a virtual line "Dialer" on that provider served by the telephony event
// handler (its calls' recorders and detectors are the media service's, so a stream terminal
// on a call of the line reads what the far end sends), and per far end a SIP trunk of a pool
// of its own, a number the PBX's translator routes to that trunk, and a route of the media
// service that takes the number to a sipp of the test's on its own port. The media service
// runs as a process under the PBX's state root, started by Start and stopped by its pid
// (Testing/SipCallCenter.h).
// Everything runs on the test program's own network (Testing/TestNetwork.h), as root.
//
//   Testing::OutboundSipFixture pbx(modules, 2);
//   pbx.Start();
//   Testing::SippRun far(pbx.FarEnd(0, scenario));
//   lineAccess->PlaceCall(Bstr(pbx.FarNumber(0)), ...);
//
// Audio for sipp: AlawAudio runs sox (an A-law stream of 8000 samples a second) and
// WriteRtpPcap wraps such a stream into the RTP packets of a capture file that sipp's
// play_pcap_audio sends, 20 ms a packet; ScenarioWithAudio writes a copy of a scenario with
// the capture's path in place of "@PCAP@".
#pragma once
#include "Platform/Com/Unknown.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Telephony/Client.h"
#include "Testing/SippRunner.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/SipCallCenter.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Testing {

// The built modules and program it runs: the telephony event handler's and the call data's
// property set, the execution environment's, the media-server provider's, and the media
// service program.
struct OutboundSipModules {
    std::string callEventHub, propertySet, loom, voxcoreBridge, voxcoreProgram;
};

class OutboundSipFixture {
public:
    static constexpr const char16_t* kDialerLine = u"Dialer";
    static constexpr const char16_t* kDialerAddress = u"700";

    // Makes the PBX with the provider, the trunks and the handler's line (not loaded yet).
    // Throws std::runtime_error when any of it fails.
    OutboundSipFixture(const OutboundSipModules& modules, std::size_t farEnds = 1);
    // Unloads the handler and the PBX, then stops the media service by its pid.
    ~OutboundSipFixture();
    OutboundSipFixture(const OutboundSipFixture&) = delete;
    OutboundSipFixture& operator=(const OutboundSipFixture&) = delete;

    // Writes the media service's settings and routes, starts it, loads the PBX and the
    // handler and routes the far ends' numbers to their trunks. Throws on failure.
    void Start();

    // The far end's number ("9481", "9482", ...), its trunk, and sipp answering on its port.
    std::u16string FarNumber(std::size_t farEnd) const;
    std::u16string FarTrunk(std::size_t farEnd) const;
    SippScenario FarEnd(std::size_t farEnd, const std::filesystem::path& scenario) const;

    // Waits (at most 20 s) until a call of the handler's lines was read in the state as its
    // state changed.
    bool WaitForCallState(Platform::Telephony::CALL_STATE state);
    // The telephony event handler (its line access serves "Dialer").
    Platform::ComPtr<Platform::IUnknown> Handler();
    SwitchboardScenario& Pbx() { return *scenario_; }
    Platform::EventLog::MemorySink& Events() { return *events_; }
    // The media service's output and the events written, for a failure's message.
    std::string Log() const;

    // sox's output as raw A-law at 8000 samples a second, from sox's null input through the
    // effects given (such as {"synth", "1", "sine", "440"}); empty when sox failed.
    static std::vector<std::uint8_t> AlawAudio(const std::vector<std::string>& effects, std::string* errors = nullptr);
    // A capture file of RTP packets (payload type 8, 160 samples each, 20 ms apart) carrying
    // the A-law stream; a last partial packet is filled with A-law silence.
    static void WriteRtpPcap(const std::filesystem::path& file, const std::vector<std::uint8_t>& alaw);
    // The scenario with every "@PCAP@" replaced by the capture's path, written to `out`.
    static std::filesystem::path ScenarioWithAudio(const std::filesystem::path& scenario,
                                                   const std::filesystem::path& pcap, const std::filesystem::path& out);

    // Before the media service starts, after its settings are written: a route of the service
    // that takes calls to numbers matching the pattern (a prefix, "|" between alternatives;
    // `digits` of the number forwarded) to a sipp of the test network's second address on `port`.
    static void RouteToFarEnd(const std::string& label, const std::string& pattern, std::size_t digits,
                              std::uint16_t port);
    // After the PBX has loaded: a call to the number goes out over the PBX's line of that name.
    static void RouteToLine(SwitchboardScenario& pbx, const std::u16string& number, const std::u16string& line);
    // Waits until each of the PBX's lines named lends a free channel for a call out (the lock
    // a dial takes, ISwitchboardLineLock, taken and given back at once): a trunk is only in
    // service once the PBX has started it and its channel is the provider's. At most `limit`;
    // the names of the lines that did not get there (empty when all did).
    static std::vector<std::u16string> WaitForFreeChannels(KELvo::CVirtualPBX& pbx, const std::vector<std::u16string>& lines,
                                                           std::chrono::seconds limit = std::chrono::seconds(60));

private:
    struct Parts;
    void Close() noexcept;

    std::shared_ptr<Platform::EventLog::MemorySink> events_ = std::make_shared<Platform::EventLog::MemorySink>();
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<SwitchboardScenario> scenario_;
    std::optional<SipCallCenter> sip_;
    std::vector<std::uint16_t> farPorts_;
    bool started_ = false;
};

} // namespace Testing
