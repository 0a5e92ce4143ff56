// The multidial control: one batch of simultaneous attempts on the numbers of one request.
// It hands out one session per attempt, lets exactly one answered attempt win, and when
// none wins reports the best result and hands the request to the attempt bookkeeping. It is
// also the request's handler object while the batch runs (state codes to subscribers,
// cancellation).
//
// Locks: the control's lock (recursive), then a session's; a session reaches its control
// only through the control's operations. Cancellation callbacks run on pool threads.
#pragma once
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"

namespace KELvo::Outbound {

// The worth of a state when the best result of a batch is chosen (higher is better): −1 for
// a state without a rank, −2 for none.
int ResultRank(std::int32_t stateId);
// The attempt result recorded for a state.
DialingAttemptResult AttemptResultOf(std::int32_t stateId);
// The handler code a best state gives.
std::int32_t HandlerCodeOf(std::int32_t stateId);

// The factory class's creator; it reads ClosePersonalRequestOnCancel when it is made.
Platform::HRESULT CreateMultidialControlFactory(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::Outbound
