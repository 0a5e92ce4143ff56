/*
 * Serves the command channel to one provider at a time, from a single fiber. Each round creates
 * the command and media pipes, waits for a provider, attaches the channel to the telephony objects
 * and then reads requests until the pipe breaks. Requests are posted to the clause queue and
 * dispatched there, while deliver writes messages the other way. The fiber publishes its current
 * pipes under lock_, so that stop can close them from outside and thereby end whatever wait the
 * fiber is in.
 */
#include "Components/MediaServer/Voxcore/provider_connection.h"

#include "Components/MediaServer/MediaProcessor/StreamNodes.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Components/MediaServer/utils/refcounted_buffer.h"
#include "Platform/Fiber/Pipe.h"
#include "Platform/Fiber/Runtime.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace cmd_if {

namespace {

using Platform::FAILED;
using Platform::HRESULT;

// A failure code by its form, 0x800700EA, yet it means only that the message was larger than the
// buffer; read_requests therefore tests for it apart from real failures.
constexpr HRESULT more_data = Platform::HRESULT_FROM_WIN32(234); // ERROR_MORE_DATA
constexpr Platform::DWORD pause_ms = 1000;
// Stop waits this long for the serving fiber; it ends at its next step once the pipes close.
constexpr Platform::DWORD stop_patience_ms = 30000;

void report_text(std::uint32_t id, const std::string& text) noexcept
{
    try {
        utils::report_event(utils::event_error, 0, id, text);
    } catch (const std::exception&) {
        // Without an event log nothing more can be told.
    }
}

void report(const std::exception& error) noexcept
{
    try {
        utils::report_exception(error);
    } catch (const std::exception&) {
    }
}

} // namespace

CResourceProviderConnection::CResourceProviderConnection(telephony& with)
    : with_(with), read_buffer_(max_message)
{
}

// The fiber runs on this object, so destruction goes through stop, which waits for it.
CResourceProviderConnection::~CResourceProviderConnection() { stop(); }

Platform::HRESULT CResourceProviderConnection::start()
{
    // stop_ is false from a successful start until stop, even if the fiber has ended by itself;
    // start then does nothing until stop has been called.
    if (!stop_.load())
        return Platform::S_OK;
    // Both events must exist before the fiber does, since serve signals done_ and its pauses wait
    // on wake_.
    if (const HRESULT hr = Platform::Sync::Event::Create(true, false, "", done_); FAILED(hr))
        return hr;
    if (const HRESULT hr = Platform::Sync::Event::Create(true, false, "", wake_); FAILED(hr))
        return hr;
    // Cleared before the fiber is created, because serve would otherwise end at its first test;
    // set again on failure, so that stop does not wait for a fiber that never ran.
    stop_.store(false);
    if (const HRESULT hr = Platform::Fiber::CreateFiber([this] { serve(); }); FAILED(hr)) {
        stop_.store(true);
        return hr;
    }
    return Platform::S_OK;
}

void CResourceProviderConnection::stop()
{
    // Only the first caller closes the pipes and waits; a later or concurrent call returns at
    // once, perhaps before the fiber has ended.
    if (stop_.exchange(true))
        return;
    (void)wake_.Set();
    {
        std::lock_guard<std::mutex> g(lock_);
        if (command_server_)
            command_server_->Close();
        if (media_server_)
            media_server_->Close();
        if (media_client_)
            media_client_->Close();
        if (client_)
            client_->Close();
    }
    (void)Platform::Fiber::WaitForObject(done_, stop_patience_ms);
}

// Replaces what stop may close and deliver may write to. The servers are borrowed locals of
// serve_one, while the client is shared, so a write in progress keeps its pipe end alive. Without
// a client the media pipe is dropped too.
void CResourceProviderConnection::publish(Platform::Fiber::PipeServer* command, Platform::Fiber::PipeServer* media,
                                          std::shared_ptr<Platform::Fiber::PipeEnd> client)
{
    std::lock_guard<std::mutex> g(lock_);
    command_server_ = command;
    media_server_ = media;
    client_ = std::move(client);
    if (!client_)
        media_client_.reset();
}

void CResourceProviderConnection::deliver(const cti_msg& header, const std::uint8_t* body)
{
    std::shared_ptr<Platform::Fiber::PipeEnd> pipe;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Only the pointer is taken under the lock: the write may suspend this fiber, and a held
        // lock_ would then block stop and other senders.
        pipe = client_;
    }
    // With no provider connected, or with an oversized body, the message is silently dropped.
    if (!pipe || header.Size > max_message)
        return;
    // A buffer of this message's own: a write that waits for room suspends its fiber, and
    // another fiber may send meanwhile.
    std::vector<std::uint8_t> message(header_size + header.Size);
    std::memcpy(message.data(), &header, header_size);
    // An empty message does not touch body, which may then be null. Otherwise a Size of 20 puts
    // those 20 bytes right behind the header, and both go out in one write.
    if (header.Size != 0)
        std::memcpy(message.data() + header_size, body, header.Size);
    // A failed write is left to the reader, which sees the broken pipe.
    (void)pipe->Write(message.data(), message.size());
}

