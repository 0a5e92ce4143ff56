/*
 * Matches the board runtime's replies to the resources that asked for them and routes its events
 * to resources by tag. Two shared tables carry this: a mutex-guarded reply table, keyed by the id
 * that a request puts in its context, and a register that one call server works on once it runs.
 * request() marks its entry as waiting, sends, and blocks its fiber until something is posted to
 * its reply queue. Events come in through dispatch() and are held back while the pending count is
 * not zero. brisk_register_start() must come before attach() or find(), which throw without a
 * server.
 */
#include "Components/MediaServer/brisk/resource.h"

#include "Components/MediaServer/brisk/e1_trace.h"
#include "Components/MediaServer/brisk/hardware_configuration.h"
#include "Components/MediaServer/brisk/runtime.h"
#include "Components/MediaServer/utils/server.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Sync/KernelObjects.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

namespace BRisk {

namespace {

using Platform::FAILED;

// The reply queues by the ids that requests carry in their context.
struct ReplyTable {
    struct Entry {
        // Weak, so that the Resource alone owns its queue; post_reply() locks it before posting.
        std::weak_ptr<Platform::Fiber::MessageQueue> queue;
        // Tells fail_waiting_requests() which queues need a failure, so that idle ones do not
        // receive a stray message.
        bool waiting = false;
    };
    std::mutex lock;
    std::uint32_t next = 0;
    std::unordered_map<std::uint32_t, Entry> entries;
    // Makes later requests fail at once, until reset_runtime_gone() clears it for a new binding.
    bool gone = false;
};

ReplyTable& replies()
{
    static ReplyTable table;
    return table;
}

// The register's state, touched only on its server's fiber, and the server itself, which the
// runtime's thread reaches to cast its events.
struct Register {
    std::map<Tag, ResourceRef, tag_less> resources;
    bool stopping = false;
    // A count rather than a flag: overlapping calls keep events held until the last of them is
    // done.
    std::int32_t pending = 0;
    // Events that came while a "Make Call" was outstanding, in arrival order.
    std::deque<utils::EventPtr> held;
    // Boards of equal name share one entry, and the last one written wins.
    std::map<std::string, Tag> names;
    // Borrowed from the stack of brisk_stop(), which waits on it.
    Platform::Sync::Event* stop_event = nullptr;

