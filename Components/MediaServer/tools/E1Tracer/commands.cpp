#include "Components/MediaServer/tools/E1Tracer/commands.h"

#include "Components/MediaServer/e1/TraceSessions/record_classes.h"
#include "Components/MediaServer/e1/TraceSessions/trace_sessions.h"
#include "Components/MediaServer/tools/E1Tracer/board_config_reader.h"
#include "Components/MediaServer/tools/E1Tracer/trace_reader.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Base/Win32Errors.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <strings.h>

namespace e1tracer {

// The suite's first line, so that every tool's usage starts alike, then the tool's own text.
const std::string_view kUsage =
    "usage: E1Tracer -command [arguments]\n\n"
    "Using:\n\tE1Tracer -sources\n\t\tDisplay list of available event sources\n\n\tE1Tracer -sessions\n\t\tDisplay "
    "list of active event tracing sessions\n\n\tE1Tracer -start session_name [-rt] [-file file_name] [-size "
    "file_size]\n\t\tStart event tracing session.\n\n\tE1Tracer -stop session_name\n\t\tStop event tracing "
    "session\n\n\tE1Tracer -enable session_name event_source\n\t\tEnable event_source to trace to "
    "session_name\n\n\tE1Tracer -disable session_name event_source\n\t\tDisable event_source to trace to "
    "session_name\n\n\tE1Tracer -process filename\n\t\tParse binary log file\n\n\tE1Tracer -process_rt "
    "session_name\n\t\tProcess real-time trace\n";

namespace {

using Platform::HRESULT;
using Platform::Registry::Key;

constexpr std::string_view kProgram = "E1Tracer";
using trace::kMiniProvider;
constexpr const char* kTracingPath = "SOFTWARE\\VORQUEN\\Hardware\\Tracing";

std::string hr_text(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

HRESULT from_win32(std::int64_t e) { return e == 0 ? 0 : Platform::HRESULT_FROM_WIN32(e); }

class Run {
public:
    Run(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    int usage_error(std::string_view what)
    {
        err_ << kProgram << ": " << what << "\n" << kUsage << std::flush;
        return Platform::CommandLine::kExitUsage;
    }
    int failure(const std::string& message)
    {
        err_ << kProgram << ": " << message << std::endl;
        return Platform::CommandLine::kExitFailure;
    }

    int sources();
    int sessions();
    int start(const std::vector<std::string>& args);
    int stop(const std::string& name);
    int enable(const std::string& name, const std::vector<std::string>& sources, bool on);
    int process(const std::string& file);
    int process_rt(const std::string& session);

private:
    bool open_tracing(Key& tracing, int& status)
    {
        const auto rc = Key::Root(Platform::Registry::RootKey::LocalMachine).Create(kTracingPath, tracing);
        if (rc == 0)
            return true;
        status = failure("Session Manager initialization failed with error " + hr_text(from_win32(rc)));
        return false;
    }
    bool resolve(const std::string& source, etw::Guid& guid);

    std::ostream& out_;
    std::ostream& err_;
};

// -sources: every port of the configuration with a GUID string as parameter 1.
class SourceLister final : public IDeviceVisitor, public IBoardVisitor, public IResourceVisitor {
public:
    SourceLister(BoardConfigReader& reader, std::ostream& out) : reader_(reader), out_(out) {}
    HRESULT OnDevice(const DeviceInfo& info) override
    {
        device_ = info.Name;
        return reader_.EnumBoards(info.Device, *this);
    }
    HRESULT OnBoard(const BoardInfo& info) override
    {
        board_ = shown_board_name(info.Name);
        return reader_.EnumResources(info.Device, info.Board, *this);
    }
    HRESULT OnResource(const ResourceInfo& info) override
    {
        ParameterInfo p;
        if (info.Type != kPort || reader_.GetParameter(info.Device, info.Board, info.Type, info.Index, 1, p) != 0 ||
            p.Kind != kKindString)
            return 0;
        out_ << "Name: " << device_ << "\\" << board_ << "\\" << info.Name << "\tGuid: " << p.text() << "\n";
        return 0;
    }

private:
    BoardConfigReader& reader_;
    std::ostream& out_;
    std::string device_, board_;
};

bool same_text(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// -enable and -disable: the resource named device\board\resource; the last match wins.
class SourceFinder final : public IDeviceVisitor, public IBoardVisitor, public IResourceVisitor {
public:
    SourceFinder(BoardConfigReader& reader, std::string device, std::string board, std::string resource)
        : reader_(reader), device_(std::move(device)), board_(std::move(board)), resource_(std::move(resource))
    {
    }
    HRESULT OnDevice(const DeviceInfo& info) override
    {
        return same_text(info.Name, device_) ? reader_.EnumBoards(info.Device, *this) : 0;
    }
    HRESULT OnBoard(const BoardInfo& info) override
    {
        if (same_text(info.Name, board_) || same_text(shown_board_name(info.Name), board_))
            return reader_.EnumResources(info.Device, info.Board, *this);
        return 0;
    }
    HRESULT OnResource(const ResourceInfo& info) override
    {
        if (same_text(info.Name, resource_))
            found_ = info;
        return 0;
    }
    const std::optional<ResourceInfo>& found() const { return found_; }

private:
    BoardConfigReader& reader_;
    std::string device_, board_, resource_;
    std::optional<ResourceInfo> found_;
};

int Run::sources()
{
    BoardConfigReader reader;
    if (reader.Open() == 0) {
        SourceLister lister(reader, out_);
        reader.EnumDevices(lister);
    }
    out_ << "Name: MiniProvider\t Guid: " << etw::guid_text(kMiniProvider) << "\n";
    return 0;
}

int Run::sessions()
{
    std::vector<trace::SessionInfo> sessions;
    if (const std::uint32_t rc = trace::controller().list(sessions); rc != 0) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", rc);
        return failure(std::string("QueryTrace failed with error ") + text);
    }
    for (const trace::SessionInfo& s : sessions) {
        out_ << "Logger name: " << s.name << "\nLog File name: " << s.log_file_name << "\n"
             << "Real time mode: " << ((s.log_file_mode & etw::kRealTimeMode) ? "yes" : "no") << "\n"
             << "Maximum file size: " << s.maximum_file_size_mb << " Mb\n";
    }
    return 0;
}

int Run::start(const std::vector<std::string>& args)
{
    const std::string& name = args[1];
    bool real_time = false;
    std::string folder;
    bool have_folder = false;
    std::uint32_t size = 100;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "-rt") {
            real_time = true;
        } else if (args[i] == "-file" && i + 1 < args.size()) {
            folder = args[++i];
            have_folder = true;
        } else if (args[i] == "-size" && i + 1 < args.size()) {
            const std::string& text = args[++i];
            unsigned long v = 0;
            char* end = nullptr;
            if (text.empty() || text[0] == '-' || text[0] == '+' ||
                (v = std::strtoul(text.c_str(), &end, 10), *end != '\0') || v > 0xFFFFFFFFul)
                return usage_error("Invalid argument");
            size = static_cast<std::uint32_t>(v);
        } else {
            return usage_error("Invalid argument");
        }
    }
    if ((!real_time && !have_folder) || (have_folder && folder.empty()) || !trace::valid_session_name(name))
        return usage_error("Invalid argument");
    if (!have_folder)
        size = 0;
    int status = 0;
    Key tracing;
    if (!open_tracing(tracing, status))
        return status;
    if (have_folder) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec && !std::filesystem::is_directory(folder))
            return failure("Create Directory failed with error " + hr_text(from_win32(trace::win32_of_errno(ec.value()))));
    }
    // The record first, so that the media service sets the session up again at its next start.
    Key record, sources;
    HRESULT hr = from_win32(tracing.Create(name, record));
    if (hr == 0)
        hr = from_win32(record.SetString("Path", have_folder ? folder : ""));
    if (hr == 0)
        hr = from_win32(record.SetDword("Size", size));
    if (hr == 0)
        hr = from_win32(record.SetDword("RealTime", real_time ? 1 : 0));
    if (hr == 0)
        hr = from_win32(record.Create("sources", sources));
    if (hr == 0) {
        etw::TraceHandle handle = etw::kEmptyHandle;
        trace::SessionController& controller = trace::controller();
        const std::uint32_t known = controller.query(name, handle);
        if (known != 0 && known != static_cast<std::uint32_t>(Platform::ERROR_MORE_DATA)) {
            etw::SessionProperties p;
            p.logger_name = name;
            if (have_folder) {
                const std::time_t t = std::time(nullptr);
                std::tm now{};
                localtime_r(&t, &now);
                p.log_file_name = trace::log_file_name(folder, name, now);
            }
            p.buffer_size = static_cast<std::uint32_t>(124 + 2 * (name.size() + p.log_file_name.size()));
            p.clock_type = etw::kClockPerformanceCounter;
            p.log_file_mode = size != 0 ? etw::kFileModeCircular : etw::kFileModeSequential;
            p.maximum_file_size_mb = size;
            if (real_time) {
                p.log_file_mode |= etw::kRealTimeMode;
                p.flush_timer_s = 1;
            }
            if ((have_folder && p.log_file_name.empty()) || controller.start(name, p, handle) != 0)
                hr = Platform::E_FAIL;
        }
    }
    if (hr != 0) {
        sources.Close();
        record.Close();
        tracing.DeleteTree(name);
        tracing.DeleteSubKey(name);
        return failure("Start Session failed with error " + hr_text(hr));
    }
    return 0;
}

