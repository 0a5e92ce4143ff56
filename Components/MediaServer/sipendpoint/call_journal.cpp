/*
 * Writes one small file per connected call and, from the files of processes that have ended, sends
 * the BYEs those calls still need. keep_call writes three lines and a header block which
 * end_calls_left_behind reads back in the same order, so the two must change together. The process
 * id at the front of a file's name decides whether the file is left alone or acted on. The on/off
 * flag and the leg counter are plain globals without a lock.
 */
#include "Components/MediaServer/sipendpoint/call_journal.h"

#include "Components/MediaServer/sipstack/grammar/message_grammar.h"
#include "Components/MediaServer/sipstack/request.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Platform/Base/StateFolder.h"
#include "Platform/Base/StateRoot.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

namespace sip_endpoint {

namespace {

bool keeping = false;
std::uint64_t next_leg = 0;

// The whole text of a piece of an outgoing message.
std::string text_of(const sip::part_ref& part)
{
    if (!part)
        return {};
    // The first gather only counts the buffers; the second fills an array of that size.
    std::vector<sip::send_buffer> buffers(part->gather(nullptr, 0));
    part->gather(buffers.data(), static_cast<std::uint32_t>(buffers.size()));
    std::string text;
    for (const sip::send_buffer& b : buffers)
        text.append(static_cast<const char*>(b.iov_base), b.iov_len);
    return text;
}

// The process that kept the file: the part of its name before the dash.
pid_t keeper_of(const std::filesystem::path& file)
{
    const std::string name = file.filename().string();
    const std::size_t dash = name.find('-');
    // Only digits may stand before the first dash: "1234-7" and "1234-7.new" give 1234, while "-7"
    // and "x-7" give -1.
    if (dash == 0 || dash == std::string::npos || name.find_first_not_of("0123456789") != dash)
        return -1;
    try {
        return static_cast<pid_t>(std::stol(name.substr(0, dash)));
    } catch (const std::exception&) {
        return -1;
    }
}

// Whether the keeper still runs: this process, or another that runs this same program (a pid
// taken over by another program since is a keeper that has ended).
bool running(pid_t pid)
{
    if (pid == ::getpid())
        return true;
    // Signal 0 only probes; EPERM means the process exists but may not be signalled by this one.
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    // A program link that cannot be read counts as running, so a call that may be alive is not
    // ended from here.
    return error || program == std::filesystem::read_symlink("/proc/self/exe", error);
}

} // namespace

std::filesystem::path call_journal_folder()
{
    return Platform::StateDir() / "voxcore" / "calls";
}

void start_call_journal()
{
    keeping = true;
    (void)utils::post_call([] { (void)end_calls_left_behind(); });
}

void stop_call_journal()
{
    keeping = false;
}

void keep_call(const sip::dialog& dialog, std::string& name)
{
    if (!keeping)
        return;
    try {
        // The name is made once per leg, such as 1234-1, so later keeps replace the same file.
        if (name.empty())
            name = std::to_string(::getpid()) + "-" + std::to_string(++next_leg);
        Platform::MakeStateFolder(call_journal_folder());
        const std::filesystem::path file = call_journal_folder() / name;
        // The text goes to a ".new" file that is renamed over the old one only after a good flush,
        // so a failed write leaves the last whole file in place.
        const std::filesystem::path written = file.string() + ".new";
        {
            std::ofstream out(written, std::ios::binary | std::ios::trunc);
            // The CSeq kept is the one the BYE will use: 5 is kept as 6, and a negative one as 1.
            // The sum is made in 64 bits so that the highest number does not overflow.
            out << dialog.request_uri() << '\n'
                << dialog.next_hop() << '\n'
                << (dialog.local_cseq() < 0 ? 1 : std::int64_t{dialog.local_cseq()} + 1) << '\n'
                << text_of(dialog.header_block());
            if (!out.flush())
                return;
        }
        std::filesystem::rename(written, file);
    } catch (const std::exception&) {
        // A call that cannot be kept goes on: only a crash would miss it.
    }
}

void forget_call(std::string& name)
{
    // An empty name means nothing was kept or it is already forgotten.
    if (name.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove(call_journal_folder() / name, ignored);
    name.clear();
}

int end_calls_left_behind()
{
    int ended = 0;
    std::error_code error;
    // The paths are collected first because the loop below deletes from the folder. A missing
    // folder gives an empty list.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(call_journal_folder(), error))
        files.push_back(entry.path());
    for (const std::filesystem::path& file : files) {
        const pid_t keeper = keeper_of(file);
        if (keeper > 0 && running(keeper))
            continue;
        if (file.extension() == ".new") {
            // A keep that its process did not finish: the call's last whole file stays.
            std::filesystem::remove(file, error);
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        std::string request_uri, next_hop, cseq;
        std::getline(in, request_uri);
        std::getline(in, next_hop);
        std::getline(in, cseq);
        std::ostringstream rest;
        rest << in.rdbuf();
        const std::string lines = rest.str();
        in.close();
        // The file goes before its content is checked, so an unusable one is not tried again at
        // the next start.
        std::filesystem::remove(file, error);
        std::int32_t number = 0;
        try {
            number = static_cast<std::int32_t>(std::stol(cseq));
        } catch (const std::exception&) {
            continue;
        }
        if (request_uri.empty() || next_hop.empty() || lines.empty() || number <= 0)
            continue;
        sip::request_handle_ref bye;
        // The BYE has no transaction user: the count is of BYEs handed to the stack, not of
        // answers.
        sip::send_request(bye, nullptr, sip::known_method(sip::method_bye), next_hop, request_uri, number,
                          sip::make_text_part(lines), nullptr, nullptr);
        ++ended;
    }
    return ended;
}

} // namespace sip_endpoint
