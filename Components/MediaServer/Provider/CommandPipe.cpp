#include "Components/MediaServer/Provider/CommandPipe.h"

#include "Components/MediaServer/Provider/Trace.h"
#include "Platform/Fiber/MessageQueue.h"
#include "Platform/Fiber/Pipe.h"
#include "Platform/Fiber/Runtime.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace VoxcoreBridge {

using namespace Platform;

namespace {

struct WakeUp final : Fiber::Message {};

// Context ids of every waiter of the process: from 1, skipping 0 when they wrap.
std::uint32_t NextContext()
{
    static std::atomic<std::uint32_t> counter{0};
    for (;;) {
        std::uint32_t id = counter.fetch_add(1, std::memory_order_relaxed) + 1;
        if (id != 0)
            return id;
    }
}

} // namespace

struct CommandPipeClient::Waiter {
    Fiber::MessageQueue queue;
    std::uint32_t context = 0;
    const CommandPipeHeader* request = nullptr;
    CommandPipeHeader* reply = nullptr;
    void* replyBuffer = nullptr;
    HRESULT outcome = S_OK;
    // The one wake-up message, travelling to the queue and back, and the buffer a request
    // with a body is composed in: a reused waiter makes a request without allocating.
    Fiber::MessagePtr wake;
    std::vector<std::uint8_t> message;
};

CommandPipeClient& CommandPipeClient::Instance()
{
    static CommandPipeClient client;
    return client;
}

CommandPipeClient::CommandPipeClient() = default;

CommandPipeClient::~CommandPipeClient()
{
    Close();
}

bool CommandPipeClient::Connected() const
{
    std::lock_guard<std::mutex> g(lock_);
    return pipe_ != nullptr;
}

HRESULT CommandPipeClient::Connect(CommandEventTarget* target)
{
    std::lock_guard<std::mutex> g(lock_);
    if (pipe_)
        return E_UNEXPECTED;
    auto pipe = std::make_shared<Fiber::PipeEnd>();
    HRESULT hr = Fiber::ConnectPipe(kCommandPipeName, *pipe);
    if (FAILED(hr))
        return hr;
    auto ended = std::make_shared<Sync::Event>();
    hr = Sync::Event::Create(true, false, "", *ended); // one per connection: stays signalled
    if (FAILED(hr)) {
        pipe->Close();
        return hr;
    }
    hr = Fiber::CreateFiber([this, pipe, ended, target] { Read(this, pipe, ended, target); });
    if (FAILED(hr)) {
        pipe->Close();
        return hr;
    }
    pipe_ = std::move(pipe);
    ended_ = std::move(ended);
    return S_OK;
}

void CommandPipeClient::Close()
{
    std::shared_ptr<Fiber::PipeEnd> pipe;
    {
        std::lock_guard<std::mutex> g(lock_);
        pipe = std::move(pipe_);
    }
    if (pipe)
        pipe->Close();
}

bool CommandPipeClient::WaitReaderEnded(DWORD timeoutMs)
{
    std::shared_ptr<Sync::Event> ended;
    {
        std::lock_guard<std::mutex> g(lock_);
        ended = ended_;
    }
    return !ended || Fiber::WaitForObject(*ended, timeoutMs) == Sync::WAIT_OBJECT_0;
}

