#include "Testing/Acceptance/SoftPhone.h"

#include "Platform/Media/Wave.h"
#include "Testing/RunProgram.h"
#include "Testing/SippRunner.h"
#include "Testing/TestNetwork.h"
#include "Testing/Wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

namespace Testing {

namespace {

// A phone lives through one case: baresip quits by itself only long after the case has
// stopped it, so a case that forgets it still ends it.
constexpr std::chrono::seconds kPhoneLifetime{600};

// The tone file is as long as the phone is to talk (PhoneTimers::talkFor), at -10 dBFS: loud
// enough to stand far above the floor of the tone follower, far from clipping after the codec.
constexpr const char* kToneVolume = "0.316";

// A port for the phone's console on the phones' address, free now and taken by nobody else
// before baresip binds it: baresip's own SIP socket takes a port from the system's ephemeral
// range, and a console port that came from that range too could be given to that very
// socket (the console then fails to listen and every key pressed is lost). So the port comes
// from above the ephemeral range, where nothing of a case binds without naming its port, and
// no two phones of the process are given the same one.
std::uint16_t ConsolePort(const std::string& address)
{
    unsigned low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const unsigned first = high < 65000 ? high + 1 : 1025;
    const unsigned count = high < 65000 ? 65535 - high : low - 1025;
    static std::atomic<unsigned> next{static_cast<unsigned>(::getpid())};
    for (unsigned tries = 0; tries < count; ++tries) {
        const auto port = static_cast<std::uint16_t>(first + next++ % count);
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        const bool free = s >= 0 && ::inet_pton(AF_INET, address.c_str(), &at.sin_addr) == 1 &&
                          ::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
        if (s >= 0) ::close(s);
        if (free) return port;
    }
    return 0;
}

} // namespace

SoftPhone::SoftPhone(const PhoneUser& user, const std::string& registrar, const PhoneTimers& timers)
    : user_(user), registrar_(registrar), directory_("kelvo-softphone")
{
    const std::filesystem::path tone = directory_.Path() / "tone.wav";
    const ProgramRun sox = RunProgram("sox", {"-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                                              tone.string(), "synth", std::to_string(timers.talkFor.count()), "sine",
                                              std::to_string(static_cast<int>(user.toneHz)), "vol", kToneVolume});
    if (sox.exitCode != 0) {
        ADD_FAILURE() << "sox could not make the tone file (Debian package sox): " << sox.err;
        return;
    }
    std::filesystem::create_directories(directory_.Path() / "heard");
    const std::string phones = TestNetwork::Text(TestNetwork::Second());
    consolePort_ = ConsolePort(phones);
    if (consolePort_ == 0) {
        ADD_FAILURE() << "no free port for the phone's console on " << phones;
        return;
    }
    baresip_ = std::make_unique<BaresipRun>(BaresipSettings{
        .account = (user.displayName.empty() ? std::string() : "\"" + user.displayName + "\" ") + "<sip:" + user.number +
                   "@" + registrar + ";transport=udp>;auth_pass=" + user.password +
                   ";regint=3600;answermode=manual",
        .runFor = kPhoneLifetime,
        .audioSource = "aufile," + tone.string(),
        .config = {"module cons.so", "cons_listen " + phones + ":" + std::to_string(consolePort_), "module sndfile.so",
                   "snd_path " + (directory_.Path() / "heard").string(),
                   "rtp_timeout " + std::to_string(timers.mediaTimeout.count())},
        .listenAddress = phones});
    ready_ = true;
}

SoftPhone::~SoftPhone() { Stop(); }

int SoftPhone::Stop() { return baresip_ ? baresip_->Stop(SIGTERM) : -1; }
int SoftPhone::Kill() { return baresip_ ? baresip_->Stop(SIGKILL) : -1; }

bool SoftPhone::Registered(std::chrono::milliseconds patience) const
{
    // baresip's own line for a registration the registrar took: "... 200 OK ... [1 binding]".
    return Saw("binding]", 1, patience);
}

void SoftPhone::Key(const std::string& command) const
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(consolePort_);
    to.sin_addr = TestNetwork::Second();
    const ssize_t sent = ::sendto(s, command.data(), command.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(s);
    ASSERT_EQ(sent, static_cast<ssize_t>(command.size()));
}

void SoftPhone::Dial(const std::string& number) const { Key("/dial sip:" + number + "@" + registrar_ + "\n"); }
void SoftPhone::Answer() const { Key("a"); }
void SoftPhone::HangUp() const { Key("b"); }
// The key and its release (0x04): the telephone event goes on until the key is let go, and
// the far end takes the digit at the event's end.
void SoftPhone::Press(char key) const { Key(std::string{key, '\x04'}); }

int SoftPhone::Count(const std::string& text) const
{
    const std::string output = Output();
    int n = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++n;
    return n;
}

bool SoftPhone::Saw(const std::string& text, int times, std::chrono::milliseconds patience) const
{
    return Eventually([&] { return Count(text) >= times; }, patience);
}

std::filesystem::path SoftPhone::Heard() const
{
    // The recording begun last: baresip names each after the time it began it
    // ("dump-<year>-<month>-<day>-<hour>-<minute>-<second>-dec.wav"), so the names sort as the
    // calls began. Not the file written last: baresip writes the recording of the call before
    // once more when it closes it, which can come after the next call has begun, and that
    // recording would be taken for the new call's.
    std::filesystem::path heard;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory_.Path() / "heard", ec))
        if (entry.path().string().ends_with("-dec.wav") && (heard.empty() || entry.path().filename() > heard.filename()))
            heard = entry.path();
    return heard;
}

double SoftPhone::HeardMs() const
{
    // 16-bit samples at 8 kHz after the WAV file's 44-byte header.
    const std::filesystem::path heard = Heard();
    std::error_code ec;
    const auto size = heard.empty() ? 0 : std::filesystem::file_size(heard, ec);
    return ec || size < 44 ? 0 : static_cast<double>(size - 44) / 16;
}

std::vector<std::int16_t> SoftPhone::HeardSamples() const
{
    const std::filesystem::path heard = Heard();
    if (heard.empty()) return {};
    Platform::Media::WaveAudio audio;
    std::string error;
    if (!Platform::Media::ReadWave(heard, audio, error)) {
        ADD_FAILURE() << heard << ": " << error;
        return {};
    }
    return audio.Linear();
}

std::vector<std::int16_t> SoftPhone::HeardSoFar() const
{
    const std::filesystem::path heard = Heard();
    std::vector<std::int16_t> samples;
    if (heard.empty()) return samples;
    std::ifstream in(heard, std::ios::binary);
    // 16-bit little-endian samples after the 44-byte header baresip writes.
    in.seekg(44);
    char bytes[2];
    while (in.read(bytes, 2))
        samples.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[0]) |
                                                    (static_cast<std::uint8_t>(bytes[1]) << 8)));
    return samples;
}

} // namespace Testing
