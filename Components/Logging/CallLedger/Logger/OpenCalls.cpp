#include "Components/Logging/CallLedger/Logger/OpenCalls.h"

#include "Platform/Base/StateFolder.h"
#include "Platform/Base/StateRoot.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace KELvo::CallLedger {

namespace fs = std::filesystem;

namespace {

// The file's text: a first line "conversations <n>", then each conversation's fields one to
// a line, texts as "<length> <bytes>", times in hexadecimal floating point so that they come
// back exactly, and a last line "end".
void PutText(std::ostream& out, const std::string& text) { out << text.size() << ' ' << text << '\n'; }
void PutTime(std::ostream& out, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", value);
    out << buffer << '\n';
}
void PutLeg(std::ostream& out, const LegInfo& leg)
{
    PutText(out, Platform::GuidToString(leg.call));
    out << leg.flags << '\n';
    for (const std::string* text : {&leg.lineId, &leg.lineDialAddress, &leg.userIdentity, &leg.userName,
                                    &leg.userDialAddress, &leg.callerNumber, &leg.callerName, &leg.calledNumber})
        PutText(out, *text);
    out << leg.lineKind << '\n' << leg.relatedCallId << '\n' << (leg.outbound ? 1 : 0) << '\n';
}

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}
    bool Line(std::string& line)
    {
        if (at_ >= text_.size()) return false;
        const std::size_t end = text_.find('\n', at_);
        if (end == std::string::npos) return false;
        line = text_.substr(at_, end - at_);
        at_ = end + 1;
        return true;
    }
    bool Integer(std::int32_t& value)
    {
        std::string line;
        if (!Line(line) || line.empty()) return false;
        char* end = nullptr;
        errno = 0;
        const long long read = std::strtoll(line.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || read < INT32_MIN || read > INT32_MAX) return false;
        value = static_cast<std::int32_t>(read);
        return true;
    }
    bool Time(double& value)
    {
        std::string line;
        if (!Line(line) || line.empty()) return false;
        char* end = nullptr;
        value = std::strtod(line.c_str(), &end);
        return *end == '\0';
    }
    bool Text(std::string& value)
    {
        const std::size_t space = text_.find(' ', at_);
        if (space == std::string::npos || space == at_) return false;
        const std::string length = text_.substr(at_, space - at_);
        if (length.find_first_not_of("0123456789") != std::string::npos || length.size() > 9) return false;
        const std::size_t n = std::stoul(length);
        if (space + 1 + n >= text_.size() || text_[space + 1 + n] != '\n') return false;
        value = text_.substr(space + 1, n);
        at_ = space + 2 + n;
        return true;
    }
    bool Leg(LegInfo& leg)
    {
        std::string guid;
        std::int32_t outbound = 0;
        if (!Text(guid) || Platform::FAILED(Platform::GuidFromString(guid, &leg.call)) || !Integer(leg.flags))
            return false;
        for (std::string* text : {&leg.lineId, &leg.lineDialAddress, &leg.userIdentity, &leg.userName,
                                  &leg.userDialAddress, &leg.callerNumber, &leg.callerName, &leg.calledNumber})
            if (!Text(*text)) return false;
        if (!Integer(leg.lineKind) || !Integer(leg.relatedCallId) || !Integer(outbound)) return false;
        leg.outbound = outbound != 0;
        return true;
    }
    bool AtEnd() const { return at_ == text_.size(); }

private:
    const std::string& text_;
    std::size_t at_ = 0;
};

// The process that kept a file: the part of its name before the dash; -1 when it has none.
pid_t KeeperOf(const fs::path& file)
{
    const std::string name = file.filename().string();
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 9 || name.find_first_not_of("0123456789") != dash) return -1;
    return static_cast<pid_t>(std::stol(name.substr(0, dash)));
}

