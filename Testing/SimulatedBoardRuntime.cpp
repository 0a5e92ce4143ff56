/*
 * Plays the part of a board runtime: requests come in through the exported functions, are
 * recorded, and are answered by a policy set per opcode. Replies and events go into one queue,
 * which a single thread empties in order into the callback given at initialization. With the loop
 * on, requests answered normally also raise events at the other trunk's end. Everything shares one
 * State under one mutex, and its condition variable signals new requests, new messages and
 * finished callbacks alike. Initialization starts the thread and shutdown joins it; the test
 * controls may be used at any point in between.
 */
#include "Testing/SimulatedBoardRuntime.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace Testing::BoardRuntime {

namespace {

using Callback = void (*)(const cmd_if::cti_msg*, const void*);

// The default is what an opcode without a set policy gets: a normal reply. The code is used only
// for a refusal.
struct Policy {
    Answer how = Answer::ok;
    std::uint32_t code = 0;
};

struct State {
    std::mutex lock;
    std::condition_variable changed;
    Callback callback = nullptr;
    std::int32_t init_result = 0;
    int initialized = 0;
    int shut_down = 0;
    std::map<std::uint32_t, Policy> policies;
    std::map<std::uint32_t, std::vector<std::uint8_t>> reply_bodies;
    std::vector<Message> requests;
    // Replies already built but kept back until release_held moves them to outgoing.
    std::deque<Message> held;
    std::deque<Message> outgoing;
    // True while a message has left outgoing but its callback has not returned; without it
    // wait_idle would report idle too early.
    bool sending = false;
    // One counter serves channels and calls at both ends, so no two made since the last reset
    // share an id.
    std::uint32_t next_id = 1;
    bool running = false;
    bool stop = false;
    // Has to be joined by the shutdown call before the process ends: destroying a std::thread that
    // is still joinable terminates the process.
    std::thread thread;

