/*
 * Writes a stopped process as an ELF core file: file header, program headers, notes, then memory.
 * PlanSegments decides from the mappings and thread stacks which address ranges carry data, and
 * BuildNotes describes threads, process and mapped files. WriteCore needs both results before it
 * can compute offsets, because the headers precede the data they point to. The output is then
 * written strictly front to back, so the computed layout and the sequence of writes must agree
 * byte for byte.
 */
#include "Components/CrashReporter/DumpWriter/CoreFile.h"

#include "Components/CrashReporter/DumpWriter/ReportFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <sstream>
#include <unistd.h>

namespace KELvo::CrashReport {

namespace {

#if defined(__x86_64__)
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#else
#error "the ELF machine of this architecture"
#endif

std::uint64_t PageSize()
{
    static const std::uint64_t size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment)
{
    // Rounds up to a multiple: AlignUp(5, 4) is 8 / 4 * 4 = 8, while AlignUp(8, 4) stays 8.
    return (value + alignment - 1) / alignment * alignment;
}

std::uint32_t FlagsOf(const Mapping& m)
{
    return (m.readable ? PF_R : 0u) | (m.writable ? PF_W : 0u) | (m.executable ? PF_X : 0u);
}

// Appends one note: name "CORE", the type and the descriptor, each padded to four bytes.
void AppendNote(std::string& notes, Elf64_Word type, const void* data, std::size_t size)
{
    static constexpr char kName[] = "CORE";
    Elf64_Nhdr header{};
    // The size includes the terminating zero, so 5; the padding that follows is not counted.
    header.n_namesz = sizeof kName;
    header.n_descsz = static_cast<Elf64_Word>(size);
    header.n_type = type;
    notes.append(reinterpret_cast<const char*>(&header), sizeof header);
    notes.append(kName, sizeof kName);
    // Padding the whole string works because every note ends on a multiple of four. In an empty
    // string the header's 12 bytes and the name's 5 make 17, padded to 20, where the descriptor
    // starts.
    notes.resize(AlignUp(notes.size(), 4), '\0');
    notes.append(static_cast<const char*>(data), size);
    notes.resize(AlignUp(notes.size(), 4), '\0');
}

// The fields of /proc/<pid>/stat after the command's closing parenthesis.
struct ProcessStat {
    char state = 'R';
    int ppid = 0;
    int pgrp = 0;
    int session = 0;
    long nice = 0;
    unsigned long flags = 0;
};

ProcessStat ReadStat(pid_t pid)
{
    ProcessStat stat;
    std::string text;
    // An unreadable or malformed file yields the defaults, so the dump goes on without these
    // details.
    if (!ReadProcFile("/proc/" + std::to_string(pid) + "/stat", text)) return stat;
    // The command may itself contain blanks and parentheses, so the last ')' is the one that ends
    // it.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return stat;
    std::istringstream in(text.substr(close + 1));
    std::string skip;
    long priority = 0;
    in >> stat.state >> stat.ppid >> stat.pgrp >> stat.session;
    for (int i = 0; i < 2; ++i) in >> skip; // tty_nr tpgid
    in >> stat.flags;
    for (int i = 0; i < 8; ++i) in >> skip; // faults and times
    in >> priority >> stat.nice;
    return stat;
}

void ReadIds(pid_t pid, uid_t& uid, gid_t& gid)
{
    uid = 0;
    gid = 0;
    std::string text;
    if (!ReadProcFile("/proc/" + std::to_string(pid) + "/status", text)) return;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // strtoul skips the tab and stops after the first number of the line, which is the real
        // user id.
        if (line.rfind("Uid:", 0) == 0) uid = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
        if (line.rfind("Gid:", 0) == 0) gid = static_cast<gid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
    }
}

std::string BuildNotes(const CAttachedProcess& process, const std::vector<Mapping>& mappings)
{
    const pid_t pid = process.Pid();
    const ProcessStat stat = ReadStat(pid);
    std::string notes;
    // One status note per thread, in the order of Threads(), so the main thread's comes first. A
    // thread's floating-point note directly follows its status note, which is how readers match
    // the two.
    for (const ThreadState& thread : process.Threads()) {
        elf_prstatus status{};
        // The signal held back when the thread was stopped is shown as its current one; 0 means
        // none.
        status.pr_info.si_signo = thread.pendingSignal;
        status.pr_cursig = static_cast<short>(thread.pendingSignal);
        status.pr_pid = thread.tid;
        status.pr_ppid = stat.ppid;
        status.pr_pgrp = stat.pgrp;
        status.pr_sid = stat.session;
        std::memcpy(&status.pr_reg, &thread.registers, sizeof status.pr_reg);
        status.pr_fpvalid = thread.floatValid ? 1 : 0;
        AppendNote(notes, NT_PRSTATUS, &status, sizeof status);
        if (thread.floatValid) AppendNote(notes, NT_PRFPREG, &thread.floatRegisters, sizeof thread.floatRegisters);
    }

    elf_prpsinfo info{};
    info.pr_state = 0;
    info.pr_sname = stat.state;
    info.pr_zomb = stat.state == 'Z' ? 1 : 0;
    info.pr_nice = static_cast<char>(stat.nice);
    info.pr_flag = stat.flags;
    uid_t uid;
    gid_t gid;
    ReadIds(pid, uid, gid);
    info.pr_uid = uid;
    info.pr_gid = gid;
    info.pr_pid = pid;
    info.pr_ppid = stat.ppid;
    info.pr_pgrp = stat.pgrp;
    info.pr_sid = stat.session;
    std::string text;
    if (ReadProcFile("/proc/" + std::to_string(pid) + "/comm", text)) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // info starts zeroed and the last byte is never copied to, so a cut name stays terminated.
        std::strncpy(info.pr_fname, text.c_str(), sizeof info.pr_fname - 1);
    }
    if (ReadProcFile("/proc/" + std::to_string(pid) + "/cmdline", text)) {
        while (!text.empty() && text.back() == '\0') text.pop_back();
        // Arguments are separated by zero bytes; as blanks they form one line, of which only the
        // part that fits is kept.
        std::replace(text.begin(), text.end(), '\0', ' ');
        std::strncpy(info.pr_psargs, text.c_str(), sizeof info.pr_psargs - 1);
    }
    AppendNote(notes, NT_PRPSINFO, &info, sizeof info);

