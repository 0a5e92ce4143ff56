// The records of the distributor's objects: the values of a queue's, agent's, workstation's,
// host's or session's database row and its named properties, persistent (saved as one text
// in the row's Properties column) or run-time (in memory only). Records are guarded by the
// locks of the objects that own them.
#pragma once
#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Platform/Com/Variant.h"
#include "Platform/Db/Db.h"
#include "Platform/PropertySet/PropertySetText.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace KELvo::Acd {

using PropertyMap = std::map<std::u16string, Platform::Variant>;

// ACDPropType bits.
inline constexpr std::int32_t kPropPersistent = 1;
inline constexpr std::int32_t kPropRuntime = 2;
inline constexpr std::int32_t kPropAny = 3;

class CACDObjectProperties {
public:
    virtual ~CACDObjectProperties() = default;

    // Every persistent property into one map, the run-time ones into the other.
    void GetAll(PropertyMap& persistent, PropertyMap& runtime) const;
    // The ACDPropType bits the record keeps: both.
    virtual std::int32_t AllowedTypes() const { return kPropAny; }
    // The persistent value of the name, else the run-time one, else VT_EMPTY. An empty
    // name raises E_FAIL "Assertion failed - ::SysStringLen( Prop )".
    Platform::Variant GetProperty(std::u16string_view name) const;
    // A persistent name takes the value (VT_EMPTY removes it); any other goes to the
    // run-time map. A blank name is ignored.
    void PutProperty(std::u16string_view name, const Platform::Variant& value);
    // Copies the run-time changes in; when there are persistent changes, puts them into the
    // persistent set and gives the operation that saves its text (NULL for an empty set)
    // under the record's key; else none.
    RCPtr::Ptr<CSqlOperation> ApplyChanges(const PropertyMap& persistentChanges, const PropertyMap& runtimeChanges);
    // A new record's persistent set: the values as a change would put them, with no change
    // counted.
    void StartWith(const PropertyMap& persistent)
    {
        ApplyChanges(persistent, {});
        changes_ = 0;
    }
    // The save statement and its key.
    virtual std::string SaveStatement() const = 0;
    virtual Platform::Db::Value Key() const = 0;

    // The persistent set's text; none for an empty set.
    std::optional<std::string> SavedText() const;
    std::int32_t ChangeCount() const { return changes_; }

protected:
    // Loads the row's Properties column into the persistent set (NULL: empty).
    void ReadPropertiesColumn(const Platform::Db::Row& row);

private:
    Platform::PropertySet::Properties persistent_;
    PropertyMap runtime_;
    std::int32_t changes_ = 0;
};

// Row fields as records read them: text NULL → empty, integers NULL → 0.
std::string RecordText(const Platform::Db::Row& row, const char* column);
std::int32_t RecordInt(const Platform::Db::Row& row, const char* column);

class CQueueRecord : public CACDObjectProperties {
public:
    // A NULL Enabled raises the conversion error (DISP_E_TYPEMISMATCH).
    void Read(const Platform::Db::Row& row);
    std::string SaveStatement() const override { return "UPDATE ACD_Queue SET Properties = ? WHERE QueueID = ?"; }
    Platform::Db::Value Key() const override { return queueId; }

    std::string queueId, displayName, prioritizer, prioritizerData, ownerAgent;
    std::int32_t availableStatus = 0, limit = 0, queueNumber = 0, queueType = 0;
    bool enabled = false;
};

class CAgentRecord : public CACDObjectProperties {
public:
    // An AgentType outside 0–3 raises 0x80050908.
    void Read(const Platform::Db::Row& row);
    std::string SaveStatement() const override { return "UPDATE ACD_Agent SET Properties = ? WHERE AgentNumber = ?"; }
    Platform::Db::Value Key() const override { return agentNumber; }

    std::string loginName, displayName, personalQueueId;
    std::int32_t agentNumber = 0, agentType = 0;
};

class CWorkstationRecord : public CACDObjectProperties {
public:
    void Read(const Platform::Db::Row& row);
    std::string SaveStatement() const override { return "UPDATE ACD_Workstation SET Properties = ? WHERE Name = ?"; }
    Platform::Db::Value Key() const override { return name; }

    std::string name, address, displayName;
};

class CHostRecord : public CACDObjectProperties {
public:
    void Read(const Platform::Db::Row& row);
    std::string SaveStatement() const override { return "UPDATE ACD_Host SET Properties = ? WHERE HostNumber = ?"; }
    Platform::Db::Value Key() const override { return hostNumber; }

    std::string hostName;
    std::int32_t hostNumber = 0;
};

class CSessionRecord : public CACDObjectProperties {
public:
    Platform::Db::Value Key() const override { return sessionNumber; }

    std::int32_t sessionNumber = 0;
    double sessionStart = 0, sessionEnd = 0;
    std::string address, sessionId, sessionType;
    bool restorable = true, persisted = true;

protected:
    void ReadCommon(const Platform::Db::Row& row);
    // A new session: the number given, started `now`, a new GUID text in braces.
    void NewCommon(std::int32_t number, const std::string& type, bool restorable, double now);
};

class CCustomerSessionRecord : public CSessionRecord {
public:
    // The relative priority of a request made without one.
    static constexpr std::int32_t kDefaultRelativePriority = 50;

    void Read(const Platform::Db::Row& row);
    // A new request of the queue, numbered by the database object, with the default relative
    // priority.
    static CCustomerSessionRecord New(CACDDatabase& db, const std::string& type, bool restorable,
                                      const std::string& queueId, double now);
    std::string SaveStatement() const override
    {
        return "UPDATE ACD_CustomerSession SET Properties = ? WHERE SessionNumber = ?";
    }

    std::string customerId, queueId;
    std::int32_t priority = 0;
};

class CAgentSessionRecord : public CSessionRecord {
public:
    void Read(const Platform::Db::Row& row);
    static CAgentSessionRecord New(CACDDatabase& db, const std::string& type, bool restorable,
                                   const std::string& workstationName, const std::string& loginName, double now);
    std::string SaveStatement() const override
    {
        return "UPDATE ACD_AgentSession SET Properties = ? WHERE SessionNumber = ?";
    }

    std::string workstationName, loginName;
};

} // namespace KELvo::Acd
