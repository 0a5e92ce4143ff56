// The address translator: translator trees stored on SQLite and loaded by the active object
// manager, their lines small objects of the cases answered through IWorkingObjectPool, and
// the dialling rights answered by the toolkit's fake security manager.
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Orb/ActiveObjectManager.h"
#include "Components/Orb/ConfigEventProxy.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Components/Switchboard/DialRules/KELvoDialRules.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/Model/KELvoSwitchboard_proxy.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Variant.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/ToolkitFakes/FakeSecurityManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::DialRules {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

const Platform::CLSID kLineClass = Platform::MakeGuid("{6B0D3E52-7A19-4C8E-9F21-3D5A7C0E9B41}");
// The same id as kLineClass in text form. ListWriter::Add stores it as each line's __ProgID, and
// SetUp registers the factory under kLineClass, so the two must change together or the stored
// lines would name a class nobody registered.
constexpr const char16_t* kLineProgId = u"{6B0D3E52-7A19-4C8E-9F21-3D5A7C0E9B41}";
constexpr const char16_t* kTranslatorProgId = u"KELvo.Switchboard.AddressTranslator.1";

// What the lines were asked, in order ("lock <name>").
std::mutex g_journalMutex;
// Guarded by g_journalMutex. It is global to the process, so SetUp empties it before each test and
// Journal() empties it on each read.
std::vector<std::string> g_journal;

// GetLock calls this before it decides its answer, so lines that refuse or fail their lock appear
// in the journal as well, in the order they were asked.
void Note(const std::string& line)
{
    std::lock_guard lock(g_journalMutex);
    g_journal.push_back(line);
}

// Declared ahead because CLineFace holds a reference to its line. The face's methods are defined
// after CTestLine, where the type they call into is complete.
class CTestLine;

// The line's ISwitchboardPrivateLine: its name, busy state and descriptor; every other
// member is not implemented. Its identity is the line's.
class CLineFace final : public ISwitchboardPrivateLineForwarder {
public:
    // The owner is held by plain reference, without a count. The face is a member of its line and
    // goes with it, while a counted pointer back would keep the line alive for good.
    explicit CLineFace(CTestLine& owner) : ISwitchboardPrivateLineForwarder(nullptr, Platform::E_NOTIMPL), owner_(owner) {}
    // Identity and lifetime are the line's: all three methods go to the owner. A client holding
    // nothing but the face therefore keeps the whole line alive, and a query made on the face
    // reaches every interface of the line.
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;
    Platform::ULONG AddRef() override;
    Platform::ULONG Release() override;
    HRESULT get_Name(Bstr* pVal) override;
    HRESULT get_IsBusy(Platform::VARIANT_BOOL* pVal) override;
    HRESULT get_SD(Bstr* pVal) override;

private:
    CTestLine& owner_;
};