    // The looped trunks: each call's peer on the other trunk, what hears what, the calls cleared.
    bool loop = false;
    std::map<std::uint32_t, std::uint32_t> peer_call;    // call id -> the other end's call id
    std::map<std::uint32_t, std::uint32_t> recorder_of;  // call id -> the recorder that hears it
    std::map<std::uint32_t, std::uint32_t> call_of_player; // player id -> the call that hears it
    std::map<std::uint32_t, bool> cleared;
    std::map<std::uint32_t, std::vector<std::uint8_t>> caller_info; // until the call's "Enable"
};

State& state()
{
    static State s;
    return s;
}

// The simulator's thread: sends what is due, one message at a time, never holding the lock
// while the callback runs.
void serve()
{
    State& s = state();
    std::unique_lock<std::mutex> lk(s.lock);
    for (;;) {
        s.changed.wait(lk, [&] { return s.stop || !s.outgoing.empty(); });
        // Stop is tested first, so it wins over messages still waiting.
        if (s.stop)
            return;
        Message m = std::move(s.outgoing.front());
        s.outgoing.pop_front();
        Callback callback = s.callback;
        s.sending = true;
        // The callback may send a new request, which takes this same non-recursive mutex; calling
        // it with the lock held would deadlock.
        lk.unlock();
        // Set here for every message, so events get the right size and a size given to send_raw is
        // replaced by that of its body.
        m.header.Size = static_cast<std::uint32_t>(m.body.size());
        if (callback)
            callback(&m.header, m.body.empty() ? nullptr : m.body.data());
        lk.lock();
        s.sending = false;
        s.changed.notify_all();
    }
}

// The caller must hold the lock.
void queue(State& s, Message m)
{
    s.outgoing.push_back(std::move(m));
    s.changed.notify_all();
}

// The reply that a board gives to the request.
Message reply_to(State& s, const Message& request, const Policy& policy)
{
    Message reply;
    // Copying the header returns the request's tag, opcode and context, by which the sender can
    // match the reply.
    reply.header = request.header;
    reply.header.Param = policy.how == Answer::refuse ? policy.code : 0;
    if (policy.how != Answer::refuse) {
        const std::uint32_t op = request.header.Opcode;
        // A body set by the test takes the place of the made tag, and then no id is drawn.
        if (auto body = s.reply_bodies.find(op); body != s.reply_bodies.end()) {
            reply.body = body->second;
        } else if (op == 0x10000 || op == 0x40000) {
            // A new channel of the pool, or a new call of the trunk.
            const CTI_TAG& t = request.header.tag;
            // With next_id at 5, a call request yields a tag of type 0xC0000 and id 5 and leaves
            // next_id at 6; a channel request keeps the type of its own tag.
            const CTI_TAG made{t.device, t.card, op == 0x40000 ? 0xC0000u : t.type, s.next_id++};
            reply.body = tag_body(made);
        }
    }
    reply.header.Size = static_cast<std::uint32_t>(reply.body.size());
    return reply;
}

Message event(const CTI_TAG& tag, std::uint32_t opcode, std::uint32_t param = 0, std::vector<std::uint8_t> body = {})
{
    Message m;
    m.header.tag = tag;
    m.header.Opcode = opcode;
    m.header.Param = param;
    m.body = std::move(body);
    return m;
}

// Trunks 0 and 1 of a board cabled to each other: what a request does at the other end, raised
// behind its reply.
void loop_request(State& s, const Message& request, const Message& reply)
{
    const CTI_TAG& t = request.header.tag;
    // Both ends are on the request's own device and card, so a call id is enough to build its tag.
    const auto call = [&](std::uint32_t id) { return CTI_TAG{t.device, t.card, 0xC0000u, id}; };
    switch (request.header.Opcode) {
    case 0x40000: { // "Make Call" on one trunk rings the other
        // Without a call tag in the reply or the full block of texts in the request, no far end is
        // made.
        if (reply.body.size() != sizeof(CTI_TAG) || request.body.size() != 772)
            return;
        CTI_TAG out;
        std::memcpy(&out, reply.body.data(), sizeof out);
        // The near end got its id in the reply. For the first call after a reset that is 1 and the
        // far end becomes 2, stored both ways so that either end finds the other.
        const std::uint32_t in = s.next_id++;
        s.peer_call[out.id] = in;
        s.peer_call[in] = out.id;
        // A call made on trunk 0 rings trunk 1; one made on any other id rings trunk 0.
        queue(s, event({t.device, t.card, 0x10001u, t.id ? 0u : 1u}, 0x10000, 0, tag_body(call(in))));
        s.caller_info[in] = request.body;
        break;
    }
    case 0x10002: // "Enable" of a call that rang here: its caller's texts follow
        // The entry is erased once sent, so a second "Enable" of the same call brings no texts.
        if (auto info = s.caller_info.find(t.id); t.type == 0xC0000u && info != s.caller_info.end()) {
            queue(s, event(call(t.id), 0x20002, 0, std::move(info->second)));
            s.caller_info.erase(info);
        }
        break;
    case 0x50000: // "Alert"
    case 0x50001: // "Answer"
        // The event goes to the other end's call, not to the one that alerted or answered; a call
        // without a peer raises nothing.
        if (auto peer = s.peer_call.find(t.id); peer != s.peer_call.end())
            queue(s, event(call(peer->second), request.header.Opcode == 0x50000 ? 0x20004u : 0x20000u));
        break;
    case 0x50002: // "Disconnect": both ends are cleared, once each
        // A call without a peer lists its own id twice, and the cleared flag stops the second
        // event. For peers 1 and 2, disconnecting 1 clears both, and a later "Disconnect" of 2
        // raises nothing.
        for (std::uint32_t id : {t.id, s.peer_call.count(t.id) ? s.peer_call[t.id] : t.id})
            if (!s.cleared[id]) {
                s.cleared[id] = true;
                queue(s, event(call(id), 0x20001));
            }
        break;
    case 0x30000: { // "Listen"
        if (request.body.size() != sizeof(CTI_TAG))
            return;
        CTI_TAG heard;
        std::memcpy(&heard, request.body.data(), sizeof heard);
        // The request's tag is the listener and its body names what is heard. The maps are keyed
        // by the one heard, so a later listener replaces the earlier one; other pairings are
        // ignored.
        if (t.type == 0x60000u && heard.type == 0xC0000u)
            s.recorder_of[heard.id] = t.id;
        else if (t.type == 0xC0000u && heard.type == 0x50000u)
            s.call_of_player[heard.id] = t.id;
        break;
    }
    case 0x70000: { // play data: heard by the recorder of the other end's call
        // Follows the chain from player to call to peer to recorder. If call 1 hears player 3, its
        // peer is call 2 and recorder 4 hears call 2, the data arrives at recorder 4. Where a link
        // is missing, the data is dropped.
        const auto call_id = s.call_of_player.find(t.id);
        if (call_id == s.call_of_player.end())
            return;
        const auto peer = s.peer_call.find(call_id->second);
        if (peer == s.peer_call.end())
            return;
        const auto recorder = s.recorder_of.find(peer->second);
        if (recorder != s.recorder_of.end())
            queue(s, event({t.device, t.card, 0x60000u, recorder->second}, 0x40000, 0, request.body));
        break;
    }
    default:
        break;
    }
}

} // namespace

