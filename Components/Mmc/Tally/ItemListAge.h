// When the shared item lists of the call log viewer are read again before pages show them.
#pragma once
#include <ctime>

namespace KELvo::Tally {

// Whether lists loaded at `loaded` are stale at `now` (both UTC): the hour of day differs by
// two or more, or two hours or more have passed. The hour rule alone would keep lists of an
// earlier day loaded in the same hour for ever.
bool ItemListsStale(std::time_t loaded, std::time_t now);

} // namespace KELvo::Tally
