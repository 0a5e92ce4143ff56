#include "Testing/SimulatedE1Card.h"

#include "Platform/Sync/KernelObjects.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <cstring>
#include <deque>

namespace Testing {

using Platform::HRESULT;

struct SimulatedE1Card::Port final : Digium::Device {
    std::uint32_t number = 0;
    std::atomic<int> fd{-1}; // this port's end of the cable; -1 until it is plugged in
    std::thread reader;

    std::mutex lock;
    bool open = false;
    bool closed = false;
    std::deque<std::vector<std::uint8_t>> received;
    std::uint64_t received_count = 0;
    std::vector<std::uint8_t> to_send; // empty: nothing written since the last tick
    std::uint32_t status = 0;
    std::uint64_t status_changes = 0, status_seen = 0;
    std::uint32_t reported = 0;
    std::vector<std::uint8_t> options;
    unsigned drops = 0;
    std::vector<std::pair<std::size_t, std::uint8_t>> flips;
    std::vector<std::uint8_t> tap;
    std::vector<std::uint8_t> last;
    std::array<Platform::Sync::Event, 3> events;

    Port()
    {
        for (auto& e : events)
            Platform::Sync::Event::Create(false, false, "", e);
    }

    void signal(Digium::Request r) { events[static_cast<std::size_t>(r)].Set(); }

    HRESULT port_number(std::uint32_t& n) override
    {
        n = number;
        return Platform::S_OK;
    }

    HRESULT read_block(std::uint8_t* block) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (closed)
            return Platform::E_HANDLE;
        if (received.empty())
            return Digium::kPending;
        std::memcpy(block, received.front().data(), Digium::kBlockSize);
        received.pop_front();
        return Platform::S_OK;
    }

    HRESULT write_block(const std::uint8_t* block) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (closed)
            return Platform::E_HANDLE;
        if (!to_send.empty())
            return Digium::kPending;
        to_send.assign(block, block + Digium::kBlockSize);
        return Platform::S_OK;
    }

    HRESULT line_status(std::uint32_t& s) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (closed)
            return Platform::E_HANDLE;
        s = status;
        status_seen = status_changes;
        return Platform::S_OK;
    }

    HRESULT next_line_status(std::uint32_t& s) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (closed)
            return Platform::E_HANDLE;
        if (status_seen == status_changes)
            return Digium::kPending;
        s = status;
        status_seen = status_changes;
        return Platform::S_OK;
    }

    HRESULT report_link(std::uint32_t state) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (closed)
            return Platform::E_HANDLE;
        reported = state;
        return Platform::S_OK;
    }

    HRESULT set_line_options(bool clock_source, bool crc4) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (closed)
            return Platform::E_HANDLE;
        options = {static_cast<std::uint8_t>(clock_source), static_cast<std::uint8_t>(crc4)};
        return Platform::S_OK;
    }

    const Platform::Sync::Event& ready(Digium::Request r) override { return events[static_cast<std::size_t>(r)]; }

    void close() override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            closed = true;
            open = false;
        }
        for (auto& e : events)
            e.Set();
    }

    // The block this port puts on the line at a tick, with the test's faults applied; false
    // when it is lost.
    bool next_line_block(std::vector<std::uint8_t>& block)
    {
        std::lock_guard<std::mutex> g(lock);
        if (to_send.empty()) {
            block.assign(Digium::kBlockSize, 0xD5);
            std::memset(block.data() + Digium::kDChannelOffset, 0xFF, Digium::kSlotSize);
        } else {
            block.swap(to_send);
            to_send.clear();
        }
        last = block;
        tap.insert(tap.end(), block.begin() + Digium::kDChannelOffset,
                   block.begin() + Digium::kDChannelOffset + Digium::kSlotSize);
        for (const auto& [at, mask] : flips)
            block[Digium::kDChannelOffset + at] ^= mask;
        flips.clear();
        if (drops > 0) {
            --drops;
            return false;
        }
        return true;
    }

    void read_line()
    {
        std::vector<std::uint8_t> block(Digium::kBlockSize);
        for (;;) {
            const ssize_t n = ::recv(fd, block.data(), block.size(), 0);
            if (n <= 0)
                return;
            if (static_cast<std::size_t>(n) != Digium::kBlockSize)
                continue;
            {
                std::lock_guard<std::mutex> g(lock);
                // A port that does not keep up loses the oldest blocks, as a card's ring would.
                if (received.size() >= 4)
                    received.pop_front();
                received.push_back(block);
                ++received_count;
            }
            signal(Digium::Request::receive);
        }
    }
};

