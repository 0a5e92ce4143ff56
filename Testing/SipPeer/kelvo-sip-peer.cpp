// kelvo-sip-peer: the SIP test peer as a program, for benchmarks and for trying the stack
// by hand. It runs the media service's runtime and the stack on the listeners it is given,
// answers by its behaviour table, prints each bound listener ("listening udp
// 127.0.0.1:5060") once all are open, and runs until SIGINT or SIGTERM; then it prints its
// counts ("count answered 200 17") and exits 0.
//
//   kelvo-sip-peer --listen udp:127.0.0.1:5060 --listen tcp:127.0.0.1:5060 \
//                  [--behaviour INVITE=answer-call] ... [--udp-receive-buffer BYTES]
//
// Exit codes: 0 after a signal, 1 when the runtime or the stack cannot start, 2 for bad
// arguments.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "Testing/SipPeer/MediaRuntime.h"
#include "Testing/SipPeer/SipPeer.h"

namespace {

constexpr const char* kUsage =
    "usage: kelvo-sip-peer --listen (udp|tcp):IP:PORT ... [--behaviour METHOD=accept|ring-then-busy|"
    "ring-until-cancelled|answer-call] ... [--udp-receive-buffer BYTES]\n";

bool ParseBehaviour(std::string_view text, Testing::SipBehaviours& behaviours)
{
    const std::size_t equals = text.find('=');
    if (equals == 0 || equals == std::string_view::npos)
        return false;
    const std::string_view name = text.substr(equals + 1);
    Testing::SipBehaviour behaviour;
    if (name == "accept")
        behaviour = Testing::SipBehaviour::Accept;
    else if (name == "ring-then-busy")
        behaviour = Testing::SipBehaviour::RingThenBusy;
    else if (name == "ring-until-cancelled")
        behaviour = Testing::SipBehaviour::RingUntilCancelled;
    else if (name == "answer-call")
        behaviour = Testing::SipBehaviour::AnswerCall;
    else
        return false;
    behaviours.insert_or_assign(std::string(text.substr(0, equals)), behaviour);
    return true;
}

bool ParseBytes(const char* text, std::uint32_t& bytes)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value > 0xFFFFFFFFull)
        return false;
    bytes = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Testing::SipPeerSettings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        sip::transport_address listener;
        if (option == "--listen" && value && Testing::ParseListener(value, listener)) {
            settings.listeners.push_back(listener);
            ++i;
        } else if (option == "--behaviour" && value && ParseBehaviour(value, settings.behaviours)) {
            ++i;
        } else if (option == "--udp-receive-buffer" && value && ParseBytes(value, settings.transport.udp_receive_buffer)) {
            ++i;
        } else {
            std::fprintf(stderr, "kelvo-sip-peer: bad argument '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (settings.listeners.empty()) {
        std::fprintf(stderr, "kelvo-sip-peer: no listener given\n%s", kUsage);
        return 2;
    }

    // Blocked before any thread starts, so every thread inherits the mask and the signals
    // wait for sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Testing::MediaRuntime runtime;
    if (!runtime.Start()) {
        std::fprintf(stderr, "kelvo-sip-peer: the runtime does not start\n");
        return 1;
    }
    Testing::SipPeer peer;
    Platform::HRESULT started = Platform::E_FAIL;
    if (!runtime.Call([&] { started = peer.Start(settings); }) || Platform::FAILED(started)) {
        std::fprintf(stderr, "kelvo-sip-peer: the stack does not start on the listeners given (0x%08x)\n",
            static_cast<unsigned>(started));
        runtime.Call([&] { peer.Stop(); });
        runtime.Stop();
        return 1;
    }
    for (const sip::transport_address& listener : peer.Listeners())
        std::printf("listening %s\n", Testing::DescribeListener(listener).c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);

    runtime.Call([&] { peer.Stop(); });
    runtime.Stop();
    for (const auto& [key, count] : peer.Counts())
        std::printf("count %s %d\n", key.c_str(), count);
    return 0;
}