// A line as the translators see it: loaded from its configuration object ("Name", "SD",
// "Busy", and "Lock": "refuse" answers GetLock with S_FALSE, "fail" with E_FAIL).
class CTestLine final
    : public Platform::ComObject<CTestLine, IActiveObject, Platform::DispatchImpl<IWorkingObjectPool>,
                                 ISwitchboardLineLock> {
public:
    // The face does no more than store this reference. The line's other members are not
    // constructed yet at this point, so the face must not call into its owner from its
    // constructor.
    CTestLine() : face_(*this) {}

    // Succeeds whatever the stored object lacks: a text that cannot be read becomes an empty Bstr
    // and busy_ stays false. A LineSpec can therefore leave out everything but key and name.
    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override
    {
        *flags = 0x11;
        name_ = Text(reader, u"Name");
        sd_ = Text(reader, u"SD");
        lock_ = Text(reader, u"Lock").Utf8();
        Variant busy;
        // Lines() stores Busy as the number 1, so the value is asked for as VT_BOOL and compared
        // with VARIANT_FALSE rather than with one particular true value.
        if (reader->GetPropertyValue(Bstr(u"Busy"), Platform::VT_BOOL, 2, &busy) == Platform::S_OK)
            busy_ = busy.Bool() != Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    // A loaded line cannot take a changed configuration, as both steps of a reload fail. The tests
    // write their whole trees before Start() and leave the store alone afterwards.
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Unload() override { return Platform::S_OK; }
    HRESULT Ping() override { return Platform::S_OK; }

    // There is no pool behind this: each caller gets the one line object itself, with a reference
    // of its own that it must release.
    HRESULT Get(Platform::IUnknown** ret) override
    {
        *ret = static_cast<IActiveObject*>(this);
        AddRef();
        return Platform::S_OK;
    }
    HRESULT Get2(Platform::REFIID iid, void** ret) override { return QueryInterface(iid, ret); }
    // The three outcomes come from the stored "Lock" text. S_FALSE is a success code, yet *ppLock
    // is left untouched, so a caller that tests for failure alone would take a refused line as
    // locked. Any other text, the empty one included, grants the lock.
    HRESULT GetLock(Platform::IUnknown** ppLock) override
    {
        Note("lock " + name_.Utf8());
        if (lock_ == "refuse") return Platform::S_FALSE;
        if (lock_ == "fail") return Platform::E_FAIL;
        // The lock handed out is the line itself with one more reference. Nothing records that it
        // is held, so the same line can be locked again at once; the rotation test relies on that.
        return Get(ppLock);
    }

    const Bstr& Name() const { return name_; }
    const Bstr& Sd() const { return sd_; }
    bool Busy() const { return busy_; }

protected:
    // Answers the two line interfaces, which the class's base list does not name. One pointer
    // serves both ids, so ISwitchboardPrivateLine must keep deriving from ISwitchboardLine.
    HRESULT QueryMore(Platform::REFIID riid, void** ppv) override
    {
        if (riid == IID_ISwitchboardLine || riid == IID_ISwitchboardPrivateLine) {
            *ppv = static_cast<ISwitchboardPrivateLine*>(&face_);
            // The reference is taken on the line because the face has no count of its own; its
            // Release comes back to the same counter.
            AddRef();
            return Platform::S_OK;
        }
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }

private:
    // Any answer other than S_OK, S_FALSE included, counts as a missing property and gives an
    // empty Bstr, so callers need no error path.
    static Bstr Text(IConfigObjectReader* reader, const char16_t* name)
    {
        Variant v;
        return reader->GetPropertyValue(Bstr(name), Platform::VT_BSTR, 2, &v) == Platform::S_OK ? v.Str() : Bstr();
    }

    // Part of the line rather than a separate object, so pointers handed out by QueryMore stay
    // valid as long as the line has references.
    CLineFace face_;
    Bstr name_, sd_;
    // Kept as a narrow string so that GetLock can compare it with plain literals.
    std::string lock_;
    bool busy_ = false;
};

HRESULT CLineFace::QueryInterface(Platform::REFIID riid, void** ppv)
{
    return owner_.QueryInterface(riid, ppv);
}
Platform::ULONG CLineFace::AddRef()
{
    return owner_.AddRef();
}
Platform::ULONG CLineFace::Release()
{
    return owner_.Release();
}
HRESULT CLineFace::get_Name(Bstr* pVal)
{
    *pVal = owner_.Name();
    return Platform::S_OK;
}
HRESULT CLineFace::get_IsBusy(Platform::VARIANT_BOOL* pVal)
{
    *pVal = owner_.Busy() ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return Platform::S_OK;
}
HRESULT CLineFace::get_SD(Bstr* pVal)
{
    *pVal = owner_.Sd();
    return Platform::S_OK;
}

// The creation function behind the factory that SetUp registers; each stored line that is loaded
// gets a CTestLine of its own from here.
HRESULT CreateTestLine(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CTestLine::CreateInstance(outer, riid, ppv);
}

// A list property written as the value objects store one: an array of key-value pairs,
// each value a configuration object of its own.
class ListWriter {
public:
    // Creating the writer already stores a complete empty list, with its class and a Count of 0.
    // Tests use this to tell a translator with no lines, which loads, from one without the
    // property, which is refused.
    ListWriter(IConfigObject* owner, const char16_t* name)
    {
        EXPECT_EQ(owner->CreateObject(Bstr(name), Bstr(u"Item"), Bstr(), list_.Put()), Platform::S_OK);
        Set(list_.Get(), u"__ProgID", Variant(u"KELvo.ORB.Value.Array.1"));
        Set(list_.Get(), u"Count", Variant(std::int32_t(0)));
    }
    // A new item with the key; its value object, of the class progId.
    ComPtr<IConfigObject> Add(const char16_t* key, const char16_t* progId)
    {
        // Items are named by their position: the first Add creates "0" and leaves Count at 1, the
        // second creates "1" and leaves it at 2. The calls to Add thus fix the stored order, which
        // decides overlapping groups and the order in which lines are tried.
        const std::string index = std::to_string(count_++);
        ComPtr<IConfigObject> pair, value;
        EXPECT_EQ(list_->CreateObject(Bstr::FromUtf8(index), Bstr(u"Item"), Bstr(), pair.Put()), Platform::S_OK);
        Set(pair.Get(), u"__ProgID", Variant(u"KELvo.ORB.Value.KVPair.1"));
        Set(pair.Get(), u"Key", Variant(key));
        // The value is an object nested in the pair under "Value". It is returned so that the
        // caller can add properties, or a Lines or Map list of its own, after the pair is in the
        // list.
        EXPECT_EQ(pair->CreateObject(Bstr(u"Value"), Bstr(u"Item"), Bstr(), value.Put()), Platform::S_OK);
        Set(value.Get(), u"__ProgID", Variant(progId));
        // Count is written again after each item, so the stored list is consistent whenever the
        // caller stops adding and needs no closing call.
        Set(list_.Get(), u"Count", Variant(count_));
        return value;
    }
    // Static, since translators and lines are written through it as well as the list's own
    // objects. A failed write is reported and the test goes on.
    static void Set(IConfigObject* object, const char16_t* name, const Variant& value)
    {
        EXPECT_EQ(object->put_Property(Bstr(name), value), Platform::S_OK);
    }

private:
    ComPtr<IConfigObject> list_;
    std::int32_t count_ = 0;
};

// What a test says of one stored line. The key is the text the translator puts after an apostrophe
// behind the address, so key "3" ends the result in '3 while an empty key adds nothing. A null sd
// or lock, or a false busy, means that the property is not stored at all.
struct LineSpec {
    const char16_t* key;
    const char16_t* name;
    const char16_t* sd = nullptr;
    bool busy = false;
    const char16_t* lock = nullptr;
};

// Codes the tests name are given as words, so a mismatch reads clearly; the rest come out in
// hexadecimal, as E_UNEXPECTED does in the rights test with "0x8000FFFF".
std::string Code(HRESULT hr)
{
    switch (hr) {
    case Platform::S_OK: return "S_OK";
    case Platform::S_FALSE: return "S_FALSE";
    case Platform::E_ACCESSDENIED: return "E_ACCESSDENIED";
    case Platform::E_INVALIDARG: return "E_INVALIDARG";
    case SWITCHBOARD_E_INVALID_ADDRESS: return "INVALID_ADDRESS";
    case SWITCHBOARD_E_ADDRESS_BLOCKED: return "ADDRESS_BLOCKED";
    case SWITCHBOARD_E_NO_FREE_LINES: return "NO_FREE_LINES";
    case SWITCHBOARD_E_NO_ASSOCIATED_LINES: return "NO_ASSOCIATED_LINES";
    default: break;
    }
    // The longest text is "0x" with eight digits and the terminator, 11 characters, so it fits.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

using Testing::ErrorDescription;

// A test first writes its trees with Translator, Lines and Groups, then calls Start, which commits
// them and creates the manager, and then loads translators by path and questions them. Load uses
// manager_, which is null until Start has run.
class DialRulesTranslatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Orb::RegisterConfigEventProxyClass(), Platform::S_OK);
        store_ = std::make_unique<Testing::ConfigStoreFixture>();
#ifdef KELVO_DIAL_EVENT_REGISTRAR
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_DIAL_EVENT_REGISTRAR));
#endif
        // The modules are registered before the configuration object is created below and before
        // any translator is loaded, since both are created through their registered classes.
        for (const char* module : {KELVO_DIAL_SETTINGS_STORE_MODULE, KELVO_DIAL_CONST_VALUES_MODULE, KELVO_DIAL_RULES_MODULE})
            ASSERT_EQ(Platform::RegisterModule(module), Platform::S_OK) << module;
        lineFactory_ = Platform::MakeClassFactory(&CreateTestLine, Platform::FactoryKind::Normal);
        // Registered for multiple use, so the one factory serves every line of a test. The cookie
        // is kept for TearDown, which takes the registration back.
        ASSERT_EQ(Platform::CoRegisterClassObject(kLineClass, lineFactory_.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &lineRegistration_),
                  Platform::S_OK);
        ASSERT_EQ(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                             provider_.PutVoid()),
                  Platform::S_OK);
        // This one connection does all the writing of a test; what it writes is committed in
        // Start().
        ASSERT_EQ(provider_->get_Connection(CFG_MODE_READWRITE, Bstr(u"Test"), writer_.Put()), Platform::S_OK);
        ASSERT_EQ(writer_->get_RootObject(root_.Put()), Platform::S_OK);
        // A test that locked lines without reading the journal leaves its entries behind, so they
        // are dropped here.
        std::lock_guard lock(g_journalMutex);
        g_journal.clear();
    }
    void TearDown() override
    {
        // gtest runs TearDown even after a fatal failure in SetUp, when Start() has not run, so
        // the manager can be null here.
        if (manager_) manager_->Shutdown();
        // The manager is shut down and let go before the line class is revoked, so the class stays
        // registered for as long as the manager may want it.
        manager_ = nullptr;
        Platform::CoRevokeClassObject(lineRegistration_);
    }

    // A translator stored under `name` of the root with the properties given.
    ComPtr<IConfigObject> Translator(const char16_t* name,
                                     std::initializer_list<std::pair<const char16_t*, Variant>> props = {})
    {
        // Stores the translator's class and the given properties but no Lines list. Translators
        // refuse to load without one, so a test that wants a loadable translator must also call
        // Lines, if only with an empty list.
        ComPtr<IConfigObject> made;
        EXPECT_EQ(root_->CreateObject(Bstr(name), Bstr(u"Item"), Bstr(), made.Put()), Platform::S_OK);
        ListWriter::Set(made.Get(), u"__ProgID", Variant(kTranslatorProgId));
        for (const auto& [key, value] : props) ListWriter::Set(made.Get(), key, value);
        return made;
    }
    // Child translators of a Map, in the order given.
    static void Groups(ListWriter& map, const char16_t* key,
                       std::initializer_list<std::pair<const char16_t*, Variant>> props,
                       std::initializer_list<LineSpec> lines = {})
    {
        // Each call adds one child, so the order of the calls is the stored order of the groups.
        // The child's Lines list is written here too; a child that needs a Map of its own is made
        // with ListWriter::Add instead, which returns the object.
        ComPtr<IConfigObject> child = map.Add(key, kTranslatorProgId);
        for (const auto& [name, value] : props) ListWriter::Set(child.Get(), name, value);
        Lines(child.Get(), lines);
    }
    static void Lines(IConfigObject* translator, std::initializer_list<LineSpec> lines)
    {
        // Made even when no lines are given, because its constructor is what writes the empty
        // list.
        ListWriter list(translator, u"Lines");
        for (const LineSpec& spec : lines) {
            ComPtr<IConfigObject> line = list.Add(spec.key, kLineProgId);
            ListWriter::Set(line.Get(), u"Name", Variant(spec.name));
            if (spec.sd) ListWriter::Set(line.Get(), u"SD", Variant(spec.sd));
            if (spec.busy) ListWriter::Set(line.Get(), u"Busy", Variant(std::int32_t(1)));
            if (spec.lock) ListWriter::Set(line.Get(), u"Lock", Variant(spec.lock));
        }
    }

    void Start()
    {
        // Everything is committed before the manager exists, so whatever it loads is read from the
        // finished trees. Objects written after this call would need a commit of their own.
        ASSERT_EQ(writer_->CommitTransaction(), Platform::S_OK);
        ComPtr<IActiveObjectManager> made;
        ASSERT_EQ(Orb::CActiveObjectManager::Create(nullptr, IID_IActiveObjectManager, made.PutVoid()), Platform::S_OK);
        manager_ = made;
    }
    // The translator loaded for the path; null with the failure in *hr.
    template <class Itf = ISwitchboardAddressTranslator2>
    ComPtr<Itf> Load(const char16_t* path, HRESULT* hr = nullptr)
    {
        // The manager answers a path with a proxy, not with the translator. The object itself is
        // fetched through the proxy's IWorkingObjectPool, in the interface the caller names.
        ComPtr<Platform::IUnknown> proxy;
        ComPtr<Itf> translator;
        HRESULT got = manager_->GetActiveObjectByPath(Bstr(path), Platform::VARIANT_TRUE, proxy.Put());
        // A caller that passes hr expects a failure and judges the code itself. Without it, a
        // failure is reported here with the error's description, and the caller still gets a null
        // pointer to check.
        if (hr) *hr = got;
        else
            EXPECT_EQ(got, Platform::S_OK) << Bstr(path).Utf8() << ": " << ErrorDescription();
        if (Platform::FAILED(got) || !proxy) return translator;
        ComPtr<IWorkingObjectPool> pool;
        EXPECT_EQ(proxy.As(&pool), Platform::S_OK);
        EXPECT_EQ(Orb::WorkingObjectPoolGet2(pool.Get(), Itf::iid, translator.PutVoid()), Platform::S_OK);
        return translator;
    }

    // A null line gives "no line" and a line without the interface an empty name, so a wrong
    // answer shows up as a text mismatch instead of a crash.
    static std::string LineName(IWorkingObjectPool* line)
    {
        if (!line) return "no line";
        ComPtr<ISwitchboardLine> face;
        EXPECT_EQ(Orb::WorkingObjectPoolGet2(line, IID_ISwitchboardLine, face.PutVoid()), Platform::S_OK);
        Bstr name;
        if (face) face->get_Name(&name);
        return name.Utf8();
    }
    // "<code> <address to dial> <line>[ locked]" of a translation.
    static std::string Translate(ISwitchboardAddressTranslator2* translator, const char16_t* address,
                                 std::int32_t flags = ATF_Lock, const char16_t* trustee = u"user")
    {
        // The outputs are shown for success codes alone; a failure is its code and nothing else.
        // An empty address to dial leaves two spaces in a row, as in "S_OK  Bob locked", and "
        // locked" appears when a lock object came back, whatever the flags asked for.
        Bstr toDial;
        ComPtr<Platform::IUnknown> lock;
        ComPtr<IWorkingObjectPool> line;
        const HRESULT hr = translator->TranslateAddress(Bstr(trustee), Bstr(address), flags, &toDial, lock.Put(),
                                                        line.Put());
        if (Platform::FAILED(hr)) return Code(hr);
        return Code(hr) + " " + toDial.Utf8() + " " + LineName(line.Get()) + (lock ? " locked" : "");
    }
    // Each address with the answer its translation must give.
    struct Row {
        const char16_t* address;
        const char* answer;
    };
    // Taking the array by reference lets the compiler supply its length. Each row is translated
    // with Translate's defaults, so the lines are locked for the trustee "user".
    template <std::size_t N>
    static void ExpectTranslations(ISwitchboardAddressTranslator2* translator, const Row (&rows)[N])
    {
        for (const Row& row : rows) EXPECT_EQ(Translate(translator, row.address), row.answer) << Bstr(row.address).Utf8();
    }
    static std::vector<std::string> Journal()
    {
        std::lock_guard lock(g_journalMutex);
        std::vector<std::string> copy;
        // Swapping empties the journal, so each call returns what was noted since the call before.
        copy.swap(g_journal);
        return copy;
    }

    // Declared first and therefore destroyed last: the connections, objects and manager below are
    // released before the store they work on goes away.
    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    Testing::ScopedFakeSecurityManager security_;
    ComPtr<Platform::IClassFactory> lineFactory_;
    Platform::DWORD lineRegistration_ = 0;
    ComPtr<IConfiguration> provider_;
    ComPtr<IConfigConnection> writer_;
    ComPtr<IConfigObject> root_;
    ComPtr<IActiveObjectManager> manager_;
};

