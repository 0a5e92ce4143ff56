// Agent-selection algorithms: the default algorithm's priorities and members, and how a
// queue gets its algorithm (only classes of the category "Kelvo ACD Routers", the fallback
// to the default with its warning, a malformed identifier failing the load).
#include "Components/Acd/QueueEngine/Algorithm.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"

#include <gtest/gtest.h>

#include <map>

namespace KELvo::Acd {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// A session or request answering its properties by name, as the live objects' dispatch does.
template <class Itf>
class CFakeDispatch : public Itf {
public:
    // Doubles as the table of dispatch identifiers: a property's identifier is its one-based place
    // in name order. With "RelativePriority" and "StartTime" set, they are 1 and 2. Adding a name
    // can shift the others, so fill the map before the algorithm looks names up.
    std::map<std::u16string, Variant> values;
    // Consulted by Invoke only. Name lookup goes on succeeding, so a failure set here shows up as
    // a failed property read and not as an unknown name.
    HRESULT failure = Platform::S_OK; // what every property answers when set

    HRESULT GetTypeInfoCount(Platform::UINT* count) override
    {
        *count = 0;
        // Zero type infos agrees with GetTypeInfo answering E_NOTIMPL: callers have to go by name.
        return Platform::S_OK;
    }
    HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override { return Platform::E_NOTIMPL; }
    // Looks up the first name only, by exact comparison, which is enough for reading properties
    // without named arguments.
    HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const* names, Platform::UINT, Platform::LCID,
                          Platform::DISPID* ids) override
    {
        // Starts at 1 because identifier 0 is reserved by IDispatch for an object's default
        // member.
        Platform::DISPID id = 1;
        for (auto& [name, value] : values) {
            if (name == names[0]) {
                *ids = id;
                return Platform::S_OK;
            }
            ++id;
        }
        // A property the test has not set counts as unknown, so a test must supply each one the
        // algorithm reads.
        return Platform::DISP_E_UNKNOWNNAME;
    }
    // Ignores the call flags and arguments and treats each call as a property read. The identifier
    // must come from GetIDsOfNames with the map unchanged since, and the result pointer must not
    // be null.
    HRESULT Invoke(Platform::DISPID id, Platform::REFIID, Platform::LCID, Platform::WORD, Platform::DISPPARAMS*,
                   Variant* result, Platform::EXCEPINFO*, Platform::UINT*) override
    {
        // Checked before anything is written, so a failing read leaves the caller's result as it
        // was.
        if (Platform::FAILED(failure)) return failure;
        auto it = values.begin();
        // Turns the one-based identifier back into a place in the map: 1 stays at the first entry,
        // 2 moves on by one.
        std::advance(it, id - 1);
        *result = it->second;
        return Platform::S_OK;
    }
};
// The agent session's own members are not what the algorithm reads.
class CFakeAgentSessionMembers : public CFakeDispatch<IACDAgentSession> {
public:
    // The refusals here act as a check. An algorithm that called these members directly would get
    // E_NOTIMPL instead of a plausible zero, and the priority test would fail.
    HRESULT get_StartTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_EndTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_SessionID(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Type(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Property(const Bstr&, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Property(const Bstr&, const Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT Close() override { return Platform::E_NOTIMPL; }
    HRESULT get_RunTimeStatistics(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT DoAction(const Bstr&, const Variant&, std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_State(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_State(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDate(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    // Refuses even though the priority test supplies a value named "LastStateDuration": that value
    // can be reached only through GetIDsOfNames and Invoke.
    HRESULT get_LastStateDuration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsAvailableForDistribution(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT SaveProperty(const Bstr&, const Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Address(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Address(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsRestorable(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_IsRestorable(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_Statistics(IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    HRESULT get_AgentInfo(IACDAgent**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Parties(IACDCustomerSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Workstation(IACDWorkstation**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Properties(IACDProperties**) override { return Platform::E_NOTIMPL; }
    HRESULT CloseWithReason(std::int32_t, const Bstr&) override { return Platform::E_NOTIMPL; }
};
// Adds no behaviour of its own. The class above fills in the interface's members, and ComObject
// turns them into an object that can be made and counted.
class CFakeAgentSession final
    : public Platform::ComObject<CFakeAgentSession, CFakeAgentSessionMembers,
                                 Platform::Via<Platform::IDispatch, CFakeAgentSessionMembers>> {};
// Nor are the request's own members.
class CFakeRequestMembers : public CFakeDispatch<IACDCustomerSession> {
public:
    // As with the session, "StartTime" and "RelativePriority" are supplied by name in the map,
    // while the direct getters refuse.
    HRESULT get_StartTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_EndTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_SessionID(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Type(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Property(const Bstr&, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Property(const Bstr&, const Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT Close() override { return Platform::E_NOTIMPL; }
    HRESULT get_RunTimeStatistics(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT DoAction(const Bstr&, const Variant&, std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_State(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_State(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDate(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDuration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsAvailableForDistribution(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT SaveProperty(const Bstr&, const Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Address(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Address(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsRestorable(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_IsRestorable(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_Statistics(IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    HRESULT get_CustomerID(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_CustomerID(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Queue(IACDQueue**) override { return Platform::E_NOTIMPL; }
    HRESULT put_Queue(IACDQueue*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Position(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Priority(double*) override { return Platform::E_NOTIMPL; }
    HRESULT get_RelativePriority(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_RelativePriority(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_Unloaded(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Unloadable(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Unloadable(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_ActivationTime(IActivationTime**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Parties(IACDAgentSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT ChangeState(std::int32_t, IACDAgentSession*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Properties(IACDProperties**) override { return Platform::E_NOTIMPL; }
};
// The concrete request object, put together in the same way as the session above.
class CFakeRequest final
    : public Platform::ComObject<CFakeRequest, CFakeRequestMembers, Platform::Via<Platform::IDispatch, CFakeRequestMembers>> {};

TEST(DefaultAlgorithmTest, TheLongestInStateWinsAndAStepOfRelativePriorityIs365)
{
    const double base = 46730.0, start = 46000.5;
    EXPECT_GT(DefaultPriority(300, 0, start, base), DefaultPriority(30, 0, start, base));
    // The bonus of n seconds in the state is (1 - 1/n) of a tenth of a second, in days.
    constexpr double kTenth = 1.1574074074074074e-06;
    // For 30 seconds the bonus is 29/30 of the tenth, about 1.119e-06 days. Near 729.5
    // neighbouring doubles lie about 1.1e-13 apart, so the tolerance of 1e-11 leaves room for
    // rounding and still tells such bonuses apart.
    EXPECT_NEAR(DefaultPriority(30, 0, start, base), base - start + (1.0 - 1.0 / 30) * kTenth, 1e-11);
    EXPECT_NEAR(DefaultPriority(300, 0, start, base), base - start + (1.0 - 1.0 / 300) * kTenth, 1e-11);
    // The gap between the two sessions is 0.03 of the tenth, about 3.5e-08 days, which is
    // thousands of times the tolerance.
    EXPECT_NEAR(DefaultPriority(300, 0, start, base) - DefaultPriority(30, 0, start, base),
                (1.0 / 30 - 1.0 / 300) * kTenth, 1e-11);
    // One second gives 1 - 1/1 = 0, so no bonus. Zero seconds cannot go through the division and
    // must come out the same.
    EXPECT_EQ(DefaultPriority(0, 0, start, base), DefaultPriority(1, 0, start, base)) << "0 and 1 second tie";
    // Even a million seconds stays below the full tenth. Time in the state therefore separates
    // sessions for one request, but cannot outweigh a request that started a tenth of a second
    // earlier, let alone a step of relative priority.
    EXPECT_LT(DefaultPriority(1000000, 0, start, base) - DefaultPriority(0, 0, start, base), 1.1574074074074074e-06);
    // Duration and start are equal on both sides, so only the one step of difference remains.
    EXPECT_DOUBLE_EQ(DefaultPriority(30, 2, start, base) - DefaultPriority(30, 1, start, base), 365.0);
}

TEST(DefaultAlgorithmTest, MembersAndThePriorityOfASessionForARequest)
{
    // Fixes the date for the creation below, so that the base time is known: 46000 + 730 = 46730.
    SetLocalDateSource([] { return 46000.0; });
    auto algorithm = CACDDefaultAlgorithm::Make();
    // The source is set through a free function and would outlast this test, so it is cleared. The
    // base time checked below still follows the fixed date, because the algorithm took it when it
    // was made.
    SetLocalDateSource({});
    // Most calls go through the interface, as a queue would make them. BaseTime and
    // InterfaceSupportsErrorInfo are called on the object itself.
    IACDAlgorithm* a = algorithm.Get();
    EXPECT_EQ(algorithm->BaseTime(), 46730.0);
    Bstr text;
    EXPECT_EQ(a->get_AlgorithmID(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), std::u16string_view(u"{8A88FEA7-B8EC-4525-8280-08E996438C79}"));
    EXPECT_EQ(a->get_AlgorithmID(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(a->get_DisplayName(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), std::u16string_view(u"Default prioritizer"));
    // The default algorithm takes any settings text without complaint.
    EXPECT_EQ(a->Initialize(Bstr(u"anything")), Platform::S_OK);
    EXPECT_EQ(algorithm->InterfaceSupportsErrorInfo(IID_IACDAlgorithm), Platform::S_OK);
    EXPECT_EQ(algorithm->InterfaceSupportsErrorInfo(Platform::IID_IDispatch), Platform::S_OK);
    // S_FALSE is the regular answer for an interface without error information. It is a success
    // code, so a check with FAILED would not notice it.
    EXPECT_EQ(algorithm->InterfaceSupportsErrorInfo(Platform::IID_IUnknown), Platform::S_FALSE);

    auto session = CFakeAgentSession::Make();
    session->values[u"LastStateDuration"] = Variant(std::int32_t{300});
    auto request = CFakeRequest::Make();
    request->values[u"RelativePriority"] = Variant(std::int32_t{1});
    request->values[u"StartTime"] = Variant::Date(46000.5);
    // Starts at a value the formula cannot give for these inputs, so a call that reports success
    // without writing a priority is caught.
    double priority = -1;
    EXPECT_EQ(a->GetPriority(session.Get(), request.Get(), &priority), Platform::S_OK);
    // 46730 - 46000.5 = 729.5, plus 365 for one step, plus 299/300 of a tenth of a second: just
    // over 1094.5.
    EXPECT_DOUBLE_EQ(priority, DefaultPriority(300, 1, 46000.5, 46730.0));
    EXPECT_EQ(a->GetPriority(nullptr, request.Get(), &priority), Platform::E_INVALIDARG);
    EXPECT_EQ(a->GetPriority(session.Get(), nullptr, &priority), Platform::E_INVALIDARG);
    // Set last, since it stays on the session. The request still answers, so the code that comes
    // back is the session's own, passed on unchanged.
    session->failure = Platform::RPC_E_DISCONNECTED;
    EXPECT_EQ(a->GetPriority(session.Get(), request.Get(), &priority), Platform::RPC_E_DISCONNECTED);

    // The module's creator refuses aggregation.
    void* p = nullptr;
    // Any object that is not null will do as the outer one; the session merely happens to be at
    // hand.
    EXPECT_EQ(CACDDefaultAlgorithm::Create(session.Get(), Platform::IID_IUnknown, &p), Platform::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CACDDefaultAlgorithm::Create(nullptr, IID_IACDAlgorithm, &p), Platform::S_OK);
    // The cast is valid because IID_IACDAlgorithm was the interface asked for. No smart pointer
    // holds the reference Create gave out, so it is released by hand.
    static_cast<IACDAlgorithm*>(p)->Release();
}

// A plug-in that keeps its settings, and refuses the text "refuse".
class CTestAlgorithm final
    : public Platform::ComObject<CTestAlgorithm, Platform::DispatchImpl<IACDAlgorithm>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDAlgorithm>>> {
public:
    // Differs from the default algorithm's identifier, which is how the load test tells which of
    // the two a queue received.
    HRESULT get_AlgorithmID(Bstr* id) override
    {
        *id = Bstr(u"test");
        return Platform::S_OK;
    }
    // Hands back the stored settings, so the test can see through the interface what Initialize
    // was given.
    HRESULT get_DisplayName(Bstr* name) override
    {
        *name = settings;
        return Platform::S_OK;
    }
    HRESULT GetPriority(IACDAgentSession*, IACDCustomerSession*, double*) override { return Platform::E_NOTIMPL; }
    HRESULT Initialize(const Bstr& text) override
    {
        // Stored before the text is judged, so refused settings are kept as well.
        settings = text;
        return text.View() == u"refuse" ? Platform::E_INVALIDARG : Platform::S_OK;
    }
    Bstr settings;
};

TEST(AlgorithmLoadTest, OnlyClassesOfTheCategoryAreCreatedAndTheRestFallBackToTheDefault)
{
    // Three kinds of class: registered and in the category, registered but outside it, and not
    // registered at all.
    constexpr char16_t kListed[] = u"{5A1C0000-0000-4000-8000-0000000000A1}";
    constexpr char16_t kUnlisted[] = u"{5A1C0000-0000-4000-8000-0000000000A2}";
    constexpr char16_t kUnregistered[] = u"{5A1C0000-0000-4000-8000-0000000000A3}";
    Platform::CLSID listed{}, unlisted{};
    ASSERT_EQ(Platform::GuidFromString(std::u16string_view(kListed), &listed), Platform::S_OK);
    ASSERT_EQ(Platform::GuidFromString(std::u16string_view(kUnlisted), &unlisted), Platform::S_OK);
    Platform::DWORD cookies[2] = {};
    // Both identifiers get the same kind of factory, so the category is the only thing that sets
    // them apart. Multiple use is needed because the listed class is created several times below.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      i == 0 ? listed : unlisted,
                      Platform::MakeClassFactory(&Platform::CreatorOf<CTestAlgorithm>, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookies[i]),
                  Platform::S_OK);
    const Platform::CATID routers[] = {CATID_KelvoAcdRouters};
    ASSERT_EQ(Platform::RegisterClassImplCategories(listed, routers), Platform::S_OK);
    // Added before the first creation, so the sink sees what each of the calls below logs.
    auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);

    ComPtr<IACDAlgorithm> created;
    EXPECT_EQ(CreateAlgorithm(Bstr(kListed), Bstr(u"weights"), &created), Platform::S_OK);
    Bstr text;
    ASSERT_TRUE(created);
    // The display name is the settings text, so reading "weights" back proves that Initialize ran
    // with it.
    created->get_DisplayName(&text);
    EXPECT_EQ(text.View(), std::u16string_view(u"weights")) << "initialised with the settings";
    // Shared by the four failing calls and checked once after them: none may leave an object
    // behind.
    ComPtr<IACDAlgorithm> none;
    // The class object is registered and could create it, yet the answer is the same as for an
    // unknown class, because the category is missing.
    EXPECT_EQ(CreateAlgorithm(Bstr(kUnlisted), Bstr(u""), &none), Platform::REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CreateAlgorithm(Bstr(kUnregistered), Bstr(u""), &none), Platform::REGDB_E_CLASSNOTREG);
    // The plug-in's own error from Initialize comes back unchanged, and the object already created
    // is not handed out.
    EXPECT_EQ(CreateAlgorithm(Bstr(kListed), Bstr(u"refuse"), &none), Platform::E_INVALIDARG);
    // Only failure to return S_OK is required here; the exact code for text that is no identifier
    // is left open.
    EXPECT_NE(CreateAlgorithm(Bstr(u"not a class"), Bstr(u""), &none), Platform::S_OK);
    EXPECT_FALSE(none);

    // At a queue's load: the configured one, else the default with one warning per load.
    struct Case {
        const char16_t* classId;
        const char16_t* settings;
        bool fallsBack;
    };
    // The first row keeps the configured algorithm. The others repeat the three failures seen
    // above, which at a queue's load must end in the default instead of an error.
    const Case cases[] = {
        {kListed, u"weights", false},
        {kUnlisted, u"weights", true},
        {kUnregistered, u"weights", true},
        {kListed, u"refuse", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Bstr(k.classId).Utf8() + " " + Bstr(k.settings).Utf8());
        // The sink collects entries across all loads, so only those after this mark belong to the
        // current one.
        const std::size_t before = events->Entries().size();
        ComPtr<IACDAlgorithm> algorithm = LoadQueueAlgorithm(Bstr(k.classId), Bstr(k.settings), Bstr(u"Sales"));
        ASSERT_TRUE(algorithm);
        Bstr id;
        algorithm->get_AlgorithmID(&id);
        // True only for the default's identifier; the plug-in answers "test".
        EXPECT_EQ(id.View() == std::u16string_view(kDefaultAlgorithmId), k.fallsBack);
        std::vector<Platform::EventLog::EventEntry> warnings;
        // Entries with other identifiers are passed over, so unrelated logging does not upset the
        // count.
        for (std::size_t i = before; i < events->Entries().size(); ++i)
            if (events->Entries()[i].id == static_cast<std::uint32_t>(kAlgorithmFallback)) warnings.push_back(events->Entries()[i]);
        // Fatal on a mismatch, because the first warning is read next.
        ASSERT_EQ(warnings.size(), k.fallsBack ? 1u : 0u);
        if (k.fallsBack) {
            // The warning carries the configured class identifier first and the queue's name
            // second.
            EXPECT_EQ(warnings[0].inserts, (std::vector<std::string>{Bstr(k.classId).Utf8(), "Sales"}));
        }
    }
    try {
        // Unlike the failures above, this must not fall back: the load throws, so the
        // configuration error reaches the caller.
        LoadQueueAlgorithm(Bstr(u"{malformed"), Bstr(u""), Bstr(u"Sales"));
        // Reached only if nothing was thrown. It records a failure without leaving the test, so
        // the clean-up below still runs.
        ADD_FAILURE() << "a malformed identifier loaded";
    } catch (const Platform::ComError& e) {
        EXPECT_TRUE(Platform::FAILED(e.Error()));
    }

    // The sink, the category entry and the class objects were all registered outside this test's
    // own objects, so each is taken back to keep them from reaching later tests.
    Platform::EventLog::RemoveSink(events);
    Platform::UnregisterClassImplCategories(listed, routers);
    // A class object is revoked by the cookie its registration returned, not by its identifier.
    for (Platform::DWORD c : cookies) Platform::CoRevokeClassObject(c);
}

} // namespace
} // namespace KELvo::Acd
