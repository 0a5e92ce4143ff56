// A conversation between real SIP peers recorded as the server records it: sipp calls the
// media service program, whose SIP endpoint offers the call to a SIP trunk of the virtual PBX
// in the test process; the trunk hands it to a user's phone set (a proxy line), whose stub line
// calls the user's SIP phone, a baresip registered with the service, through a trunk of its
// own. The user is keyed in Allowed: once both legs talk, the event manager conferences the
// recorder line in, which the telephony event handler serves with Answer and the supervision's
// Record block over the call-control Record block. The media service's hubs are the PBX's,
// and the recorder line's recorder is the service's: what sipp plays reaches the file. sipp
// plays a tone on the test's word and hangs up after it; the record is stored with the
// external caller's direction and the file holds the tone. Everything runs on a network of the
// program's own (the media service's RTP takes no loopback address), as root.
#include "Components/Ostrel/OstrelWatch/EventManager.h"
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"
#include "Components/Ostrel/OstrelWatch/RecordingFiles.h"
#include "Components/Ostrel/OstrelWatch/SupervisionBlocks.h"
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"
#include "Components/ServiceBlocks/Tapi/Record.h"
#include "Components/Switchboard/tests/EngineExternalLineTest.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Db/Db.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/BlockHarness.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/CallEventHubStandIns/HandlerClasses.h"
#include "Testing/ErrorText.h"
#include "Testing/RunProgram.h"
#include "Testing/SipCallCenter.h"
#include "Testing/SoxStat.h"
#include "Testing/SipPeer/BaresipRun.h"
#include "Testing/SippRunner.h"
#include "Testing/TestNetwork.h"
#include "Testing/RtpPcap.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace KELvo::Ostrel::Tests {
namespace {

Testing::TestNetwork network;

namespace Reg = Platform::Registry;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

constexpr char16_t kUser[] = u"S-1-22-1-7301";
constexpr char16_t kPhoneSet[] = u"37301";
constexpr char kPhone[] = "7301";
constexpr double kToneHz = 1000, kToneAmplitude = 0.5, kToneSeconds = 4;

// The recorder line's service: Answer, then the supervision's Record block.
class CRecorderService final : public Platform::ComObject<CRecorderService, IServiceBlock> {
public:
    HRESULT Run(IDispatchEx* service, IDispatchEx* session, IDispatchEx*, IEventObject* stop) override
    {
        HRESULT hr = Platform::E_FAIL;
        if (IServiceBlock* answer = answer_.load()) {
            auto params = CreateContextObject();
            hr = answer->Run(service, session, params.Get(), stop);
            if (hr == 0) {
                auto recordParams = CreateContextObject();
                hr = record_.load()->Run(service, session, recordParams.Get(), stop);
            }
        }
        {
            std::lock_guard guard(lock_);
            results_.push_back(hr);
        }
        ran.Add();
        return Platform::S_OK;
    }
    void Serve(IServiceBlock* answer, IServiceBlock* record)
    {
        record_ = record;
        answer_ = answer;
    }
    std::vector<HRESULT> Results()
    {
        std::lock_guard guard(lock_);
        return results_;
    }
    Testing::Counter ran;

private:
    std::atomic<IServiceBlock*> answer_{nullptr}, record_{nullptr};
    std::mutex lock_;
    std::vector<HRESULT> results_;
};

class SipConversationTest : public ExternalTests::ExternalLineTest {
protected:
    void BeforeLoad() override
    {
        sip_.emplace(VOXCORE_PROGRAM);
        ASSERT_EQ(sip_->LoadProvider(VOXCORE_BRIDGE_MODULE), Platform::S_OK);
        // The service's hubs serve the PBX, so that the recorder line's recorder (the
        // service's) hears the trunk's channel.
        scenario_->AddMediaServerProvider({u"Sip", u"Sip7301"}, {.listedFirst = true});
        AddUserAtSipPhone();
        LmLineInfo trunk{};
        trunk.Kind = LMLK_EXTERNAL_LINE;
        trunk.strLineId = Bstr(u"Trunk");
        scenario_->Locator().AddLine(trunk);
        scenario_->AddSipTrunk(u"Trunk", u"900", u"Sip", kPhoneSet);
        scenario_->AddSipTrunk(u"PhoneTrunk7301", u"97301", u"Sip7301", kPhoneSet);

        // The recorder line's handler, loaded once the line is there (it is the service's).
        ASSERT_TRUE(Testing::RegisterHandlerClasses(cookies_, KELVO_CALLEVENTHUB_MODULE, KELVO_PROPERTY_SET_MODULE));
        // The blocks' parameters are the execution environment's context objects (third).
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), Platform::S_OK);
        Platform::CoRevokeClassObject(cookies_.at(2));
        cookies_[2] = 0;
        Platform::DWORD id = 0;
        ASSERT_EQ(Tel::lineAddProvider("LineBridge.tsp", &id), 0);
        scenario_->AddTelephonyHandler({{u"Recorder"}, 1, 1, false},
                                       ComPtr<IActiveObject>(Testing::CObjectPool::Make(
                                           ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(service_.Get())))
                                                                 .Get()),
                                       ComPtr<IActiveObject>(loggerPool_.Get()));

        sip_->WriteSettings(true, {kPhone});
        ASSERT_TRUE(sip_->StartService()) << sip_->Service().Errors();
    }
    // The user at her SIP phone: her phone set is the proxy line "Proxy37301", whose stub line
    // ("67301") calls the terminal she is logged on at, the phone 7301, through its trunk.
    void AddUserAtSipPhone()
    {
        LmUserInfo user{};
        user.strUserId = Bstr(kUser);
        user.strLogonName = Bstr(u"ulla");
        user.strDisplayName = Bstr(u"Ulla");
        user.strDialableAddress = Bstr(u"237301");
        user.strProxy = Bstr(kPhoneSet);
        user.strTerminal = Bstr::FromUtf8(kPhone);
        scenario_->Locator().AddUser(user);
        LmTerminalInfo terminal{};
        terminal.Kind = LMTK_EXTERNAL_TERMINAL;
        terminal.strDialableNumber = Bstr::FromUtf8(kPhone);
        terminal.strDescription = Bstr(u"SIP phone");
        scenario_->Locator().AddTerminal(terminal);
        LmLineInfo set{};
        set.Kind = LMLK_INTERNAL_LINE;
        set.strLineId = Bstr(u"Proxy37301");
        set.strDialableNumber = Bstr(kPhoneSet);
        scenario_->Locator().AddLine(set);
        scenario_->Locator().SetOwner(u"Proxy37301", kUser);
        phoneSet_ = scenario_->AddProxyLine(kPhoneSet, u"67301");
    }
    void SetUp() override
    {
        ASSERT_FALSE(Testing::SippPath().empty()) << "sipp is not installed (Debian package sip-tester)";
        ASSERT_FALSE(Testing::BaresipPath().empty()) << "baresip is not installed (Debian package baresip-core)";
        ExternalLineTest::SetUp();
        if (HasFatalFailure()) return;
        // She is logged on at her phone.
        phoneSet_.stub->OnLmEvent(LME_USER_LOGON, nullptr, nullptr, Bstr::FromUtf8(kPhone));
        ASSERT_NO_FATAL_FAILURE(AddRecorderLine());
        scenario_->AddHandlerToStartUp();
        ASSERT_TRUE(scenario_->Handler());

        inner_ = std::make_unique<Testing::BlockHarness<CallControl::CRecord>>();
        record_ = std::make_unique<Testing::BlockHarness<CRecordBlock>>(std::map<std::u16string, Variant>{
            {u"RecordServiceBlock",
             Variant(static_cast<Platform::IUnknown*>(static_cast<IActiveObject*>(
                 Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(inner_->Runner())).Get())))}});
        ASSERT_EQ(record_->loaded, Platform::S_OK) << Testing::ErrorDescription();
        service_->Serve(answer_.Runner(), record_->Runner());

        ASSERT_EQ(Platform::RegisterModule(KELVO_PROPERTY_SET_MODULE), Platform::S_OK);
        database_ = Platform::StateDir() / "recordings.db";
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOstrelKeyPath, key), 0);
        ASSERT_EQ(key.SetString("ConnectString", "sqlite:" + database_.string()), 0);
        ASSERT_EQ(key.SetString("Path", (Platform::StateDir() / "rec").string()), 0);
        std::map<std::u16string, Variant> values;
        values[u"Switchboard"] = Variant(static_cast<Platform::IUnknown*>(static_cast<IActiveObject*>(&scenario_->Pbx())));
        values[u"DialableAddress"] = Variant(Bstr(u"500"));
        values[u"Allowed"] = Variant(Bstr(uR"(<list><rule __type="0" pattern="s-1-22-1-7301"/></list>)"));
        manager_ = CEventManager::Make();
        std::int32_t flags = 0;
        ASSERT_EQ(manager_->Load(Testing::CConfigReaderStandIn::Make(values).Get(), &flags), Platform::S_OK)
            << Testing::ErrorDescription();
    }
    // The recorder line "Recorder" (500), a virtual line on the media-server provider, stored
    // and added to the running PBX; the lines' translator answers its address with it.
    void AddRecorderLine()
    {
        ComPtr<IConfigObject> root;
        ASSERT_EQ(scenario_->Connection().get_RootObject(root.Put()), Platform::S_OK);
        ComPtr<IConfigObject> folder = Create(root.Get(), u"Recording", u"");
        ComPtr<IConfigObject> value =
            Create(folder.Get(), u"ProviderValue", Platform::GuidToString16(Testing::CScenarioObjectValue::clsid));
        Set(value.Get(), u"Object", Ref(scenario_->MediaServerProviderObject()));
        ComPtr<IConfigObject> line = Create(folder.Get(), u"Line", Platform::GuidToString16(CLSID_SwitchboardVirtualLine));
        Set(line.Get(), u"Name", Variant(Bstr(u"Recorder")));
        Set(line.Get(), u"DialableAddress", Variant(Bstr(u"500")));
        Set(line.Get(), u"AddressTranslator", ScenarioTranslatorRef());
        Set(line.Get(), u"Provider", Ref(value.Get()));
        Set(line.Get(), u"Disabled", Variant(std::int32_t{0}));
        // The running PBX's list gains it: the PBX loads and starts it, and tells of it.
        ComPtr<IConfigObject> pbx, list;
        Variant stored, lines, count;
        ASSERT_EQ(root->get_Property(Bstr(u"Switchboard"), &stored), Platform::S_OK);
        ASSERT_TRUE(stored.Dispatch());
        ASSERT_EQ(stored.Dispatch()->QueryInterface(IID_IConfigObject, pbx.PutVoid()), Platform::S_OK);
        ASSERT_EQ(pbx->get_Property(Bstr(u"Lines"), &lines), Platform::S_OK);
        ASSERT_TRUE(lines.Dispatch());
        ASSERT_EQ(lines.Dispatch()->QueryInterface(IID_IConfigObject, list.PutVoid()), Platform::S_OK);
        ASSERT_EQ(list->get_Property(Bstr(u"Count"), &count), Platform::S_OK);
        const std::int32_t n = count.I4();
        Set(list.Get(), Platform::Utf8ToUtf16(std::to_string(n)).c_str(), Ref(line.Get()));
        Set(list.Get(), u"Count", Variant(n + 1));
        ASSERT_EQ(scenario_->Connection().CommitTransaction(), Platform::S_OK);
        ComPtr<ISwitchboardLine> found;
        ASSERT_TRUE(Testing::Eventually([&] {
            return scenario_->Pbx().FindLineByName(Bstr(u"Recorder"), found.Put()) == Platform::S_OK && found;
        })) << "the PBX did not take the recorder line";
        ComPtr<IActiveObject> active;
        ASSERT_EQ(found->QueryInterface(IID_IActiveObject, active.PutVoid()), Platform::S_OK);
        recorderLine_ = ComPtr<CVirtualLine>(static_cast<CVirtualLine*>(active.Get()));
        scenario_->Translator().Route(u"500", ComPtr<IWorkingObjectPool>(static_cast<IWorkingObjectPool*>(recorderLine_.Get())));
    }
    void TearDown() override
    {
        if (manager_) manager_->Unload();
        manager_ = nullptr;
        if (auto handler = scenario_ ? scenario_->Handler() : nullptr) {
            ComPtr<IActiveObject> active;
            ASSERT_EQ(handler->QueryInterface(IActiveObject::iid, active.PutVoid()), Platform::S_OK);
            EXPECT_EQ(active->Unload(), Platform::S_OK);
            Testing::WaitForTelephonyShutdown(scenario_->Clock(), *events_);
        }
        recorderLine_ = nullptr;
        phoneSet_ = {};
        ExternalLineTest::TearDown(); // the manager unloads the provider while the service runs
        if (sip_) EXPECT_EQ(sip_->StopService(), 0) << sip_->Service().Errors();
        sip_.reset();
        for (auto cookie : cookies_)
            if (cookie) Platform::CoRevokeClassObject(cookie);
        record_.reset();
        inner_.reset();
    }

    // baresip on the peer's side of the test network as the user's phone, registered with the
    // service's registrar and answering by itself, once its binding is stored. It sends its
    // own sine of 440 Hz.
    std::unique_ptr<Testing::BaresipRun> Phone() const
    {
        auto phone = sip_->Phone(kPhone, {.answerMode = "auto", .runFor = std::chrono::seconds(90)});
        EXPECT_TRUE(sip_->Registered(kPhone)) << phone->Output();
        return phone;
    }

    // sipp on the peer's side of the test network calling the trunk, with the tone scenario:
    // the capture and the scenario that names it written below the state root.
    Testing::SippScenario ToneCaller(const std::string& callId)
    {
        const std::filesystem::path dir = Platform::StateDir() / "sipp";
        std::filesystem::create_directories(dir);
        Testing::WriteTonePcap(dir / "tone.pcap", {.frequency = kToneHz, .amplitude = kToneAmplitude, .seconds = kToneSeconds});
        std::ifstream in(std::filesystem::path(OSTREL_SIPP_DIR) / "invite_cued_tone_client.xml");
        std::stringstream text;
        text << in.rdbuf();
        std::string scenario = std::regex_replace(text.str(), std::regex("@TONE_PCAP@"), (dir / "tone.pcap").string());
        scenario = std::regex_replace(scenario, std::regex("@TONE_MS@"),
                                      std::to_string(static_cast<int>(kToneSeconds * 1000) + 500));
        std::ofstream(dir / "invite_cued_tone_client.xml") << scenario;
        return sip_->Caller(dir / "invite_cued_tone_client.xml", "900", std::chrono::seconds(60), {"-cid_str", callId});
    }

    CCR_STATE RecorderState()
    {
        for (const auto& call : Calls(recorderLine_.Get())) return CallState(call.Get());
        return CCR_STATE_UNKNOWN;
    }
    // The files below the recording root.
    std::vector<std::filesystem::path> RecordingFiles()
    {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(Platform::StateDir() / "rec", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) files.push_back(it->path());
        return files;
    }
    std::string Log() const
    {
        return sip_->Log(*events_);
    }

    std::optional<Testing::SipCallCenter> sip_;
    std::vector<Platform::DWORD> cookies_;
    Testing::SwitchboardScenario::ProxyPair phoneSet_;
    ComPtr<CVirtualLine> recorderLine_;
    ComPtr<CRecorderService> service_ = CRecorderService::Make();
    ComPtr<Testing::CRecordingCallLogger> logger_ = Testing::CRecordingCallLogger::Make();
    ComPtr<Testing::CObjectPool> loggerPool_ =
        Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<ICallLogger*>(logger_.Get())));
    Testing::BlockHarness<CallControl::CAnswer> answer_;
    std::unique_ptr<Testing::BlockHarness<CallControl::CRecord>> inner_;
    std::unique_ptr<Testing::BlockHarness<CRecordBlock>> record_;
    ComPtr<CEventManager> manager_;
    std::filesystem::path database_;
};