TEST_F(DialRulesTranslatorTest, RoutesThroughPrefixAndRangeGroupsAndBuildsTheAddressToDial)
{
    // The black list holds two numbers, with a semicolon, line breaks and blank entries between
    // them. Punctuation does not count, so "8-800" blocks both "8800" and "8 (800)", and an entry
    // must match the whole number, so "88001" passes.
    ComPtr<IConfigObject> plan = Translator(u"Plan", {{u"AddressPrefix", Variant(u"+")},
                                                      {u"AddressSuffix", Variant(u"!")},
                                                      {u"BlackList", Variant(u"8-800;\r\n555\n\n")}});
    // In the rows below this line is reached through group 8 alone, whose child inherits its
    // parent's lines; the other groups bring lines of their own.
    Lines(plan.Get(), {{u"", u"Root"}});
    ListWriter map(plan.Get(), u"Map");
    // Out: the child's prefix, its suffix before the line key, the line key after an apostrophe.
    Groups(map, u"P:9,N Outside", {{u"AddressPrefix", Variant(u"0")}, {u"AddressSuffix", Variant(u"#")}},
           {{u"3", u"Trunk"}});
    // Keep: the group's digits stay; its length rules; the parent's lines. (Stored
    // booleans are numbers, which the reader converts.)
    Groups(map, u"P:8,Y", {{u"MinAddressLength", Variant(std::int32_t(3))},
                                       {u"MaxAddressLength", Variant(std::int32_t(5))},
                                       {u"InheritParentLines", Variant(std::int32_t(1))}});
    // A range: the child sees the whole address; this level keeps what follows the range's digits.
    Groups(map, u"R:200:299,Y", {{u"AddressSuffix", Variant(u"*")}}, {{u"", u"Local"}});
    // The default group: everything else, the whole address, with a dial-tone wait first.
    Groups(map, u"P:X,N", {{u"AddressPrefix", Variant(u"7")}, {u"WaitForDialtone", Variant(std::int32_t(1))}},
           {{u"", u"Any"}});
    Start();
    ComPtr<ISwitchboardAddressTranslator2> translator = Load(u"Plan");
    ASSERT_TRUE(translator);

    // For "9123" the group takes the 9, the child makes "0123#" of the rest, the plan wraps it
    // into "+0123#!" and the line key follows as '3. An apostrophe part already in the address is
    // set aside first, so "9123'4" ends in "!'4'3". Group 8 keeps its digit, but its length rules
    // count what follows: "812" leaves two digits, below the minimum of three. "25" has begun the
    // range 200 to 299 without completing it, so it does not fall to the default group.
    const Row rows[] = {
        {u"9123", "S_OK +0123#!'3 Trunk locked"},
        {u"9123'4", "S_OK +0123#!'4'3 Trunk locked"},
        {u"8123", "S_OK +8123! Root locked"},
        {u"8-12-34", "S_OK +8-12-34! Root locked"},
        {u"812", "INVALID_ADDRESS"},
        {u"812345", "S_OK +812345! Root locked"},
        {u"250", "S_OK +250! Local locked"},
        {u"2501", "S_OK +2501! Local locked"},
        {u"25", "INVALID_ADDRESS"},
        {u"5", "S_OK +w75! Any locked"},
        {u"8800", "E_ACCESSDENIED"},
        {u"8 (800)", "E_ACCESSDENIED"},
        {u"555", "E_ACCESSDENIED"},
        {u"88001", "S_OK +88001! Root locked"},
    };
    ExpectTranslations(translator.Get(), rows);
}