    if (ReadProcFile("/proc/" + std::to_string(pid) + "/auxv", text) && !text.empty())
        AppendNote(notes, NT_AUXV, text.data(), text.size());

    // NT_FILE: the count, the page size, (start, end, offset in pages) per file mapping,
    // then their names.
    std::vector<std::uint64_t> words;
    std::string names;
    std::uint64_t count = 0;
    // A placeholder for the count, which is known only after the loop.
    words.push_back(0);
    words.push_back(PageSize());
    for (const Mapping& m : mappings) {
        if (!m.IsFile()) continue;
        ++count;
        // Each file mapping adds three words here and one name below, in the same order, since
        // readers pair them by position. One mapping gives 2 + 3 = 5 words, 40 bytes, followed by
        // its path and a zero byte.
        words.push_back(m.start);
        words.push_back(m.end);
        words.push_back(m.offset / PageSize());
        names.append(m.path);
        names.push_back('\0');
    }
    words[0] = count;
    std::string file(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(std::uint64_t));
    file += names;
    AppendNote(notes, NT_FILE, file.data(), file.size());
    return notes;
}

// The stretch [from, to) of a mapping, dumped or not.
void AddSegment(std::vector<CoreSegment>& segments, const Mapping& m, std::uint64_t from, std::uint64_t to, bool dumped)
{
    // Empty stretches are dropped, so callers need not check for stacks that touch each other or a
    // mapping's edge.
    if (to > from) segments.push_back({from, to - from, dumped, FlagsOf(m)});
}

} // namespace