// The waiter and the pipe under one hold of the lock: the request's send path takes it once.
CommandPipeClient::Waiter* CommandPipeClient::TakeWaiter(std::shared_ptr<Fiber::PipeEnd>& pipe)
{
    std::lock_guard<std::mutex> g(lock_);
    pipe = pipe_;
    if (free_.empty()) {
        try {
            auto waiter = std::make_unique<Waiter>();
            waiter->context = NextContext();
            waiter->wake = std::make_unique<WakeUp>();
            free_.push_back(std::move(waiter));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    busy_.insert(busy_.begin(), std::move(free_.back()));
    free_.pop_back();
    return busy_.front().get();
}

void CommandPipeClient::ReleaseWaiter(Waiter* waiter)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(busy_.begin(), busy_.end(), [waiter](const auto& w) { return w.get() == waiter; });
    waiter->request = nullptr;
    waiter->reply = nullptr;
    waiter->replyBuffer = nullptr;
    free_.push_back(std::move(*it));
    busy_.erase(it);
}

void CommandPipeClient::RetireWaiter(Waiter* waiter)
{
    std::unique_ptr<Waiter> retired;
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(busy_.begin(), busy_.end(), [waiter](const auto& w) { return w.get() == waiter; });
    retired = std::move(*it);
    busy_.erase(it);
}

HRESULT CommandPipeClient::Transact(const CommandPipeHeader& request, const void* body, CommandPipeHeader& reply,
                                    void* replyBuffer)
{
    std::shared_ptr<Fiber::PipeEnd> pipe;
    Waiter* waiter = TakeWaiter(pipe);
    if (!waiter) {
        reply.param = static_cast<std::uint32_t>(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    CommandPipeHeader sent = request;
    sent.context = waiter->context;
    waiter->request = &sent;
    waiter->reply = &reply;
    waiter->replyBuffer = replyBuffer;
    waiter->outcome = S_OK;

    HRESULT hr = E_HANDLE;
    if (pipe) {
        if (sent.size == 0) {
            hr = pipe->Write(&sent, sizeof sent);
        } else if (sent.size <= kCommandPipeMaxMessage - sizeof sent) {
            std::vector<std::uint8_t>& message = waiter->message;
            hr = E_OUTOFMEMORY;
            try {
                if (message.size() < sizeof sent + sent.size)
                    message.resize(sizeof sent + sent.size);
                std::memcpy(message.data(), &sent, sizeof sent);
                std::memcpy(message.data() + sizeof sent, body, sent.size);
                hr = pipe->Write(message.data(), sizeof sent + sent.size);
            } catch (const std::bad_alloc&) {
            }
        } else {
            hr = E_INVALIDARG;
        }
    }
    if (FAILED(hr)) {
        ReleaseWaiter(waiter);
        reply.param = static_cast<std::uint32_t>(hr);
        return hr;
    }

    Fiber::MessagePtr wake;
    hr = waiter->queue.GetEx(nullptr, kTransactTimeoutMs, wake);
    if (FAILED(hr)) {
        // Never used again: a reply that still comes finds no waiter with its context.
        RetireWaiter(waiter);
        hr = hr == Fiber::kNoMessage ? kTransactTimedOut : hr;
        reply.param = static_cast<std::uint32_t>(hr);
        return hr;
    }
    waiter->wake = std::move(wake);
    hr = waiter->outcome;
    ReleaseWaiter(waiter);
    if (FAILED(hr)) {
        reply.param = static_cast<std::uint32_t>(hr);
        return hr;
    }
    return static_cast<HRESULT>(reply.param);
}

void CommandPipeClient::Deliver(const CommandPipeHeader& header, const std::uint8_t* body)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(busy_.begin(), busy_.end(),
                           [&](const auto& w) { return w->context == header.context; });
    if (it == busy_.end() || !(*it)->reply)
        return;
    Waiter& waiter = **it;
    if (header.opcode != waiter.request->opcode)
        return;
    std::uint32_t capacity = waiter.reply->size;
    *waiter.reply = header;
    std::uint32_t stored = std::min(capacity, header.size);
    if (stored != 0 && waiter.replyBuffer)
        std::memcpy(waiter.replyBuffer, body, stored);
    // One reply per request: a repeat finds the waiter no longer expecting one.
    waiter.reply = nullptr;
    waiter.outcome = S_OK;
    waiter.queue.Post(std::move(waiter.wake));
}

void CommandPipeClient::WakeAllBusy(HRESULT result)
{
    std::lock_guard<std::mutex> g(lock_);
    for (auto& waiter : busy_) {
        if (!waiter->reply)
            continue;
        waiter->reply = nullptr;
        waiter->outcome = result;
        waiter->queue.Post(std::move(waiter->wake));
    }
}

void CommandPipeClient::Read(CommandPipeClient* self, std::shared_ptr<Fiber::PipeEnd> pipe,
                             std::shared_ptr<Sync::Event> ended, CommandEventTarget* target)
{
    struct EndSignal {
        Sync::Event& event;
        ~EndSignal() { event.Set(); }
    } signal{*ended};
    std::vector<std::uint8_t> buffer(kCommandPipeMaxMessage);
    for (;;) {
        std::size_t length = 0;
        HRESULT hr = pipe->Read(buffer.data(), buffer.size(), length);
        if (hr == HRESULT_FROM_WIN32(ERROR_MORE_DATA))
            continue; // longer than any message of the pipe: dropped whole
        if (FAILED(hr))
            break;
        CommandPipeHeader header;
        std::memcpy(&header, buffer.data(), std::min(length, sizeof header));
        if (const utils::log* trace = RpTrace()) {
            utils::log_line line;
            line.printf("recv {Tag={%08x,%08x,%02x,%08x}, Opcode=%08x, Param=%08x, Context=%08x, Size=%08x",
                        header.tag.device, header.tag.card, header.tag.type, header.tag.resource, header.opcode,
                        header.param, header.context, header.size);
            trace->write(line);
        }
        // A message cut short, or whose size tells another length than was read, is no
        // message of the service's: nothing of it is trusted.
        if (length < sizeof header || header.size != length - sizeof header)
            continue;
        const std::uint8_t* body = buffer.data() + sizeof header;
        if (header.context != 0) {
            self->Deliver(header, body);
        } else if (target) {
            target->OnCommandEvent(header, body);
        }
    }
    self->WakeAllBusy(kPipeBroken);
    bool closedHere = false;
    {
        std::lock_guard<std::mutex> g(self->lock_);
        closedHere = self->pipe_ != pipe;
    }
    if (target && !closedHere)
        target->OnServiceGone();
}

} // namespace VoxcoreBridge