// Whether the keeper still runs: this process, or another that runs this same program (a
// process number taken over by another program since belongs to a keeper that has ended).
// A process with no program at all has ended too: a killed logger's process stays in the
// process table, signalled as any other, until its parent collects it, which may come long
// after the logger that follows it loaded (a process left to init waits for init's round);
// so does a kernel thread. Only a program that cannot be read (another user's process) is
// taken to run.
bool Running(pid_t pid)
{
    if (pid == ::getpid()) return true;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return error != std::errc::no_such_file_or_directory;
    return program == fs::read_symlink("/proc/self/exe", error);
}

} // namespace

fs::path COpenCalls::Folder() { return Platform::StateDir() / "callledger" / "open"; }

fs::path COpenCalls::FileOf(pid_t process, std::int32_t callId)
{
    return Folder() / (std::to_string(process) + "-" + std::to_string(static_cast<std::uint32_t>(callId)));
}

std::string COpenCalls::Text(const std::vector<ConversationRecord>& conversations)
{
    std::ostringstream out;
    out << "conversations " << conversations.size() << '\n';
    for (const ConversationRecord& c : conversations) {
        out << c.callId << '\n' << c.type << '\n';
        PutTime(out, c.startTime);
        PutTime(out, c.bothConnectedTime);
        PutTime(out, c.endTime);
        out << c.endState << '\n';
        PutLeg(out, c.first);
        PutLeg(out, c.second);
    }
    out << "end\n";
    return out.str();
}

bool COpenCalls::Parse(const std::string& text, std::vector<ConversationRecord>& conversations)
{
    Reader in(text);
    std::string line;
    constexpr char kHead[] = "conversations ";
    if (!in.Line(line) || line.rfind(kHead, 0) != 0) return false;
    const std::string count = line.substr(sizeof kHead - 1);
    if (count.empty() || count.size() > 6 || count.find_first_not_of("0123456789") != std::string::npos) return false;
    std::vector<ConversationRecord> read(std::stoul(count));
    for (ConversationRecord& c : read)
        if (!in.Integer(c.callId) || !in.Integer(c.type) || !in.Time(c.startTime) || !in.Time(c.bothConnectedTime) ||
            !in.Time(c.endTime) || !in.Integer(c.endState) || !in.Leg(c.first) || !in.Leg(c.second))
            return false;
    if (!in.Line(line) || line != "end" || !in.AtEnd()) return false;
    conversations = std::move(read);
    return true;
}

void COpenCalls::Keep(std::int32_t callId, const std::vector<ConversationRecord>& conversations)
{
    if (conversations.empty()) return Forget(callId);
    try {
        if (Platform::MakeStateFolder(Folder()) != 0) return;
        const fs::path file = FileOf(::getpid(), callId);
        const fs::path written = file.string() + ".new";
        {
            std::ofstream out(written, std::ios::binary | std::ios::trunc);
            out << Text(conversations);
            if (!out.flush()) return;
        }
        fs::rename(written, file);
    } catch (const std::exception&) {
        // The call is logged at its end all the same.
    }
}

void COpenCalls::Forget(std::int32_t callId)
{
    std::error_code ignored;
    fs::remove(FileOf(::getpid(), callId), ignored);
}

std::vector<COpenCalls::LeftBehind> COpenCalls::TakeLeftBehind(double now)
{
    std::vector<LeftBehind> out;
    std::error_code error;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(Folder(), error)) files.push_back(entry.path());
    for (const fs::path& file : files) {
        const pid_t keeper = KeeperOf(file);
        if (keeper > 0 && Running(keeper)) continue;
        if (file.extension() != ".new" && keeper > 0) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            LeftBehind left;
            if (Parse(text.str(), left.conversations) && !left.conversations.empty()) {
                left.callId = left.conversations.front().callId;
                for (ConversationRecord& c : left.conversations) {
                    if (c.endTime != 0) continue;
                    c.endTime = now;
                    c.endState = kEndStateFailed;
                }
                out.push_back(std::move(left));
            }
        }
        // A keep its process did not finish (the call's last whole file stays), or a file that
        // is no file of conversations: nothing to log.
        fs::remove(file, error);
    }
    return out;
}

} // namespace KELvo::CallLedger
