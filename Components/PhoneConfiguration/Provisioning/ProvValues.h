// The values of phone-model parameters: integer, string, enumeration and action. A value
// knows its default (from provisioning.xml, overridden per model in default_settings), the
// value stored for its device, its current value while edited, how it checks itself and
// the text it puts into generated configuration files.
#pragma once
#include "Components/PhoneConfiguration/Provisioning/ProvXml.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace KELvo {

class CProvDevice;

enum class ProvAction { None = 0, Check = 1, Replace = 2 };

// Editing interfaces: user interfaces edit a value through these without knowing its class.
class IProvValueEdit {
public:
    virtual bool IsFollowingDefault() const = 0;
    // For int, string and enum values true also puts the default back.
    virtual void SetFollowingDefault(bool b) = 0;
    virtual bool IsExempt() const = 0;

protected:
    ~IProvValueEdit() = default;
};

class IProvIntEdit : public IProvValueEdit {
public:
    virtual bool Validate() = 0;
    virtual int GetValue() const = 0;
    virtual void SetValue(int n) = 0;

protected:
    ~IProvIntEdit() = default;
};

class IProvStringEdit : public IProvValueEdit {
public:
    // On failure the warning is shown.
    virtual bool Validate(const std::string& text) = 0;
    virtual std::string GetValue() const = 0;
    // A MAC is kept in lower case.
    virtual void SetValue(const std::string& text) = 0;

protected:
    ~IProvStringEdit() = default;
};

class IProvEnumEdit : public IProvValueEdit {
public:
    virtual bool Validate(int index) = 0;
    virtual int GetValue() const = 0;
    // An index beyond the choices is ignored; the owner is asked to refresh.
    virtual void SetValue(int index) = 0;
    virtual void EnumChoices(const std::function<void(const std::string& shown, int index)>& callback) const = 0;

protected:
    ~IProvEnumEdit() = default;
};

class IProvActionEdit : public IProvValueEdit {
public:
    virtual bool Validate(const std::string& text) = 0;
    virtual std::string GetValue() const = 0;
    virtual void SetValue(const std::string& text) = 0;
    // Asks the owner to choose a user or workstation; false for a value without kind.
    virtual bool Run() = 0;

protected:
    ~IProvActionEdit() = default;
};

// Implemented by user interfaces; each call gets the parameter's name and description.
class IProvValueVisitor {
public:
    virtual ~IProvValueVisitor() = default;
    virtual void VisitAction(const std::string& name, const std::string& description, IProvActionEdit& edit) = 0;
    virtual void VisitEnum(const std::string& name, const std::string& description, IProvEnumEdit& edit) = 0;
    virtual void VisitString(const std::string& name, const std::string& description, IProvStringEdit& edit) = 0;
    virtual void VisitInt(const std::string& name, const std::string& description, IProvIntEdit& edit) = 0;
};

class CProvValue {
public:
    virtual ~CProvValue() = default;

    // @action, @regexp, the kind's own content and @default; every failure is raised.
    void Parse(IXMLDOMElement* element);

    virtual void ParseContent(IXMLDOMElement*) {}
    virtual bool IsValid() = 0;
    virtual void SetExempt(bool b) { m_exempt = b; m_followsDefault = false; }
    virtual void SetFollowsDefault(bool b) { m_followsDefault = b; }
    virtual void Load() = 0;
    virtual bool Save() = 0;
    virtual void LoadDefault() = 0;
    virtual void SaveDefault() = 0;
    virtual void SetInt(int) {}
    virtual void SetText(const std::string& text) = 0;
    virtual bool SetDefaultText(const std::string& text) = 0;
    // SetDefaultText with a failure raised as an error.
    void SetDefault(const std::string& text);
    virtual void Reset() = 0;
    bool SetExemptOnly(bool b) { m_exempt = b; return true; }
    virtual bool GetInt(int&, bool*) const { return false; }
    virtual void GetText(std::string& text, bool* changed) const = 0;
    virtual void GetSubstText(std::string& text, bool* changed) const { GetText(text, changed); }
    virtual void Renumber(int n);
    virtual void Visit(const std::string& name, const std::string& description, IProvValueVisitor& visitor) = 0;
    // "Parameter "%s" incorrect." with the group and parameter name, through the warning
    // sink a console installed.
    void ShowInvalidWarning() const;

    // Passes unless the action is check; then the first group of a match must be the text.
    bool CheckExpression(const std::string& text) const;

    const std::string& Id() const { return m_id; }
    void SetId(std::string id) { m_id = std::move(id); }
    void SetOwner(CProvDevice* owner) { m_owner = owner; }
    CProvDevice* Owner() const { return m_owner; }
    bool FollowsDefault() const { return m_followsDefault; }
    bool IsExempt() const { return m_exempt; }
    ProvAction Action() const { return m_action; }

protected:
    // Registry places: the owner's record, and the model's subkey of default_settings.
    std::string DeviceKeyPath() const;
    std::string ModelId() const;

    bool m_exempt = false;
    ProvAction m_action = ProvAction::None;
    std::string m_regexp;
    std::string m_id;
    CProvDevice* m_owner = nullptr;
    bool m_followsDefault = true;
};

class CProvIntValue : public CProvValue, public IProvIntEdit {
public:
    bool IsFollowingDefault() const override { return m_followsDefault; }
    void SetFollowingDefault(bool b) override
    {
        m_followsDefault = b;
        if (b) m_current = m_default;
    }
    bool IsExempt() const override { return m_exempt; }
    bool Validate() override { return IsValid(); }
    int GetValue() const override { return m_current; }
    void SetValue(int n) override { SetInt(n); }
    void Visit(const std::string& name, const std::string& description, IProvValueVisitor& visitor) override
    {
        visitor.VisitInt(name, description, *this);
    }