SimulatedE1Card::SimulatedE1Card(Platform::Sync::Clock& clock, unsigned pairs) : clock_(clock)
{
    for (unsigned k = 0; k < pairs; ++k) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        for (int side = 0; side < 2; ++side) {
            auto port = std::make_shared<Port>();
            port->number = 2 * k + static_cast<unsigned>(side);
            port->fd = fds[side];
            ports_.push_back(port);
        }
    }
    start();
}

namespace {
sockaddr_un AddressOf(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path)
        throw std::runtime_error("cable path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}
} // namespace

SimulatedE1Card::SimulatedE1Card(Platform::Sync::Clock& clock, const std::filesystem::path& path, CableEnd end)
    : clock_(clock), cable_(path), end_(end)
{
    if (end_ == CableEnd::make) {
        const sockaddr_un address = AddressOf(cable_);
        listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        std::error_code ignored;
        std::filesystem::remove(cable_, ignored);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0) {
            if (listener_ >= 0)
                ::close(listener_);
            throw std::runtime_error("cannot make the cable socket " + cable_.string());
        }
    }
    auto port = std::make_shared<Port>();
    ports_.push_back(port);
    start();
}

bool SimulatedE1Card::plug_in(Port& port)
{
    int fd = -1;
    if (end_ == CableEnd::make) {
        // Ends with an error once the card shuts the listener down.
        fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    } else {
        const sockaddr_un address = AddressOf(cable_);
        std::unique_lock<std::mutex> g(lock_);
        while (!quit_) {
            g.unlock();
            fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                g.lock();
                break;
            }
            if (fd >= 0)
                ::close(fd);
            fd = -1;
            g.lock();
            // The other process has not made the socket yet: real time, whatever the card's clock.
            retry_.wait_for(g, std::chrono::milliseconds(20), [this] { return quit_; });
        }
    }
    if (fd < 0)
        return false;
    std::lock_guard<std::mutex> g(lock_);
    if (quit_) {
        ::close(fd);
        return false;
    }
    port.fd = fd;
    return true;
}

void SimulatedE1Card::start()
{
    for (auto& port : ports_)
        port->reader = std::thread([this, p = port.get()] {
            if (cable_.empty() || plug_in(*p))
                p->read_line();
        });
    clock_.attach(lock_, wake_);
    // The first tick is 30 ms after the card was made, whenever its thread gets to run.
    const auto first = clock_.now() + std::chrono::milliseconds(30);
    pacer_ = std::thread([this, first] { pace(first); });
}

SimulatedE1Card::~SimulatedE1Card()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    retry_.notify_all();
    pacer_.join();
    clock_.detach(lock_, wake_);
    if (listener_ >= 0)
        ::shutdown(listener_, SHUT_RDWR);
    for (auto& port : ports_) {
        int fd = -1;
        {
            // A reader that plugs in from now on sees quit_ and closes its own end.
            std::lock_guard<std::mutex> g(lock_);
            fd = port->fd;
        }
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        port->reader.join();
        if (fd >= 0)
            ::close(fd);
        port->close();
    }
    if (listener_ >= 0) {
        ::close(listener_);
        std::error_code ignored;
        std::filesystem::remove(cable_, ignored);
    }
}

void SimulatedE1Card::pace(Platform::Sync::Clock::TimePoint next)
{
    std::unique_lock<std::mutex> g(lock_);
    while (!quit_) {
        clock_.waitUntil(g, wake_, next);
        if (quit_ || clock_.now() < next)
            continue;
        next += std::chrono::milliseconds(30);
        g.unlock();
        std::vector<std::uint8_t> block;
        for (auto& port : ports_) {
            const int fd = port->fd;
            if (port->next_line_block(block) && fd >= 0)
                ::send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            port->signal(Digium::Request::transmit);
        }
        g.lock();
    }
}

