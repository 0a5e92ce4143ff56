// The call center in the test's process, on one state root: the virtual PBX of
// Testing/SwitchboardScenario (its configuration store on SQLite), the installed queue scenario
// (deploy/configuration/queue-scenario.json) seeded into that store and named by the queue
// line that the telephony event handler serves, and the call distributor's engine on a
// SQLite database beside the store, served in the process as the class ACDConnection, with
// the one queue the scenario puts its callers in; the agent state monitor over both, with the
// connector line it rings agents from. A test adds its agents and its own lines before
// Start, which loads the PBX, the handler and the monitor. The agent state monitor's timers
// (no-answer, after-call) run on the PBX's virtual clock; the distributor's on the machine's.
//
//   Testing::CallCenterFixture center(modules);
//   auto annPhone = center.AddAgentAtPhone("ann", u"301");
//   auto caller = center.Pbx().AddInternalLine(u"Caller", u"201");
//   center.Start();
//   caller->PlaceCall(Bstr(u"500"), nullptr, call.Put());
#pragma once
#include "Platform/Com/Unknown.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Testing {

// The built modules the call center runs: the block modules of the queue scenario, the
// telephony event handler's and the call data's property set, the execution environment's,
// and the scenario's layout file.
struct CallCenterModules {
    std::vector<std::string> blocks;
    std::string callEventHub, propertySet, loom;
    std::filesystem::path queueScenario;
};

class CallCenterFixture {
public:
    // The queue line's address and the queue's display name; the agent state monitor's
    // connector line (it calls the agents' phones) and the dial assistant.
    static constexpr const char16_t* kQueueAddress = u"500";
    static constexpr const char16_t* kConnectorAddress = u"901";
    static constexpr const char* kQueueName = "Sales";

    // Makes the PBX, the store with the scenario, the distributor's database with the queue,
    // and serves the distributor's classes. Throws std::runtime_error when any of it fails.
    explicit CallCenterFixture(const CallCenterModules& modules);
    // Unloads the handler and the PBX, then waits until the distributor's objects are gone.
    ~CallCenterFixture();
    CallCenterFixture(const CallCenterFixture&) = delete;
    CallCenterFixture& operator=(const CallCenterFixture&) = delete;