int Run::stop(const std::string& name)
{
    int status = 0;
    Key tracing;
    if (!open_tracing(tracing, status))
        return status;
    // The record goes first, so that a failed stop leaves none behind.
    tracing.DeleteTree(name);
    tracing.DeleteSubKey(name);
    if (const std::uint32_t rc = trace::controller().stop(name); rc != 0)
        return failure("Stop Session failed with error " + hr_text(from_win32(rc)));
    return 0;
}

bool Run::resolve(const std::string& source, etw::Guid& guid)
{
    if (same_text(source, "MiniProvider")) {
        guid = kMiniProvider;
        return true;
    }
    const std::string copy = source.substr(0, 100);
    const std::size_t first = copy.find('\\');
    const std::size_t second = first == std::string::npos ? first : copy.find('\\', first + 1);
    if (second == std::string::npos)
        return false;
    BoardConfigReader reader;
    if (reader.Open() != 0)
        return false;
    SourceFinder finder(reader, copy.substr(0, first), copy.substr(first + 1, second - first - 1),
                        copy.substr(second + 1));
    reader.EnumDevices(finder);
    if (!finder.found())
        return false;
    const ResourceInfo& r = *finder.found();
    ParameterInfo p;
    return reader.GetParameter(r.Device, r.Board, r.Type, r.Index, 1, p) == 0 && p.Kind == kKindString &&
           etw::parse_guid(p.text(), guid) == 0;
}

