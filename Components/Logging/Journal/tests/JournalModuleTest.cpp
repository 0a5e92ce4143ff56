// The Journal module as its client loads it: registration, the one manager of the process,
// aggregation refused, and the module's manager answering and checking its caller.
#include "Components/Logging/CallLedger/tests/LedgerFixture.h"
#include "Components/Logging/Journal/JournalMgr.h"

#ifdef KELVO_JOURNAL_MODULE
#include "Platform/Com/ClassRegistry.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeEventRegistrar.h"

namespace KELvo::Journal::Tests {
namespace {

using CallLedger::Tests::Backend;
using CallLedger::Tests::BackendName;

class JournalModuleTest : public CallLedger::Tests::LedgerTest {
protected:
    void SetUp() override
    {
        LedgerTest::SetUp();
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(Platform::RegisterModule(KELVO_JOURNAL_MODULE), Platform::S_OK);
    }
};
KELVO_LEDGER_ON_BOTH_BACKENDS(JournalModuleTest);

TEST_P(JournalModuleTest, OneManagerServesTheProcess)
{
    Bstr progId;
    ASSERT_EQ(Platform::ProgIDFromCLSID(CLSID_JournalMgr, &progId), Platform::S_OK);
    EXPECT_EQ(progId.Utf8(), "KELvo.Journal.JournalMgr.1");
    EXPECT_FALSE(Testing::RegisteredEventSource(kJournalEventSource).IsOpen())
        << "the module's own registration leaves the event source to the set-up";

    ComPtr<IJournalMgr> first, second;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_JournalMgr, nullptr, Platform::CLSCTX_ALL, IID_IJournalMgr,
                                         first.PutVoid()),
              Platform::S_OK);
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_JournalMgr, nullptr, Platform::CLSCTX_ALL, IID_IJournalMgr,
                                         second.PutVoid()),
              Platform::S_OK);
    EXPECT_EQ(first.Get(), second.Get());
    ComPtr<Platform::IUnknown> aggregated;
    EXPECT_EQ(Platform::CoCreateInstance(CLSID_JournalMgr, first.Get(), Platform::CLSCTX_ALL, Platform::IID_IUnknown,
                                         aggregated.PutVoid()),
              Platform::CLASS_E_NOAGGREGATION);

    // The module's manager answers its interfaces and checks its caller: a peer scope set in
    // this program belongs to this program's copy of the module support, so the module sees
    // no caller on the thread (a cross-process caller it would see through the channel).
    ComPtr<IJournalMgrXP> xp;
    ASSERT_EQ(first->QueryInterface(IID_IJournalMgrXP, xp.PutVoid()), Platform::S_OK);
    EXPECT_EQ(xp->OnDataChanged(0), Platform::S_OK);
    ComPtr<IJournalMrgHandle> handle;
    ASSERT_EQ(first->QueryInterface(IID_IJournalMrgHandle, handle.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IUnknown> session;
    EXPECT_EQ(handle->GetSession(session.Put()), Platform::S_OK) << Testing::ErrorDescription();
    ComPtr<IJournalHandle> journal;
    EXPECT_EQ(first->OpenJournal(Bstr(u"S-1-22-1-4242"), journal.Put()), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(),
              "Assertion failed - OpenThreadToken( GetCurrentThread(), TOKEN_QUERY, TRUE, &handle)");
}

} // namespace
} // namespace KELvo::Journal::Tests
#endif