// sipp calls the trunk, which hands the call to Ulla's phone set; her baresip phone answers
// and the recorder joins. On the test's word sipp plays a 1 kHz tone for 4 s and hangs up
// half a second after it; the PBX's clock runs 5 s meanwhile. One record of 5 s, the external
// caller's (direction 0), with the trunk's and her phone set's parties; its file, in its day
// folder, holds the tone: about 4 s of sound above silence at the tone's frequency and level,
// within a recording no longer than the time the recorder was in.
TEST_F(SipConversationTest, ASipCallersToneToAUsersSipPhoneIsRecordedAndStored)
{
    auto phone = Phone();
    ASSERT_FALSE(HasFatalFailure());
    const std::int32_t stored = OstrelCounters().Read(Counter::RecordsStored);
    const auto started = std::chrono::steady_clock::now();
    const Testing::SippScenario caller = ToneCaller("ostrel-tone-1@kelvo");
    Testing::SippRun sipp(caller);
    ASSERT_TRUE(Testing::Eventually([&] { return phone->Output().find("Call established") != std::string::npos; },
                                    std::chrono::seconds(20)))
        << phone->Output() << sipp.Report() << Log();
    ASSERT_TRUE(Testing::Eventually([&] { return (RecorderState() & 0x40) != 0; }, std::chrono::seconds(20)))
        << "the recorder is conferenced in " << std::hex << RecorderState() << sipp.Report() << Log();
    ASSERT_TRUE(Testing::Eventually([&] { return OstrelCounters().Read(Counter::RecordingsInProgress) == 1; },
                                    std::chrono::seconds(20)))
        << Log();
    // The Record block has opened its file.
    ASSERT_TRUE(Testing::Eventually([&] { return RecordingFiles().size() == 1; }, std::chrono::seconds(20))) << Log();
    ASSERT_TRUE(Testing::SippCue(caller.localPort, "ostrel-tone-1@kelvo"));
    scenario_->Clock().advance(std::chrono::seconds(5));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report() << Log();
    const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(Testing::Eventually([&] { return OstrelCounters().Read(Counter::RecordsStored) == stored + 1; },
                                    std::chrono::seconds(20)))
        << Log();
    EXPECT_TRUE(Testing::Eventually([&] { return OstrelCounters().Read(Counter::RecordingsInProgress) == 0; }));
    ASSERT_TRUE(service_->ran.WaitFor(1));
    EXPECT_EQ(service_->Results(), (std::vector<HRESULT>{0}));

    Platform::Db::Connection db("sqlite:" + database_.string());
    const auto records = db.Query("select Direction, Duration, MediaFileName from RQ_CallRecord");
    ASSERT_EQ(records.Size(), 1u);
    EXPECT_EQ(records[0]["Direction"].AsInt64(), 0);
    EXPECT_EQ(records[0]["Duration"].AsInt64(), 5);
    // The service offers the caller to whichever trunk has its channel free; the phone is
    // called through the other one.
    const auto parties = db.Query("select Line from RQ_Parties order by PartyOrder");
    std::set<std::string> lines;
    for (std::size_t i = 0; i < parties.Size(); ++i) lines.insert(parties[i]["Line"].AsText());
    EXPECT_TRUE(lines == (std::set<std::string>{"Trunk", "Proxy37301"}) ||
                lines == (std::set<std::string>{"PhoneTrunk7301", "Proxy37301"}))
        << ::testing::PrintToString(lines);
    const std::filesystem::path name(records[0]["MediaFileName"].AsText());
    const std::filesystem::path path = Platform::StateDir() / "rec" / name;
    EXPECT_TRUE(std::regex_match(name.parent_path().string(), std::regex(R"(\d\d_\d\d_\d\d)"))) << name;
    ASSERT_EQ(RecordingFiles(), (std::vector<std::filesystem::path>{path}));

    // The whole recording, and the sound in it once the silence before and after is cut.
    const double seconds = Testing::SoxSeconds(path);
    ASSERT_GE(seconds, 0) << "sox cannot read " << path;
    EXPECT_GE(seconds, kToneSeconds - 0.25);
    EXPECT_LE(seconds, window);
    const Testing::SoxStatRun run =
        Testing::SoxStat(path, {"silence", "1", "0.02", "2%", "reverse", "silence", "1", "0.02", "2%", "reverse"});
    ASSERT_TRUE(run.ok) << run.said;
    const std::map<std::string, double>& tone = run.values;
    const std::string stats = ::testing::PrintToString(tone);
    ASSERT_TRUE(tone.count("Length (seconds)") && tone.count("Rough   frequency") && tone.count("RMS     amplitude") &&
                tone.count("Maximum amplitude"))
        << stats;
    EXPECT_NEAR(tone.at("Length (seconds)"), kToneSeconds, 0.25) << stats;
    EXPECT_NEAR(tone.at("Rough   frequency"), kToneHz, kToneHz * 0.05) << stats;
    // A sine's RMS is its amplitude over the square root of two; gaps in the stream may
    // lower it.
    EXPECT_NEAR(tone.at("RMS     amplitude"), kToneAmplitude / std::sqrt(2.0), 0.1) << stats;
    EXPECT_NEAR(tone.at("Maximum amplitude"), kToneAmplitude, 0.05) << stats;
}

} // namespace
} // namespace KELvo::Ostrel::Tests
