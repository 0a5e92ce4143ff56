/*
 * Builds a virtual PBX whose calls go out through a media service process to sipp, and takes it
 * down again. Construction registers the COM classes and the provider and describes the trunks and
 * the dialler's line; nothing is loaded until Start writes the service's configuration, runs the
 * service, loads the PBX and then joins each number to its trunk. A far end is known by its index
 * alone, from which its pool, trunk, number and port follow. One noexcept Close undoes the work
 * for both the destructor and a constructor that fails halfway. The static helpers at the end
 * prepare A-law audio and sipp scenarios and need no fixture.
 */
#include "Testing/OutboundSipFixture.h"

#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/msc/record.h"
#include "Components/MediaServer/msc/sip_records.h"
#include "Components/Switchboard/Switchboard_MSP/Stream.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/CallEventHubStandIns/HandlerClasses.h"
#include "Testing/EventLogText.h"
#include "Testing/MediaServiceSettings.h"
#include "Testing/RtpPcap.h"
#include "Testing/RunProgram.h"
#include "Testing/TestNetwork.h"
#include "Testing/Wait.h"

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace Testing {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

namespace {

// Turns a failed step into an exception. The text is a phrase naming the step, so "adding the
// telephony provider" is thrown as "adding the telephony provider failed". Callers build the text
// even when the step succeeded, so building it must be valid in both cases.
void Require(bool done, const std::string& what)
{
    if (!done) throw std::runtime_error(what + " failed");
}

// The line's service for calls that reach it: none do; it holds a session until stopped.
class CIdleBlock final : public Platform::ComObject<CIdleBlock, KELvo::IServiceBlock> {
public:
    Platform::HRESULT Run(Platform::IDispatchEx*, Platform::IDispatchEx*, Platform::IDispatchEx*,
                          KELvo::IEventObject* stop) override
    {
        // The wait's result is not looked at: the block reports success whether it was stopped or
        // the wait ran out, and returns at once when it is given no stop event.
        if (stop) stop->Wait(30000);
        return Platform::S_OK;
    }
};

} // namespace

// What must outlive the constructor but stays out of the header: the class registrations to
// revoke, and the objects the telephony handler is given.
struct OutboundSipFixture::Parts {
    std::vector<Platform::DWORD> cookies;
    // Kept by its own type beside the pool that hands it out, because WaitForCallState asks this
    // same object which call states the handler reported.
    ComPtr<CRecordingCallLogger> logger = CRecordingCallLogger::Make();
    ComPtr<CObjectPool> loggerPool =
        CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<KELvo::ICallLogger*>(logger.Get())));
    ComPtr<CObjectPool> idle =
        CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<KELvo::IServiceBlock*>(CIdleBlock::Make().Get())));
};

