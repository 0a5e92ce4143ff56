// The commands of E1Tracer: listing the event sources and the sessions, starting and
// stopping a session, enabling and disabling sources on it, and reading records back.
// Each run keeps nothing but the session records it writes below
// HKEY_LOCAL_MACHINE\SOFTWARE\VORQUEN\Hardware\Tracing, which the media service reads when
// it starts the boards.
#pragma once
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e1tracer {

extern const std::string_view kUsage;

// The program: the arguments without the program's name; the exit status.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace e1tracer