TEST_F(DialRulesTranslatorTest, AnOverlappingConfigurationAnswersByItsStoredOrder)
{
    // The same two keys stored in both orders: the earlier keeps its text, the later's
    // translator answers.
    const struct {
        const char16_t* name;
        // Each pair is a group key and the address prefix of its child, so the prefix in an answer
        // tells which child translated the number.
        std::pair<const char16_t*, const char16_t*> first, second;
    } plans[] = {
        {u"LongFirst", {u"P:12,N", u"a"}, {u"P:1,Y", u"b"}},
        {u"ShortFirst", {u"P:1,Y", u"b"}, {u"P:12,N", u"a"}},
    };
    for (const auto& p : plans) {
        ComPtr<IConfigObject> plan = Translator(p.name);
        Lines(plan.Get(), {{u"", u"Root"}});
        ListWriter map(plan.Get(), u"Map");
        // The list is walked in the order first, second, which makes it the stored order that the
        // test is about.
        for (const auto& [key, prefix] : {p.first, p.second})
            Groups(map, key, {{u"AddressPrefix", Variant(prefix)}, {u"InheritParentLines", Variant(std::int32_t(1))}});
    }
    Start();
    struct Row {
        const char16_t* plan;
        const char16_t* address;
        const char* answer;
    };
    // With the long key first, "123" matches 12, whose digits are dropped, and the child of key 1
    // answers: "b" and "3" make "b3". With the short key first, its digit stays and the child of
    // key 12 answers: "1", "a" and "23" make "1a23". "13" is invalid in the first plan because the
    // text of key 1 was not kept there.
    const Row rows[] = {
        {u"LongFirst", u"123", "S_OK b3 Root locked"},
        {u"LongFirst", u"12", "S_OK b Root locked"},
        {u"LongFirst", u"13", "INVALID_ADDRESS"},
        {u"ShortFirst", u"123", "S_OK 1a23 Root locked"},
        {u"ShortFirst", u"13", "S_OK 1a3 Root locked"},
    };
    for (const Row& row : rows) {
        ComPtr<ISwitchboardAddressTranslator2> translator = Load(row.plan);
        ASSERT_TRUE(translator);
        EXPECT_EQ(Translate(translator.Get(), row.address), row.answer)
            << Bstr(row.plan).Utf8() << " " << Bstr(row.address).Utf8();
    }
}

