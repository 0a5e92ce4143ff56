// The agents' personal greetings as her session's binding publishes them: items of the
// prompt store matched to the distributor's queues by identifier or by display name (the
// later item winning), items without a file or without a queue left out, the registry switch.
#include "Components/Acd/AgentWatch/Greetings.h"
#include "Components/Acd/AgentWatch/MonitorSettings.h"
#include "Components/PromptVault/PromptVault.h"
#include "Components/Acd/tests/AgentWatchServices.h"
#include "Platform/Registry/Key.h"
#include "Testing/StandInAgentSession.h"
#include "Testing/StandInDistribution.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
using namespace KELvo::Acd;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// What the prompt store tells of one greeting: name is compared with queue identifiers, display
// with queue display names, and file is the path that gets published. As exists defaults to true,
// only the item with a missing file has to mention it.
struct Item {
    std::u16string name, display, file;
    bool exists = true;
};

class CItem final : public Platform::ComObject<CItem, Platform::DispatchImpl<IMRItem>> {
public:
    explicit CItem(Item item) : item_(std::move(item)) {}
    // The comma operator stores the text first and then returns S_OK; the short getters below work
    // the same way.
    HRESULT get_FileName(Bstr* out) override { return *out = Bstr(item_.file), Platform::S_OK; }
    HRESULT get_Name(Bstr* out) override { return *out = Bstr(item_.name), Platform::S_OK; }
    HRESULT get_DisplayName(Bstr* out) override { return *out = Bstr(item_.display), Platform::S_OK; }
    // Answers from the flag without looking at the disk, so paths such as /g/by-id.wav need not
    // exist.
    HRESULT DoesFileExist(Platform::VARIANT_BOOL* out) override
    {
        *out = item_.exists ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    // The loader can learn only file name, name, display name and existence from an item; the
    // other methods answer E_NOTIMPL.
    HRESULT get_ServiceName(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_LanguageId(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_DisplayName(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Description(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Description(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Extension(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Status(MRItemStatus*) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastModificationDate(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT put_LastModificationDate(Platform::DATE) override { return Platform::E_NOTIMPL; }
    HRESULT ReOpen(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT Delete() override { return Platform::E_NOTIMPL; }
    HRESULT GetStream(std::int32_t, Platform::IStream**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Duration(std::int32_t*) override { return Platform::E_NOTIMPL; }

private:
    Item item_;
};

class CItems final : public Platform::ComObject<CItems, Platform::DispatchImpl<IMRItems>> {
public:
    // The order here is the order by index, and it decides which of two greetings for the same
    // queue comes later.
    std::vector<ComPtr<CItem>> items;
    // Indexes start at 0, and at() throws for one outside the list. Detach hands the caller a
    // reference of its own, which the caller has to release.
    HRESULT get_Item(std::int32_t i, IMRItem** out) override
    {
        *out = ComPtr<IMRItem>(items.at(static_cast<std::size_t>(i)).Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Count(std::int32_t* out) override { return *out = static_cast<std::int32_t>(items.size()), Platform::S_OK; }
    // There is no enumerator, so the items can be walked only by get_Count and get_Item.
    HRESULT get__NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_ItemInfos(Variant*) override { return Platform::E_NOTIMPL; }
};

// The store of one owner: what Items is asked for is recorded.
class CStore final : public Platform::ComObject<CStore, Platform::DispatchImpl<IMRConnection>> {
public:
    ComPtr<CItems> items = CItems::Make();
    // Holds the arguments of the latest get_Items call, joined by spaces; another call would
    // overwrite them.
    std::string asked;
    // The arguments are recorded but not used as a filter: the whole list comes back for any
    // query. Whether the loader asks for the right items is therefore checked through the recorded
    // text alone.
    HRESULT get_Items(const Bstr& service, const Bstr& item, std::int32_t language, IMRItems** out) override
    {
        asked = service.Utf8() + " " + item.Utf8() + " " + std::to_string(language);
        *out = ComPtr<IMRItems>(items.Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT Commit(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT Rollback(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_DefaultLanguage(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_DefaultLanguage(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT OpenItem(std::int32_t, const Bstr&, const Bstr&, std::int32_t, const Bstr&, IMRItem**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT DeleteItem(const Bstr&, const Bstr&, std::int32_t, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateItems(const Bstr&, const Bstr&, std::int32_t, IEnumMRItem**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Owner(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsValid(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
};

class CVault final : public Platform::ComObject<CVault, Platform::DispatchImpl<IPromptVault>> {
public:
    ComPtr<CStore> store = CStore::Make();
    // The name given to the latest Connect. The same store is returned for any owner, so this
    // field is the only proof that the right one was asked for.
    std::string owner;
    HRESULT Connect(const Bstr& who, IMRConnection** out) override
    {
        owner = who.Utf8();
        *out = ComPtr<IMRConnection>(store.Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT get_DefaultLanguage(const Bstr&, std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_DefaultLanguage(const Bstr&, std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_Users(const Bstr&, IMRUsers**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Services(IMRServices**) override { return Platform::E_NOTIMPL; }
    HRESULT SetServiceProperties(const Bstr&, std::int32_t, const Bstr&, const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_UserFolder(const Bstr&, Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT CreateStreamOnFile(const Bstr&, std::uint32_t, Platform::IStream**) override { return Platform::E_NOTIMPL; }
};

class CQueues final : public Platform::ComObject<CQueues, Platform::DispatchImpl<IACDQueueCollection>> {
public:
    // Order matters here as well: where two queues share a display name, the later one is expected
    // to take the greeting.
    std::vector<ComPtr<Testing::StandInQueue>> queues;
    void Add(const char16_t* id, const char16_t* name)
    {
        auto q = Testing::StandInQueue::Make();
        q->queueId = Bstr(id);
        q->displayName = Bstr(name);
        queues.push_back(q);
    }
    // Handed out as in the item list: an index from 0, a throw when it is out of range, and a
    // reference the caller owns.
    HRESULT get_Item(std::int32_t i, IACDQueue** out) override
    {
        *out = ComPtr<IACDQueue>(queues.at(static_cast<std::size_t>(i)).Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Count(std::int32_t* out) override { return *out = static_cast<std::int32_t>(queues.size()), Platform::S_OK; }
    HRESULT get__NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
};

class CSupervisorWithQueues final
    : public Platform::ComObject<CSupervisorWithQueues, Platform::DispatchImpl<IACDSupervisorSession>> {
public:
    // The queues are the one thing this session can supply; the loader reaches them through the
    // connection's supervisor session.
    ComPtr<CQueues> queues = CQueues::Make();
    HRESULT get_Queues(IACDQueueCollection** out) override
    {
        *out = ComPtr<IACDQueueCollection>(queues.Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT get_AgentSessions(const Bstr&, IACDAgentSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Agents(IACDAgentCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Algorithms(IACDAlgorithms**) override { return Platform::E_NOTIMPL; }
    HRESULT get_CustomerSessions(const Bstr&, IACDCustomerSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT ResetRunTimeStatistics() override { return Platform::E_NOTIMPL; }
    HRESULT get_Workstations(IACDWorkstationCollection**) override { return Platform::E_NOTIMPL; }
};

// The agent's properties: every change in order ("<name> <type> <value>") and "Apply".
class CProperties final : public Platform::ComObject<CProperties, Platform::DispatchImpl<IACDProperties>> {
public:
    // Property changes and ApplyChanges share one list, so a test can see that the changes were
    // applied after the last of them was set.
    std::vector<std::string> changes;
    // The type is written as its number, the "2" in the expected texts. The value is dereferenced
    // without a check, so it must not be null.
    HRESULT SetProperty(const Bstr& name, ACDPropType type, const Variant* value) override
    {
        changes.push_back(name.Utf8() + " " + std::to_string(type) + " " + value->Str().Utf8());
        return Platform::S_OK;
    }
    HRESULT ApplyChanges() override
    {
        changes.push_back("Apply");
        return Platform::S_OK;
    }
    HRESULT GetProperty(const Bstr&, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_PropertyNames(ACDPropType, Variant*) override { return Platform::E_NOTIMPL; }
};

// Joins the three sides of the loading: the vault with its store and items, the connection with
// its supervisor session and queues, and the agent with the property set that takes the result. A
// test adds items, calls Load() and compares the recorded changes.
class AgentWatchGreetingsTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        supervisor_->queues->Add(u"Q1", u"Sales");
        supervisor_->queues->Add(u"Q2", u"Support");
        supervisor_->queues->Add(u"Q3", u"Support"); // the later queue takes the shared name
        connection_->SetSupervisorSession(ComPtr<IACDSupervisorSession>(supervisor_.Get()));
        // Puts the recording property set behind the agent, so whatever the loader publishes ends
        // up in properties_->changes.
        agent_->propertySet = ComPtr<IACDProperties>(properties_.Get());
    }
    // Items are appended, so the order of the Add calls in a test is the order in which the loader
    // meets them.
    void Add(Item item) { vault_->store->items->items.push_back(CItem::Make(std::move(item))); }
    void Load()
    {
        // The identifier passed here is the owner the vault is expected to be asked for. Load may
        // be called repeatedly in a test; the recorded changes then add up until they are cleared.
        LoadPersonalGreetings(static_cast<IPromptVault*>(vault_.Get()), connection_.Get(), Bstr(u"U-ANN"), agent_.Get());
    }

    ComPtr<CVault> vault_ = CVault::Make();
    ComPtr<CSupervisorWithQueues> supervisor_ = CSupervisorWithQueues::Make();
    ComPtr<Testing::StandInAcdConnection> connection_ = Testing::StandInAcdConnection::Make();
    ComPtr<Testing::StandInAgent> agent_ = Testing::StandInAgent::Make();
    ComPtr<CProperties> properties_ = CProperties::Make();
};

TEST_F(AgentWatchGreetingsTest, ItemsAreMatchedByQueueIdentifierOrDisplayNameAndTheLaterOneWins)
{
    // The item's name equals the identifier of the first queue, so this one is matched without its
    // display name.
    Add({u"Q1", u"", u"/g/by-id.wav"});
    Add({u"greeting", u"Sales", u"/g/by-name.wav"}); // the same queue, later: it wins
    Add({u"x", u"Support", u"/g/support.wav"});      // two queues of this name: the later one
    Add({u"Q2", u"", u"/g/missing.wav", false});      // no file
    Add({u"nothing", u"Nobody", u"/g/none.wav"});     // no queue
    Load();
    EXPECT_EQ(vault_->owner, "U-ANN");
    EXPECT_EQ(vault_->store->asked, "PersonalGreetings % -1");
    // The property name is "PersonalGreeting" followed by the queue's identifier. The later item
    // wins by being written second under the same name: both Q1 lines appear, and by-name.wav is
    // the value that stays. "Support" fits Q2 and Q3 and goes to Q3 alone, while the last two
    // items leave no line at all.
    EXPECT_EQ(properties_->changes, (std::vector<std::string>{"PersonalGreetingQ1 2 /g/by-id.wav",
                                                              "PersonalGreetingQ1 2 /g/by-name.wav",
                                                              "PersonalGreetingQ3 2 /g/support.wav", "Apply"}));
}

TEST_F(AgentWatchGreetingsTest, NothingMatchedStillAppliesAndAMissingDistributorSkipsTheLoading)
{
    Add({u"nothing", u"Nobody", u"/g/none.wav"});
    Load();
    // ApplyChanges is called even when no greeting was set, so an empty result is still a
    // completed load.
    EXPECT_EQ(properties_->changes, (std::vector<std::string>{"Apply"}));

    // Drops the "Apply" of the first load, so that the check below speaks of the second load only.
    properties_->changes.clear();
    // Without a supervisor session there are no queues to match. The loading then ends before
    // ApplyChanges, unlike the case above, where queues existed but none fitted.
    connection_->SetSupervisorSession(nullptr);
    Load();
    EXPECT_TRUE(properties_->changes.empty()) << "without the queues nothing is published";
}

TEST_F(AgentWatchGreetingsTest, TheRegistrySwitchTurnsTheLoadingOffOnlyAtZero)
{
    // The steps build on each other: first no key, then a key without the value, then the value
    // itself. This check has to come before Create, which ends the first state for the rest of the
    // test.
    EXPECT_TRUE(PersonalGreetingsEnabled()) << "no key";
    Platform::Registry::Key key;
    // Create returns 0 on success and leaves the opened key in key, which the loop below writes
    // through.
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ACD", key),
              0);
    EXPECT_TRUE(PersonalGreetingsEnabled()) << "no value";
    // The 7 shows that "on" is not tied to the value 1. As 0 comes last, after two values that
    // mean on, the test also shows that the switch is read afresh at each call and not remembered.
    for (std::uint32_t value : {1u, 7u, 0u}) {
        ASSERT_EQ(key.SetDword("PersonalGreetings", value), 0);
        EXPECT_EQ(PersonalGreetingsEnabled(), value != 0) << value;
    }
}

} // namespace