    bool IsValid() override { return true; }
    void Load() override;
    bool Save() override;
    void LoadDefault() override;
    void SaveDefault() override;
    void SetInt(int n) override { m_current = n; m_followsDefault = n == m_default; }
    void SetText(const std::string& text) override;
    bool SetDefaultText(const std::string& text) override;
    void Reset() override { m_current = m_default; m_followsDefault = true; m_exempt = false; }
    bool GetInt(int& n, bool* changed) const override;
    void GetText(std::string& text, bool* changed) const override;

private:
    int m_current = 0, m_stored = 0, m_default = 0;
};

class CProvStringValue : public CProvValue, public IProvStringEdit {
public:
    bool IsFollowingDefault() const override { return m_followsDefault; }
    void SetFollowingDefault(bool b) override
    {
        m_followsDefault = b;
        if (b) m_current = m_default;
    }
    bool IsExempt() const override { return m_exempt; }
    bool Validate(const std::string& text) override;
    std::string GetValue() const override { return m_current; }
    void Visit(const std::string& name, const std::string& description, IProvValueVisitor& visitor) override
    {
        visitor.VisitString(name, description, *this);
    }

    bool IsValid() override { return CheckText(m_current); }
    void Load() override;
    bool Save() override;
    void LoadDefault() override;
    void SaveDefault() override;
    void SetText(const std::string& text) override { m_current = text; m_followsDefault = text == m_default; }
    bool SetDefaultText(const std::string& text) override;
    void Reset() override { m_current = m_default; m_followsDefault = true; m_exempt = false; }
    void GetText(std::string& text, bool* changed) const override;
    void GetSubstText(std::string& text, bool* changed) const override;

    bool CheckText(const std::string& text) const;
    bool IsInUse(const std::string& text) const;
    // A MAC entered by hand is kept in lower case.
    void SetValue(const std::string& text) override;

private:
    std::string m_current, m_stored, m_default;
};

class CProvEnumValue : public CProvValue, public IProvEnumEdit {
public:
    bool IsFollowingDefault() const override { return m_followsDefault; }
    void SetFollowingDefault(bool b) override
    {
        m_followsDefault = b;
        if (b) m_current = m_default;
    }
    bool IsExempt() const override { return m_exempt; }
    bool Validate(int index) override;
    int GetValue() const override { return m_current; }
    void SetValue(int index) override;
    void EnumChoices(const std::function<void(const std::string& shown, int index)>& callback) const override;
    void Visit(const std::string& name, const std::string& description, IProvValueVisitor& visitor) override
    {
        visitor.VisitEnum(name, description, *this);
    }

    void ParseContent(IXMLDOMElement* element) override;
    bool IsValid() override { return IsValidIndex(m_current); }
    void Load() override;
    bool Save() override;
    void LoadDefault() override;
    void SaveDefault() override;
    void SetInt(int n) override { m_current = n; m_followsDefault = n == m_default; }
    void SetText(const std::string&) override {}
    bool SetDefaultText(const std::string& text) override;
    void Reset() override { m_current = m_default; m_followsDefault = true; m_exempt = false; }
    bool GetInt(int& n, bool* changed) const override;
    void GetText(std::string& text, bool* changed) const override;
    void GetSubstText(std::string& text, bool* changed) const override;

    bool IsValidIndex(int index) const;
    const std::vector<std::pair<std::string, std::string>>& Choices() const { return m_choices; }

private:
    std::vector<std::pair<std::string, std::string>> m_choices; // shown text, replace text
    int m_current = 0, m_default = 0, m_stored = 0;
};

class CProvActionValue : public CProvValue, public IProvActionEdit {
public:
    bool IsFollowingDefault() const override { return m_followsDefault; }
    void SetFollowingDefault(bool b) override { m_followsDefault = b; }
    bool IsExempt() const override { return m_exempt; }
    bool Validate(const std::string& text) override;
    std::string GetValue() const override { return m_current; }
    void SetValue(const std::string& text) override { m_current = text; }
    bool Run() override;
    void Visit(const std::string& name, const std::string& description, IProvValueVisitor& visitor) override
    {
        m_followsDefault = false;
        visitor.VisitAction(name, description, *this);
    }

    enum Kind { None = 0, SelectUserName = 1, SelectWorkstationName = 2 };
    void ParseContent(IXMLDOMElement* element) override;
    bool IsValid() override { return CheckText(m_current); }
    void SetExempt(bool b) override
    {
        if (b) m_current.clear();
        m_exempt = b;
    }
    void Load() override;
    bool Save() override;
    void LoadDefault() override { m_lineExtension.clear(); }
    void SaveDefault() override {}
    void SetText(const std::string& text) override { m_current = text; m_followsDefault = false; }
    bool SetDefaultText(const std::string&) override { return true; }
    void Reset() override
    {
        m_current.clear();
        m_lineExtension.clear();
        m_exempt = false;
    }
    void GetText(std::string& text, bool* changed) const override;
    void Renumber(int n) override
    {
        CProvValue::Renumber(n);
        m_line = n;
    }

    bool CheckText(const std::string& text);
    Kind ActionKind() const { return m_kind; }
    int Line() const { return m_line; }
    const std::string& LineExtension() const { return m_lineExtension; }

private:
    int m_line = 0;
    std::string m_current, m_stored;
    Kind m_kind = None;
    std::string m_lineExtension;
};

} // namespace KELvo
