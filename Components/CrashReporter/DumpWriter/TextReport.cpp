/*
 * Builds the report from libdwfl and from files under /proc. BuildTextReport first has libdwfl
 * list the modules and attach to the threads, since the frames can be walked only after both, and
 * then appends section after section to one string. Frames arrive through a callback: AppendFrames
 * starts the walk, OnFrame receives each frame and FrameLine turns its address into text. OnModule
 * serves the module list in the same way. WriteTextReport creates its file only once the whole
 * text is built, so a failed build leaves the target untouched.
 */
#include "Components/CrashReporter/DumpWriter/TextReport.h"

#include "Components/CrashReporter/DumpWriter/ProcessMaps.h"
#include "Components/CrashReporter/DumpWriter/ReportFile.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <memory>
#include <sys/syscall.h>

namespace KELvo::CrashReport {

namespace {

// The folders the standard callbacks look in for separate debug files.
constexpr const char* kDebugPath = ":.debug:/usr/lib/debug";

// libdwfl wants the address of a char* for the search path, so the constant needs a variable of
// that type that lives as long as the callbacks.
char* g_debugPath = const_cast<char*>(kDebugPath);

// The null entry is the section address callback, which only relocatable modules need; those of a
// user process are already laid out.
const Dwfl_Callbacks kCallbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    &g_debugPath,
};

struct DwflDeleter {
    void operator()(Dwfl* dwfl) const { dwfl_end(dwfl); }
};

// width is the least number of digits after "0x": 0x1a2b becomes "0x0000000000001a2b" by default
// and "0x1a2b" with width 1.
std::string Hex(std::uint64_t value, int width = 16)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*" PRIx64, width, value);
    return text;
}

std::string Demangled(const char* name)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence free as the deleter. A name that is
    // not mangled, such as "main", gives a status other than 0 and is returned as it stands.
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

std::string ThreadName(pid_t pid, pid_t tid)
{
    std::string name;
    // The result is not checked: when the file cannot be opened, name is left empty and the
    // heading shows "" for the thread.
    ReadProcFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm", name);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// The module's file name, the last part of its path.
std::string ModuleName(Dwfl_Module* module)
{
    const char* name = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::string text = name ? name : "?";
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The source line of an address: through the address ranges table, else through the ranges
// of each compilation unit (this compiler writes no address ranges table by default).
bool SourceLine(Dwfl_Module* module, Dwarf_Addr address, std::string& file, int& line)
{
    // A line entry without a file name also falls through to the search by compilation unit.
    if (Dwfl_Line* source = dwfl_module_getsrc(module, address)) {
        if (const char* name = dwfl_lineinfo(source, nullptr, &line, nullptr, nullptr, nullptr)) {
            file = name;
            return true;
        }
    }
    Dwarf_Addr bias = 0;
    // bias is the distance between addresses in the running process and those in the debug data,
    // so it is subtracted before each DWARF lookup. Passing null starts the iteration, passing the
    // last unit continues it.
    for (Dwarf_Die* cu = dwfl_module_nextcu(module, nullptr, &bias); cu; cu = dwfl_module_nextcu(module, cu, &bias)) {
        // dwarf_haspc gives 1 for a hit, 0 for a miss and -1 for an error; a unit with an error is
        // passed over like a miss.
        if (dwarf_haspc(cu, address - bias) != 1) continue;
        Dwarf_Line* found = dwarf_getsrc_die(cu, address - bias);
        const char* name = found ? dwarf_linesrc(found, nullptr, nullptr) : nullptr;
        // The first unit that covers the address decides; no later unit is tried when it has no
        // line for it.
        if (!name || dwarf_lineno(found, &line) != 0) return false;
        file = name;
        return true;
    }
    return false;
}

// One frame line: number, address, module!symbol+offset, and file:line when known.
std::string FrameLine(Dwfl* dwfl, int number, Dwarf_Addr pc, bool activation)
{
    // A return address points past the call: the call's own line is the one before.
    const Dwarf_Addr lookup = activation ? pc : pc - 1;
    char head[64];
    std::snprintf(head, sizeof head, " #%-3d ", number);
    std::string line = head + Hex(pc) + " ";
    Dwfl_Module* module = dwfl_addrmodule(dwfl, lookup);
    if (!module) return line + "??";
    line += ModuleName(module);
    GElf_Off offset = 0;
    GElf_Sym symbol;
    const char* name = dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr);
    if (name) {
        line += "!" + Demangled(name);
        // The lookup went one byte back, so the offset is one short. With a symbol at 0x1000 and a
        // return address of 0x1020, the lookup of 0x101f gives 0x1f, and the line shows +0x20.
        if (!activation) ++offset;
        char plus[32];
        std::snprintf(plus, sizeof plus, "+0x%" PRIx64, static_cast<std::uint64_t>(offset));
        line += plus;
    } else {
        // Without a symbol the distance from the module's start is shown: 0x7f0000001234 in a
        // module at 0x7f0000000000 ends in "+0x1234".
        Dwarf_Addr start = 0;
        dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
        line += "+" + Hex(pc - start, 1);
    }
    std::string file;
    int lineNumber = 0;
    if (SourceLine(module, lookup, file, lineNumber)) line += "  [" + file + " @ " + std::to_string(lineNumber) + "]";
    return line;
}

// What OnFrame needs, passed through libdwfl as a void pointer. AppendFrames fills it by position,
// so the order of the fields matters.
struct FrameWalk {
    Dwfl* dwfl;
    int limit;
    int count = 0;
    std::string* out;
};

int OnFrame(Dwfl_Frame* frame, void* arg)
{
    auto* walk = static_cast<FrameWalk*>(arg);
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(frame, &pc, &activation)) return DWARF_CB_ABORT;
    *walk->out += FrameLine(walk->dwfl, walk->count, pc, activation) + "\n";
    // count is both the next frame's number and the total so far. With a limit of 100, frames 0 to
    // 99 are written and the walk stops; a limit below 1 still yields one frame.
    return ++walk->count >= walk->limit ? DWARF_CB_ABORT : DWARF_CB_OK;
}

