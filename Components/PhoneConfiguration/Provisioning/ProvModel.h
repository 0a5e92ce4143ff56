// The phone models of provisioning.xml: a model with its template files, parameter groups
// and numbered lines; a line definition with "$" in place of its number, multiplied into
// one instance per line number; groups of parameters, each with one value.
#pragma once
#include "Components/PhoneConfiguration/Provisioning/ProvTemplateFile.h"
#include "Components/PhoneConfiguration/Provisioning/ProvValues.h"

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace KELvo {

enum class ParamWhat { Text = 1, SubstText = 4, Name = 5, GroupAndName = 6 };

class CProvParam {
public:
    enum Kind { Int, String, Enum, Action, NoValue };
    void Parse(IXMLDOMElement* element);
    void Renumber(int n);

    CProvValue* Value();
    const CProvValue* Value() const;
    const std::string& Id() const { return m_id; }
    const std::string& Name() const { return m_name; }
    const std::string& Description() const { return m_description; }
    bool Visible() const { return m_visible; }
    void SetVisible(bool v) { m_visible = v; }

private:
    std::string m_id, m_name, m_description;
    bool m_visible = true;
    Kind m_active = NoValue;
    CProvIntValue m_int;
    CProvStringValue m_string;
    CProvEnumValue m_enum;
    CProvActionValue m_action;
};

// Whether one of the value operations below found its parameter.
class CProvParamGroup {
public:
    virtual ~CProvParamGroup() = default;
    void Parse(IXMLDOMElement* element);
    void Renumber(int n);
    // Every value checked, also after a failure; true when all passed.
    virtual bool Validate();
    // Visit of the value of every visible parameter.
    virtual void VisitValues(IProvValueVisitor& visitor);

    void LoadValues();
    bool SaveValues();
    void LoadDefaults();
    void HashValues(EVP_MD_CTX* md5) const;
    void SetOwner(CProvDevice* owner);
    bool GetParamText(const std::string& id, ParamWhat what, std::string& text, bool* changed) const;
    bool SetParamValue(const std::string& id, int what, const std::string& text);
    bool SetParamInt(const std::string& id, int what, int n);

    const std::string& Name() const { return m_name; }
    const std::string& Description() const { return m_description; }
    bool Visible() const { return m_visible; }
    // Kept for callers; the library does not use it.
    bool SecondFlag() const { return m_spare; }
    std::vector<CProvParam>& Params() { return m_params; }
    const std::vector<CProvParam>& Params() const { return m_params; }

private:
    std::vector<CProvParam> m_params;
    std::string m_name, m_description;
    bool m_visible = true;
    bool m_spare = true;
};

class CProvLine {
public:
    enum Type { Configurable = 0, Minimal = 1 };
    void Parse(IXMLDOMElement* element);
    // The largest N of the models' "N:type" for this definition's type; 0 when none.
    int MaxLines(const std::vector<ComPtr<IXMLDOMElement>>& models) const;
    CProvLine MakeInstance(int n) const;

    Type LineType() const { return m_type; }
    int Number() const { return m_number; }
    std::vector<CProvParamGroup>& Groups() { return m_groups; }
    const std::vector<CProvParamGroup>& Groups() const { return m_groups; }

private:
    Type m_type = Configurable;
    int m_number = 0;
    std::vector<CProvParamGroup> m_groups;
};

// "N:type": N read as leading digits (0 without), the type after the first ":" (the whole
// text without one); false for a type that is neither keyword.
bool ParseLinesText(const std::string& text, int& count, CProvLine::Type& type);

class CProvModel {
public:
    void Parse(IXMLDOMElement* element);
    void ReadLines(const std::string& text);
    void Include(const std::string& text);
    void IncludeModel(const CProvModel& other);
    void AddOrMergeGroup(CProvParamGroup group);

    void LoadValues();
    bool SaveValues();
    void LoadDefaults();
    // Every value's current text becomes its default for the model: the groups', then the
    // lines'. Values that belong to no device store it for the provisioning object's current
    // model.
    void SaveAsDefaults();
    void HashValues(EVP_MD_CTX* md5) const;
    void SetOwner(CProvDevice* owner);
    bool GetParamText(const std::string& id, ParamWhat what, std::string& text, bool* changed = nullptr) const;
    bool SetParamValue(const std::string& id, int what, const std::string& text);
    bool SetParamInt(const std::string& id, int what, int n);

    bool MatchesFile(const std::string& name) const;
    bool GenerateFiles(bool force);
    bool DeleteFiles();

    const std::string& Id() const { return m_id; }
    const std::string& Name() const { return m_name; }
    bool Enabled() const { return m_enabled; }
    int NumberOfLines() const { return m_numberOfLines; }
    const std::vector<std::string>& Includes() const { return m_include; }
    const std::vector<std::string>& Prefixes() const { return m_prefix; }
    std::vector<CProvTemplateFile>& TemplateFiles() { return m_templates; }
    const std::vector<CProvTemplateFile>& TemplateFiles() const { return m_templates; }
    std::vector<CProvParamGroup>& Groups() { return m_groups; }
    const std::vector<CProvParamGroup>& Groups() const { return m_groups; }
    std::vector<CProvLine>& Lines() { return m_lines; }
    const std::vector<CProvLine>& Lines() const { return m_lines; }

private:
    std::string m_id, m_name;
    std::vector<std::string> m_include, m_prefix;
    bool m_enabled = false;
    int m_numberOfLines = 0;
    std::vector<CProvTemplateFile> m_templates;
    std::vector<CProvParamGroup> m_groups;
    std::vector<CProvLine> m_lines;
};

} // namespace KELvo