OutboundSipFixture::OutboundSipFixture(const OutboundSipModules& modules, std::size_t farEnds)
    : parts_(std::make_unique<Parts>())
{
    // The sink goes in before anything else is made and Close removes it last, so that it also
    // holds the events of a failed construction and of the shutdown.
    Platform::EventLog::AddSink(events_);
    try {
        scenario_ = std::make_unique<SwitchboardScenario>();
        // The handler's classes; the sessions' contexts are the execution environment's.
        const std::size_t first = parts_->cookies.size();
        Require(RegisterHandlerClasses(parts_->cookies, modules.callEventHub.c_str(), modules.propertySet.c_str()),
                "registering the telephony event handler's classes");
        Require(Platform::RegisterModule(modules.loom) == Platform::S_OK, "registering the execution environment");
        // Withdraws the third class RegisterHandlerClasses registered, counted from the cookies
        // present before it ran, so the index depends on that function's order of registration.
        // The cookie is set to 0 so that Close does not revoke it a second time.
        Platform::CoRevokeClassObject(parts_->cookies.at(first + 2));
        parts_->cookies[first + 2] = 0;
        // The MSP's streams, which its calls make through their class (a stream terminal on a
        // call of the line reads the call's recorder).
        Platform::DWORD cookie = 0;
        Require(Platform::CoRegisterClassObject(
                    KELvo::Msp::CLSID_SwitchboardStream,
                    Platform::MakeClassFactory(Platform::CreatorOf<KELvo::Msp::CSwitchboardStream>,
                                               Platform::FactoryKind::Normal)
                        .Get(),
                    Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie) == Platform::S_OK,
                "serving the MSP's streams");
        // Stored only once the registration has succeeded, so Close revokes the streams' class
        // along with the others.
        parts_->cookies.push_back(cookie);
        sip_.emplace(modules.voxcoreProgram);
        Require(sip_->LoadProvider(modules.voxcoreBridge) == Platform::S_OK,
                "registering the media-server provider and starting the fibers");
        Platform::DWORD provider = 0;
        Require(Platform::Telephony::lineAddProvider("LineBridge.tsp", &provider) == 0, "adding the telephony provider");

        std::vector<std::u16string> pools;
        // One letter per far end ties the names together: with two far ends the pools are SipA and
        // SipB, used by TrunkA at 901 and TrunkB at 902. The provider is given the whole list
        // before any trunk refers to a pool in it.
        for (std::size_t i = 0; i < farEnds; ++i) pools.push_back(u"Sip" + std::u16string(1, char16_t(u'A' + i)));
        scenario_->AddMediaServerProvider(pools, {.listedFirst = true});
        for (std::size_t i = 0; i < farEnds; ++i) {
            KELvo::LmLineInfo trunk{};
            trunk.Kind = KELvo::LMLK_EXTERNAL_LINE;
            trunk.strLineId = Bstr(FarTrunk(i));
            scenario_->Locator().AddLine(trunk);
            scenario_->AddSipTrunk(FarTrunk(i), u"90" + std::u16string(1, char16_t(u'1' + i)), pools[i], kDialerAddress);
            // Chosen here and used twice later: Start writes it into the media service's route and
            // FarEnd has sipp listen on it. The length of this list is also the number of far ends
            // Start goes through.
            farPorts_.push_back(FreeLoopbackPort());
        }
        KELvo::LmLineInfo dialer{};
        dialer.Kind = KELvo::LMLK_IVR_LINE;
        dialer.strLineId = Bstr(kDialerLine);
        dialer.strDialableNumber = Bstr(kDialerAddress);
        scenario_->Locator().AddLine(dialer);
        scenario_->AddMediaServerLine(kDialerLine, kDialerAddress);
        scenario_->AddTelephonyHandler({{kDialerLine}, 1, 1, true}, ComPtr<KELvo::IActiveObject>(parts_->idle.Get()),
                                       ComPtr<KELvo::IActiveObject>(parts_->loggerPool.Get()));
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the cleanup is
        // called here. Close therefore has to cope with a scenario or media service that was never
        // made.
        Close();
        throw;
    }
}

OutboundSipFixture::~OutboundSipFixture() { Close(); }

void OutboundSipFixture::Close() noexcept
{
    // A handler that was loaded is unloaded first, while its classes are still registered and the
    // PBX's clock, which the wait for the shutdown uses, still exists.
    if (scenario_ && started_) {
        if (auto handler = scenario_->Handler()) {
            ComPtr<KELvo::IActiveObject> active;
            if (handler->QueryInterface(KELvo::IActiveObject::iid, active.PutVoid()) == Platform::S_OK) active->Unload();
        }
        WaitForTelephonyShutdown(scenario_->Clock(), *events_);
    }
    // A zero cookie stands for a registration already withdrawn.
    for (Platform::DWORD cookie : parts_->cookies)
        if (cookie) Platform::CoRevokeClassObject(cookie);
    parts_->cookies.clear();
    // The PBX unloads the provider while the service still runs.
    scenario_.reset();
    if (sip_) sip_->StopService();
    sip_.reset();
    Platform::EventLog::RemoveSink(events_);
}

