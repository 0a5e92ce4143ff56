// The module MeetingBook as clients load it: its registration with its event source, the
// components it makes (the property manager and the task scheduler registered in this
// process, the fake user locator), the creator records the locator's users give, and the
// event written when a component cannot be made.
#include "Components/ProfileStoreDataLayers/tests/MeetingBookFixture.h"

#if defined(KELVO_FAKE_LOCATOR) && defined(KELVO_FAKE_EVENT_REGISTRAR)
#include "Components/Loom/Recurrence/DescriptionText.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/MeetingBookEvents.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/FakeLocator/FakeLocator.h"

namespace KELvo::Conferences::Tests {
namespace {

namespace Log = Platform::EventLog;

// Creates the conference data manager through CoCreateInstance, as a client would, with its
// surroundings replaced by objects of this process. SetUp registers class objects for the property
// manager and the task scheduler, sets up the fake locator with one known user and a memory sink
// for events, and registers the module last. Tests then call Create, and Creator adds a conference
// through the new object and returns the stored member record of the user who made it. Failures
// are injected through g_schedulerResult and the locator's FailCreation, and their events are read
// back from the sink.
constexpr std::uint32_t kCreateFailedEvent = 0xC0040630u;

// Kept outside the fixture because CreateScheduler is handed over as a plain function pointer and
// cannot reach a fixture object. S_OK lets the creation through; a failure code is returned in
// place of a scheduler.
HRESULT g_schedulerResult = S_OK;

HRESULT CreateScheduler(IUnknown* outer, REFIID riid, void** ppv)
{
    if (FAILED(g_schedulerResult)) return g_schedulerResult;
    return FakeTaskScheduler::CreateInstance(outer, riid, ppv);
}

class MeetingBookModule : public ConferenceStoreTest {
protected:
    void SetUp() override
    {
        ConferenceStoreTest::SetUp();
        if (HasFatalFailure()) return;
        // The variable outlives a test. One that stops at a failed ASSERT inside its loop leaves
        // the failure code behind, which would break the next test's creations.
        g_schedulerResult = S_OK;
        // Must come before RegisterModule below, which writes the event source through the
        // registrar.
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        locator_ = std::make_unique<Testing::FakeLocator>();
        locator_->AddUser(u"{A1}", u"Ann Lee", u"201", u"5001");
        Serve(CLSID_PropertiesManager, MakeClassFactory(CreatorOf<ProfileStore::CPropertiesManager>, FactoryKind::Normal));
        Serve(CLSID_TaskScheduler, MakeClassFactory(&CreateScheduler, FactoryKind::Normal));
        events_ = std::make_shared<Log::MemorySink>();
        Log::AddSink(events_);
        ASSERT_EQ(RegisterModule(KELVO_MEETING_BOOK_MODULE), S_OK);
    }
    void TearDown() override
    {
        Log::RemoveSink(events_);
        // Class objects stay registered until revoked, so the fakes would otherwise remain for the
        // following tests.
        for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
        locator_.reset();
        ConferenceStoreTest::TearDown();
    }
    // The cookie is kept only after a successful registration, so TearDown revokes nothing that
    // was not registered. REGCLS_MULTIPLEUSE lets one class object serve repeated creations.
    void Serve(const CLSID& clsid, ComPtr<IClassFactory> factory)
    {
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(clsid, factory.Get(), CLSCTX_ALL, REGCLS_MULTIPLEUSE, &cookie), S_OK);
        cookies_.push_back(cookie);
    }
    // Hands the HRESULT back instead of asserting, because one test expects the creation to fail.
    HRESULT Create(ComPtr<IMeetingBook>& book)
    {
        return CoCreateInstance(CLSID_MeetingBook, nullptr, CLSCTX_INPROC_SERVER, IMeetingBook::iid, book.PutVoid());
    }
    std::vector<Log::EventEntry> Events(std::uint32_t id) const
    {
        // Filtering by id keeps unrelated events out of the count that the tests compare.
        std::vector<Log::EventEntry> found;
        for (const auto& entry : events_->Entries())
            if (entry.id == id) found.push_back(entry);
        return found;
    }
    // Adds a conference through the collection of the user; its creator record.
    CMemberProperties Creator(IMeetingBook* book, std::u16string_view user)
    {
        // The scope lasts to the end of the function, so getting the collection, adding the
        // conference and reading the record all run under the administrator's token.
        Security::CPeerTokenScope call(AdminCaller());
        ComPtr<_IConferenceCollection> conferences;
        EXPECT_EQ(book->get_Conferences(Bstr(user), conferences.Put()), S_OK);
        // The failed EXPECT has already been recorded; returning an empty record avoids a call
        // through a null pointer.
        if (!conferences) return {};
        auto set = NewDescriptionSet();
        const Bstr daily = WriteDescriptionText({Day(2, 9), 0, TSK_RECURRENCE_DAILY, 0, 1}, set.Get());
        ComPtr<IConference> conference;
        // 1440 minutes are 24 hours, so a daily occurrence lasts until the next one begins and one
        // is under way at any moment after the start.
        EXPECT_EQ(conferences->Add(Variant(daily), 1440, Bstr(u"T"), Bstr(), conference.Put()), S_OK)
            << ProfileStore::Tests::LastErrorDescription();
        if (!conference) return {};
        Bstr number;
        conference->get_DialNumber(&number);
        return Member(number.View(), user);
    }