// A user's number leads to her line, and her settings line is her number followed by a digit,
// a group below hers: the number dialled whole reaches her line, the longer one the settings
// line. A number that stops short at a translator without lines of its own, or at the top,
// stays incomplete.
TEST_F(DialRulesTranslatorTest, ANumberEndingAtATranslatorWithLinesReachesThemThoughLongerNumbersGoOn)
{
    ComPtr<IConfigObject> plan = Translator(u"Plan");
    Lines(plan.Get(), {});
    ListWriter map(plan.Get(), u"Map");
    // Made directly rather than with Groups, because this child needs both a line and a Map of its
    // own.
    ComPtr<IConfigObject> user = map.Add(u"P:7102,N", kTranslatorProgId);
    Lines(user.Get(), {{u"", u"Bob"}});
    ListWriter below(user.Get(), u"Map");
    Groups(below, u"P:0,N", {}, {{u"", u"BobsSettings"}});
    ComPtr<IConfigObject> routing = map.Add(u"P:72,N", kTranslatorProgId);
    Lines(routing.Get(), {});
    ListWriter routed(routing.Get(), u"Map");
    Groups(routed, u"P:01,N", {}, {{u"", u"Carol"}});
    Start();
    ComPtr<ISwitchboardAddressTranslator2> translator = Load(u"Plan");
    ASSERT_TRUE(translator);
    // "7102" uses up the user's whole key and ends at Bob, although a 0 could follow. "72" also
    // completes a key, but that translator has no lines to end at. "710" and "720" stop inside a
    // key, 7102 and 72 followed by 01.
    const Row rows[] = {
        {u"7102", "S_OK  Bob locked"},
        {u"71020", "S_OK  BobsSettings locked"},
        {u"710", "INVALID_ADDRESS"},
        {u"7201", "S_OK  Carol locked"},
        {u"72", "INVALID_ADDRESS"},
        {u"720", "INVALID_ADDRESS"},
        {u"", "INVALID_ADDRESS"},
    };
    ExpectTranslations(translator.Get(), rows);
    // The number check agrees: the user's number is valid (more digits may follow), so a
    // caller such as the group hunter, which checks a member's number first, reaches her.
    const struct {
        const char16_t* address;
        std::int32_t judged;
    } checks[] = {
        {u"7102", SVR_S_VALID_INCOMPLETE_SEQUENCE},
        {u"71020", SVR_S_VALID_SEQUENCE},
        {u"710", SVR_E_INCOMPLETE_SEQUENCE},
        {u"7201", SVR_S_VALID_SEQUENCE},
        {u"72", SVR_E_INCOMPLETE_SEQUENCE},
        {u"", SVR_E_INCOMPLETE_SEQUENCE},
    };
    for (const auto& check : checks) {
        // Starts as a valid verdict, so a call that left it unset would fail the rows that expect
        // an incomplete one.
        _SV_RESULT judged = SVR_S_VALID_SEQUENCE;
        // The return code repeats the verdict: S_OK for a sequence that is valid, even if more
        // digits may follow, and S_FALSE for an incomplete one. S_FALSE is a success code, so
        // testing for failure would miss it.
        EXPECT_EQ(translator->IsSequenceValid(Bstr(), Bstr(check.address), &judged),
                  (check.judged & SVR_S_VALID_SEQUENCE) ? Platform::S_OK : Platform::S_FALSE)
            << Bstr(check.address).Utf8();
        // The line flags are masked out because this table judges the number alone; the next test
        // compares the flags too.
        EXPECT_EQ(judged & ~(SVR_S_LINES_ARE_BUSY | SVR_S_LINES_PRESENT), check.judged) << Bstr(check.address).Utf8();
    }
}

