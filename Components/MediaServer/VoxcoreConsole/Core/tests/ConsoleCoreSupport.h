// What the console core's cases share: services with fixed addresses, a fixed expiry text and
// a reporter that keeps what it is told, and a collection callback that records the rows.
#pragma once
#include "Components/MediaServer/VoxcoreConsole/Core/FieldAccessors.h"
#include "Components/Mmc/ConsoleUi/ParamEntries.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ConsoleCore {

struct Refusal {
    std::u16string caption;
    std::u16string rule;
    bool operator==(const Refusal&) const = default;
};

// 10.0.0.5 and 192.0.2.7, as the records store them (the octets in memory order).
inline std::uint32_t Octets(unsigned char a, unsigned char b, unsigned char c, unsigned char d)
{
    std::uint32_t value = 0;
    const unsigned char bytes[4] = {a, b, c, d};
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

struct Services {
    std::vector<std::uint32_t> addresses{Octets(10, 0, 0, 5), Octets(192, 0, 2, 7)};
    std::vector<Refusal> refusals;
    std::shared_ptr<msc::editor_services> services = std::make_shared<msc::editor_services>();

    Services()
    {
        services->local_addresses = [this] { return addresses; };
        services->render_expiry = [](std::int64_t filetime) { return u"at " + std::u16string(1, char16_t('0' + filetime % 10)); };
        services->report_refusal = [this](const std::u16string& caption, const std::u16string& rule) {
            refusals.push_back({caption, rule});
        };
    }
    operator msc::services_ptr() const { return services; }
};

// One row the collection reported: its kind, caption, description, and the accessor.
struct Row {
    std::string kind;
    std::u16string caption;
    std::u16string description;
    void* accessor;
};

struct RecordingCallback final : KELvo::ConsoleUi::enum_collection_callback {
    using S = std::u16string;
    std::vector<Row> rows;
    void on_password(const S& n, const S& d, KELvo::ConsoleUi::password_param_accessor* a) override { add("account", n, d, a); }
    void on_collection(const S& n, const S& d, KELvo::ConsoleUi::collection_param_accessor* a) override { add("group", n, d, a); }
    void on_multistring(const S& n, const S& d, KELvo::ConsoleUi::multistring_param_accessor* a) override { add("pattern", n, d, a); }
    void on_enum(const S& n, const S& d, KELvo::ConsoleUi::enum_param_accessor* a) override { add("enum", n, d, a); }
    void on_string(const S& n, const S& d, KELvo::ConsoleUi::string_param_accessor* a) override { add("string", n, d, a); }
    void on_int(const S& n, const S& d, KELvo::ConsoleUi::int_param_accessor* a) override { add("int", n, d, a); }

    // The accessor of the row with that caption.
    template <class A>
    A& at(const char16_t* caption)
    {
        for (const Row& r : rows)
            if (r.caption == caption)
                return *static_cast<A*>(r.accessor);
        throw std::out_of_range("no such row");
    }

private:
    void add(const char* kind, const S& n, const S& d, void* a) { rows.push_back({kind, n, d, a}); }
};

// The options an enum accessor offers, in order.
inline std::vector<std::pair<std::u16string, int>> OptionsOf(KELvo::ConsoleUi::enum_param_accessor& accessor)
{
    std::vector<std::pair<std::u16string, int>> options;
    for (const KELvo::ConsoleUi::EnumOption& o : KELvo::ConsoleUi::EnumOptions(accessor))
        options.emplace_back(o.text, o.value);
    return options;
}

} // namespace ConsoleCore
