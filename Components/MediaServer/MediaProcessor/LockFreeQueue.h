#pragma once
// The first-in first-out queue of every hand-off between threads of the media processor
// (client, notification, command, log and packet queues): any number of producers and
// consumers, no lock. The linked queue keeps a sentinel node; head, tail, every node's link
// and the free list of spent nodes are pointer-and-tag pairs changed by one 16-byte
// compare-exchange. Nodes come from the free list, from the allocator only when it is empty,
// and go back to the allocator only when the queue is destroyed, so steady traffic makes no
// heap calls.
//
// A payload of a counted pointer (CRefPtr) holds a reference while queued: enqueue takes
// one, dequeue hands it to the caller (whose previous reference is released), destroying the
// queue releases what is left. Other payloads are copied as plain bytes.
#include "Components/MediaServer/Heapling/Heapling.h"
#include "Components/MediaServer/Heapling/TaggedPointer.h"
#include "Components/MediaServer/MediaProcessor/RefCnt.h"

#include <cstring>
#include <new>
#include <type_traits>

template <class T>
struct CQueuePayload {
    static_assert(std::is_trivially_copyable_v<T>, "queued values are copied as bytes");
    using Stored = T;
    static Stored In(const T& value) { return value; }
    static void Out(const Stored& stored, T& into) { into = stored; }
    static void Drop(Stored&) {}
};

template <class N>
struct CQueuePayload<CRefPtr<N>> {
    using Stored = N*;
    static Stored In(const CRefPtr<N>& value)
    {
        if (value)
            value->AddRef();
        return value.get();
    }
    static void Out(Stored stored, CRefPtr<N>& into) { into.attach(stored); }
    static void Drop(Stored stored)
    {
        if (stored)
            stored->Release();
    }
};

template <class T>
class CLockFreeQueue {
    using Payload = CQueuePayload<T>;
    using Stored = typename Payload::Stored;

    struct Node {
        Heapling::TaggedPointer<Node> next;
        Node* free; // link of the free list
        Stored payload;
    };

public:
    CLockFreeQueue()
    {
        Node* sentinel = NewNode();
        if (sentinel == nullptr)
            throw std::bad_alloc();
        sentinel->next = {nullptr, 0};
        m_head = {sentinel, 0};
        m_tail = {sentinel, 0};
    }

    ~CLockFreeQueue()
    {
        Stored left;
        while (Take(left))
            Payload::Drop(left);
        lf_free(m_head.ptr);
        for (Node* n = m_free.ptr; n != nullptr;) {
            Node* next = n->free;
            lf_free(n);
            n = next;
        }
    }

    CLockFreeQueue(const CLockFreeQueue&) = delete;
    CLockFreeQueue& operator=(const CLockFreeQueue&) = delete;

    // False only when no node can be had (the value is then not queued).
    bool enqueue(const T& value)
    {
        Node* node = PopFree();
        if (node == nullptr && (node = NewNode()) == nullptr)
            return false;
        node->payload = Payload::In(value);
        __atomic_store_n(&node->next.ptr, static_cast<Node*>(nullptr), __ATOMIC_RELEASE);
        Heapling::TaggedPointer<Node> tail;
        for (;;) {
            Heapling::PrepareWrite(&m_tail);
            tail = Heapling::LoadTagged(&m_tail);
            Heapling::PrepareWrite(&tail.ptr->next);
            const Heapling::TaggedPointer<Node> next = Heapling::LoadTagged(&tail.ptr->next);
            if (!(tail == Heapling::LoadTagged(&m_tail)))
                continue;
            if (next.ptr == nullptr) {
                if (Heapling::CompareExchangeTagged(&tail.ptr->next, next, {node, next.tag + 1}))
                    break;
            } else {
                Heapling::CompareExchangeTagged(&m_tail, tail, {next.ptr, tail.tag + 1});
            }
        }
        Heapling::CompareExchangeTagged(&m_tail, tail, {node, tail.tag + 1});
        return true;
    }

    // False when the queue is empty.
    bool dequeue(T& into)
    {
        Stored taken;
        if (!Take(taken))
            return false;
        Payload::Out(taken, into);
        return true;
    }

private:
    bool Take(Stored& taken)
    {
        for (;;) {
            Heapling::PrepareWrite(&m_head);
            const Heapling::TaggedPointer<Node> head = Heapling::LoadTagged(&m_head);
            const Heapling::TaggedPointer<Node> tail = Heapling::LoadTagged(&m_tail);
            const Heapling::TaggedPointer<Node> next = Heapling::LoadTagged(&head.ptr->next);
            if (!(head == Heapling::LoadTagged(&m_head)))
                continue;
            if (head.ptr == tail.ptr) {
                if (next.ptr == nullptr)
                    return false;
                Heapling::CompareExchangeTagged(&m_tail, tail, {next.ptr, tail.tag + 1});
                continue;
            }
            // Copied before the exchange: once the head moves, another consumer may recycle
            // the node. Nodes are never freed while the queue lives, so the read is safe, and
            // a copy taken from a recycled node is dropped with the failed exchange.
            alignas(Stored) unsigned char bytes[sizeof(Stored)];
            std::memcpy(bytes, static_cast<const void*>(&next.ptr->payload), sizeof(Stored));
            if (Heapling::CompareExchangeTagged(&m_head, head, {next.ptr, head.tag + 1})) {
                std::memcpy(static_cast<void*>(&taken), bytes, sizeof(Stored));
                PushFree(head.ptr);
                return true;
            }
        }
    }

    static Node* NewNode()
    {
        void* block = lf_malloc(sizeof(Node));
        return block == nullptr ? nullptr : new (block) Node{};
    }

    Node* PopFree()
    {
        for (;;) {
            Heapling::PrepareWrite(&m_free);
            const Heapling::TaggedPointer<Node> top = Heapling::LoadTagged(&m_free);
            if (top.ptr == nullptr)
                return nullptr;
            Node* next = __atomic_load_n(&top.ptr->free, __ATOMIC_ACQUIRE);
            if (Heapling::CompareExchangeTagged(&m_free, top, {next, top.tag + 1}))
                return top.ptr;
        }
    }

    void PushFree(Node* node)
    {
        for (;;) {
            Heapling::PrepareWrite(&m_free);
            const Heapling::TaggedPointer<Node> top = Heapling::LoadTagged(&m_free);
            __atomic_store_n(&node->free, top.ptr, __ATOMIC_RELAXED);
            if (Heapling::CompareExchangeTagged(&m_free, top, {node, top.tag + 1}))
                return;
        }
    }

    // Kept 64 bytes apart, so on cache lines of their own, by padding rather than alignment:
    // queues live inside objects whose blocks are only 16-byte aligned.
    Heapling::TaggedPointer<Node> m_head;
    char m_padHead[64 - sizeof(Heapling::TaggedPointer<Node>)];
    Heapling::TaggedPointer<Node> m_tail;
    char m_padTail[64 - sizeof(Heapling::TaggedPointer<Node>)];
    Heapling::TaggedPointer<Node> m_free;
};
