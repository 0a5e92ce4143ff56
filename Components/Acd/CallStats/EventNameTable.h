// The names and display names of statistics events, from the distributor's state-id tables:
// one table per process, filled the first time a user loads it with a database connection
// and only read after that.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Db/Db.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace KELvo::CallStats {

// Event id -> (name, display name); a name that is not text in the database is null.
class CNameTable {
public:
    bool Name(std::int32_t id, Platform::Bstr& name) const;
    bool DisplayName(std::int32_t id, Platform::Bstr& name) const;
    // The pair of the id, created empty when absent.
    std::pair<Platform::Bstr, Platform::Bstr>& operator[](std::int32_t id) { return m_names[id]; }

private:
    std::map<std::int32_t, std::pair<Platform::Bstr, Platform::Bstr>> m_names;
};

class CEventNameTable : public CNameTable {
public:
    // The process's table; the first user creates it, the last one's release frees it.
    static std::shared_ptr<CEventNameTable> Acquire();

    // Reads the state-id tables once. A failure (raised as Platform::Db::Error) keeps what
    // the tables read before it gave and leaves the table unloaded, so the next Load starts
    // again from the first table.
    void Load(Platform::Db::Connection& connection);
    bool Loaded() const;

private:
    mutable std::mutex m_lock;
    bool m_loaded = false;
};

} // namespace KELvo::CallStats
