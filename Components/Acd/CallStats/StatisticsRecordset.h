// What every statistics record set shares, whichever source it walks (a report procedure's
// rows, the agent-state or the request series of the vertical storage): the cursor that is
// at the same time the current event, its names from an event-name resolver, and the agent
// and queue directory the vertical-storage sets describe their objects from. Each kind
// supplies how its source advances, when it is exhausted and the current event's id.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <map>
#include <memory>

namespace KELvo::CallStats {

// Turns an event id into its name and its description; false when the id is unknown.
class CEventNameResolver {
public:
    virtual ~CEventNameResolver() = default;
    virtual bool EventName(std::int32_t id, Platform::Bstr& name) const = 0;
    virtual bool EventDescription(std::int32_t id, Platform::Bstr& description) const = 0;
};

// The agents and queues a vertical-storage connection knows, by number.
class CVSDirectory {
public:
    struct Agent {
        Platform::Bstr loginName, displayName;
        std::int32_t kind = 0;
    };
    struct Queue {
        Platform::Bstr queueId, name;
        bool personal = false;
    };

    // Null for a number the directory does not know.
    const Agent* FindAgent(std::int32_t number) const;
    const Queue* FindQueue(std::int32_t number) const;

    std::map<std::int32_t, Agent> agents;
    std::map<std::int32_t, Queue> queues;
};

// What a record answers about its current event beyond its own fields.
class CRecordContext {
public:
    virtual ~CRecordContext() = default;
    virtual std::int32_t CurrentAgentNumber() const = 0;
    virtual std::int32_t CurrentQueueNumber() const = 0;
    virtual const CEventNameResolver& Resolver() const = 0;
};

// The frame as a COM object: Impl is the kind, Extra the interfaces it answers beyond the
// record set, the record and IDispatch.
template <class Impl, class... Extra>
class CStatisticsRecordset
    : public Platform::ComObject<Impl, Platform::DispatchImpl<ICallStatsRecordset>,
                                 Platform::Via<ICallStatsRecord, Platform::DispatchImpl<ICallStatsRecordset>>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsRecordset>>,
                                 Extra...>,
      public CRecordContext {
public:
    static constexpr bool aggregatable = false;

    Platform::HRESULT MoveNext() override
    {
        return Platform::ComBoundary([&] {
            if (!Exhausted())
                Advance();
            return Exhausted() ? Platform::S_FALSE : Platform::S_OK;
        });
    }

    Platform::HRESULT get_EOF(Platform::VARIANT_BOOL* v) override
    {
        if (!v)
            return Platform::E_POINTER;
        *v = Exhausted() ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }

    Platform::HRESULT get_TupleDate(Platform::DATE* v) override { return this->get_EventTime(v); }

    // An id the resolver does not know gives a null text.
    Platform::HRESULT get_EventName(Platform::Bstr* v) override
    {
        return Current(v, [&] {
            Platform::Bstr text;
            Resolver().EventName(CurrentEventId(), text);
            return text;
        });
    }
    Platform::HRESULT get_EventDescription(Platform::Bstr* v) override
    {
        return Current(v, [&] {
            Platform::Bstr text;
            Resolver().EventDescription(CurrentEventId(), text);
            return text;
        });
    }

protected:
    // Moves the source on; called only while it is not exhausted. A failure is thrown as a
    // ComError.
    virtual void Advance() = 0;
    virtual bool Exhausted() const = 0;
    // The current event's id; called only while the source is not exhausted.
    virtual std::int32_t CurrentEventId() const = 0;

    // A getter's frame: a null out pointer, and no current record at the end.
    template <class T, class Read>
    Platform::HRESULT Current(T* out, Read read)
    {
        if (!out)
            return Platform::E_INVALIDARG;
        return Platform::ComBoundary([&] {
            if (Exhausted())
                ThrowComErrorDescription(Platform::E_FAIL, "The record set is at its end and has no current record.");
            *out = read();
            return Platform::S_OK;
        });
    }

    // Null for the procedure record set, which describes its objects from the database.
    std::shared_ptr<const CVSDirectory> m_directory;
};

} // namespace KELvo::CallStats
