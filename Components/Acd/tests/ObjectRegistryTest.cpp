// The registries of live objects: case-folded keys, one object per key under concurrent
// creation, the assertion failures of null keys and out pointers, and shared instances.
#include "Components/Acd/QueueEngine/ObjectRegistry.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/Acd/QueueEngine/VariantArrayAccess.h"
#include "Platform/Com/ErrorInfo.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace KELvo::Acd;
using Platform::ComPtr;

// Supplies a small reference-counted object with a fixed key to the registry tests, and below it a
// counting type to the shared-instance test. The key tests come first, since the registry compares
// keys after folding them. The registry tests then check which object is held under a key and who
// may remove it, also when eight threads ask at once. Expected assertion failures are caught and
// compared by code and text, and a call that does not throw is reported as a failure.
class CNamed {
public:
    explicit CNamed(std::u16string key) : m_key(std::move(key)) {}
    std::u16string RegistryKey() const { return m_key; }
    void AddRef() { ++m_refs; }
    // The result of the atomic decrement is tested directly, so just one of several releasing
    // threads sees 0 and deletes.
    void Release()
    {
        if (--m_refs == 0)
            delete this;
    }
    static ComPtr<CNamed> Make(std::u16string key) { return ComPtr<CNamed>(new CNamed(std::move(key))); }

private:
    std::u16string m_key;
    // Starts at 0, so the first ComPtr supplies the first reference. Objects made without one,
    // like the temporaries passed to Contains and Remove, stay at 0; an AddRef and Release on such
    // an object would delete something not made with new.
    std::atomic<int> m_refs{0};
};

std::string Description(const Platform::ComError& e)
{
    return e.Description().Utf8();
}

TEST(RegistryKeyTest, FoldsTheWholeKeyWithTheSimpleLowerCaseMapping)
{
    const struct {
        std::u16string key, folded;
    } cases[] = {
        {u"ABC", u"abc"},
        {u"Queue-7", u"queue-7"},
        {u"\u0410\u0411\u0412", u"\u0430\u0431\u0432"},           // Cyrillic
        {u"\U00010400x", u"\U00010428x"},                          // a pair folds as one character
        {u"\u0130", u"i"},                                         // simple mapping only
        {std::u16string(1, char16_t(0xD800)) + u"A", std::u16string(1, char16_t(0xD800)) + u"a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FoldRegistryKey(c.key), c.folded);
}

TEST(RegistryKeyTest, BstrCaseHelpersChangeTheStringInPlaceAndLeaveNullAlone)
{
    const struct {
        const char16_t* text; // null: the null string
        const char16_t *upper, *lower;
    } cases[] = {
        {u"Queue-7", u"QUEUE-7", u"queue-7"},
        {u"\u0430\u0411", u"\u0410\u0411", u"\u0430\u0431"},
        {u"\U00010428\U00010400", u"\U00010400\U00010400", u"\U00010428\U00010428"},
        {u"", u"", u""},
        {nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // Two copies, because each helper overwrites its argument.
        Platform::Bstr upper(c.text), lower(c.text);
        UpperCaseBstr(upper);
        LowerCaseBstr(lower);
        // Null and empty must stay apart: the empty text stays a non-null string, and only the
        // null one stays null.
        EXPECT_EQ(upper.IsNull(), c.text == nullptr);
        EXPECT_EQ(lower.IsNull(), c.text == nullptr);
        if (c.text) {
            EXPECT_EQ(upper.View(), std::u16string_view(c.upper));
            EXPECT_EQ(lower.View(), std::u16string_view(c.lower));
        }
    }
}

TEST(VariantArrayAccessTest, ElementsBelowTheSizeAndTheAssertionBeyond)
{
    // The array's lower bound is 1 while the access counts from 0, so access[1] is the array's
    // element 2.
    Platform::SafeArray array(Platform::VT_VARIANT, 2, 1);
    CVariantArrayAccess access(&array);
    ASSERT_EQ(access.GetSize(), 2u);
    access[1] = Platform::Variant(std::int32_t{7});
    Platform::Variant second;
    ASSERT_EQ(array.Get({2}, &second), Platform::S_OK); // writes reach the array itself
    EXPECT_EQ(second.I4(), 7);
    // 2 is the first index past the end. -1 fails the same single comparison, as it becomes a very
    // large number when cast to unsigned.
    for (int index : {2, -1}) {
        try {
            (void)access[index];
            ADD_FAILURE() << index;
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), Platform::E_INVALIDARG);
            EXPECT_EQ(Description(e), "Assertion failed - GetSize()>(UINT)index");
        }
    }
    // Neither an array of another element type nor a null pointer gets as far as an access object;
    // the constructor throws.
    Platform::SafeArray strings(Platform::VT_BSTR, 1);
    EXPECT_THROW(CVariantArrayAccess{&strings}, Platform::ComError);
    EXPECT_THROW(CVariantArrayAccess{nullptr}, Platform::ComError);
}

TEST(ObjectRegistryTest, KeysMatchWithoutRegardToCase)
{
    CACDObjectRegistry<CNamed> registry;
    ComPtr<CNamed> abc = CNamed::Make(u"abc");
    EXPECT_TRUE(registry.Add(abc.Get()));
    // The temporary goes at the end of this statement. Its key folds to "abc", so it is refused
    // and the first object stays.
    EXPECT_FALSE(registry.Add(CNamed::Make(u"ABC").Get())); // the key is taken
    ComPtr<CNamed> found;
    CNamed* plain = nullptr;
    // Both out arguments are optional: later calls pass one or none.
    EXPECT_TRUE(registry.Find(u"ABC", &found, &plain));
    EXPECT_EQ(found.Get(), abc.Get());
    EXPECT_EQ(plain, abc.Get());
    EXPECT_TRUE(registry.Contains(CNamed(u"aBc")));
    EXPECT_FALSE(registry.Find(u"abd"));
    // Unlike Add, Insert takes over a key in use. The new object outlives this statement only
    // through the registry's own reference.
    registry.Insert(u"ABC", CNamed::Make(u"abc").Get()); // replaces
    EXPECT_TRUE(registry.Find(u"abc", &found));
    EXPECT_NE(found.Get(), abc.Get());
    // Only the registered object leaves: another of the same key does not take it along.
    EXPECT_FALSE(registry.Remove(*abc));
    EXPECT_FALSE(registry.Remove(CNamed(u"Abc")));
    EXPECT_EQ(registry.Size(), 1u);
    EXPECT_TRUE(registry.Remove(*found));
    EXPECT_FALSE(registry.Remove(*found));
    EXPECT_EQ(registry.Size(), 0u);
}

TEST(ObjectRegistryTest, NullKeysAndOutPointersAreAssertionFailures)
{
    CACDObjectRegistry<CNamed> registry;
    ComPtr<CNamed> out;
    // The last case has a valid key and a null out pointer, so its failure names the pointer and
    // not the id.
    const struct {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { registry.Find(nullptr); }, "Assertion failed - id"},
        {[&] { registry.Insert(nullptr, nullptr); }, "Assertion failed - id"},
        {[&] { registry.FindOrCreate(nullptr, [] { return CNamed::Make(u"x"); }, &out); }, "Assertion failed - id"},
        {[&] { registry.FindOrCreate(u"x", [] { return CNamed::Make(u"x"); }, nullptr); }, "Assertion failed - _ppI"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.text;
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), Platform::E_FAIL);
            EXPECT_EQ(Description(e), c.text);
        }
    }
    // None of the failed calls may leave an entry behind, including the one with a usable key.
    EXPECT_EQ(registry.Size(), 0u);
}