void OutboundSipFixture::Start()
{
    // The order matters: the settings come first, the routes are added to them, and only then is
    // the service started.
    sip_->WriteSettings(true);
    const msc::reg_record routes =
        msc::node<msc::schema::sip_routes_tag>(msc::node<msc::schema::dialplan_tag>(msc::open_configuration_root()));
    // The pattern is the far end's whole number and all 4 of its digits are forwarded: the first
    // far end gets label far1 and pattern 9481.
    for (std::size_t i = 0; i < farPorts_.size(); ++i)
        RouteToFarEnd("far" + std::to_string(i + 1), Bstr(FarNumber(i)).Utf8(), 4, farPorts_[i]);
    Require(sip_->StartService(), "starting the media service: " + sip_->Service().Errors());
    scenario_->Load();
    // Set as soon as the load returns and ahead of the checks below, so that Close unloads the
    // handler even when a later step of Start throws.
    started_ = true;
    Require(scenario_->Handler() != nullptr, "loading the telephony event handler");
    std::vector<std::u16string> trunks;
    for (std::size_t i = 0; i < farPorts_.size(); ++i) {
        // Possible only now, since the line is looked up by name in the loaded PBX.
        RouteToLine(*scenario_, FarNumber(i), FarTrunk(i));
        trunks.push_back(FarTrunk(i));
    }
    // A dial before the trunks are in service finds no free line.
    const std::vector<std::u16string> missing = WaitForFreeChannels(scenario_->Pbx(), trunks);
    // The message is put together even when nothing is missing, hence the guard around the first
    // element. Only the first line still without a channel is named.
    Require(missing.empty(), "waiting for the trunks' channels (" + Bstr(missing.empty() ? u"" : missing[0]).Utf8() + ")");
}

void OutboundSipFixture::RouteToFarEnd(const std::string& label, const std::string& pattern, std::size_t digits,
                                       std::uint16_t port)
{
    const msc::reg_record routes =
        msc::node<msc::schema::sip_routes_tag>(msc::node<msc::schema::dialplan_tag>(msc::open_configuration_root()));
    msc::sip_route route;
    route.label = label;
    route.dpattern = pattern;
    route.forward_digits = static_cast<std::int32_t>(digits);
    route.forward_extra = false;
    route.session_target = Testing::TestNetwork::Text(TestNetwork::Second());
    route.session_target_port = port;
    route.address_context = "pbx.example";
    route.allow_inbound = false;
    // The record is stored under the route's label, so each route needs a label of its own.
    msc::save(route, msc::add<msc::schema::sip_routes_tag>(routes, route.label));
}

void OutboundSipFixture::RouteToLine(SwitchboardScenario& pbx, const std::u16string& number, const std::u16string& line)
{
    ComPtr<KELvo::ISwitchboardLine> found;
    // A success that yields no line counts as a failure too. The translator is then given the line
    // itself, through its object pool interface, as the number's target.
    Require(pbx.Pbx().FindLineByName(Bstr(line), found.Put()) == Platform::S_OK && found,
            "finding the line " + Bstr(line).Utf8());
    ComPtr<KELvo::IWorkingObjectPool> pool;
    Require(found->QueryInterface(KELvo::IID_IWorkingObjectPool, pool.PutVoid()) == Platform::S_OK,
            "reaching the pool of " + Bstr(line).Utf8());
    pbx.Translator().Route(number, pool);
}