TEST_F(DialRulesTranslatorTest, ValidatesSequencesByLengthGroupsLinesAndDialTone)
{
    ComPtr<IConfigObject> plan = Translator(u"Plan", {{u"GenerateDialtone", Variant(std::int32_t(1))}});
    // One line is busy and one is free, so the plan's own verdicts carry no busy flag. Group 8
    // leads to a child whose single line is busy, and the flag appears in its rows.
    Lines(plan.Get(), {{u"", u"Busy", nullptr, true}, {u"", u"Free"}});
    ListWriter map(plan.Get(), u"Map");
    Groups(map, u"P:8,N", {{u"MinAddressLength", Variant(std::int32_t(3))},
                                       {u"MaxAddressLength", Variant(std::int32_t(5))}},
           {{u"", u"AlsoBusy", nullptr, true}});
    Lines(Translator(u"Flat").Get(), {});
    Lines(Translator(u"FlatWithLines").Get(), {{u"", u"Free"}});
    Start();
    struct Row {
        const char16_t* plan;
        const char16_t* sequence;
        std::int32_t judged;   // IsSequenceValid
        HRESULT hr;
        std::int32_t withLines; // ValidateSequence, as a parent's group asks it
        // Takes the row's hr unless the row gives its own value. The first row does, because the
        // empty sequence is incomplete when asked at the top and valid when asked as a parent's
        // group would.
        HRESULT withLinesHr = hr;
    };
    // The length rules of group 8 apply to the digits after the 8: "81" leaves one, too few;
    // "8123" leaves three, enough but with room for more; "812345" leaves five, the maximum, so it
    // is complete. A flat translator without groups or length rules finds even the empty sequence
    // valid.
    const Row rows[] = {
        // Nothing dialled: incomplete at the top; where a parent's group has taken the whole
        // number it ends at the translator's own lines, with more digits possible.
        {u"Plan", u"", SVR_E_INCOMPLETE_SEQUENCE | SVR_S_DIALTONE_NEEDED, Platform::S_FALSE,
         SVR_S_VALID_INCOMPLETE_SEQUENCE | SVR_S_DIALTONE_NEEDED | SVR_S_LINES_PRESENT, Platform::S_OK},
        {u"Plan", u"9", SVR_E_INVALID_SEQUENCE, Platform::S_FALSE, SVR_E_INVALID_SEQUENCE | SVR_S_LINES_PRESENT},
        {u"Plan", u"81", SVR_E_INCOMPLETE_SEQUENCE | SVR_S_LINES_ARE_BUSY, Platform::S_FALSE,
         SVR_E_INCOMPLETE_SEQUENCE | SVR_S_LINES_ARE_BUSY},
        {u"Plan", u"8123", SVR_S_VALID_INCOMPLETE_SEQUENCE | SVR_S_LINES_ARE_BUSY, Platform::S_OK,
         SVR_S_VALID_INCOMPLETE_SEQUENCE | SVR_S_LINES_ARE_BUSY},
        {u"Plan", u"812345", SVR_S_VALID_SEQUENCE | SVR_S_LINES_ARE_BUSY, Platform::S_OK,
         SVR_S_VALID_SEQUENCE | SVR_S_LINES_ARE_BUSY},
        {u"Flat", u"", SVR_S_VALID_SEQUENCE, Platform::S_OK, SVR_S_VALID_SEQUENCE},
        {u"Flat", u"12*#", SVR_S_VALID_SEQUENCE, Platform::S_OK, SVR_S_VALID_SEQUENCE},
        {u"FlatWithLines", u"1", SVR_S_VALID_SEQUENCE, Platform::S_OK, SVR_S_VALID_SEQUENCE | SVR_S_LINES_PRESENT},
    };
    for (const Row& row : rows) {
        const std::string label = Bstr(row.plan).Utf8() + " '" + Bstr(row.sequence).Utf8() + "'";
        ComPtr<ISwitchboardAddressTranslator2> translator = Load(row.plan);
        ASSERT_TRUE(translator) << label;
        _SV_RESULT judged = SVR_S_VALID_SEQUENCE;
        EXPECT_EQ(translator->IsSequenceValid(Bstr(u"user"), Bstr(row.sequence), &judged), row.hr) << label;
        EXPECT_EQ(judged, row.judged) << label;
        ComPtr<ITranslatorValidation> validation;
        // The same loaded translator is asked through a second interface, so both verdicts of a
        // row come from one configuration.
        ASSERT_EQ(translator.As(&validation), Platform::S_OK);
        std::int32_t withLines = 0;
        EXPECT_EQ(validation->ValidateSequence(Bstr(u"user"), Bstr(row.sequence), Bstr(), &withLines), row.withLinesHr)
            << label;
        EXPECT_EQ(withLines, row.withLines) << label;
    }
}

