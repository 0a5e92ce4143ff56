// State registers over the database (both backends) and the lock that guards them.
#include "AcdDbFixture.h"

#include "Components/Acd/QueueEngine/StateRegister.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/Wait.h"

#include <mutex>
#include <thread>

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;

class StateRegisterTest : public AcdDbTest {};
KELVO_ACD_ON_BOTH_BACKENDS(StateRegisterTest);

// Turns a register's list into plain strings so that whole lists can be compared at once. Names
// and identifiers alike go through ChangeType to VT_BSTR, so the identifier 0x40000001 is compared
// as the decimal text 1073741825.
std::vector<std::u16string> Texts(const Platform::Variant& list)
{
    std::vector<std::u16string> out;
    for (const Platform::Variant& v : list.Array()->Elements()) {
        Platform::Variant text;
        EXPECT_EQ(Platform::ChangeType(text, v, Platform::VT_BSTR), Platform::S_OK);
        out.push_back(std::u16string(text.Str().View()));
    }
    return out;
}

TEST_P(StateRegisterTest, RegistrationLookUpAndLists)
{
    CACDDatabase db;
    {
        CStateRegister customer(db, 2);
        EXPECT_EQ(customer.Register(Bstr(u"Unknown"), Bstr()), 0x40000001);
        EXPECT_EQ(customer.Register(Bstr(u"Waiting"), Bstr(u"Waiting for an agent")), 0x40000002);
        // Two states give four elements: a name and an identifier for each.
        EXPECT_EQ(Texts(customer.List()).size(), 4u);
    }
    // A register loaded from the table answers a name of another case without the database.
    CStateRegister customer(db, 2);
    EXPECT_EQ(customer.Register(Bstr(u"waiting"), Bstr()), 0x40000002);
    EXPECT_EQ(customer.Register(Bstr(u"WAITING"), Bstr(u"Waiting for an agent")), 0x40000002);
    // Neither a null display name nor the one already stored counts as a registration, although
    // the case of the name differs.
    EXPECT_EQ(customer.DatabaseRegistrations(), 0);
    // A new display name calls the procedure again and is kept.
    EXPECT_EQ(customer.Register(Bstr(u"Waiting"), Bstr(u"On hold")), 0x40000002);
    EXPECT_EQ(customer.DatabaseRegistrations(), 1);
    Bstr text;
    ASSERT_TRUE(customer.GetDisplayName(0x40000002, &text));
    EXPECT_EQ(text.View(), u"On hold");
    ASSERT_TRUE(customer.GetName(0x40000001, &text));
    EXPECT_EQ(text.View(), u"Unknown");
    // The text set beforehand shows that a failed look-up leaves the caller's string alone.
    Bstr untouched(u"keep");
    EXPECT_FALSE(customer.GetName(0x40000077, &untouched));
    EXPECT_EQ(untouched.View(), u"keep");

    const Platform::Variant list = customer.List();
    EXPECT_EQ(list.Type(), Platform::VT_ARRAY | Platform::VT_VARIANT);
    EXPECT_EQ(Texts(list), (std::vector<std::u16string>{u"Unknown", u"1073741825", u"Waiting", u"1073741826"}));
    EXPECT_EQ(Texts(customer.List2()),
              (std::vector<std::u16string>{u"Unknown", u"", u"1073741825", u"Waiting", u"On hold", u"1073741826"}));

    // A register of another kind over the same database sees none of the states added above. Kind
    // 3 is past the end of the statement table and is refused in the constructor.
    CStateRegister agents(db, 0);
    EXPECT_EQ(agents.List().Array()->Count(), 0u);
    EXPECT_EQ(Raised([&] { CStateRegister bad(db, 3); }),
              std::make_pair(Platform::E_FAIL, std::string("Assertion failed - lType<countof(csaStatusRegisterSQL)")));
}

TEST(SharedLockTest, AWaitingWriterKeepsLaterReadersOut)
{
    CSharedLock lock;
    std::mutex m;
    std::vector<std::string> order;
    auto note = [&](const char* what) {
        std::lock_guard g(m);
        order.push_back(what);
    };
    lock.LockShared(); // the first reader
    std::thread writer([&] {
        lock.Lock();
        note("writer");
        lock.Unlock();
    });
    // The writer has to be queued before the reader starts; otherwise the reader could share the
    // lock first and the order would be left to chance.
    ASSERT_TRUE(Testing::Eventually([&] { return lock.Waiters() == 1; }));
    std::thread reader([&] {
        lock.LockShared();
        note("reader");
        lock.UnlockShared();
    });
    ASSERT_TRUE(Testing::Eventually([&] { return lock.Waiters() == 2; }));
    // Readers may share, but the later one waits behind the writer's turn.
    EXPECT_TRUE(order.empty());
    // Now the writer can go on; the reader follows once the writer unlocks, which gives the order
    // checked below.
    lock.UnlockShared();
    writer.join();
    reader.join();
    EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

TEST(SharedLockTest, ReadersShare)
{
    CSharedLock lock;
    lock.LockShared();
    // A plain bool is enough, since join orders the thread's write before the read below.
    bool second = false;
    std::thread t([&] {
        lock.LockShared();
        second = true;
        lock.UnlockShared();
    });
    t.join(); // would hang if readers excluded each other
    EXPECT_TRUE(second);
    lock.UnlockShared();
}

} // namespace
} // namespace KELvo::Acd::Tests