void AppendFrames(Dwfl* dwfl, pid_t tid, int limit, std::string& out)
{
    FrameWalk walk{dwfl, limit, 0, &out};
    // The result is also nonzero when OnFrame stopped at the limit, so the error text is added
    // only if no frame was written. An unwinding failure further up just ends the list.
    if (dwfl_getthread_frames(dwfl, tid, OnFrame, &walk) != 0 && walk.count == 0)
        out += " (no frames: " + std::string(dwfl_errmsg(-1)) + ")\n";
}

std::string ThreadHeading(pid_t pid, pid_t tid)
{
    return "Thread " + std::to_string(tid) + " \"" + ThreadName(pid, tid) + "\"";
}

// The system call the stopped thread was in, from /proc: -1 when none.
long CurrentSystemCall(pid_t pid, pid_t tid)
{
    std::string text;
    if (!ReadProcFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall", text)) return -1;
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    // The file starts with the call's number, or holds "running", where strtol finds no digits and
    // end stays at the start. A thread stopped outside a call has -1 there already.
    return end == text.c_str() ? -1 : number;
}

// Every open descriptor of the process and what it refers to, in number order.
void AppendDescriptors(pid_t pid, std::string& out)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        out += "(cannot be read: " + std::string(std::strerror(errno)) + ")\n";
        return;
    }
    std::vector<int> numbers;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Drops "." and "..", which are not numbers.
        if (end != entry->d_name && *end == '\0') numbers.push_back(static_cast<int>(fd));
    }
    ::closedir(dir);
    // Sorted as numbers, not as text, so 10 comes after 9.
    std::sort(numbers.begin(), numbers.end());
    for (int fd : numbers) {
        char target[PATH_MAX];
        // readlink adds no terminating zero, so the string is built from the returned length. A
        // link that cannot be read is shown as "?".
        const ssize_t n = ::readlink((folder + "/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        out += std::to_string(fd) + " " + (n < 0 ? std::string("?") : std::string(target, static_cast<std::size_t>(n))) + "\n";
    }
}

int OnModule(Dwfl_Module* module, void**, const char* name, Dwarf_Addr start, void* arg)
{
    auto* out = static_cast<std::string*>(arg);
    Dwarf_Addr low = 0, high = 0;
    dwfl_module_info(module, nullptr, &low, &high, nullptr, nullptr, nullptr, nullptr);
    const unsigned char* bits = nullptr;
    GElf_Addr at = 0;
    const int length = dwfl_module_build_id(module, &bits, &at);
    std::string id;
    // length is 0 without a build ID and negative on an error; in both cases the loop does not run
    // and id stays empty.
    for (int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bits[i]);
        id += pair;
    }
    *out += Hex(start ? start : low) + " " + Hex(high) + " " + (name ? name : "?") + "  " +
            (id.empty() ? std::string("(no build ID)") : id) + "\n";
    return DWARF_CB_OK;
}

} // namespace

