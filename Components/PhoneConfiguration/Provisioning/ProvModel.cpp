#include "Components/PhoneConfiguration/Provisioning/ProvModel.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/PhoneConfiguration/Provisioning/ProvHelpers.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"
#include "Platform/Com/Bstr.h"

namespace KELvo {

// --- parameter ------------------------------------------------------------------------

CProvValue* CProvParam::Value()
{
    switch (m_active) {
    case Int: return &m_int;
    case String: return &m_string;
    case Enum: return &m_enum;
    case Action: return &m_action;
    default: return nullptr;
    }
}

const CProvValue* CProvParam::Value() const { return const_cast<CProvParam*>(this)->Value(); }

void CProvParam::Parse(IXMLDOMElement* element)
{
    m_id = RequiredAttribute(element, "id");
    m_name = RequiredAttribute(element, "name");
    m_visible = BooleanAttribute(element, "visible", true);
    m_description = RequiredAttribute(element, "description");
    auto values = SelectElements(element, "value");
    if (values.empty()) RaiseBadElement(element, "the element \"value\" is missing");
    IXMLDOMElement* value = values.front().Get();
    const std::string type = RequiredAttribute(value, "type");
    if (type == "int")
        m_active = Int;
    else if (type == "string")
        m_active = String;
    else if (type == "enum")
        m_active = Enum;
    else if (type == "action")
        m_active = Action;
    else
        RaiseBadElement(value, "unknown type \"" + type + "\"");
    Value()->SetId(m_id);
    Value()->Parse(value);
}

void CProvParam::Renumber(int n)
{
    const std::string number = IntToString(n);
    m_id = ReplaceAll(m_id, "$", number);
    m_name = ReplaceAll(m_name, "$", number);
    m_description = ReplaceAll(m_description, "$", number);
    if (CProvValue* v = Value()) v->Renumber(n);
}

// --- group ----------------------------------------------------------------------------

void CProvParamGroup::Parse(IXMLDOMElement* element)
{
    m_name = RequiredAttribute(element, "name");
    m_description = RequiredAttribute(element, "description");
    m_visible = BooleanAttribute(element, "visible", true);
    for (const auto& p : SelectElements(element, "param")) {
        CProvParam param;
        param.Parse(p.Get());
        m_params.push_back(std::move(param));
    }
}

void CProvParamGroup::Renumber(int n)
{
    m_name = ReplaceAll(m_name, "$", IntToString(n));
    m_description = ReplaceAll(m_description, "$", IntToString(n));
    for (CProvParam& p : m_params) p.Renumber(n);
}

bool CProvParamGroup::Validate()
{
    bool ok = true;
    for (CProvParam& p : m_params)
        if (CProvValue* v = p.Value(); v && !v->IsValid()) ok = false;
    return ok;
}

void CProvParamGroup::VisitValues(IProvValueVisitor& visitor)
{
    for (CProvParam& p : m_params)
        if (CProvValue* v = p.Value(); v && p.Visible()) v->Visit(p.Name(), p.Description(), visitor);
}

void CProvParamGroup::LoadValues()
{
    for (CProvParam& p : m_params)
        if (CProvValue* v = p.Value()) v->Load();
}

bool CProvParamGroup::SaveValues()
{
    for (CProvParam& p : m_params)
        if (CProvValue* v = p.Value(); v && !v->Save()) return false;
    return true;
}

void CProvParamGroup::LoadDefaults()
{
    for (CProvParam& p : m_params)
        if (CProvValue* v = p.Value()) v->LoadDefault();
}

void CProvParamGroup::HashValues(EVP_MD_CTX* md5) const
{
    for (const CProvParam& p : m_params) {
        const CProvValue* v = p.Value();
        if (!v) continue;
        std::string text;
        v->GetSubstText(text, nullptr);
        // The hash is over UTF-16 code units, low byte first, without a terminator.
        const std::u16string units = Platform::Utf8ToUtf16(text);
        std::string bytes;
        for (char16_t u : units) {
            bytes += static_cast<char>(u & 0xff);
            bytes += static_cast<char>(u >> 8);
        }
        EVP_DigestUpdate(md5, bytes.data(), bytes.size());
    }
}

void CProvParamGroup::SetOwner(CProvDevice* owner)
{
    for (CProvParam& p : m_params)
        if (CProvValue* v = p.Value()) v->SetOwner(owner);
}

bool CProvParamGroup::GetParamText(const std::string& id, ParamWhat what, std::string& text, bool* changed) const
{
    for (const CProvParam& p : m_params) {
        if (p.Id() != id) continue;
        const CProvValue* v = p.Value();
        switch (what) {
        case ParamWhat::Text:
            if (!v) return false;
            v->GetText(text, changed);
            return true;
        case ParamWhat::SubstText:
            if (!v) return false;
            v->GetSubstText(text, changed);
            return true;
        case ParamWhat::Name: text = p.Name(); return true;
        case ParamWhat::GroupAndName: text = m_name.empty() ? p.Name() : m_name + "/" + p.Name(); return true;
        }
        return false;
    }
    return false;
}

bool CProvParamGroup::SetParamValue(const std::string& id, int what, const std::string& text)
{
    for (CProvParam& p : m_params) {
        if (p.Id() != id) continue;
        if (what != 1 || !p.Value()) return false;
        p.Value()->SetText(text);
        return true;
    }
    return false;
}

bool CProvParamGroup::SetParamInt(const std::string& id, int what, int n)
{
    for (CProvParam& p : m_params) {
        if (p.Id() != id) continue;
        CProvValue* v = p.Value();
        switch (what) {
        case 1:
            if (!v) return false;
            v->SetInt(n);
            return true;
        case 2:
            if (!v) return false;
            v->SetExempt(n != 0);
            v->SetFollowsDefault(false);
            return true;
        case 3: p.SetVisible(n != 0); return true;
        default: return false;
        }
    }
    return false;
}

// --- line -----------------------------------------------------------------------------

bool ParseLinesText(const std::string& text, int& count, CProvLine::Type& type)
{
    const std::size_t colon = text.find(':');
    std::string kind;
    if (colon == std::string::npos) {
        count = 0;
        kind = text;
    } else {
        count = TextToInt(text.substr(0, colon));
        kind = text.substr(colon + 1);
    }
    if (kind == "configurable")
        type = CProvLine::Configurable;
    else if (kind == "minimal")
        type = CProvLine::Minimal;
    else
        return false;
    return true;
}

void CProvLine::Parse(IXMLDOMElement* element)
{
    const std::string type = RequiredAttribute(element, "type");
    if (type == "configurable")
        m_type = Configurable;
    else if (type == "minimal")
        m_type = Minimal;
    else
        RaiseBadElement(element, "unknown line type \"" + type + "\"");
    for (const auto& g : SelectElements(element, "group")) {
        CProvParamGroup group;
        group.Parse(g.Get());
        m_groups.push_back(std::move(group));
    }
}

int CProvLine::MaxLines(const std::vector<ComPtr<IXMLDOMElement>>& models) const
{
    int k = 0;
    for (const auto& m : models) {
        std::optional<std::string> lines = OptionalAttribute(m.Get(), "lines");
        int n = 0;
        Type t{};
        if (lines && ParseLinesText(*lines, n, t) && t == m_type && n > k) k = n;
    }
    return k;
}

CProvLine CProvLine::MakeInstance(int n) const
{
    CProvLine copy = *this;
    copy.m_number = n;
    for (CProvParamGroup& g : copy.m_groups) g.Renumber(n);
    return copy;
}

// --- model ----------------------------------------------------------------------------

void CProvModel::Parse(IXMLDOMElement* element)
{
    CProvisioning* p = CProvisioning::GetInstance();
    m_id = RequiredAttribute(element, "id");
    if (p) p->SetCurrentModelId(m_id);
    m_name = RequiredAttribute(element, "name");
    const std::string enable = RequiredAttribute(element, "enable");
    if (enable == "true")
        m_enabled = true;
    else if (enable == "false")
        m_enabled = false;
    else
        RaiseBadElement(element, "the attribute \"enable\" is neither \"true\" nor \"false\"");
    if (auto lines = OptionalAttribute(element, "lines")) ReadLines(*lines);
    if (auto include = OptionalAttribute(element, "include")) Include(*include);
    if (auto prefix = OptionalAttribute(element, "prefix")) m_prefix = SplitList(*prefix);
    for (const auto& t : SelectElements(element, "template_file")) {
        CProvTemplateFile file;
        file.Parse(t.Get());
        m_templates.push_back(std::move(file));
    }
    for (const auto& g : SelectElements(element, "group")) {
        CProvParamGroup group;
        group.Parse(g.Get());
        AddOrMergeGroup(std::move(group));
    }
    m_numberOfLines = static_cast<int>(m_lines.size());
}

void CProvModel::ReadLines(const std::string& text)
{
    int n = 0;
    CProvLine::Type type{};
    if (!ParseLinesText(text, n, type)) return;
    CProvisioning* p = CProvisioning::GetInstance();
    if (!p) return;
    for (int i = 1; i <= n; ++i) {
        for (const CProvLine& instance : p->LineInstances()) {
            if (instance.LineType() == type && instance.Number() == i) {
                m_lines.push_back(instance);
                break;
            }
        }
    }
}

void CProvModel::Include(const std::string& text)
{
    m_include = SplitList(text);
    CProvisioning* p = CProvisioning::GetInstance();
    if (!p) return;
    for (const std::string& id : m_include) {
        // Only models earlier in the file are there to be taken over.
        for (const CProvModel& m : p->Models()) {
            if (m.Id() == id) {
                IncludeModel(m);
                break;
            }
        }
    }
}

void CProvModel::IncludeModel(const CProvModel& other)
{
    for (const CProvParamGroup& g : other.m_groups) m_groups.push_back(g);
    if (m_lines.size() < other.m_lines.size()) m_lines = other.m_lines;
}

void CProvModel::AddOrMergeGroup(CProvParamGroup group)
{
    for (CProvParamGroup& g : m_groups) {
        if (g.Name() == group.Name() && g.Description() == group.Description()) {
            for (CProvParam& p : group.Params()) g.Params().push_back(std::move(p));
            return;
        }
    }
    m_groups.push_back(std::move(group));
}

void CProvModel::LoadValues()
{
    for (CProvParamGroup& g : m_groups) g.LoadValues();
    for (CProvLine& l : m_lines)
        for (CProvParamGroup& g : l.Groups()) g.LoadValues();
}

bool CProvModel::SaveValues()
{
    for (CProvParamGroup& g : m_groups)
        if (!g.SaveValues()) return false;
    for (std::size_t i = 0; i < m_lines.size() && i < static_cast<std::size_t>(m_numberOfLines); ++i)
        for (CProvParamGroup& g : m_lines[i].Groups())
            if (!g.SaveValues()) return false;
    return true;
}

void CProvModel::LoadDefaults()
{
    for (CProvParamGroup& g : m_groups) g.LoadDefaults();
    for (CProvLine& l : m_lines)
        for (CProvParamGroup& g : l.Groups()) g.LoadDefaults();
}

void CProvModel::SaveAsDefaults()
{
    const auto save = [](CProvParamGroup& group) {
        for (CProvParam& p : group.Params())
            if (CProvValue* v = p.Value()) v->SaveDefault();
    };
    for (CProvParamGroup& g : m_groups) save(g);
    for (CProvLine& l : m_lines)
        for (CProvParamGroup& g : l.Groups()) save(g);
}

void CProvModel::HashValues(EVP_MD_CTX* md5) const
{
    for (const CProvParamGroup& g : m_groups) g.HashValues(md5);
    for (const CProvLine& l : m_lines)
        for (const CProvParamGroup& g : l.Groups()) g.HashValues(md5);
}

void CProvModel::SetOwner(CProvDevice* owner)
{
    for (CProvParamGroup& g : m_groups) g.SetOwner(owner);
    for (CProvLine& l : m_lines)
        for (CProvParamGroup& g : l.Groups()) g.SetOwner(owner);
    for (CProvTemplateFile& t : m_templates) t.SetOwner(owner);
}

bool CProvModel::GetParamText(const std::string& id, ParamWhat what, std::string& text, bool* changed) const
{
    for (const CProvParamGroup& g : m_groups)
        if (g.GetParamText(id, what, text, changed)) return true;
    for (std::size_t i = 0; i < m_lines.size() && i < static_cast<std::size_t>(m_numberOfLines); ++i)
        for (const CProvParamGroup& g : m_lines[i].Groups())
            if (g.GetParamText(id, what, text, changed)) return true;
    return false;
}

bool CProvModel::SetParamValue(const std::string& id, int what, const std::string& text)
{
    for (CProvParamGroup& g : m_groups)
        if (g.SetParamValue(id, what, text)) return true;
    for (CProvLine& l : m_lines)
        for (CProvParamGroup& g : l.Groups())
            if (g.SetParamValue(id, what, text)) return true;
    return false;
}

bool CProvModel::SetParamInt(const std::string& id, int what, int n)
{
    for (CProvParamGroup& g : m_groups)
        if (g.SetParamInt(id, what, n)) return true;
    for (CProvLine& l : m_lines)
        for (CProvParamGroup& g : l.Groups())
            if (g.SetParamInt(id, what, n)) return true;
    return false;
}

bool CProvModel::MatchesFile(const std::string& name) const
{
    for (const CProvTemplateFile& t : m_templates)
        if (t.Matches(name)) return true;
    return false;
}

bool CProvModel::GenerateFiles(bool force)
{
    for (const CProvTemplateFile& t : m_templates)
        if (!t.Generate(*this, force)) return false;
    return true;
}

bool CProvModel::DeleteFiles()
{
    for (const CProvTemplateFile& t : m_templates)
        if (!t.DeleteDeviceFile(*this)) return false;
    return true;
}

} // namespace KELvo
