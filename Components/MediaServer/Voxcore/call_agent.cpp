#include "Components/MediaServer/Voxcore/call_agent.h"

#include "Components/MediaServer/utils/event_log.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Sync/KernelObjects.h"

#include <cstring>

namespace Prototype2 {

using namespace cmd_if;

namespace {

bool same(const CTI_TAG& a, const CTI_TAG& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

class CCall final : public refcounted_t {
public:
    explicit CCall(CCallAgent& agent) : agent_(agent) {}

    void incoming(const std::vector<std::uint8_t>& body)
    {
        std::memcpy(&incoming_, body.data(), sizeof incoming_);
        std::vector<std::uint8_t> dial(dial_body_size, 0);
        std::memcpy(dial.data() + dial_called, body.data() + incoming_called, text_field);
        std::memcpy(dial.data() + dial_caller, body.data() + incoming_calling, text_field);
        std::memcpy(dial.data() + dial_caller_name, body.data() + incoming_calling_name, text_field);
        std::uint32_t size = 0;
        CTI_TAG outgoing = invalid_tag;
        const std::uint32_t result = agent_.execute(call_controller_tag, op_dial, &outgoing, sizeof outgoing, size,
                                                    dial.data(), dial_body_size);
        utils::ref<CCall> self(this);
        if (result != ret_ok || size != sizeof outgoing) {
            // Cleared at once, and kept under no tag at all: an entry under the invalid tag
            // would outlive the call.
            (void)request(incoming_, op_terminate);
            agent_.calls_.erase(incoming_);
            return;
        }
        outgoing_ = outgoing;
        agent_.calls_[outgoing_] = self;
    }

    void call_event(const cti_msg& header, const std::vector<std::uint8_t>& body)
    {
        const utils::ref<CCall> self(this);
        switch (header.Opcode) {
        case evt_alerted:
            (void)request(incoming_, op_alert);
            break;
        case evt_connected:
            (void)request(incoming_, op_connect);
            break;
        case evt_terminated:
            if (!same(header.tag, incoming_))
                (void)request(incoming_, op_terminate);
            if (!same(header.tag, outgoing_))
                (void)request(outgoing_, op_terminate);
            connections(op_break_connection);
            agent_.calls_.erase(incoming_);
            agent_.calls_.erase(outgoing_);
            (void)request(outgoing_channel_, op_release_channel);
            (void)request(incoming_channel_, op_release_channel);
            break;
        case evt_channel: {
            CTI_TAG* slot = same(header.tag, incoming_) ? &incoming_channel_
                            : same(header.tag, outgoing_) ? &outgoing_channel_
                                                          : nullptr;
            if (slot == nullptr)
                break;
            CTI_TAG channel = invalid_tag;
            if (body.size() >= sizeof channel)
                std::memcpy(&channel, body.data(), sizeof channel);
            if (same(channel, *slot))
                break;
            connections(op_break_connection);
            *slot = channel;
            connections(op_make_connection);
            break;
        }
        default:
            break;
        }
    }

private:
    std::uint32_t request(const CTI_TAG& tag, std::uint32_t opcode, const void* body = nullptr,
                          std::uint32_t body_size = 0)
    {
        std::uint32_t size = 0;
        return agent_.execute(tag, opcode, nullptr, 0, size, body, body_size);
    }
    // Both directions between the two channels, once both are known.
    void connections(std::uint32_t opcode)
    {
        if (same(incoming_channel_, invalid_tag) || same(outgoing_channel_, invalid_tag))
            return;
        CTI_TAG pair[2] = {incoming_channel_, outgoing_channel_};
        (void)request(router_tag, opcode, pair, sizeof pair);
        std::swap(pair[0], pair[1]);
        (void)request(router_tag, opcode, pair, sizeof pair);
    }

    CCallAgent& agent_;
    CTI_TAG incoming_ = invalid_tag;
    CTI_TAG incoming_channel_ = invalid_tag;
    CTI_TAG outgoing_ = invalid_tag;
    CTI_TAG outgoing_channel_ = invalid_tag;
};

void synchronous_exec::deliver_reply(const cti_msg& header, const std::uint8_t* body)
{
    if (header.Size > capacity) {
        result = ret_out_of_memory;
    } else {
        if (header.Size != 0)
            std::memcpy(buffer, body, header.Size);
        result = header.Param;
    }
    size = header.Size;
    delivered = true;
    if (fiber != Platform::Fiber::CurrentFiber())
        (void)Platform::Fiber::MakeReady(fiber);
}

CCallAgent::CCallAgent(telephony& with) : with_(with) {}

CCallAgent::~CCallAgent() { stop(); }

Platform::HRESULT CCallAgent::start()
{
    if (started_)
        return Platform::S_OK;
    queue_ = utils::make_counted<ClauseQueue>();
    if (!queue_)
        return Platform::E_OUTOFMEMORY;
    if (const Platform::HRESULT hr = queue_->start(); Platform::FAILED(hr)) {
        queue_.reset();
        return hr;
    }
    started_ = true;
    Platform::Sync::Event attached;
    if (const Platform::HRESULT hr = Platform::Sync::Event::Create(true, false, "", attached); Platform::FAILED(hr))
        return hr;
    auto result = std::make_shared<Platform::HRESULT>(Platform::E_FAIL);
    const bool posted = queue_->call([this, result, attached]() mutable {
        try {
            cmd_if::attach(this, with_);
            *result = Platform::S_OK;
        } catch (const std::exception& error) {
            try {
                utils::report_exception(error);
            } catch (const std::exception&) {
            }
        }
        (void)attached.Set();
    });
    if (!posted || Platform::Fiber::WaitForObject(attached, 30000) != 0)
        return Platform::E_FAIL;
    return *result;
}

void CCallAgent::stop()
{
    if (!std::exchange(started_, false))
        return;
    Platform::Sync::Event done;
    if (Platform::SUCCEEDED(Platform::Sync::Event::Create(true, false, "", done)) &&
        queue_->call([this, done]() mutable {
            cmd_if::detach(with_);
            calls_.clear();
            (void)done.Set();
        }))
        (void)Platform::Fiber::WaitForObject(done, 30000);
    queue_->stop(true);
    queue_.reset();
}

void CCallAgent::deliver(const cti_msg& header, const std::uint8_t* body)
{
    if (header.Context != 0) {
        if (header.Context == exec_id)
            exec_.deliver_reply(header, body);
        return;
    }
    if (!queue_)
        return;
    std::vector<std::uint8_t> copy(body, body + header.Size);
    (void)queue_->call([this, header, copy = std::move(copy)] { handle_event(header, copy); });
}

std::uint32_t CCallAgent::execute(const CTI_TAG& tag, std::uint32_t opcode, void* reply, std::uint32_t capacity,
                                  std::uint32_t& size, const void* body, std::uint32_t body_size, std::uint32_t param)
{
    cti_msg header;
    header.tag = tag;
    header.Opcode = opcode;
    header.Context = exec_id;
    header.Param = param;
    header.Size = body_size;
    exec_.fiber = Platform::Fiber::CurrentFiber();
    exec_.delivered = false;
    exec_.capacity = capacity;
    exec_.buffer = static_cast<std::uint8_t*>(reply);
    exec_.size = 0;
    dispatch(header, static_cast<const std::uint8_t*>(body));
    // Every handler replies before it returns; should one not, the reply wakes the fiber.
    while (!exec_.delivered)
        if (Platform::FAILED(Platform::Fiber::Park()))
            break;
    size = exec_.size;
    return exec_.delivered ? exec_.result : ret_fail;
}

void CCallAgent::handle_event(const cti_msg& header, const std::vector<std::uint8_t>& body)
{
    if (header.tag.type == type_call_controller && header.Opcode == evt_incoming) {
        if (body.size() != incoming_body_size)
            return;
        const utils::ref<CCall> call = utils::make_counted<CCall>(*this);
        if (!call)
            return;
        CTI_TAG tag;
        std::memcpy(&tag, body.data(), sizeof tag);
        calls_[tag] = call;
        call->incoming(body);
        return;
    }
    if (header.tag.type == type_call) {
        const auto found = calls_.find(header.tag);
        if (found == calls_.end())
            return;
        const utils::ref<CCall> call = found->second;
        call->call_event(header, body);
    }
}

} // namespace Prototype2
