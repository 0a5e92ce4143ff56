// The four C functions never let an exception out: whatever the pool raises becomes the
// function's failure value with errno set, and a refused job or source leaves nothing behind.
#include "Components/Crew/Crew.h"
#include "Components/Crew/CrewPool.h"
#include "Components/Crew/tests/CrewTestSupport.h"

#include "Platform/Com/ErrorInfo.h"
#include "Testing/VirtualClock.h"

#include <cerrno>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

using namespace CrewTest;
using KELvo::Crew::CCrewPool;
using KELvo::Crew::InstallProcessPool;

namespace {

static_assert(noexcept(Kelvo_QueueWorkItem(nullptr, nullptr)) && noexcept(Kelvo_RegisterWorkItemSource()) &&
                  noexcept(Kelvo_UnregisterWorkItemSource()) && noexcept(Kelvo_GetCrewSize()),
              "a C caller cannot take an exception");

// What errno holds before each call, so that a call that leaves it alone shows.
constexpr int kUnset = 12345;

// What the pool raises, and the errno the export gives for it.
struct Failure {
    const char* what;
    std::function<void()> raise;
    int error;
};

const Failure kFailures[] = {
    {"out of memory", [] { throw std::bad_alloc(); }, Platform::ERROR_NOT_ENOUGH_MEMORY},
    {"a Win32 error",
     [] { throw Platform::ComError(Platform::HRESULT_FROM_WIN32(Platform::ERROR_ACCESS_DENIED)); },
     Platform::ERROR_ACCESS_DENIED},
    {"an HRESULT without a Win32 code", [] { throw Platform::ComError(Platform::E_UNEXPECTED); },
     Platform::E_UNEXPECTED},
    {"anything else", [] { throw std::runtime_error("unexpected"); }, Platform::E_FAIL},
};

// A pool installed as the process's pool, whose completion queue and settings reads raise
// whatever the test asks for.
class CrewExports : public TempRootTest {
protected:
    void SetUp() override
    {
        TempRootTest::SetUp();
        pool_ = std::make_unique<CCrewPool>(KELvo::Crew::ReadCrewSettings(), clock_, [this] {
            Raise();
            return KELvo::Crew::ReadPoolEnabled();
        });
        pool_->SetBeforePostHook([this] { Raise(); });
        previous_ = InstallProcessPool(pool_.get());
    }
    void TearDown() override
    {
        InstallProcessPool(previous_);
        pool_.reset();
        TempRootTest::TearDown();
    }
    void Raise() const
    {
        if (raise_)
            raise_();
    }

    Testing::VirtualClock clock_;
    std::unique_ptr<CCrewPool> pool_;
    CCrewPool* previous_ = nullptr;
    std::function<void()> raise_;
};

TEST_F(CrewExports, AJobTheQueueCannotTakeIsRefusedAndNeverRuns)
{
    Counter refused, taken;
    for (const Failure& f : kFailures) {
        SCOPED_TRACE(f.what);
        raise_ = f.raise;
        errno = kUnset;
        EXPECT_EQ(Kelvo_QueueWorkItem(&CountJob, &refused), 0);
        EXPECT_EQ(errno, f.error);
        ASSERT_EQ(pool_->PendingJobs(), 0u) << "the refused job was taken back";
    }

    // The pool goes on, and the job it takes now is the only one that ever runs.
    raise_ = nullptr;
    clock_.advance(std::chrono::milliseconds(10)); // after a quiet spell: a worker at once
    ASSERT_EQ(Kelvo_QueueWorkItem(&CountJob, &taken), 1);
    ASSERT_TRUE(taken.WaitFor(1));
    EXPECT_EQ(pool_->PendingJobs(), 0u);
    EXPECT_EQ(refused.Value(), 0);
}

TEST_F(CrewExports, ASourceThatCannotRegisterIsReportedAndNotCounted)
{
    for (const Failure& f : kFailures) {
        SCOPED_TRACE(f.what);
        raise_ = f.raise;
        errno = kUnset;
        EXPECT_EQ(Kelvo_RegisterWorkItemSource(), 1);
        EXPECT_EQ(errno, f.error);
        EXPECT_EQ(pool_->SourceCount(), 0);
    }

    // Nothing was left counted: the next registration is the first and starts the watcher.
    raise_ = nullptr;
    EXPECT_EQ(Kelvo_RegisterWorkItemSource(), 0);
    EXPECT_EQ(pool_->SourceCount(), 1);
    EXPECT_EQ(pool_->WatcherThreads(), 1u);
    EXPECT_EQ(Kelvo_UnregisterWorkItemSource(), 1);
}

// The watcher's thread cannot start in a pool that has shut down: the pool's own ComError.
TEST_F(CrewExports, AWatcherThatCannotStartIsReportedNotRaised)
{
    ASSERT_TRUE(pool_->Shutdown(kPatience));
    errno = kUnset;
    EXPECT_EQ(Kelvo_RegisterWorkItemSource(), 1);
    EXPECT_EQ(errno, Platform::ERROR_INVALID_HANDLE);
    EXPECT_EQ(pool_->SourceCount(), 0);
}

TEST_F(CrewExports, AnUnregistrationThePoolFailsOnIsReportedAndStillUncounts)
{
    for (const Failure& f : kFailures) {
        SCOPED_TRACE(f.what);
        raise_ = nullptr;
        ASSERT_EQ(Kelvo_RegisterWorkItemSource(), 0);
        raise_ = f.raise;
        errno = kUnset;
        EXPECT_EQ(Kelvo_UnregisterWorkItemSource(), 0);
        EXPECT_EQ(errno, f.error);
        EXPECT_EQ(pool_->SourceCount(), 0);
    }
}

TEST_F(CrewExports, WithoutAPoolEachGivesItsFailureValue)
{
    InstallProcessPool(nullptr);
    Counter ran;
    struct Call {
        const char* what;
        std::function<std::int64_t()> call;
        std::int64_t result;
        std::optional<int> error; // none: errno is left alone
    };
    const Call calls[] = {
        {"queue", [&] { return Kelvo_QueueWorkItem(&CountJob, &ran); }, 0, Platform::ERROR_INVALID_HANDLE},
        {"queue a null function", [&] { return Kelvo_QueueWorkItem(nullptr, &ran); }, 0, 0},
        {"register", [] { return Kelvo_RegisterWorkItemSource(); }, 1, Platform::ERROR_INVALID_HANDLE},
        {"unregister", [] { return Kelvo_UnregisterWorkItemSource(); }, 1, std::nullopt},
        {"crew size", [] { return Kelvo_GetCrewSize(); }, 0, std::nullopt},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        errno = kUnset;
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(errno, c.error.value_or(kUnset));
    }
    EXPECT_EQ(ran.Value(), 0);
}

} // namespace
