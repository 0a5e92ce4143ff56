// The simple counter: changes told at once or gathered into one net change a second later
// on the virtual clock, the options of its creation text, reset and clone.
#include "Components/Acd/CallStats/Factories.h"
#include "Components/Acd/CallStats/SimpleCounter.h"
#include "Testing/RecordingCounterSink.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;
using Platform::ComPtr;

// Runs the simple counter and the factory that makes it, with a recording sink connected through
// the counter's connection point. In batched mode the changes are summed until a timer fires and
// then told as one net change; in unbatched mode each change of the value is told by itself. The
// first test moves a virtual clock by hand, while the factory's default counter runs on real
// timers and has to be waited for. A sink must be subscribed before the changes it is meant to
// hear.
void Subscribe(Platform::IConnectionPointContainer* container, Platform::IUnknown* sink)
{
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(Platform::IidOf<IACDCounterNotification>(), point.Put()), Platform::S_OK);
    Platform::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink, &cookie), Platform::S_OK);
}

TEST(CallStatsSimpleCounter, BatchedChangesGiveOneNetNotification)
{
    // The clock is declared first because the timer manager is built on it, and so outlives the
    // manager when the test ends.
    Testing::VirtualClock clock;
    KELvo::Acd::CTimerManager timers(clock);
    auto counter = CSimpleCounter::Make(false, true, 0, &timers);
    auto sink = Testing::CRecordingCounterSink::Make();
    Subscribe(counter.Get(), sink.Get());

    for (int i = 0; i < 5; ++i) counter->Increment();
    counter->Decrement();
    counter->Decrement();
    EXPECT_EQ(timers.Pending(), 1u) << "one batch for all the changes";
    // Two virtual seconds are enough to pass the one-second batch delay without any real waiting
    // for it.
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(sink->WaitForCalls(1));
    // The argument is the net change, 5 - 2 = 3, and the value is where the counter stands after
    // it.
    EXPECT_EQ(sink->Calls()[0].argument.I4(), 3);
    EXPECT_EQ(sink->Calls()[0].value.I4(), 3);

    // An increment undone before the batch runs tells nothing: the next call is the next change.
    counter->Increment();
    counter->Decrement();
    clock.advance(std::chrono::seconds(2));
    // From 3 to 10 is a change of 7. Had the undone pair been told, it would be the second call,
    // and the checks on the size and on this argument would fail.
    counter->SetValue(10);
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(sink->WaitForCalls(2));
    ASSERT_EQ(sink->Calls().size(), 2u);
    EXPECT_EQ(sink->Calls()[1].argument.I4(), 7);
    EXPECT_EQ(sink->Calls()[1].value.I4(), 10);
    EXPECT_EQ(sink->Calls()[1].customerSession + sink->Calls()[1].agent + sink->Calls()[1].queue, 0);
}

TEST(CallStatsSimpleCounter, UnbatchedChangesEachSayOne)
{
    // Allows reset and does not batch, so no timer manager is passed.
    auto counter = CSimpleCounter::Make(true, false);
    auto sink = Testing::CRecordingCounterSink::Make();
    Subscribe(counter.Get(), sink.Get());
    counter->Increment();
    counter->Decrement();
    counter->SetValue(5);
    counter->SetValue(5); // the same value: nothing
    counter->ResetRowCounter();
    ASSERT_TRUE(sink->WaitForCalls(4));
    const auto calls = sink->Calls();
    ASSERT_EQ(calls.size(), 4u);
    const std::int32_t values[] = {1, 0, 5, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        // Unbatched, the argument is 1 for each change whatever its direction or size: the
        // decrement and the jump from 0 to 5 say 1 too. A listener has to take the new state from
        // the value.
        EXPECT_EQ(calls[i].argument.I4(), 1) << i;
        EXPECT_EQ(calls[i].value.I4(), values[i]) << i;
    }

    ComPtr<ICallStatsCounter> clone;
    // Set after the calls were copied, so this change does not disturb the checks above.
    counter->SetValue(4);
    ASSERT_EQ(counter->Clone(clone.Put()), Platform::S_OK);
    Platform::Variant value;
    clone->get_Value(&value);
    EXPECT_EQ(value.I4(), 4);
}

TEST(CallStatsSimpleCounter, TheFactoryBatchesByDefault)
{
    // Null arguments build a batched counter on the process's timers: three increments are
    // told once, as their net change.
    ComPtr<ICallStatsCounter> counter;
    // With no options given, the counter batches and does not allow a reset; both defaults are
    // checked below.
    ASSERT_EQ(CSimpleCounterFactory::Make()->CreateCounter(nullptr, Bstr(), counter.Put()), Platform::S_OK);
    ComPtr<ICallStatsSimpleCounter> simple;
    ASSERT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsSimpleCounter>(), simple.PutVoid()), Platform::S_OK);
    auto sink = Testing::CRecordingCounterSink::Make();
    ASSERT_TRUE(Testing::SubscribeToCounter(counter.Get(), sink.Get()));
    for (int i = 0; i < 3; ++i) simple->Increment();
    ASSERT_TRUE(sink->WaitForCalls(1));
    simple->Increment(); // a second batch, so the first is known to be alone
    ASSERT_TRUE(sink->WaitForCalls(2));
    const auto calls = sink->Calls();
    EXPECT_EQ(calls[0].argument.I4(), 3);
    EXPECT_EQ(calls[0].value.I4(), 3);
    EXPECT_EQ(calls[1].argument.I4(), 1);
    counter->ResetRowCounter();
    Platform::Variant value;
    counter->get_Value(&value);
    // 3 + 1 = 4 is still there, because ResetRowCounter did nothing.
    EXPECT_EQ(value.I4(), 4) << "no reset without \"allow reset\"";
}

TEST(CallStatsSimpleCounter, CreationTextOptions)
{
    // Every text asks for unbatched events, so no batch outlives the case.
    struct Case {
        const char16_t* text;
        bool resets;
    };
    // The options are found anywhere in the text, even between tags, and their case matters:
    // "Allow Reset" does not allow a reset, so the 3 stays.
    for (const Case& c : {Case{u"simple events, allow reset", true}, Case{u"<x>allow reset</x><y>simple events</y>", true},
                          Case{u"simple events", false}, Case{u"Allow Reset; simple events", false}}) {
        ComPtr<ICallStatsCounter> counter;
        ASSERT_EQ(CSimpleCounterFactory::Make()->CreateCounter(nullptr, Bstr(c.text), counter.Put()), Platform::S_OK);
        ComPtr<ICallStatsSimpleCounter> simple;
        ASSERT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsSimpleCounter>(), simple.PutVoid()), Platform::S_OK);
        simple->SetValue(3);
        counter->ResetRowCounter();
        Platform::Variant value;
        counter->get_Value(&value);
        EXPECT_EQ(value.I4(), c.resets ? 0 : 3);
        ComPtr<ICallStatsCounterState> state;
        ASSERT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsCounterState>(), state.PutVoid()), Platform::S_OK);
        // Starts with text in it, so the empty result shows that SaveState replaced the string.
        Bstr saved(u"x");
        EXPECT_EQ(state->SaveState(&saved), Platform::S_OK);
        EXPECT_TRUE(saved.View().empty());
    }
}

} // namespace