int Run::enable(const std::string& name, const std::vector<std::string>& sources, bool on)
{
    int status = 0;
    Key tracing;
    if (!open_tracing(tracing, status))
        return status;
    trace::SessionController& controller = trace::controller();
    for (const std::string& source : sources) {
        etw::Guid guid;
        if (!resolve(source, guid))
            return failure("Unable to resolve event tracing control GUID for " + source);
        const std::string value = etw::guid_text(guid);
        Key recorded;
        const bool has_record = tracing.Open(name + "\\sources", recorded) == 0;
        etw::TraceHandle handle = etw::kEmptyHandle;
        if (controller.query(name, handle) != 0)
            handle = etw::kEmptyHandle;
        HRESULT hr = 0;
        if (on) {
            if (has_record)
                hr = from_win32(recorded.SetDword(value, 0));
            if (hr == 0) {
                hr = from_win32(controller.enable(handle, guid));
                if (hr != 0 && has_record)
                    recorded.DeleteValue(value);
            }
        } else {
            if (has_record)
                recorded.DeleteValue(value);
            hr = from_win32(controller.disable(handle, guid));
        }
        if (hr != 0)
            return failure(std::string(on ? "Enable" : "Disable") + " Source " + source + " failed with error " +
                           hr_text(hr));
    }
    return 0;
}

int Run::process(const std::string& file)
{
    TraceReader reader;
    if (const HRESULT hr = reader.OpenFile(file); hr != 0)
        return failure("OpenTrace failed with error " + hr_text(hr));
    out_ << "Trace: " << file << "\nEvents Lost: " << reader.EventsLost() << "\n";
    if (const HRESULT hr = reader.Process(out_); hr != 0) {
        reader.Close();
        return failure("ProcessTrace failed with error " + hr_text(hr));
    }
    reader.Close();
    return 0;
}

int Run::process_rt(const std::string& session)
{
    if (!trace::valid_session_name(session))
        return usage_error("Invalid argument");
    TraceReader reader;
    if (const HRESULT hr = reader.OpenRealTime(session); hr != 0)
        return failure("OpenTrace failed with error " + hr_text(hr));
    if (const HRESULT hr = reader.Process(out_); hr != 0) {
        reader.Close();
        return failure("ProcessTrace failed with error " + hr_text(hr));
    }
    reader.Close();
    return 0;
}

} // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Run r(out, err);
    if (args.empty())
        return r.usage_error("no command given");
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") {
        out << kUsage << std::flush;
        return 0;
    }
    if (command == "--version") {
        out << kProgram << " (" << Platform::CommandLine::kSuiteName << ") " << KELVO_VERSION_TEXT << std::endl;
        return 0;
    }
    const std::size_t argc = args.size() + 1; // as the program counts them, its own name first
    if (command == "-sources")
        return r.sources();
    if (command == "-sessions")
        return r.sessions();
    if (command == "-start")
        return argc < 4 ? r.usage_error("Invalid argument") : r.start(args);
    if (command == "-stop") {
        if (argc < 3 || !trace::valid_session_name(args[1]))
            return r.usage_error("Invalid argument");
        return r.stop(args[1]);
    }
    if (command == "-enable" || command == "-disable") {
        if (argc < 4 || !trace::valid_session_name(args[1]))
            return r.usage_error("Invalid argument");
        return r.enable(args[1], std::vector<std::string>(args.begin() + 2, args.end()), command == "-enable");
    }
    if (command == "-process")
        return argc < 3 ? r.usage_error("Invalid argument") : r.process(args[1]);
    if (command == "-process_rt")
        return argc < 3 ? r.usage_error("Invalid argument") : r.process_rt(args[1]);
    if (command.starts_with("--"))
        return r.usage_error("unknown option '" + command + "'");
    return r.usage_error("unknown command '" + command + "'");
}

} // namespace e1tracer