TEST_F(DialRulesTranslatorTest, LengthRulesJudgeTranslationAndValidationAlike)
{
    Lines(Translator(u"Short", {{u"MinAddressLength", Variant(std::int32_t(3))},
                                {u"MaxAddressLength", Variant(std::int32_t(5))}})
              .Get(),
          {{u"", u"Line"}});
    Start();
    ComPtr<ISwitchboardAddressTranslator2> translator = Load(u"Short");
    ASSERT_TRUE(translator);
    struct Row {
        const char16_t* address;
        const char* translated;
        std::int32_t judged;
    };
    // The maximum tells when a number is complete, not when it is too long. Three and four digits
    // are valid with more possible, five is valid and final, and six still translates and is still
    // valid.
    const Row rows[] = {
        {u"12", "INVALID_ADDRESS", SVR_E_INCOMPLETE_SEQUENCE},
        {u"123", "S_OK 123 Line locked", SVR_S_VALID_INCOMPLETE_SEQUENCE},
        {u"1234", "S_OK 1234 Line locked", SVR_S_VALID_INCOMPLETE_SEQUENCE},
        {u"12345", "S_OK 12345 Line locked", SVR_S_VALID_SEQUENCE},
        {u"123456", "S_OK 123456 Line locked", SVR_S_VALID_SEQUENCE},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Translate(translator.Get(), row.address), row.translated) << Bstr(row.address).Utf8();
        _SV_RESULT judged = SVR_S_VALID_SEQUENCE;
        translator->IsSequenceValid(Bstr(u"user"), Bstr(row.address), &judged);
        EXPECT_EQ(judged, row.judged) << Bstr(row.address).Utf8();
    }
}

TEST_F(DialRulesTranslatorTest, LinesAreTakenInTurnWhenTheAllocationRotates)
{
    Lines(Translator(u"Rotating", {{u"LineAllocationPolicy", Variant(std::int32_t(1))}}).Get(),
          {{u"", u"A"}, {u"", u"B"}});
    Lines(Translator(u"First").Get(), {{u"", u"A"}, {u"", u"B"}});
    Start();
    // Both are loaded once and kept for the whole loop, so the four answers of each come from one
    // object.
    ComPtr<ISwitchboardAddressTranslator2> rotating = Load(u"Rotating"), first = Load(u"First");
    ASSERT_TRUE(rotating && first);
    std::vector<std::string> rotated, fixed;
    // Four calls on two lines go round twice. The test line grants its lock every time, so the
    // change from A to B comes from the allocation policy and not from A being taken; the
    // translator without the policy shows this by staying on A.
    for (int i = 0; i < 4; ++i) {
        rotated.push_back(Translate(rotating.Get(), u"1"));
        fixed.push_back(Translate(first.Get(), u"1"));
    }
    EXPECT_EQ(rotated, (std::vector<std::string>{"S_OK 1 A locked", "S_OK 1 B locked", "S_OK 1 A locked",
                                                 "S_OK 1 B locked"}));
    EXPECT_EQ(fixed, std::vector<std::string>(4, "S_OK 1 A locked"));
}

TEST_F(DialRulesTranslatorTest, LinesThatRefuseTheirLockAreSkipped)
{
    Lines(Translator(u"Mixed").Get(),
          {{u"", u"Refusing", nullptr, false, u"refuse"}, {u"", u"Failing", nullptr, false, u"fail"}, {u"7", u"Free"}});
    Lines(Translator(u"Full").Get(), {{u"", u"Refusing", nullptr, false, u"refuse"}});
    Lines(Translator(u"Empty").Get(), {});
    Start();
    ComPtr<ISwitchboardAddressTranslator2> mixed = Load(u"Mixed");
    ASSERT_TRUE(mixed);
    // Neither a refusal nor a failure ends the search: the third line is used, and its key gives
    // the '7 behind the address.
    EXPECT_EQ(Translate(mixed.Get(), u"12"), "S_OK 12'7 Free locked");
    // The order shows that the lines are tried as stored. Reading the journal also empties it,
    // which the check after the next translation depends on.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"lock Refusing", "lock Failing", "lock Free"}));
    // Without locking, the first line the caller may use is given, and no line is asked.
    EXPECT_EQ(Translate(mixed.Get(), u"12", ATF_DontLock), "S_OK 12 Refusing");
    EXPECT_TRUE(Journal().empty());

    // The two codes tell a translator whose lines all refused from one that has no lines. The
    // temporary pointer from Load lives until the end of the statement, so the raw pointer stays
    // valid during the call.
    EXPECT_EQ(Translate(Load(u"Full").Get(), u"12"), "NO_FREE_LINES");
    EXPECT_EQ(Translate(Load(u"Empty").Get(), u"12"), "NO_ASSOCIATED_LINES");
}