    std::unique_ptr<Testing::FakeLocator> locator_;
    std::shared_ptr<Log::MemorySink> events_;
    std::vector<DWORD> cookies_;
};
KELVO_CONFERENCE_STORE_ON_SQLITE(MeetingBookModule);

TEST_P(MeetingBookModule, RegistrationWritesTheClassAndTheEventSource)
{
    Bstr progId;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_MeetingBook, &progId), S_OK);
    EXPECT_EQ(progId.View(), u"KELvo.ConferenceService.DataManager.1");
    CLSID byName{};
    // The name without the version number must lead to the same class.
    ASSERT_EQ(CLSIDFromProgID(u"KELvo.ConferenceService.DataManager", &byName), S_OK);
    EXPECT_EQ(byName, CLSID_MeetingBook);

    auto source = Testing::RegisteredEventSource(kMeetingBookEventSource);
    ASSERT_TRUE(source.IsOpen());
    std::uint32_t displayName = 0, categories = 0;
    EXPECT_EQ(source.QueryDword("DisplayNameID", displayName), 0);
    EXPECT_EQ(source.QueryDword("CategoryCount", categories), 0);
    // This is the number of the message that is loaded from the module's table below.
    EXPECT_EQ(displayName, 1u);
    EXPECT_EQ(categories, 7u);

    // The module's texts, in both languages, while an object keeps it loaded.
    ComPtr<IMeetingBook> book;
    ASSERT_EQ(Create(book), S_OK);
    const Log::ModuleHandle module = Log::FindModule(KELVO_MEETING_BOOK_MODULE);
    ASSERT_TRUE(module);
    // The text comes raw from the table: %0, which marks the end of a message, and the line end
    // are still in it.
    EXPECT_EQ(Log::LoadMessage(module, 1, Log::LANG_ENGLISH_US), "Kelvo Conference Service Data Manager%0\r\n");
    EXPECT_EQ(Log::LoadMessage(module, 1, Log::LANG_RUSSIAN), "Менеджер данных конференций Kelvo%0\r\n");
    // The last reference goes before the module is unregistered.
    book = nullptr;

    ASSERT_EQ(UnregisterModule(KELVO_MEETING_BOOK_MODULE), S_OK);
    EXPECT_FALSE(Testing::RegisteredEventSource(kMeetingBookEventSource).IsOpen());
    EXPECT_NE(ProgIDFromCLSID(CLSID_MeetingBook, &progId), S_OK);
}

TEST_P(MeetingBookModule, CreatorRecordsTakeTheLocatorsNameAndVoiceMail)
{
    ComPtr<IMeetingBook> book;
    ASSERT_EQ(Create(book), S_OK);
    const CMemberProperties ann = Creator(book.Get(), u"{A1}");
    EXPECT_EQ(ann.String(kMemberName), u"Ann Lee");
    // Of the two numbers SetUp gives this user, 201 and 5001, the second ends up in Email.
    EXPECT_EQ(ann.String(kMemberEmail), u"5001");
    EXPECT_EQ(ann.Int(kMemberRights), 0xFFFF);

    // A user the locator does not know still gets a collection, with an empty name.
    const CMemberProperties stranger = Creator(book.Get(), u"{B2}");
    // String alone would not prove that a name was stored, since it also answers empty for an
    // entry that holds an integer.
    EXPECT_TRUE(stranger.HasString(kMemberName));
    EXPECT_EQ(stranger.String(kMemberName), u"");
    EXPECT_EQ(stranger.String(kMemberEmail), u"");

    ComPtr<_IConferenceCollection> conferences;
    EXPECT_EQ(book->get_Conferences(Bstr(), conferences.Put()), E_INVALIDARG);
    EXPECT_EQ(book->get_Conferences(Bstr(u"{A1}"), nullptr), E_INVALIDARG);
    // Aggregation is refused.
    ComPtr<IUnknown> inner;
    // COM requires an aggregating caller to ask for IUnknown, so the refusal is due to the outer
    // object and not to the interface requested.
    EXPECT_EQ(CoCreateInstance(CLSID_MeetingBook, book.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.PutVoid()),
              CLASS_E_NOAGGREGATION);
}

TEST_P(MeetingBookModule, AComponentThatCannotBeMadeFailsTheCreationWithAnEvent)
{
    // The failures are functions so that each is switched on only in its own round, while the
    // other component still works.
    struct Case {
        const char* component;
        std::function<void()> fail;
        HRESULT hr;
    } cases[] = {
        {"Task Scheduler", [] { g_schedulerResult = E_ACCESSDENIED; }, E_ACCESSDENIED},
        {"Locus", [this] { locator_->FailCreation(E_OUTOFMEMORY); }, E_OUTOFMEMORY},
    };
    for (const auto& c : cases) {
        // Drops the events of the previous round, so that the count of one below belongs to this
        // case.
        events_->Clear();
        c.fail();
        ComPtr<IMeetingBook> book;
        EXPECT_EQ(Create(book), c.hr) << c.component;
        EXPECT_FALSE(book);
        const auto events = Events(kCreateFailedEvent);
        ASSERT_EQ(events.size(), 1u) << c.component;
        EXPECT_EQ(events[0].source, kMeetingBookEventSource);
        EXPECT_EQ(events[0].type, Log::EventType::Error);
        EXPECT_EQ(events[0].category, 0);
        char code[16];
        // The code is inserted as lower-case hex without a prefix: E_ACCESSDENIED gives
        // "80070005", E_OUTOFMEMORY "8007000e".
        std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(c.hr));
        EXPECT_EQ(events[0].inserts, (std::vector<std::string>{c.component, code}));
        EXPECT_NE(events[0].text.find(c.component), std::string::npos) << events[0].text;
        // Both failures are taken back here, so the next round starts with working components.
        g_schedulerResult = S_OK;
        locator_->FailCreation(S_OK);
    }
}

} // namespace
} // namespace KELvo::Conferences::Tests
#endif
