// The parameters of the snap-in's own grid: four kinds (integer, string, enumeration and a
// string with an action button), each read and written through an accessor that also tells
// whether the parameter is at its default and can put it there. A parameter source fills the
// grid through IParamGridCallback; the grid keeps one proxy per row, which caches the value
// and the default mark. Without widgets.
//
// The slot order of every accessor interface is fixed: members are never reordered.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

enum class GridParamKind { Int = 0, String = 1, Enum = 2, Action = 3 };

class IDefaultMark {
public:
    virtual bool IsDefault() = 0;
    // true puts the parameter to its default; false makes its current value explicit.
    virtual void SetDefault(bool b) = 0;

protected:
    ~IDefaultMark() = default;
};

class IGridIntParam : public IDefaultMark {
public:
    virtual ~IGridIntParam() = default;
    virtual bool Validate(int value) = 0;
    virtual int Get() = 0;
    virtual void Set(int value) = 0;
    virtual bool IsReadOnly() = 0;
};

class IGridStringParam : public IDefaultMark {
public:
    virtual ~IGridStringParam() = default;
    virtual bool Validate(const std::u16string& value) = 0;
    virtual std::u16string Get() = 0;
    virtual void Set(const std::u16string& value) = 0;
    virtual bool IsReadOnly() = 0;
};

// Called once per option, in display order.
using GridEnumOption = std::function<void(const std::u16string& text, int value)>;

// Owned by its source: it is never deleted through this interface.
class IGridEnumParam : public IDefaultMark {
public:
    virtual bool Validate(int value) = 0;
    virtual int Get() = 0;
    virtual void Set(int value) = 0;
    virtual bool IsReadOnly() = 0;
    virtual void EnumOptions(const GridEnumOption& option) = 0;

protected:
    ~IGridEnumParam() = default;
};

class IGridActionParam : public IDefaultMark {
public:
    virtual ~IGridActionParam() = default;
    virtual bool Validate(const std::u16string& value) = 0;
    virtual std::u16string Get() = 0;
    virtual void Set(const std::u16string& value) = 0;
    // The parameter's own editor (a dialog); whether it ended with a choice.
    virtual bool RunAction() = 0;
    virtual bool IsReadOnly() = 0;
};

// How a source gives the grid its rows, in order. The accessors stay the source's and live
// until it fills the grid again.
class IParamGridCallback {
public:
    // The parameters that follow, up to the next group, belong to this group row (none for
    // an empty name).
    virtual void OnGroup(const std::u16string& name, const std::u16string& description) = 0;
    virtual void OnInt(const std::u16string& name, const std::u16string& description, IGridIntParam* param) = 0;
    virtual void OnString(const std::u16string& name, const std::u16string& description, IGridStringParam* param) = 0;
    virtual void OnEnum(const std::u16string& name, const std::u16string& description, IGridEnumParam* param) = 0;
    virtual void OnAction(const std::u16string& name, const std::u16string& description, IGridActionParam* param) = 0;

protected:
    ~IParamGridCallback() = default;
};

class IParamGridSource {
public:
    virtual ~IParamGridSource() = default;
    virtual void FillGrid(IParamGridCallback& grid) = 0;
    // Told when the content may have changed (after the grid was filled or the selector set).
    virtual void ContentChanged() = 0;
};

// One row's proxy. SetDefault keeps the mark, passes it on and reads the value again (for an
// action only keeps it: the next Set takes it along); Set passes the kept mark, then the
// value, and reads the mark back. An accessor that throws leaves the kept state as it was.
class CGridParamProxy {
public:
    virtual ~CGridParamProxy() = default;
    virtual GridParamKind Kind() const = 0;
    // The value column's text: the number, the text, or the current option's text.
    virtual std::u16string ValueText() = 0;
    virtual bool ReadOnly() = 0;
    bool IsDefault() const { return mark_; }
    virtual void SetDefault(bool b) = 0;
    // Passes the mark, checks the kept value and writes it; false when the check refused it.
    virtual bool Commit() = 0;

protected:
    bool mark_ = false;
};

class CGridIntProxy final : public CGridParamProxy {
public:
    explicit CGridIntProxy(IGridIntParam* param);
    GridParamKind Kind() const override { return GridParamKind::Int; }
    std::u16string ValueText() override { return ToText(value_); }
    bool ReadOnly() override;
    void SetDefault(bool b) override;
    bool Commit() override;
    bool Validate(int value);
    int Get();
    void Set(int value);

private:
    static std::u16string ToText(int value);
    IGridIntParam* param_;
    int value_ = 0;
};

class CGridStringProxy final : public CGridParamProxy {
public:
    explicit CGridStringProxy(IGridStringParam* param);
    GridParamKind Kind() const override { return GridParamKind::String; }
    std::u16string ValueText() override { return value_; }
    bool ReadOnly() override;
    void SetDefault(bool b) override;
    bool Commit() override;
    bool Validate(const std::u16string& value);
    std::u16string Get();
    void Set(const std::u16string& value);

private:
    IGridStringParam* param_;
    std::u16string value_;
};

struct GridOption {
    std::u16string text;
    int value;
};

class CGridEnumProxy final : public CGridParamProxy {
public:
    explicit CGridEnumProxy(IGridEnumParam* param);
    GridParamKind Kind() const override { return GridParamKind::Enum; }
    std::u16string ValueText() override;
    bool ReadOnly() override;
    void SetDefault(bool b) override;
    bool Commit() override;
    bool Validate(int value);
    int Get();
    void Set(int value);
    std::vector<GridOption> Options();

private:
    IGridEnumParam* param_;
    int value_ = 0;
};

class CGridActionProxy final : public CGridParamProxy {
public:
    explicit CGridActionProxy(IGridActionParam* param);
    GridParamKind Kind() const override { return GridParamKind::Action; }
    std::u16string ValueText() override { return value_; }
    bool ReadOnly() override;
    void SetDefault(bool b) override { mark_ = b; }
    bool Commit() override;
    bool Validate(const std::u16string& value);
    std::u16string Get();
    void Set(const std::u16string& value);
    bool RunAction();

private:
    IGridActionParam* param_;
    std::u16string value_;
};

struct GridEntry {
    std::u16string group; // the group row it is under; empty before the first group
    std::u16string groupDescription;
    std::u16string name;
    std::u16string description;
    std::unique_ptr<CGridParamProxy> proxy;

    CGridIntProxy* AsInt() const { return dynamic_cast<CGridIntProxy*>(proxy.get()); }
    CGridStringProxy* AsString() const { return dynamic_cast<CGridStringProxy*>(proxy.get()); }
    CGridEnumProxy* AsEnum() const { return dynamic_cast<CGridEnumProxy*>(proxy.get()); }
    CGridActionProxy* AsAction() const { return dynamic_cast<CGridActionProxy*>(proxy.get()); }
};

// The entries a source gives, in its order.
std::vector<GridEntry> CollectGridEntries(IParamGridSource& source);

// Commits the entries in order; the first refused one stops it and answers false.
bool CommitGridEntries(const std::vector<GridEntry>& entries);

} // namespace KELvo::ServerConsole