TEST(ObjectRegistryTest, ConcurrentFindOrCreateOfOneKeyYieldsOneObject)
{
    CACDObjectRegistry<CNamed> registry;
    constexpr int kThreads = 8;
    std::atomic<int> created{0};
    // Sized before the threads start, so each writes its own element and the vector never
    // reallocates under them.
    std::vector<ComPtr<CNamed>> results(kThreads);
    // One byte a thread: a vector<bool> packs them into shared words the threads would race on.
    std::vector<char> existed(kThreads);
    // Holds the threads until all are started, so that they really compete for the key.
    Testing::Gate start;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.Wait();
            // Odd threads ask with capitals and even ones without, and the object's own key is
            // "Queue"; all three fold to one key.
            existed[i] = registry.FindOrCreate(i % 2 ? u"QUEUE" : u"queue", [&] {
                ++created;
                return CNamed::Make(u"Queue");
            }, &results[i]);
        });
    start.Open();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(created.load(), 1);
    // Exactly one thread, the creator, is told that the object was not there; the other seven get
    // true.
    EXPECT_EQ(std::count(existed.begin(), existed.end(), false), 1);
    for (const auto& r : results)
        EXPECT_EQ(r.Get(), results[0].Get());
}

// Counts its live objects. The failure switch resets itself, so it hits one construction only, and
// it throws before the count goes up: the destructor does not run for an object whose constructor
// threw, so counting first would leave live one too high.
struct Counted {
    static inline int live = 0;
    static inline bool failNext = false;
    Counted()
    {
        if (failNext) {
            failNext = false;
            KELvo::ThrowComError(Platform::E_ACCESSDENIED);
        }
        ++live;
    }
    ~Counted() { --live; }
};

TEST(SharedInstanceTest, TheFirstUserCreatesTheLastDestroysAndAFailedCreationIsUndone)
{
    using Shared = SharedInstance<Counted>;
    Counted::failNext = true;
    EXPECT_THROW(Shared::AddRefInstance(), Platform::ComError);
    // The failed first use must not stay counted, or the next user would take the instance for
    // existing and not create it.
    EXPECT_EQ(Shared::UseCount(), 0u);
    {
        SharedInstanceUse<Counted> first;
        SharedInstanceUse<Counted> second;
        EXPECT_EQ(&*first, &*second);
        EXPECT_EQ(Counted::live, 1);
        EXPECT_EQ(Shared::UseCount(), 2u);
        // A use of the live object only: it is counted like any other.
        EXPECT_TRUE(Shared::TryAddRefInstance());
        EXPECT_EQ(Shared::UseCount(), 3u);
        Shared::ReleaseInstance();
    }
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(Shared::UseCount(), 0u);
    // With no instance alive, trying must neither create one nor leave a count behind, as the two
    // checks after it confirm.
    EXPECT_FALSE(Shared::TryAddRefInstance()) << "none is made";
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(Shared::UseCount(), 0u);
}

} // namespace