// Splits each mapping into segments that cover it completely, in address order and without
// overlap. Stretches without data are listed too, so a reader still sees that the addresses were
// mapped.
std::vector<CoreSegment> PlanSegments(const std::vector<Mapping>& mappings,
                                      const std::vector<ThreadState>& threads, CoreKind kind)
{
    std::vector<CoreSegment> segments;
    for (const Mapping& m : mappings) {
        const bool readable = m.readable && !m.IsSpecial();
        if (kind == CoreKind::Full) {
            // In a full dump a mapping stays whole: it is either dumped entirely or only listed.
            AddSegment(segments, m, m.start, m.end, readable && !m.dontDump);
            continue;
        }
        // The kernel's code page holds the unwinding data of signal frames: a page or two.
        if (m.path == "[vdso]") {
            AddSegment(segments, m, m.start, m.end, readable);
            continue;
        }
        // The stretches of this mapping that stacks in use take, merged where they meet.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> stacks;
        if (readable) {
            for (const ThreadState& thread : threads) {
                const std::uint64_t sp = thread.StackPointer();
                if (sp < m.start || sp >= m.end) continue;
                // Stacks grow downwards, so the part in use starts at the stack pointer. It is
                // rounded down to its page: with 4096-byte pages 0x7f12345 becomes 0x7f12000.
                const std::uint64_t from = sp / PageSize() * PageSize();
                // The stretch is cut at the mapping's end, which a shallow stack reaches before
                // the limit.
                stacks.emplace_back(from, std::min(m.end, from + kSmallStackBytes));
            }
        }
        // The sweep below moves only forwards and needs the stretches by rising start.
        std::sort(stacks.begin(), stacks.end());
        // Everything in this mapping below at already has its segment.
        std::uint64_t at = m.start;
        for (auto [from, to] : stacks) {
            // Skips what an earlier stack covered. In a mapping from 0x10000, stretches
            // 0x12000-0x20000 and 0x18000-0x26000 give 0x10000-0x12000 listed, 0x12000-0x20000
            // dumped and 0x20000-0x26000 dumped.
            from = std::max(from, at);
            if (to <= from) continue;
            AddSegment(segments, m, at, from, false);
            AddSegment(segments, m, from, to, true);
            at = to;
        }
        // The rest after the last stack, or the whole mapping if no stack lies in it.
        AddSegment(segments, m, at, m.end, false);
    }
    return segments;
}

