// Session runs per second of a scripting block whose run script loops a little, reads a
// parameter and chooses a branch, in JScript and in VBScript side by side: each run takes a
// working object, copies the compiled program into fresh globals, runs it and returns the
// branch. Then the same for a scripting action with a small library of two functions: each
// run copies the library into the working object's host, compiles the action's script,
// runs both and maps the branch through the action's transitions.
//
//   script_runs [runs]      (default 20000 per language)
#include "Testing/ServiceBlockScenario/ServiceBlockScenario.h"
#include "Testing/TempStateRoot.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Platform::Variant;

struct Rate {
    int runs = 0;
    double seconds = 0;
};

Rate Measure(Testing::ServiceBlockScenario& scenario, const char16_t* name, const char16_t* language,
             const char16_t* script, int total)
{
    auto block = scenario.Object(name, u"KELvo.ServiceBlock.Scripting.1");
    scenario.Set(block, u"Script", Variant(script));
    scenario.Set(block, u"DisplayName", Variant(name));
    scenario.Set(block, u"Branches", Variant(std::int32_t{2}));
    scenario.Set(block, u"Language", Variant(language));
    scenario.Commit();
    auto pool = scenario.Load(name);
    auto params = Testing::ServiceBlockScenario::NewBag();
    Testing::ServiceBlockScenario::Put(params.Get(), u"Limit", Variant(std::int32_t{40}));
    Rate rate;
    const auto start = std::chrono::steady_clock::now();
    for (; rate.runs < total; ++rate.runs)
        if (scenario.Run(pool.Get(), params).hr != 1) break;
    rate.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rate;
}

Rate MeasureAction(Testing::ServiceBlockScenario& scenario, int total)
{
    auto block = scenario.Object(u"Action", u"KELvo.ServiceBlock.AA.Scripting.1");
    scenario.Set(block, u"Script",
                 Variant(u"<job><script language=\"JScript\">function Sum(k) { var n = 0; for (var i = 0; i < k; ++i) n += i;"
                         u" return n; }\nfunction Pick(n, limit) { return limit < n ? 20 : 10; }</script></job>"));
    scenario.Commit();
    auto pool = scenario.Load(u"Action");
    auto params = Testing::ServiceBlockScenario::NewBag();
    Testing::ServiceBlockScenario::Put(params.Get(), u"Limit", Variant(std::int32_t{40}));
    Testing::ServiceBlockScenario::Put(params.Get(), u"Script", Variant(u"Branch = Pick(Sum(10), Params.Limit);"));
    Testing::ServiceBlockScenario::Put(params.Get(), u"Language", Variant(u"JScript"));
    Testing::ServiceBlockScenario::Put(params.Get(), u"Transitions", Variant(u"2|10|20|"));
    Rate rate;
    const auto start = std::chrono::steady_clock::now();
    for (; rate.runs < total; ++rate.runs)
        if (scenario.Run(pool.Get(), params).hr != 3) break;
    rate.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rate;
}

double PerSecond(const Rate& r) { return r.seconds > 0 ? r.runs / r.seconds : 0.0; }

} // namespace

int main(int argc, char** argv)
{
    const int total = argc > 1 ? std::atoi(argv[1]) : 20000;
    Testing::TempStateRoot root;
    Rate js, vb, action;
    {
        Testing::ServiceBlockScenario scenario({KELVO_SCRIPTING_MODULE, KELVO_SCRIPT_STEP_MODULE});
        js = Measure(scenario, u"JS", u"JScript",
                     u"var n = 0; for (var i = 0; i < 10; ++i) n += i; Branch = Params.Limit < n ? 1 : 0;", total);
        vb = Measure(scenario, u"VB", u"VBScript",
                     u"n = 0\nFor i = 0 To 9\n n = n + i\nNext\nIf Params.Limit < n Then Branch = 1 Else Branch = 0",
                     total);
        action = MeasureAction(scenario, total);
    }
    std::printf("script_runs result: runs=%d jscript_runs_per_second=%.1f vbscript_runs_per_second=%.1f"
                " action_runs_per_second=%.1f\n",
                total, PerSecond(js), PerSecond(vb), PerSecond(action));
    return js.runs == total && vb.runs == total && action.runs == total ? 0 : 1;
}