// Leaves the thread, the callback and the running flag alone, so it can be used between tests
// without initializing again. A message already handed to the callback is not recalled, and ids
// start over at 1.
void reset()
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.init_result = 0;
    s.initialized = 0;
    s.shut_down = 0;
    s.policies.clear();
    s.reply_bodies.clear();
    s.requests.clear();
    s.held.clear();
    s.outgoing.clear();
    s.next_id = 1;
    s.peer_call.clear();
    s.recorder_of.clear();
    s.call_of_player.clear();
    s.cleared.clear();
    s.caller_info.clear();
    s.loop = false;
}

void set_loop(bool on)
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.loop = on;
}

void set_answer(std::uint32_t opcode, Answer how, std::uint32_t code)
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // Applies to requests that arrive from now on; replies already held or queued keep the form
    // they were built with.
    s.policies[opcode] = {how, code};
}

void set_reply_body(std::uint32_t opcode, std::vector<std::uint8_t> body)
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.reply_bodies[opcode] = std::move(body);
}

void set_initialize_result(std::int32_t result)
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.init_result = result;
}

void release_held(std::uint32_t opcode)
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // Opcode 0 releases all. Replies go out in the order they were held, and each is moved out
    // before its entry is erased.
    for (auto it = s.held.begin(); it != s.held.end();) {
        if (opcode == 0 || it->header.Opcode == opcode) {
            queue(s, std::move(*it));
            it = s.held.erase(it);
        } else {
            ++it;
        }
    }
}

void raise_event(const CTI_TAG& tag, std::uint32_t opcode, std::uint32_t param, std::vector<std::uint8_t> body)
{
    Message m;
    m.header.tag = tag;
    m.header.Opcode = opcode;
    m.header.Param = param;
    // Requests with context 0 get no reply, so a zero here tells an event from an answer.
    m.header.Context = 0;
    m.body = std::move(body);
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    queue(s, std::move(m));
}

void send_raw(const cmd_if::cti_msg& header, std::vector<std::uint8_t> body)
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    queue(s, {header, std::move(body)});
}

std::vector<Message> requests()
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.requests;
}

bool wait_requests(const std::function<bool(const std::vector<Message>&)>& test, std::chrono::milliseconds timeout)
{
    State& s = state();
    std::unique_lock<std::mutex> lk(s.lock);
    // The test runs under the lock, at once and again after each signal, so it must look only at
    // the vector it is given: calling requests() from it would deadlock. False means the time ran
    // out.
    return s.changed.wait_for(lk, timeout, [&] { return test(s.requests); });
}

bool wait_idle(std::chrono::milliseconds timeout)
{
    State& s = state();
    std::unique_lock<std::mutex> lk(s.lock);
    // Held replies do not count as work. Called from within the callback this can only time out,
    // since sending stays true until the callback returns.
    return s.changed.wait_for(lk, timeout, [&] { return s.outgoing.empty() && !s.sending; });
}