    // Before Start: a distributor agent of that login name in the queue; its agent number.
    std::int32_t AddAgent(const std::string& login);
    // Before any agent is added: every agent added from here owns a personal queue, as the
    // administrator's sessions make agents (its display name the login), and is its member.
    void GivePersonalQueues() { personalQueues_ = true; }
    // Before Start: the same agent as a user working at her own phone, an internal line of
    // the PBX at the phone's number (her extension, record-assistant and dial-assistant lines
    // are the locator's), as the agent state monitor binds her sessions to it.
    Platform::ComPtr<KELvo::CInternalLine> AddAgentAtPhone(const std::string& login, const std::u16string& phone,
                                                           const InternalLineSettings& settings = {});
    // Serves the queue line with the scenario, loads the PBX and the handler, and then the
    // agent state monitor over the distributor and the PBX.
    void Start();
    // Before Start: callers reach the queue over SIP as well, through the media service: the
    // media-server provider with one SIP pool ("Sip", one channel) and an external line of the
    // PBX on it ("Trunk", kTrunkAddress) whose incoming calls go to the queue line. The test
    // registers the provider's module and has the media service running by Start
    // (Testing/SipCallCenter.h).
    // `to` sends them (the trunks' incoming calls, the agents' phone trunks' too) to another
    // line's address instead.
    static constexpr const char16_t* kTrunkAddress = u"900";
    void RouteCallersOverSip(const std::u16string& to = kQueueAddress);
    // Before Start: an external line of the PBX on a SIP trunk pool of its own ("pool", one
    // channel) of the media-server provider, for calls out through the media service; its
    // incoming calls go where the callers are sent. The test routes numbers to it once started.
    void AddSipTrunk(const std::u16string& name, const std::u16string& address, const std::u16string& pool);
    // Before Start, with a SIP trunk or phone: a virtual line of the media-server provider made
    // at Start, whose calls' players, recorders and detectors are the media service's (the
    // test serves it with the handler, SwitchboardScenario::AddHandlerLine).
    void AddMediaServerLine(const std::u16string& name, const std::u16string& address)
    {
        mediaServerLines_.emplace_back(name, address);
    }
    // Before Start: the same agent working at a SIP phone of that number, a phone of the media
    // service (the test writes it into the service's settings, SipPhones(), before the service
    // starts): her phone set is a proxy line of the PBX at "3" + number, the line the agent
    // state monitor binds her sessions to, whose stub line ("6" + number) calls the terminal
    // she is logged on at, the phone, through a SIP trunk of its own (pool "Sip" + number,
    // address "9" + number) and the media service. After UseMediaServerHubs(true) both are
    // lines of the media-server provider, made at Start (the pair returned is empty), so that
    // her set's calls take the leg to her phone into their groups and the hubs mix her audio.
    SwitchboardScenario::ProxyPair AddAgentAtSipPhone(const std::string& login, const std::u16string& number);
    // Before Start: the same agent working at a SIP phone of that number whose phone set is an
    // external line of the PBX: a SIP trunk of her own (pool "Sip" + number) at the phone's
    // number, the line the agent state monitor binds her sessions to; a call to that number
    // goes out over the trunk and the media service to the phone (the test writes it into the
    // service's settings, SipPhones(), as above).
    void AddAgentAtSipTrunk(const std::string& login, const std::u16string& number);
    // Before Start: the voice-mail relay's player line "ACDPromptPlayer" (kPlayerAddress), a line
    // of the handler with the installed player scenario (deploy/configuration/
    // player-scenario.json), seeded into the store beside the queue's, and the disconnect event
    // filter at once ("Timeout" 0): a session whose hub has nobody left but virtual lines stops,
    // one whose other parties all hold is suspended. The test registers the relay's and the
    // filters' modules among the block modules. The line's calls are the relay's to the agents.
    // After UseMediaServerHubs the line is one of the media-server provider's, its players and
    // recorders the media service's, made at Start: null is returned then (FindLine has it).
    static constexpr const char16_t* kPlayerAddress = u"902";
    Platform::ComPtr<KELvo::CVirtualLine> ServePlayerLine(const std::filesystem::path& playerScenario);
    // Before Start: the relay's recorder line "ACDPromptRecorder" (kRecorderAddress), a line of
    // the handler with the installed recorder scenario (deploy/configuration/
    // recorder-scenario.json), seeded into the store beside the queue's: it records the agent the
    // relay calls for a dictation into the request's file, until she presses # or the call
    // ends, with the same event filter as the player line. On the media-server provider after
    // UseMediaServerHubs, as the player line.
    static constexpr const char16_t* kRecorderAddress = u"903";
    Platform::ComPtr<KELvo::CVirtualLine> ServeRecorderLine(const std::filesystem::path& recorderScenario);
    // Before Start: the line "VoiceMessages" (kVoiceMessageAddress) served by the installed
    // voice message scenario (deploy/configuration/voice-message-scenario.json), seeded into
    // the store beside the queue's with the folder its recordings go into and the fixture's
    // queue: a caller's message is recorded there and put into the queue as a voice request.
    // On the media-server provider after UseMediaServerHubs, as the player line.
    static constexpr const char16_t* kVoiceMessageAddress = u"810";
    Platform::ComPtr<KELvo::CVirtualLine> ServeVoiceMessageLine(const std::filesystem::path& messageScenario,
                                                                const std::filesystem::path& recordings);
    // After Start: the voice-mail relay ("KELvo.CC.VoicemailRelay.1") loaded as the manager
    // loads it, over the PBX and the handler; it takes the distributor's voice requests and
    // calls the agents from the player line. Unloaded before the monitor.
    void LoadVoicemailRelay();
    // Before Start: an agent's record assistant, a line of the handler ("RecordAssistant") at
    // the number of her record-assistant line ("7" + her extension, which is "2" + her phone
    // set), with the stored record scenario (the tests' record-assistant-scenario.json) seeded
    // beside the queue's: it answers each call of the line and records it into the WAV file
    // given until the call ends. With SIP trunks or phones the line is the media-server
    // provider's, so that its recorder is the media service's; RecordAssistantLine gives it
    // after Start.
    void ServeRecordAssistantLine(const std::u16string& number, const std::filesystem::path& recordScenario,
                                  const std::filesystem::path& recording);
    Platform::ComPtr<KELvo::ISwitchboardPrivateLine> RecordAssistantLine();
    // Before Start, with at least one SIP trunk or phone: the media-server provider is listed
    // before the software provider, so the PBX's call hubs are the media service's and a tone,
    // a prompt or a recording of a call passes through it and reaches the SIP parties' RTP. A
    // hub of the provider takes only the provider's own groups: the phone set of an agent at a
    // SIP phone (AddAgentAtSipPhone, called after this) is the software provider's unless
    // `phoneSets` puts it on the media-server provider too; without, her calls' groups stay
    // out of the hubs and neither she nor whoever she talks to hears the other.
    void UseMediaServerHubs(bool phoneSets = false)
    {
        mediaServerHubs_ = true;
        phoneSetsOnMediaServer_ = phoneSets;
    }
    // Before Start: a dialler's line (an IVR line of the locator and a virtual line of the PBX)
    // that the handler serves, so that calls can be placed on it by name; no call comes in on
    // it (its block is the queue scenario's).
    void ServeDiallerLine(const std::u16string& name, const std::u16string& address);
    // After Start: the PBX's line of that name; null when it has none.
    Platform::ComPtr<KELvo::ISwitchboardPrivateLine> FindLine(const std::u16string& name);
    // Before Start: the PBX's translator tree is also found by name as the suite's services
    // look it up ("Switchboard/AddressTranslator": a property of the PBX's object), for the
    // dialled-number check of the agents' desktops.
    void PublishAddressTranslator() { publishTranslator_ = true; }
    // The numbers of the SIP phones the agents work at.
    const std::vector<std::u16string>& SipPhones() const { return sipPhones_; }
    // The queue line: its calls are the callers' legs the scenario runs on.
    Platform::ComPtr<KELvo::CVirtualLine> QueueLine() const { return queueLine_; }