std::vector<std::string> SimulatedE1Card::ports()
{
    std::vector<std::string> paths;
    for (auto& port : ports_)
        paths.push_back("sim-e1/" + std::to_string(port->number));
    return paths;
}

namespace {
// A device handle that closes its port when the opener lets it go.
struct Handle final : Digium::Device {
    explicit Handle(std::shared_ptr<SimulatedE1Card::Port> p) : port(std::move(p)) {}
    ~Handle() override { port->close(); }
    HRESULT port_number(std::uint32_t& n) override { return port->port_number(n); }
    HRESULT read_block(std::uint8_t* b) override { return port->read_block(b); }
    HRESULT write_block(const std::uint8_t* b) override { return port->write_block(b); }
    HRESULT line_status(std::uint32_t& s) override { return port->line_status(s); }
    HRESULT next_line_status(std::uint32_t& s) override { return port->next_line_status(s); }
    HRESULT report_link(std::uint32_t s) override { return port->report_link(s); }
    HRESULT set_line_options(bool c, bool crc) override { return port->set_line_options(c, crc); }
    const Platform::Sync::Event& ready(Digium::Request r) override { return port->ready(r); }
    void close() override { port->close(); }
    std::shared_ptr<SimulatedE1Card::Port> port;
};
} // namespace

HRESULT SimulatedE1Card::open(const std::string& path, std::unique_ptr<Digium::Device>& device)
{
    for (auto& port : ports_) {
        if (path != "sim-e1/" + std::to_string(port->number))
            continue;
        std::lock_guard<std::mutex> g(port->lock);
        // One opener at a time, as a device opened without sharing.
        if (port->open)
            return Platform::E_ACCESSDENIED;
        port->open = true;
        port->closed = false;
        device = std::make_unique<Handle>(port);
        return Platform::S_OK;
    }
    return Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND);
}

void SimulatedE1Card::set_line_status(unsigned port, std::uint32_t status)
{
    auto& p = *ports_.at(port);
    {
        std::lock_guard<std::mutex> g(p.lock);
        p.status = status;
        ++p.status_changes;
    }
    p.signal(Digium::Request::status);
}

void SimulatedE1Card::drop_blocks(unsigned port, unsigned count)
{
    std::lock_guard<std::mutex> g(ports_.at(port)->lock);
    ports_[port]->drops += count;
}

void SimulatedE1Card::flip_bits(unsigned port, std::size_t d_channel_octet, std::uint8_t mask)
{
    std::lock_guard<std::mutex> g(ports_.at(port)->lock);
    ports_[port]->flips.emplace_back(d_channel_octet % Digium::kSlotSize, mask);
}

std::vector<std::uint8_t> SimulatedE1Card::tap(unsigned port)
{
    std::lock_guard<std::mutex> g(ports_.at(port)->lock);
    return ports_[port]->tap;
}

std::uint32_t SimulatedE1Card::reported_link(unsigned port)
{
    std::lock_guard<std::mutex> g(ports_.at(port)->lock);
    return ports_[port]->reported;
}

std::vector<std::uint8_t> SimulatedE1Card::line_options(unsigned port)
{
    std::lock_guard<std::mutex> g(ports_.at(port)->lock);
    return ports_[port]->options;
}

std::uint64_t SimulatedE1Card::blocks_received(unsigned port)
{
    std::lock_guard<std::mutex> g(ports_.at(port)->lock);
    return ports_[port]->received_count;
}

std::vector<std::uint8_t> SimulatedE1Card::last_block(unsigned port)
{
    std::lock_guard<std::mutex> g(ports_.at(port)->lock);
    return ports_[port]->last;
}

bool SimulatedE1Card::block_written(unsigned port)
{
    std::lock_guard<std::mutex> g(ports_.at(port)->lock);
    return !ports_[port]->to_send.empty();
}

std::size_t SimulatedE1Card::blocks_unread(unsigned port)
{
    std::lock_guard<std::mutex> g(ports_.at(port)->lock);
    return ports_[port]->received.size();
}

} // namespace Testing