HRESULT WriteCore(const CAttachedProcess& process, const std::string& path, CoreKind kind)
{
    // Cleared so that an empty result without an error of its own can be told apart and reported
    // as ESRCH.
    errno = 0;
    const std::vector<Mapping> mappings = ReadMappings(process.Pid());
    if (mappings.empty()) return HresultOfErrno(errno ? errno : ESRCH);
    const std::vector<CoreSegment> segments = PlanSegments(mappings, process.Threads(), kind);
    const std::string notes = BuildNotes(process, mappings);

    // Beyond 0xfffe headers the count moves into the first section header.
    const std::uint64_t headerCount = segments.size() + 1;
    const bool extended = headerCount >= PN_XNUM;
    Elf64_Ehdr elf{};
    std::memcpy(elf.e_ident, ELFMAG, SELFMAG);
    elf.e_ident[EI_CLASS] = ELFCLASS64;
    elf.e_ident[EI_DATA] = ELFDATA2LSB;
    elf.e_ident[EI_VERSION] = EV_CURRENT;
    elf.e_ident[EI_OSABI] = ELFOSABI_NONE;
    elf.e_type = ET_CORE;
    elf.e_machine = kMachine;
    elf.e_version = EV_CURRENT;
    elf.e_phoff = sizeof(Elf64_Ehdr);
    elf.e_ehsize = sizeof(Elf64_Ehdr);
    elf.e_phentsize = sizeof(Elf64_Phdr);
    // PN_XNUM in this field tells readers to take the real count from the section header's
    // sh_info.
    elf.e_phnum = extended ? PN_XNUM : static_cast<Elf64_Half>(headerCount);
    // The count includes the note header. With three segments it is 4, and the notes start at 64 +
    // 4 * 56 = 288.
    const std::uint64_t notesAt = sizeof(Elf64_Ehdr) + headerCount * sizeof(Elf64_Phdr);
    // Memory starts on a page boundary: with 4096-byte pages, notes of 5000 bytes at 288 end at
    // 5288, so the data begins at 8192.
    std::uint64_t dataAt = AlignUp(notesAt + notes.size(), PageSize());
    Elf64_Shdr section{};
    if (extended) {
        elf.e_shoff = dataAt;
        elf.e_shentsize = sizeof(Elf64_Shdr);
        elf.e_shnum = 1;
        section.sh_info = static_cast<Elf64_Word>(headerCount);
        // The section header takes the page where the data would have begun, and the data moves
        // behind it.
        dataAt = AlignUp(dataAt + sizeof section, PageSize());
    }

    std::vector<Elf64_Phdr> headers;
    headers.reserve(headerCount);
    Elf64_Phdr note{};
    note.p_type = PT_NOTE;
    note.p_offset = notesAt;
    note.p_filesz = notes.size();
    note.p_align = 4;
    headers.push_back(note);
    std::uint64_t offset = dataAt;
    for (const CoreSegment& s : segments) {
        Elf64_Phdr load{};
        load.p_type = PT_LOAD;
        load.p_flags = s.flags;
        // Only dumped segments use up file space. A listed one has offset and file size 0 but
        // keeps its full memory size.
        load.p_offset = s.dumped ? offset : 0;
        load.p_vaddr = s.address;
        load.p_memsz = s.size;
        load.p_filesz = s.dumped ? s.size : 0;
        load.p_align = PageSize();
        headers.push_back(load);
        // The next dumped segment follows directly; the write loop must therefore produce exactly
        // s.size bytes for each.
        if (s.dumped) offset += s.size;
    }

    CReportFile file;
    if (HRESULT hr = file.Create(path); Platform::FAILED(hr)) return hr;
    // Counts the bytes before the memory data, from which the gaps to fill with zeros are worked
    // out.
    std::uint64_t written = 0;
    auto put = [&](const void* data, std::size_t size) {
        written += size;
        return file.Write(data, size);
    };
    if (HRESULT hr = put(&elf, sizeof elf); Platform::FAILED(hr)) return hr;
    if (HRESULT hr = put(headers.data(), headers.size() * sizeof(Elf64_Phdr)); Platform::FAILED(hr)) return hr;
    if (HRESULT hr = put(notes.data(), notes.size()); Platform::FAILED(hr)) return hr;
    if (extended) {
        if (HRESULT hr = file.WriteZeros(elf.e_shoff - written); Platform::FAILED(hr)) return hr;
        // WriteZeros bypasses put, so the position is set by hand before the section header is
        // counted.
        written = elf.e_shoff;
        if (HRESULT hr = put(&section, sizeof section); Platform::FAILED(hr)) return hr;
    }
    if (HRESULT hr = file.WriteZeros(dataAt - written); Platform::FAILED(hr)) return hr;

    // Memory that cannot be read (a mapping past the end of its file, say) goes in as
    // zeros, page by page, so the offsets hold.
    std::vector<char> buffer(1024 * 1024);
    for (const CoreSegment& s : segments) {
        if (!s.dumped) continue;
        for (std::uint64_t at = s.address; at < s.address + s.size;) {
            // At most one buffer at a time: a segment of 2.5 MiB goes out as pieces of 1, 1 and
            // 0.5 MiB.
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), s.address + s.size - at));
            std::size_t got = process.ReadMemory(at, buffer.data(), piece);
            while (got < piece) {
                // The distance from the first unread byte to the next page boundary. The + 1
                // matters when that byte starts a page: at 0x2000 it gives 0x3000 - 0x2000 = 4096,
                // where without it the result would be 0 and the loop would not advance.
                const std::uint64_t page = AlignUp(at + got + 1, PageSize()) - (at + got);
                const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(page, piece - got));
                // The buffer is reused, so without this the gap would hold bytes of an earlier
                // piece.
                std::memset(buffer.data() + got, 0, skip);
                got += skip;
                // Reading resumes behind the skipped page; if that fails too, the loop zeroes the
                // next one.
                if (got < piece) got += process.ReadMemory(at + got, buffer.data() + got, piece - got);
            }
            if (HRESULT hr = file.Write(buffer.data(), piece); Platform::FAILED(hr)) return hr;
            at += piece;
        }
    }
    // Reached only after all writes succeeded; each failure above returns before the commit.
    return file.Commit();
}

} // namespace KELvo::CrashReport