std::vector<std::u16string> OutboundSipFixture::WaitForFreeChannels(KELvo::CVirtualPBX& pbx,
                                                                    const std::vector<std::u16string>& lines,
                                                                    std::chrono::seconds limit)
{
    // Holds the lines that have not yet lent a channel. Each round tries only these and keeps
    // those that failed again, so a line that succeeded once is not locked a second time. When the
    // limit passes, what the last round left is the result; an empty list of lines succeeds in the
    // first round.
    std::vector<std::u16string> waiting = lines;
    Eventually(
        [&] {
            std::vector<std::u16string> still;
            for (const std::u16string& name : waiting) {
                ComPtr<KELvo::ISwitchboardLine> line;
                ComPtr<KELvo::ISwitchboardLineLock> lineLock;
                ComPtr<Platform::IUnknown> lock;
                if (pbx.FindLineByName(Bstr(name), line.Put()) != Platform::S_OK || !line ||
                    line->QueryInterface(KELvo::IID_ISwitchboardLineLock, lineLock.PutVoid()) != Platform::S_OK ||
                    lineLock->GetLock(lock.Put()) != Platform::S_OK || !lock)
                    still.push_back(name);
                // The lock goes here: its channel is free again.
            }
            waiting = std::move(still);
            return waiting.empty();
        },
        limit);
    return waiting;
}

std::u16string OutboundSipFixture::FarNumber(std::size_t farEnd) const
{
    // The index becomes a single character, so index 0 gives 9481 and index 8 gives 9489, the last
    // one that is still a digit.
    return u"948" + std::u16string(1, char16_t(u'1' + farEnd));
}

std::u16string OutboundSipFixture::FarTrunk(std::size_t farEnd) const
{
    return u"Trunk" + std::u16string(1, char16_t(u'A' + farEnd));
}

SippScenario OutboundSipFixture::FarEnd(std::size_t farEnd, const std::filesystem::path& scenario) const
{
    // An index beyond the far ends made in the constructor throws std::out_of_range here.
    SippScenario s{.scenario = scenario, .localPort = farPorts_.at(farEnd)};
    // sipp's signalling address (-i) and media address (-mi) are both the one RouteToFarEnd names
    // as the route's target; with another address the service's calls would not reach it.
    s.options = {"-i", Testing::TestNetwork::Text(TestNetwork::Second()), "-mi", Testing::TestNetwork::Text(TestNetwork::Second())};
    s.timeout = std::chrono::seconds(60);
    return s;
}

bool OutboundSipFixture::WaitForCallState(Platform::Telephony::CALL_STATE state)
{
    return parts_->logger->WaitForState(state);
}

ComPtr<Platform::IUnknown> OutboundSipFixture::Handler() { return scenario_->Handler(); }

std::string OutboundSipFixture::Log() const
{
    if (sip_) return sip_->Log(*events_);
    return "\n--- media service\n\n--- events\n" + Testing::EventsText(*events_);
}

std::vector<std::uint8_t> OutboundSipFixture::AlawAudio(const std::vector<std::string>& effects, std::string* errors)
{
    // With -n sox reads no input, and the final "-" sends the raw samples to standard output; sox
    // expects effects after the output, so they are appended. A-law takes one byte a sample, so
    // one second of sound gives 8000 bytes.
    std::vector<std::string> args{"-q", "-n", "-r", "8000", "-c", "1", "-e", "a-law", "-t", "raw", "-"};
    args.insert(args.end(), effects.begin(), effects.end());
    const ProgramRun run = RunProgram("sox", args);
    // Filled in on success as well, so text here does not by itself mean that sox failed; the
    // empty result does.
    if (errors) *errors = run.err;
    if (run.exitCode != 0) return {};
    return std::vector<std::uint8_t>(run.out.begin(), run.out.end());
}

void OutboundSipFixture::WriteRtpPcap(const std::filesystem::path& file, const std::vector<std::uint8_t>& alaw)
{
    WriteAlawRtpPcap(file, alaw);
}

std::filesystem::path OutboundSipFixture::ScenarioWithAudio(const std::filesystem::path& scenario,
                                                            const std::filesystem::path& pcap,
                                                            const std::filesystem::path& out)
{
    std::ifstream in(scenario, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = text.find("@PCAP@"); at != std::string::npos; at = text.find("@PCAP@", at))
        text.replace(at, 6, pcap.string());
    // The temporary stream is closed at the end of this statement, so the file is written out
    // before its path is returned.
    std::ofstream(out, std::ios::binary) << text;
    return out;
}

} // namespace Testing