void CResourceProviderConnection::pause_after_failure()
{
    // A lasting failure must not spin the scheduler; stop ends the pause at once.
    (void)Platform::Fiber::WaitForObject(wake_, pause_ms);
}

void CResourceProviderConnection::serve()
{
    while (!stop_.load() && serve_one()) {
    }
    // Must come before done_ is signalled: stop may then return and the object be destroyed, so
    // nothing here may touch it after that.
    publish(nullptr, nullptr, nullptr);
    (void)done_.Set();
}

// One round with one provider. True asks serve for another round, false ends the fiber.
bool CResourceProviderConnection::serve_one()
{
    Platform::Fiber::PipeServer command_server, media_server;
    HRESULT hr = Platform::Fiber::PipeServer::Create(command_pipe_name, command_server);
    if (!FAILED(hr))
        hr = Platform::Fiber::PipeServer::Create(media_pipe_name, media_server);
    if (FAILED(hr)) {
        char text[96];
        std::snprintf(text, sizeof text, "The provider pipes cannot be created (0x%08X)", static_cast<unsigned>(hr));
        report_text(0, text);
        return false; // the service runs on without a command channel
    }
    // Published before stop_ is tested, which leaves no gap: stop sets the flag first and closes
    // the pipes afterwards, so either it finds these servers or the test sees the flag.
    publish(&command_server, &media_server, nullptr);
    if (stop_.load())
        return false;
    auto client = std::make_shared<Platform::Fiber::PipeEnd>();
    if (FAILED(command_server.WaitForClient(*client))) {
        publish(nullptr, nullptr, nullptr);
        // A wait that fails because stop closed the server ends the fiber; any other failure is
        // retried with new pipes after the pause.
        if (stop_.load())
            return false;
        pause_after_failure();
        return true;
    }
    // One provider at a time: while this one is served nobody else may connect.
    command_server.Close();
    // The client is published before attach, so a message delivered during attach already finds
    // its pipe.
    publish(nullptr, &media_server, client);
    if (stop_.load()) {
        publish(nullptr, nullptr, nullptr);
        return false;
    }
    try {
        attach(this, with_);
    } catch (const std::exception& error) {
        report(error);
        // attach may have got part of the way, so it is undone before the pipe is withdrawn.
        // Returning false gives up the command channel rather than trying again.
        detach(with_);
        publish(nullptr, nullptr, nullptr);
        client->Close();
        return false;
    }
    auto media = std::make_shared<Platform::Fiber::PipeEnd>();
    hr = media_server.WaitForClient(*media);
    media_server.Close();
    if (!FAILED(hr)) {
        {
            std::lock_guard<std::mutex> g(lock_);
            media_server_ = nullptr;
            media_client_ = media;
        }
        // The media processor completes the pipe's reads and writes on its own port.
        const int fd = media->DuplicateDescriptor();
        // On success the duplicate stays with the media processor; if refused, it is closed here.
        // Either way the requests are still served.
        if (fd >= 0 && MPMediaPipe::attach(fd) != 0)
            ::close(fd);
        read_requests(*client);
    }
    // Reached also when the media client never came or was not attached, so both detach calls have
    // to cope with that.
    detach(with_);
    MPMediaPipe::detach();
    media->Close();
    client->Close();
    publish(nullptr, nullptr, nullptr);
    return true;
}

// Returns when the pipe fails or stop is called; a bad message costs only itself.
void CResourceProviderConnection::read_requests(Platform::Fiber::PipeEnd& pipe)
{
    while (!stop_.load()) {
        std::size_t length = 0;
        const HRESULT hr = pipe.Read(read_buffer_.data(), read_buffer_.size(), length);
        if (FAILED(hr) && hr != more_data)
            return;
        if (hr == more_data || !well_formed(read_buffer_.data(), length)) {
            char text[64];
            // The true length of an oversized message is not known here, so max_message + 1 is
            // printed to mean more than fits.
            std::snprintf(text, sizeof text, "Dropped a message of %zu bytes", hr == more_data ? max_message + 1 : length);
            trace_note(text);
            continue;
        }
        // Copied because the next read overwrites read_buffer_ while this message may still be
        // waiting in the queue.
        utils::ref<utils::refcounted_buffer> message =
            utils::refcounted_buffer::create(static_cast<std::uint32_t>(length), read_buffer_.data());
        // The clause holds the buffer until dispatch returns, so the body pointer is not valid
        // beyond that. The header is copied out, as the raw bytes need not be aligned for cti_msg.
        const bool posted = message && utils::post_call([message] {
            cti_msg header;
            std::memcpy(&header, message->data(), header_size);
            dispatch(header, reinterpret_cast<const std::uint8_t*>(message->data()) + header_size);
        });
        if (!posted)
            trace_note("Dropped a message: no memory");
    }
}

} // namespace cmd_if