TEST_F(DialRulesTranslatorTest, TheDiallingRightIsCheckedForTheTranslatorAndEachLine)
{
    // Rights are kept per trustee and descriptor text, so the same texts must be stored as "SD" on
    // the plan and the line below.
    Testing::FakeSecurityTable& rights = security_.Table();
    rights.SetRights(u"alice", u"D:plan", 1);
    rights.SetRights(u"alice", u"D:line", 1);
    rights.SetRights(u"bob", u"D:plan", 1);
    rights.SetRights(u"bob", u"D:line", 2); // another right, not the right to dial
    rights.SetFailure(u"mallory", Platform::E_UNEXPECTED, u"directory unavailable");
    ComPtr<IConfigObject> plan = Translator(u"Plan", {{u"SD", Variant(u"D:plan")},
                                                      {u"MinAddressLength", Variant(std::int32_t(1))},
                                                      {u"MaxAddressLength", Variant(std::int32_t(9))}});
    // The first line has a descriptor and the second has none. Bob may use the translator but not
    // dial on "Secret", so he is passed on to "Open" instead of being blocked.
    Lines(plan.Get(), {{u"", u"Secret", u"D:line"}, {u"", u"Open"}});
    // A child without a descriptor of its own judges with its parent's.
    ListWriter map(plan.Get(), u"Map");
    Groups(map, u"P:9,N", {}, {{u"", u"Trunk"}});
    Start();
    ComPtr<ISwitchboardAddressTranslator2> translator = Load(u"Plan");
    ASSERT_TRUE(translator);
    struct Row {
        const char16_t* trustee;
        const char16_t* address;
        const char* answer;
    };
    // Eve has no right on the plan and is blocked before any line counts, also behind group 9,
    // whose child judges with the plan's descriptor. A security check that fails is not taken as a
    // refusal: mallory's row gets the security manager's own code.
    const Row rows[] = {
        {u"alice", u"100", "S_OK 100 Secret locked"},
        {u"bob", u"100", "S_OK 100 Open locked"},
        {u"eve", u"100", "ADDRESS_BLOCKED"},
        {u"alice", u"9100", "S_OK 100 Trunk locked"},
        {u"eve", u"9100", "ADDRESS_BLOCKED"},
        {u"mallory", u"100", "0x8000FFFF"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Translate(translator.Get(), row.address, ATF_Lock, row.trustee), row.answer)
            << Bstr(row.trustee).Utf8() << " " << Bstr(row.address).Utf8();
    // The security manager's failure comes with its own description.
    Bstr toDial;
    ComPtr<Platform::IUnknown> lock;
    ComPtr<IWorkingObjectPool> line;
    EXPECT_EQ(translator->TranslateAddress(Bstr(u"mallory"), Bstr(u"1"), ATF_Lock, &toDial, lock.Put(), line.Put()),
              Platform::E_UNEXPECTED);
    EXPECT_EQ(ErrorDescription(), "directory unavailable");
}

TEST_F(DialRulesTranslatorTest, LoadRefusesConfigurationsItCannotServe)
{
    // Has no Lines property at all, which is refused; an empty list, as the others here have, is
    // accepted.
    Translator(u"NoLines");
    Lines(Translator(u"MaxBelowMin", {{u"MinAddressLength", Variant(std::int32_t(5))},
                                      {u"MaxAddressLength", Variant(std::int32_t(3))}})
              .Get(),
          {});
    // A minimum without a maximum is refused too, not read as an open upper end.
    Lines(Translator(u"OnlyMin", {{u"MinAddressLength", Variant(std::int32_t(3))}}).Get(), {});
    // Its one group key has a first bound above the second. A single unreadable key refuses the
    // whole translator instead of being skipped, and the description names that key.
    ComPtr<IConfigObject> badKey = Translator(u"BadKey");
    Lines(badKey.Get(), {});
    ListWriter map(badKey.Get(), u"Map");
    Groups(map, u"R:19:10,N", {}, {});
    Start();
    struct Row {
        const char16_t* path;
        const char* named; // a text the description holds, or null
    };
    // The null entries check the code alone, since no particular text is expected for the length
    // rules.
    const Row rows[] = {{u"NoLines", "Lines"}, {u"MaxBelowMin", nullptr}, {u"OnlyMin", nullptr}, {u"BadKey", "R:19:10,N"}};
    for (const Row& row : rows) {
        HRESULT hr = Platform::S_OK;
        // Passing hr keeps Load from reporting the failure, which is the wanted result here.
        EXPECT_FALSE(Load(row.path, &hr)) << Bstr(row.path).Utf8();
        EXPECT_EQ(hr, Platform::E_INVALIDARG) << Bstr(row.path).Utf8();
        if (row.named) EXPECT_NE(ErrorDescription().find(row.named), std::string::npos) << Bstr(row.path).Utf8();
    }
}

TEST_F(DialRulesTranslatorTest, MissingOutArgumentsAreRefused)
{
    Lines(Translator(u"Plan").Get(), {{u"", u"Line"}});
    Start();
    ComPtr<ISwitchboardAddressTranslator2> translator = Load(u"Plan");
    ASSERT_TRUE(translator);
    Bstr toDial, prefix;
    ComPtr<Platform::IUnknown> lock;
    ComPtr<IWorkingObjectPool> line;
    // One out argument at a time is null and the rest are valid, so each refusal can be put down
    // to that argument: the lock here, then the line.
    EXPECT_EQ(translator->TranslateAddress(Bstr(u"u"), Bstr(u"1"), ATF_Lock, &toDial, nullptr, line.Put()),
              Platform::E_INVALIDARG);
    EXPECT_EQ(translator->TranslateAddress(Bstr(u"u"), Bstr(u"1"), ATF_Lock, &toDial, lock.Put(), nullptr),
              Platform::E_INVALIDARG);
    ComPtr<_ISwitchboardAddressTranslator2> level;
    ASSERT_EQ(translator.As(&level), Platform::S_OK);
    std::uint32_t result = 0;
    // The same check on the call that works on one level of the tree: first the result is missing,
    // then the prefix.
    EXPECT_EQ(level->TranslateAddressEx(Bstr(u"u"), Bstr(u"1"), ATF_Lock, Bstr(), &toDial, &prefix, nullptr,
                                        lock.Put(), line.Put()),
              Platform::E_INVALIDARG);
    EXPECT_EQ(level->TranslateAddressEx(Bstr(u"u"), Bstr(u"1"), ATF_Lock, Bstr(), &toDial, nullptr, &result,
                                        lock.Put(), line.Put()),
              Platform::E_INVALIDARG);
}

} // namespace
} // namespace KELvo::DialRules
