// Where a users list takes its users from (UsersList.h): called on the list's worker
// thread, it calls add for each normal user until add returns false or the users end; stop
// turns true when the list wants the loading to end. Without widgets, so that a state can
// keep the source its pages are to use.
#pragma once
#include <atomic>
#include <functional>

namespace KELvo::FlowStep {

struct CUserRecord;

using UserSource = std::function<void(const std::function<bool(CUserRecord)>& add, const std::atomic<bool>& stop)>;

} // namespace KELvo::FlowStep