HRESULT BuildTextReport(const CAttachedProcess& process, const TextReportOptions& options, std::string& report,
                        std::string* error)
{
    const pid_t pid = process.Pid();
    std::unique_ptr<Dwfl, DwflDeleter> dwfl(dwfl_begin(&kCallbacks));
    if (!dwfl) return Platform::E_OUTOFMEMORY;
    dwfl_report_begin(dwfl.get());
    const int reported = dwfl_linux_proc_report(dwfl.get(), pid);
    dwfl_report_end(dwfl.get(), nullptr, nullptr);
    // A positive result is an errno value, a negative one an error of libdwfl's own, for which
    // ESRCH stands in.
    if (reported != 0) return HresultOfErrno(reported > 0 ? reported : ESRCH);
    // The threads are ours already: libdw reads them without attaching again.
    if (dwfl_linux_proc_attach(dwfl.get(), pid, true) != 0) {
        if (error) *error = dwfl_errmsg(-1);
        return Platform::E_FAIL;
    }

    // Cleared only here: on the failures above, the caller's string keeps its old content.
    report.clear();
    report += std::string(options.stackCommand) + "\n";
    for (const ThreadState& thread : process.Threads()) {
        report += "\n" + ThreadHeading(pid, thread.tid) + "\n";
        AppendFrames(dwfl.get(), thread.tid, options.frameLimit, report);
    }

    report += "\nlm\nstart              end                module\n";
    dwfl_getmodules(dwfl.get(), OnModule, &report, 0);

    // Read from the environment of the process that writes the report, where libdwfl runs, not
    // from that of the held process.
    const char* urls = std::getenv("DEBUGINFOD_URLS");
    report += "\n.sympath\nDebug file folders: " + std::string(kDebugPath) + "\n";
    report += "DEBUGINFOD_URLS: " + std::string(urls && *urls ? urls : "(not set)") + "\n";

    report += "\n!locks\n";
    int waiting = 0;
    for (const ThreadState& thread : process.Threads()) {
        // The process is held still, so the number remains the one of the call the thread was
        // stopped in. Matching threads have their frames walked a second time for this section.
        if (CurrentSystemCall(pid, thread.tid) != SYS_futex) continue;
        ++waiting;
        report += "\n" + ThreadHeading(pid, thread.tid) + " waits in futex\n";
        AppendFrames(dwfl.get(), thread.tid, options.frameLimit, report);
    }
    if (waiting == 0) report += "No thread waits on a lock.\n";

    // A core has no place for the process's handles: they are listed here.
    report += "\nOpen descriptors\n";
    AppendDescriptors(pid, report);
    return Platform::S_OK;
}

HRESULT WriteTextReport(const CAttachedProcess& process, const std::string& path, const TextReportOptions& options)
{
    std::string report;
    if (HRESULT hr = BuildTextReport(process, options, report); Platform::FAILED(hr)) return hr;
    CReportFile file;
    if (HRESULT hr = file.Create(path); Platform::FAILED(hr)) return hr;
    if (HRESULT hr = file.Write(report); Platform::FAILED(hr)) return hr;
    // On the early returns above, the destructor of file removes the temporary file.
    return file.Commit();
}

} // namespace KELvo::CrashReport
