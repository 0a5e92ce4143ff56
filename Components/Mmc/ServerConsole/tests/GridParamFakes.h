// Stand-in parameters of the snap-in's grid: each holds a value and its default; SetDefault
// (true) puts the default back, Set marks the value default only when it equals it, a check may be
// given, and the action runs what the case gives it. A source hands them to the grid in the
// order added, under the groups added.
#pragma once
#include "Components/Mmc/ServerConsole/Phones/ParamGridAccessors.h"

#include <deque>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace KELvo::ServerConsole::GridFakes {

template <class Interface, class Value> struct FakeParam : Interface {
    Value value{}, fallback{};
    bool mark = false, readOnly = false;
    std::function<bool(const Value&)> check;
    int sets = 0;

    bool IsDefault() override { return mark; }
    void SetDefault(bool b) override
    {
        mark = b;
        if (b) value = fallback;
    }
    bool Validate(std::conditional_t<std::is_same_v<Value, int>, int, const Value&> v) override
    {
        return !check || check(v);
    }
    Value Get() override { return value; }
    void Set(std::conditional_t<std::is_same_v<Value, int>, int, const Value&> v) override
    {
        value = v;
        mark = v == fallback; // a value equal to the default follows it again
        ++sets;
    }
    bool IsReadOnly() override { return readOnly; }
};

using FakeIntParam = FakeParam<IGridIntParam, int>;
using FakeStringParam = FakeParam<IGridStringParam, std::u16string>;

struct FakeEnumParam final : FakeParam<IGridEnumParam, int> {
    std::vector<std::pair<std::u16string, int>> options;
    void EnumOptions(const GridEnumOption& option) override
    {
        for (const auto& [text, v] : options) option(text, v);
    }
};

struct FakeActionParam final : FakeParam<IGridActionParam, std::u16string> {
    std::function<bool(FakeActionParam&)> action;
    int runs = 0;
    bool RunAction() override
    {
        ++runs;
        return action ? action(*this) : false;
    }
};

class FakeGridSource final : public IParamGridSource {
public:
    template <class Param> Param& Add(const std::u16string& name, Param param = {})
    {
        auto& kept = std::get<std::deque<Param>>(params_).emplace_back(std::move(param));
        rows_.push_back({std::u16string(), name, &kept});
        return kept;
    }
    void Group(const std::u16string& name) { rows_.push_back({name, std::u16string(), Row::Target{}}); }

    void FillGrid(IParamGridCallback& grid) override
    {
        ++fills;
        for (const Row& row : rows_) {
            const std::u16string description = row.name + u" described";
            if (!row.group.empty()) grid.OnGroup(row.group, u"");
            else if (auto* p = std::get_if<FakeIntParam*>(&row.param)) grid.OnInt(row.name, description, *p);
            else if (auto* s = std::get_if<FakeStringParam*>(&row.param)) grid.OnString(row.name, description, *s);
            else if (auto* e = std::get_if<FakeEnumParam*>(&row.param)) grid.OnEnum(row.name, description, *e);
            else if (auto* a = std::get_if<FakeActionParam*>(&row.param)) grid.OnAction(row.name, description, *a);
        }
    }
    void ContentChanged() override { ++changes; }

    int fills = 0, changes = 0;

private:
    struct Row {
        using Target = std::variant<std::monostate, FakeIntParam*, FakeStringParam*, FakeEnumParam*, FakeActionParam*>;
        std::u16string group, name;
        Target param;
    };
    std::tuple<std::deque<FakeIntParam>, std::deque<FakeStringParam>, std::deque<FakeEnumParam>, std::deque<FakeActionParam>> params_;
    std::vector<Row> rows_;
};

} // namespace KELvo::ServerConsole::GridFakes
