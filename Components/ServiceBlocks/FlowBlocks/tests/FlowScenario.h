// The module's blocks loaded from the store by the manager, with short forms of writing a
// graph: states, transitions, exits, bindings and the control-flow blocks' objects.
#pragma once
#include "Components/ServiceBlocks/FlowBlocks/FlowBlocks.h"
#include "Testing/ServiceBlockScenario/ServiceBlockScenario.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace KELvo::ServiceBlocks::Tests {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using Testing::ConfigObject;

// Gives each test its own scenario with the FlowBlocks module and writes the configuration objects
// of a graph into it. The helpers return handles that Ref turns into property values, so objects
// are linked by passing one handle to the next helper. They only write: a test must still commit
// before it loads a block by name.
class FlowTest : public ::testing::Test {
protected:
    // A test that wants a second scenario calls TearDown first, so that the old one is gone before
    // the new one is built.
    void SetUp() override { s_ = std::make_unique<Testing::ServiceBlockScenario>(std::vector<std::string>{KELVO_FLOW_BLOCKS_MODULE}); }
    void TearDown() override { s_.reset(); }

    Testing::ServiceBlockScenario& S() { return *s_; }
    static Variant Ref(const ConfigObject& o) { return Testing::ServiceBlockScenario::Ref(o); }

    // A state whose lists are written at once (or later with SetState, for cycles).
    ConfigObject State(const std::u16string& name)
    {
        return S().Object(name, u"KELvo.ServiceBlock.Algorithm.State.1");
    }
    // For a cycle, create the states with State first, then the transitions between them, and fill
    // in the states last. Inputs and outputs left out are still written, as empty lists, so the
    // properties exist when the state is loaded.
    void SetState(const ConfigObject& state, const ConfigObject& block, const std::vector<Variant>& transitions,
                  const std::vector<Variant>& inputs = {}, const std::vector<Variant>& outputs = {})
    {
        S().Set(state, u"ServiceBlock", Ref(block));
        S().Set(state, u"Transitions", Ref(S().List(state, u"Transitions", transitions)));
        S().Set(state, u"Inputs", Ref(S().List(state, u"Inputs", inputs)));
        S().Set(state, u"Outputs", Ref(S().List(state, u"Outputs", outputs)));
    }
    // The next state needs only to exist here; its own properties may be written later.
    ConfigObject Transition(const std::u16string& name, const ConfigObject& next, bool stoppable)
    {
        ConfigObject t = S().Object(name, u"KELvo.ServiceBlock.Algorithm.Transition.1");
        S().Set(t, u"NextState", Ref(next));
        S().Set(t, u"IsStoppable", Variant(std::int32_t{stoppable ? 1 : 0}));
        return t;
    }
    ConfigObject Exit(const std::u16string& name, std::int32_t code)
    {
        ConfigObject e = S().Object(name, u"KELvo.ServiceBlock.Algorithm.Exit.1");
        S().Set(e, u"ExitCode", Variant(code));
        return e;
    }
    ConfigObject Graph(const std::u16string& name, const ConfigObject& first)
    {
        ConfigObject g = S().Object(name, u"KELvo.ServiceBlock.Algorithm.1");
        S().Set(g, u"FirstState", Ref(first));
        // The graph also takes up the name with "Meta" added: a graph G creates GMeta, so no other
        // object of the test may use that name.
        ConfigObject meta = S().Object(name + u"Meta", u"KELvo.ORB.Value.String.1");
        S().Set(meta, u"Value", Variant(u"designer data"));
        S().Set(g, u"MetaInfo", Ref(meta));
        return g;
    }
    // A binding of the given kind ("ValueIn", "LocalIn", ...) with its properties.
    ConfigObject Binding(const std::u16string& name, const std::u16string& kind,
                         const std::vector<std::pair<const char16_t*, Variant>>& properties)
    {
        // The kind is the middle of the ProgID: "LocalIn" gives
        // KELvo.ServiceBlock.Algorithm.LocalIn.1.
        ConfigObject b = S().Object(name, u"KELvo.ServiceBlock.Algorithm." + kind + u".1");
        for (const auto& [property, value] : properties) S().Set(b, property, value);
        return b;
    }

private:
    std::unique_ptr<Testing::ServiceBlockScenario> s_;
};

} // namespace KELvo::ServiceBlocks::Tests