    // Guards the pointer alone; callers copy it out and use the copy unlocked.
    std::mutex server_lock;
    std::shared_ptr<utils::Server> server;
};

Register& reg()
{
    static Register r;
    return r;
}

std::shared_ptr<utils::Server> server()
{
    std::lock_guard<std::mutex> g(reg().server_lock);
    return reg().server;
}

// Runs the function on the server's fiber and returns its result. The caller waits for that, which
// is why the lambdas passed here may capture locals by reference.
template <class Fn>
auto on_server(Fn&& function) -> decltype(function())
{
    const std::shared_ptr<utils::Server> s = server();
    if (!s)
        throw utils::server_call_error();
    return s->call(std::forward<Fn>(function));
}

// Gives back no result, so the function must own what it uses; with no server it is dropped
// without being run.
void cast(std::function<void()> function)
{
    if (const std::shared_ptr<utils::Server> s = server())
        s->cast(std::move(function));
}

// The end of the stop: the server goes and the waiting stopper wakes.
void finish_stop()
{
    Register& r = reg();
    if (const std::shared_ptr<utils::Server> s = server())
        s->stop();
    if (r.stop_event)
        (void)r.stop_event->Set();
    // The stopper may destroy its event as soon as it wakes, so the pointer must not outlive the
    // stop.
    r.stop_event = nullptr;
}

void deliver(utils::EventPtr event)
{
    auto& e = event->as<CtiEvent>();
    const auto found = reg().resources.find(e.header.tag);
    if (found == reg().resources.end())
        return; // nobody has the tag: the event goes
    (void)found->second->post(event);
}

// Looks the board up in group 1 by the low half of the card word: card 0x00030003 gives member 3.
// Settings that cannot be opened, or a member without a name or signature, give an empty name.
std::string board_name(const Tag& tag)
{
    KELvo::Hardware::Configuration::CRegistryConfigReader reader;
    KELvo::Hardware::Configuration::ResourceRecord record{};
    if (FAILED(reader.Open()) || FAILED(reader.GetResource(1, board_of(tag.card), record)))
        return {};
    return record.name;
}

} // namespace

bool same_tag(const Tag& a, const Tag& b) noexcept { return std::memcmp(&a, &b, sizeof(Tag)) == 0; }
// Orders by raw bytes, not by number: on a little-endian machine 0x100 sorts before 0x1, because
// its first byte is 0. The map needs no more than a consistent order.
bool tag_less::operator()(const Tag& a, const Tag& b) const noexcept { return std::memcmp(&a, &b, sizeof(Tag)) < 0; }

// Copies the body, so `b` need only last through the constructor. With a null `b` the body stays
// empty while header.Size keeps its value, so the received length is body.size().
CtiEvent::CtiEvent(const cmd_if::cti_msg& h, const void* b) : header(h)
{
    if (h.Size && b) {
        const auto* bytes = static_cast<const std::uint8_t*>(b);
        body.assign(bytes, bytes + h.Size);
    }
}

Resource::Resource() : replies_(std::make_shared<Platform::Fiber::MessageQueue>())
{
    ReplyTable& t = replies();
    std::lock_guard<std::mutex> g(t.lock);
    // Zero is skipped because a zero context marks an event, not a reply. Once the counter has
    // wrapped, ids still in use are passed over too.
    do {
        reply_id_ = ++t.next;
    } while (reply_id_ == 0 || t.entries.count(reply_id_));
    t.entries[reply_id_].queue = replies_;
}

// The entry goes before the queue is deleted, so no later reply can look it up; a post_reply()
// that has already locked the queue keeps the object alive through its own pointer.
Resource::~Resource()
{
    {
        ReplyTable& t = replies();
        std::lock_guard<std::mutex> g(t.lock);
        t.entries.erase(reply_id_);
    }
    replies_->Delete();
}

// reply.Size is input first: the caller sets it to the body length it expects, as alloc() does
// with sizeof(Tag). Failures found here come back as a negative reply.Param with Size 0.
void Resource::request(cmd_if::cti_msg& header, const void* body, cmd_if::cti_msg& reply, void* reply_body)
{
    const std::uint32_t expected = reply.Size;
    header.Context = reply_id_;
    auto fail = [&](std::uint32_t code) {
        reply = header;
        reply.Param = code;
        reply.Size = 0;
    };
    {
        ReplyTable& t = replies();
        std::lock_guard<std::mutex> g(t.lock);
        if (t.gone || !runtime_bound()) {
            fail(kRuntimeGone);
            return;
        }
        // Raised before the send and under the lock that guards `gone`: a shutdown either is seen
        // above or finds this entry and wakes the fiber.
        t.entries[reply_id_].waiting = true;
    }
    (void)brisk_send(header, body);
    Platform::Fiber::MessagePtr message;
    const bool got = !FAILED(replies_->Get(message)) && message;
    {
        ReplyTable& t = replies();
        std::lock_guard<std::mutex> g(t.lock);
        t.entries[reply_id_].waiting = false;
    }
    if (!got) {
        fail(kBadReply);
        return;
    }
    auto* event = dynamic_cast<CtiEvent*>(static_cast<utils::Event*>(message.get()));
    if (!event) {
        fail(kBadReply);
        return;
    }
    reply = event->header;
    // A negative code ends the request before the length check, so an error reply needs no body of
    // the expected size.
    if (static_cast<std::int32_t>(reply.Param) < 0)
        return;
    // Compares the bytes that really arrived, since reply_body has room for `expected` bytes only.
    if (event->body.size() != expected) {
        if (e1::trace_enabled()) {
            char note[96];
            std::snprintf(note, sizeof note, "Reply of %u bytes where %u were expected: the request fails",
                          static_cast<unsigned>(event->body.size()), expected);
            e1::trace_note(note);
        }
        reply.Param = kBadReply;
        reply.Size = 0;
        return;
    }
    if (expected)
        std::memcpy(reply_body, event->body.data(), expected);
}

// Offers no room for a reply body, so the caller learns only the code.
std::int32_t Resource::send_body(const Tag& to, std::uint32_t opcode, const void* body, std::uint32_t size)
{
    cmd_if::cti_msg header;
    header.tag = to;
    header.Opcode = opcode;
    header.Size = size;
    cmd_if::cti_msg reply;
    request(header, body, reply, nullptr);
    return static_cast<std::int32_t>(reply.Param);
}

std::int32_t Resource::send(const Tag& to, std::uint32_t opcode) { return send_body(to, opcode, nullptr, 0); }

std::int32_t Resource::send_tag(const Tag& to, std::uint32_t opcode, const Tag& body)
{
    return send_body(to, opcode, &body, sizeof body);
}

std::int32_t Resource::send_clock(const Tag& to, const std::uint8_t (&body)[28])
{
    return send_body(to, op_clock_reference, body, sizeof body);
}

std::int32_t Resource::make_call(const Tag& trunk, const std::uint8_t (&texts)[kCallInfoSize], Tag& call)
{
    cmd_if::cti_msg header;
    header.tag = trunk;
    header.Opcode = op_make_call;
    header.Size = kCallInfoSize;
    cmd_if::cti_msg reply;
    reply.Size = sizeof(Tag);
    request(header, texts, reply, &call);
    return static_cast<std::int32_t>(reply.Param);
}

// `channel` is written only when the result is not negative, so the code must be checked before
// the tag is used.
std::int32_t Resource::alloc(const Tag& pool, Tag& channel)
{
    cmd_if::cti_msg header;
    header.tag = pool;
    header.Opcode = op_alloc;
    cmd_if::cti_msg reply;
    reply.Size = sizeof(Tag);
    request(header, nullptr, reply, &channel);
    return static_cast<std::int32_t>(reply.Param);
}

// Remembers the tag so that detach() removes the same entry. The register holds a reference of its
// own until then.
void Resource::attach(const Tag& tag)
{
    tag_ = tag;
    register_resource(tag, ResourceRef(this));
}

void Resource::detach() { unregister_resource(tag_); }

utils::EventPtr Resource::next_event()
{
    for (;;) {
        utils::EventPtr event = get({}, utils::kWaitForever);
        if (event)
            return event;
        // Only a deleted queue gives nothing, and the resource's own queue goes with it: the
        // fiber ends as if stopped.
        return utils::EventPtr(new StopEvent);
    }
}

// Neither loop waits, so what is posted after they end stays queued.
void Resource::drain()
{
    while (get({}, 0)) {
    }
    Platform::Fiber::MessagePtr message;
    while (!FAILED(replies_->GetNoWait(message)) && message)
        message.reset();
}

// On the early returns the caller still owns the event; once a live queue is found `reply` is
// emptied, even if the post then fails.
bool post_reply(std::uint32_t context, utils::EventPtr& reply)
{
    std::shared_ptr<Platform::Fiber::MessageQueue> queue;
    {
        ReplyTable& t = replies();
        std::lock_guard<std::mutex> g(t.lock);
        const auto found = t.entries.find(context);
        if (found == t.entries.end())
            return false;
        queue = found->second.queue.lock();
    }
    if (!queue)
        return false;
    return !FAILED(queue->Post(Platform::Fiber::MessagePtr(reply.release())));
}

void fail_waiting_requests()
{
    std::vector<std::shared_ptr<Platform::Fiber::MessageQueue>> waiting;
    {
        ReplyTable& t = replies();
        std::lock_guard<std::mutex> g(t.lock);
        t.gone = true;
        for (auto& [id, entry] : t.entries)
            if (entry.waiting)
                if (auto queue = entry.queue.lock())
                    waiting.push_back(std::move(queue));
    }
    // Posted after the lock is released; the collected pointers keep the queues alive if their
    // resources go meanwhile.
    for (auto& queue : waiting) {
        cmd_if::cti_msg header;
        header.Param = kRuntimeGone;
        (void)queue->Post(Platform::Fiber::MessagePtr(new CtiEvent(header, nullptr)));
    }
}

void reset_runtime_gone()
{
    ReplyTable& t = replies();
    std::lock_guard<std::mutex> g(t.lock);
    t.gone = false;
}

// Resets the state directly, not through a server, so no earlier server may still be using it. The
// new server is published last, when the state is ready.
void brisk_register_start()
{
    Register& r = reg();
    r.resources.clear();
    r.held.clear();
    r.names.clear();
    r.stopping = false;
    r.pending = 0;
    r.stop_event = nullptr;
    auto s = std::make_shared<utils::Server>(utils::Server::create());
    std::lock_guard<std::mutex> g(r.server_lock);
    r.server = std::move(s);
}

// Waits without a time limit: a resource that does not detach after its StopEvent keeps the caller
// here.
void brisk_stop()
{
    if (!server())
        return;
    Platform::Sync::Event stopped;
    if (FAILED(Platform::Sync::Event::Create(false, false, "", stopped)))
        return;
    // The stop runs on a fiber of its own, so that a caller on any fiber (the main clause
    // queue's included) or on a plain thread can wait for it.
    utils::start_fiber([&stopped] {
        try {
            on_server([&stopped] {
                Register& r = reg();
                r.stop_event = &stopped;
                r.stopping = true;
                // With nothing registered, no unregister_resource() will follow to end the stop.
                if (r.resources.empty()) {
                    finish_stop();
                    return;
                }
                for (auto& [tag, resource] : r.resources)
                    (void)resource->post_new<StopEvent>();
            });
        } catch (const std::exception&) {
            (void)stopped.Set(); // the server has gone already: nothing is left to stop
        }
    });
    (void)Platform::Fiber::WaitForObject(stopped, Platform::Sync::INFINITE);
    // Dropped only after the wait, because the leaving resources need the server to unregister.
    std::lock_guard<std::mutex> g(reg().server_lock);
    reg().server.reset();
}

void register_resource(const Tag& tag, ResourceRef resource)
{
    // The board's name is read before, on the caller's fiber: the server reads no settings.
    std::string name;
    // A tag whose type word is kAny stands for a board; only boards get a name entry.
    const bool board = tag.type == kAny;
    if (board)
        name = board_name(tag);
    on_server([&] {
        Register& r = reg();
        r.resources[tag] = resource;
        if (board)
            r.names[name] = tag;
        // One that comes while everything stops is stopped at once, or the stop would wait
        // for it for ever.
        if (r.stopping)
            (void)resource->post_new<StopEvent>();
    });
}

void unregister_resource(const Tag& tag)
{
    try {
        on_server([&] {
            Register& r = reg();
            r.resources.erase(tag);
            // The last resource to leave ends a stop; at other times an empty register keeps its
            // server.
            if (r.stopping && r.resources.empty())
                finish_stop();
        });
    } catch (const std::exception&) {
        // The register has gone: nothing holds the tag.
    }
}

// The result is a reference of its own, so it stays usable if the resource is unregistered
// afterwards; an unknown tag gives an empty one.
ResourceRef find(const Tag& tag)
{
    return on_server([&]() -> ResourceRef {
        const auto found = reg().resources.find(tag);
        return found == reg().resources.end() ? ResourceRef() : found->second;
    });
}

Tag find_by_name(const std::string& name)
{
    return on_server([&] {
        const auto found = reg().names.find(name);
        return found == reg().names.end() ? no_tag : found->second;
    });
}

// Each raise needs one matching lowering. With two calls outstanding the count runs 2, 1, 0, and
// held events leave only at 0. Delivered earlier, an event for a tag not yet registered would be
// dropped by deliver().
void set_pending(bool raise)
{
    cast([raise] {
        Register& r = reg();
        r.pending += raise ? 1 : -1;
        if (r.pending != 0)
            return;
        // Held events go out in the order they came.
        while (!r.held.empty()) {
            utils::EventPtr event = std::move(r.held.front());
            r.held.pop_front();
            deliver(std::move(event));
        }
    });
}

void dispatch(utils::EventPtr event)
{
    if (!event)
        return;
    // A function object must be copyable: the event rides in a shared holder.
    auto holder = std::make_shared<utils::EventPtr>(std::move(event));
    cast([holder] {
        Register& r = reg();
        if (r.pending != 0)
            r.held.push_back(std::move(*holder));
        else
            deliver(std::move(*holder));
    });
}

void reload(const std::function<void(const Tag&)>& load)
{
    // What is registered, read on the server; the names and parameters are read off it.
    auto tags = on_server([] {
        std::vector<Tag> out;
        for (auto& [tag, resource] : reg().resources)
            out.push_back(tag);
        return out;
    });
    std::vector<std::pair<std::string, Tag>> names;
    for (const Tag& tag : tags) {
        // Runs on the caller's fiber between the two server calls, so reading settings does not
        // hold up event routing.
        load(tag);
        if (tag.type == kAny)
            names.emplace_back(board_name(tag), tag);
    }
    // Clearing and refilling in one server function keeps find_by_name() from seeing a half-filled
    // map.
    on_server([&] {
        Register& r = reg();
        r.names.clear();
        for (auto& [name, tag] : names)
            r.names[name] = tag;
    });
}

} // namespace BRisk
