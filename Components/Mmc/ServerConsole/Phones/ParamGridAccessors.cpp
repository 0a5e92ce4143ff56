#include "Components/Mmc/ServerConsole/Phones/ParamGridAccessors.h"

namespace KELvo::ServerConsole {

namespace {

// The grid reads and writes through here from Qt's event handlers: an accessor that throws
// leaves what the proxy kept, and the throw goes no further.
template <class Step> bool Guarded(Step step) noexcept
{
    try {
        step();
        return true;
    } catch (...) {
        return false;
    }
}

template <class Value> Value KeptOr(const std::function<Value()>& read, const Value& kept) noexcept
{
    try {
        return read();
    } catch (...) {
        return kept;
    }
}

// The shared steps of the kinds whose SetDefault reaches the accessor at once.
template <class Param, class Value> void SetDefaultOf(Param* param, bool b, bool& mark, Value& value)
{
    mark = b;
    Guarded([&] {
        param->SetDefault(b);
        value = param->Get();
    });
}

template <class Param, class Value> void SetOf(Param* param, const Value& v, bool& mark, Value& value)
{
    Guarded([&] {
        param->SetDefault(mark);
        param->Set(v);
        value = v;
        mark = param->IsDefault();
    });
}

template <class Param, class Value> bool CommitOf(Param* param, bool mark, const Value& value)
{
    bool passed = false;
    Guarded([&] {
        param->SetDefault(mark);
        passed = param->Validate(value);
        if (passed) param->Set(value);
    });
    return passed;
}

template <class Param, class Value> void ReadOf(Param* param, bool& mark, Value& value)
{
    Guarded([&] {
        mark = param->IsDefault();
        value = param->Get();
    });
}

template <class Param> bool ReadOnlyOf(Param* param)
{
    bool readOnly = false;
    Guarded([&] { readOnly = param->IsReadOnly(); });
    return readOnly;
}

} // namespace

// ---- integer ----

CGridIntProxy::CGridIntProxy(IGridIntParam* param) : param_(param) { ReadOf(param_, mark_, value_); }

std::u16string CGridIntProxy::ToText(int value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

bool CGridIntProxy::ReadOnly() { return ReadOnlyOf(param_); }
void CGridIntProxy::SetDefault(bool b) { SetDefaultOf(param_, b, mark_, value_); }
bool CGridIntProxy::Commit() { return CommitOf(param_, mark_, value_); }

bool CGridIntProxy::Validate(int value)
{
    bool passed = false;
    Guarded([&] { passed = param_->Validate(value); });
    return passed;
}

int CGridIntProxy::Get()
{
    value_ = KeptOr<int>([this] { return param_->Get(); }, value_);
    return value_;
}

void CGridIntProxy::Set(int value) { SetOf(param_, value, mark_, value_); }

// ---- string ----

CGridStringProxy::CGridStringProxy(IGridStringParam* param) : param_(param) { ReadOf(param_, mark_, value_); }

bool CGridStringProxy::ReadOnly() { return ReadOnlyOf(param_); }
void CGridStringProxy::SetDefault(bool b) { SetDefaultOf(param_, b, mark_, value_); }
bool CGridStringProxy::Commit() { return CommitOf(param_, mark_, value_); }

bool CGridStringProxy::Validate(const std::u16string& value)
{
    bool passed = false;
    Guarded([&] { passed = param_->Validate(value); });
    return passed;
}

std::u16string CGridStringProxy::Get()
{
    value_ = KeptOr<std::u16string>([this] { return param_->Get(); }, value_);
    return value_;
}

void CGridStringProxy::Set(const std::u16string& value) { SetOf(param_, value, mark_, value_); }

// ---- enumeration ----

CGridEnumProxy::CGridEnumProxy(IGridEnumParam* param) : param_(param) { ReadOf(param_, mark_, value_); }

bool CGridEnumProxy::ReadOnly() { return ReadOnlyOf(param_); }
void CGridEnumProxy::SetDefault(bool b) { SetDefaultOf(param_, b, mark_, value_); }
bool CGridEnumProxy::Commit() { return CommitOf(param_, mark_, value_); }

bool CGridEnumProxy::Validate(int value)
{
    bool passed = false;
    Guarded([&] { passed = param_->Validate(value); });
    return passed;
}

int CGridEnumProxy::Get()
{
    value_ = KeptOr<int>([this] { return param_->Get(); }, value_);
    return value_;
}

void CGridEnumProxy::Set(int value) { SetOf(param_, value, mark_, value_); }

std::vector<GridOption> CGridEnumProxy::Options()
{
    std::vector<GridOption> options;
    Guarded([&] {
        param_->EnumOptions([&](const std::u16string& text, int value) { options.push_back({text, value}); });
    });
    return options;
}

std::u16string CGridEnumProxy::ValueText()
{
    for (const GridOption& option : Options())
        if (option.value == value_) return option.text;
    return {};
}

// ---- string with action ----

CGridActionProxy::CGridActionProxy(IGridActionParam* param) : param_(param) { ReadOf(param_, mark_, value_); }

bool CGridActionProxy::ReadOnly() { return ReadOnlyOf(param_); }
bool CGridActionProxy::Commit() { return CommitOf(param_, mark_, value_); }

bool CGridActionProxy::Validate(const std::u16string& value)
{
    bool passed = false;
    Guarded([&] { passed = param_->Validate(value); });
    return passed;
}

std::u16string CGridActionProxy::Get()
{
    value_ = KeptOr<std::u16string>([this] { return param_->Get(); }, value_);
    return value_;
}

void CGridActionProxy::Set(const std::u16string& value) { SetOf(param_, value, mark_, value_); }

bool CGridActionProxy::RunAction()
{
    bool chosen = false;
    Guarded([&] { chosen = param_->RunAction(); });
    return chosen;
}

// ---- the entries ----

namespace {

class CEntriesCallback final : public IParamGridCallback {
public:
    explicit CEntriesCallback(std::vector<GridEntry>& entries) : entries_(entries) {}
    void OnGroup(const std::u16string& name, const std::u16string& description) override
    {
        group_ = name;
        groupDescription_ = description;
    }
    void OnInt(const std::u16string& name, const std::u16string& description, IGridIntParam* param) override
    {
        Add(name, description, std::make_unique<CGridIntProxy>(param));
    }
    void OnString(const std::u16string& name, const std::u16string& description, IGridStringParam* param) override
    {
        Add(name, description, std::make_unique<CGridStringProxy>(param));
    }
    void OnEnum(const std::u16string& name, const std::u16string& description, IGridEnumParam* param) override
    {
        Add(name, description, std::make_unique<CGridEnumProxy>(param));
    }
    void OnAction(const std::u16string& name, const std::u16string& description, IGridActionParam* param) override
    {
        Add(name, description, std::make_unique<CGridActionProxy>(param));
    }

private:
    void Add(const std::u16string& name, const std::u16string& description, std::unique_ptr<CGridParamProxy> proxy)
    {
        entries_.push_back({group_, groupDescription_, name, description, std::move(proxy)});
    }

    std::vector<GridEntry>& entries_;
    std::u16string group_, groupDescription_;
};

} // namespace

std::vector<GridEntry> CollectGridEntries(IParamGridSource& source)
{
    std::vector<GridEntry> entries;
    CEntriesCallback callback(entries);
    source.FillGrid(callback);
    return entries;
}

bool CommitGridEntries(const std::vector<GridEntry>& entries)
{
    for (const GridEntry& entry : entries)
        if (!entry.proxy->Commit()) return false;
    return true;
}

} // namespace KELvo::ServerConsole
