#include "Components/Acd/SlaEvaluator/CounterValues.h"

#include "Components/Acd/SlaEvaluator/StateDocument.h"
#include "Components/Common/PropertyMap/Xml.h"

namespace KELvo::SlaEvaluator {

std::u16string WriteCounterValues(const CounterValueCollection& values)
{
    std::u16string out;
    CXmlWriter w(out);
    w.OpenTag(u"values");
    w.WriteAttribute(u"version", 1);
    w.EndStartTag();
    for (const auto& [name, list] : values) {
        if (list.empty()) continue;
        w.OpenTag(u"counter");
        w.WriteAttribute(u"id", name);
        w.EndStartTag();
        for (const CounterValue& v : list) {
            w.OpenTag(u"value");
            w.WriteAttribute(u"agent_id", v.agent);
            w.WriteAttribute(u"agent_session_id", v.agentSession);
            w.WriteAttribute(u"customer_session_id", v.customerSession);
            w.WriteAttribute(u"queue_id", v.queue);
            WriteDoubleAttributes(w, u"date", v.time);
            const auto type = v.value.Type();
            w.WriteAttribute(u"value_type", static_cast<std::int32_t>(type));
            if (type == Platform::VT_R8)
                WriteDoubleAttributes(w, u"value_data", v.value.R8());
            else if (type == Platform::VT_DATE)
                WriteDoubleAttributes(w, u"value_data", v.value.Dt());
            else if (type == Platform::VT_I4)
                w.WriteAttribute(u"value_data0", v.value.I4());
            else if (type == Platform::VT_BSTR)
                w.WriteAttribute(u"value_data", v.value.Str().View());
            w.EndEmptyTag();
        }
        w.CloseTag(u"counter");
    }
    w.CloseTag(u"values");
    return out;
}

} // namespace KELvo::SlaEvaluator