int initialize_calls()
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.initialized;
}

int shutdown_calls()
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.shut_down;
}

std::vector<std::uint8_t> call_texts(const char* called, const char* calling, const char* name)
{
    // Three slots of 256 bytes follow 4 bytes left zero, at offsets 4, 260 and 516. At most 255
    // bytes are copied into each, so a terminating zero remains; a null text leaves its slot zero.
    std::vector<std::uint8_t> body(772, 0);
    const char* texts[3] = {called, calling, name};
    for (int i = 0; i < 3; ++i)
        if (texts[i])
            std::memcpy(body.data() + 4 + 256 * i, texts[i], std::min<std::size_t>(std::strlen(texts[i]), 255));
    return body;
}

std::vector<std::uint8_t> tag_body(const CTI_TAG& tag)
{
    std::vector<std::uint8_t> body(sizeof tag);
    std::memcpy(body.data(), &tag, sizeof tag);
    return body;
}

} // namespace Testing::BoardRuntime

using namespace Testing::BoardRuntime;

extern "C" KELVO_SIM_EXPORT std::int32_t mrpInitializeMiniProvider(std::int32_t, Callback callback)
{
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    ++s.initialized;
    // A negative result leaves the callback and the thread as they were, though the call has been
    // counted.
    if (s.init_result < 0)
        return s.init_result;
    s.callback = callback;
    // A runtime loaded by a service on its own loops its trunks when told so.
    if (const char* loop = std::getenv("KELVO_BRISK_SIM_LOOP"); loop && *loop == '1')
        s.loop = true;
    // A repeated call replaces the callback but starts no second thread. The new thread waits for
    // the lock until this function returns.
    if (!s.running) {
        s.stop = false;
        s.running = true;
        s.thread = std::thread(serve);
    }
    return s.init_result;
}

extern "C" KELVO_SIM_EXPORT std::int32_t mrpSendDeviceMessage(const cmd_if::cti_msg* header, const void* body)
{
    if (!header)
        return static_cast<std::int32_t>(0x80004003u);
    Message request;
    request.header = *header;
    if (header->Size && body) {
        const auto* bytes = static_cast<const std::uint8_t*>(body);
        // Copied because the message outlives this call, while the caller's buffer need not.
        request.body.assign(bytes, bytes + header->Size);
    }
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // Recorded before any policy applies, so dropped and unanswered requests show up in requests()
    // too.
    s.requests.push_back(request);
    s.changed.notify_all();
    // "Set Parameter" is sent without a context and never answered.
    if (header->Context == 0)
        return 0;
    const auto found = s.policies.find(header->Opcode);
    const Policy policy = found == s.policies.end() ? Policy{} : found->second;
    if (policy.how == Answer::drop)
        return 0;
    Message reply = reply_to(s, request, policy);
    // A held reply raises no events at the other end, not even when it is released later.
    const bool loop = s.loop && policy.how == Answer::ok;
    // A copy, because the reply is moved into the queue before loop_request reads the new call's
    // tag from it.
    const Message sent = loop ? reply : Message{};
    if (policy.how == Answer::hold)
        s.held.push_back(std::move(reply));
    else
        queue(s, std::move(reply));
    if (loop)
        loop_request(s, request, sent);
    return 0;
}

// Must not be called from the callback, as it joins the thread that runs it. A second call finds
// no thread and does little more than count. Recorded requests and counters stay readable
// afterwards.
extern "C" KELVO_SIM_EXPORT void mrpShutdownMiniProvider()
{
    State& s = state();
    std::thread thread;
    {
        std::lock_guard<std::mutex> g(s.lock);
        ++s.shut_down;
        s.stop = true;
        s.running = false;
        s.outgoing.clear();
        s.held.clear();
        s.changed.notify_all();
        // Moved out so that the join happens without the lock, which the thread needs to leave its
        // loop.
        thread = std::move(s.thread);
    }
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> g(s.lock);
    // Cleared only after the join, when no callback can be under way any more.
    s.callback = nullptr;
}
