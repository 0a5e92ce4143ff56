#include "Components/MediaServer/isdn/q921.h"

namespace Q921 {
namespace {

constexpr std::uint8_t kSabme = 0x6F;
constexpr std::uint8_t kUa = 0x63;
constexpr std::uint8_t kPf = 0x10; // the poll or final bit of a U-frame
constexpr std::uint8_t kRr = 0x01;
constexpr std::uint8_t kRej = 0x09;

} // namespace

Link::Link(bool network, Handlers handlers) : network_(network), handlers_(std::move(handlers)) {}

void Link::reset()
{
    vs_ = vr_ = va_ = 0;
    retry_ = 0;
    awaiting_ = false;
    peer_ready_ = true;
    reject_sent_ = false;
    sent_.clear();
    established_ = false;
}

void Link::release()
{
    reset();
    if (handlers_.released)
        handlers_.released();
}

void Link::stop() { release(); }

unsigned Link::timeout_ms() const
{
    if (!established_)
        return 1000;
    return awaiting_ || !sent_.empty() ? kT200Ms : kT203Ms;
}

bool Link::accepts_message() const { return established_ && sent_.size() < kWindow && peer_ready_; }

void Link::send_u(std::uint8_t address, std::uint8_t control)
{
    const std::uint8_t frame[] = {address, 0x01, control};
    handlers_.send(frame, sizeof frame);
}

void Link::send_s(std::uint8_t address, std::uint8_t control, unsigned pf)
{
    const std::uint8_t frame[] = {address, 0x01, control, static_cast<std::uint8_t>(vr_ * 2 + (pf & 1))};
    handlers_.send(frame, sizeof frame);
}

void Link::acknowledge(unsigned nr)
{
    // Valid when it lies between V(A) and V(S), modulo 128; an invalid one changes nothing.
    if (((nr - va_) & 0x7F) > ((vs_ - va_) & 0x7F))
        return;
    awaiting_ = false;
    if (sent_.empty())
        retry_ = 0;
    while (va_ != nr && !sent_.empty()) {
        sent_.pop_front();
        va_ = (va_ + 1) & 0x7F;
        retry_ = 0;
    }
}

void Link::on_message(const std::uint8_t* message, std::size_t length)
{
    Octets frame{command_address(), 0x01, static_cast<std::uint8_t>(vs_ * 2), static_cast<std::uint8_t>(vr_ * 2)};
    frame.insert(frame.end(), message, message + length);
    sent_.push_back(frame);
    vs_ = (vs_ + 1) & 0x7F;
    handlers_.send(frame.data(), frame.size());
}

void Link::on_timeout()
{
    if (!established_) {
        send_u(command_address(), kSabme | kPf);
        return;
    }
    if (retry_ >= kN200) {
        release();
        return;
    }
    if (sent_.empty()) {
        send_s(command_address(), kRr, 1);
    } else {
        // The newest frame again, as a poll: whatever the peer has, it must answer with
        // where it stands, and the answer sends the rest again from there.
        Octets again = sent_.back();
        again[3] = static_cast<std::uint8_t>(vr_ * 2 | 1);
        handlers_.send(again.data(), again.size());
    }
    awaiting_ = true;
    ++retry_;
}

void Link::on_frame(const std::uint8_t* frame, std::size_t length)
{
    auto drop = [this](std::string_view why) {
        if (handlers_.dropped)
            handlers_.dropped(why);
    };
    if (length < 5) {
        drop("short frame");
        return;
    }
    const std::size_t size = length - 2; // without the FCS
    const std::uint8_t address = frame[0];
    if ((address & 0xFD) != 0x00 || frame[1] != 0x01) {
        drop("not SAPI 0 TEI 0");
        return;
    }
    const std::uint8_t control = frame[2];
    const bool u_frame = (control & 0x03) == 0x03;
    if (!u_frame && size < 4) {
        drop("short frame");
        return;
    }
    if (!established_) {
        if (!u_frame)
            return;
        if ((control & ~kPf) == kUa) {
            established_ = true;
        } else if ((control & ~kPf) == kSabme) {
            send_u(address, static_cast<std::uint8_t>(kUa | (control & kPf)));
            established_ = true;
        } else {
            return;
        }
        if (handlers_.established)
            handlers_.established();
        return;
    }
    if (u_frame) {
        if ((control & ~kPf) == kSabme && is_command(address)) {
            release();
            send_u(address, static_cast<std::uint8_t>(kUa | (control & kPf)));
            established_ = true;
            if (handlers_.established)
                handlers_.established();
        }
        return;
    }
    const unsigned pf = frame[3] & 1;
    const unsigned nr = frame[3] >> 1;
    if ((control & 0x03) == 0x01) {
        // The answer to our poll: the peer has everything before N(R).
        const bool final_answer = awaiting_ && pf && !is_command(address);
        acknowledge(nr);
        if (is_command(address) && pf)
            send_s(address, kRr, 1);
        peer_ready_ = (control & 0x0C) != 0x04;
        if ((control & 0x0C) == 0x08 || (final_answer && peer_ready_)) {
            for (const Octets& sent : sent_) {
                Octets again = sent;
                again[3] = static_cast<std::uint8_t>(vr_ * 2 | (again[3] & 1));
                handlers_.send(again.data(), again.size());
            }
        }
        return;
    }
    const unsigned ns = control >> 1;
    if (ns != vr_) {
        // One REJ per sequence error asks the peer to go back to V(R) at once, rather than
        // after its timer, which resends only its newest frame.
        if (!reject_sent_) {
            reject_sent_ = true;
            send_s(is_command(address) ? address : command_address(), kRej, is_command(address) ? pf : 0);
        } else if (is_command(address) && pf) {
            // A poll while the REJ is outstanding (it may have been lost) is answered with
            // where this side stands.
            send_s(address, kRr, 1);
        }
        return;
    }
    reject_sent_ = false;
    vr_ = (vr_ + 1) & 0x7F;
    acknowledge(nr);
    if (handlers_.iframe)
        handlers_.iframe(frame + 4, size - 4);
    if (is_command(address))
        send_s(address, kRr, pf);
}

} // namespace Q921