    SwitchboardScenario& Pbx() { return *scenario_; }
    const std::string& QueueId() const { return queueId_; }
    // A connection to the distributor, as its clients make one.
    Platform::ComPtr<Platform::IUnknown> Distributor();
    // What the after-abandon block reported, one text per caller it was given.
    std::vector<std::string> AbandonReports() const;
    Platform::EventLog::MemorySink& Events() { return *events_; }

private:
    struct Parts;
    void Close() noexcept;

    std::shared_ptr<Platform::EventLog::MemorySink> events_ = std::make_shared<Platform::EventLog::MemorySink>();
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<SwitchboardScenario> scenario_;
    std::string queueId_;
    Platform::ComPtr<KELvo::CVirtualLine> queueLine_;
    // The SIP trunks Start stores over the media-server provider: name, address, pool, where
    // their incoming calls go (empty: where the callers are sent).
    struct SipTrunk {
        std::u16string name, address, pool, attendant;
    };
    std::vector<SipTrunk> sipTrunks_;
    std::u16string callersTo_ = kQueueAddress;
    std::vector<std::u16string> sipPhones_;
    std::vector<SwitchboardScenario::ProxyPair> phoneSets_;
    // The phone sets Start makes on the media-server provider: indices into phoneSets_.
    std::vector<std::size_t> mediaServerSets_;
    // The lines Start adds on the media-server provider: name and address.
    std::vector<std::pair<std::u16string, std::u16string>> mediaServerLines_;
    bool mediaServerHubs_ = false;
    bool phoneSetsOnMediaServer_ = false;
    std::u16string recordAssistant_; // the record assistant's number, once served
    bool personalQueues_ = false;
    bool publishTranslator_ = false;
    bool started_ = false;
};

} // namespace Testing
