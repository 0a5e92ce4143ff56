#pragma once
// A resolver for cases that need names without a name server.
#include "Platform/Dns/Resolver.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Testing {

// Answers from a table of records keyed by "TYPE name", in the order given, and keeps
// every question it was asked. A name without records is a name error.
class FakeResolver final : public Platform::Dns::Resolver {
public:
    explicit FakeResolver(const std::vector<std::pair<std::string, Platform::Dns::Record>>& zone)
    {
        for (const auto& [key, record] : zone)
            zone_[key].push_back(record);
    }
    Platform::Dns::Answer Query(std::string_view name, std::uint16_t type) override
    {
        const std::string key = TypeName(type) + " " + std::string(name);
        queries.push_back(key);
        const auto found = zone_.find(key);
        if (found == zone_.end())
            return {Platform::Dns::Status::NoName, {}};
        return {Platform::Dns::Status::Ok, found->second};
    }
    static std::string TypeName(std::uint16_t type)
    {
        switch (type) {
        case Platform::Dns::TypeA:
            return "A";
        case Platform::Dns::TypeSrv:
            return "SRV";
        case Platform::Dns::TypeNaptr:
            return "NAPTR";
        default:
            return std::to_string(type);
        }
    }

    std::vector<std::string> queries;

private:
    std::map<std::string, std::vector<Platform::Dns::Record>> zone_;
};

} // namespace Testing
