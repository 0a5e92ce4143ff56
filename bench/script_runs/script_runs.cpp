// Session runs per second of a scripting block whose run script loops a little, reads a
// parameter and chooses a branch: each run takes a working object, copies the compiled
// program into fresh globals, runs it and returns the branch.
//
//   script_runs [runs]      (default 20000)
#include "Testing/ServiceBlockScenario/ServiceBlockScenario.h"
#include "Testing/TempStateRoot.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    using Platform::Variant;
    const int total = argc > 1 ? std::atoi(argv[1]) : 20000;
    Testing::TempStateRoot root;
    int done = 0;
    double seconds = 0;
    {
        Testing::ServiceBlockScenario scenario({KELVO_SCRIPTING_MODULE});
        auto block = scenario.Object(u"Script", u"KELvo.ServiceBlock.Scripting.1");
        scenario.Set(block, u"Script",
                     Variant(u"var n = 0; for (var i = 0; i < 10; ++i) n += i; Branch = Params.Limit < n ? 1 : 0;"));
        scenario.Set(block, u"DisplayName", Variant(u"Script"));
        scenario.Set(block, u"Branches", Variant(std::int32_t{2}));
        scenario.Set(block, u"Language", Variant(u"JScript"));
        scenario.Commit();
        auto pool = scenario.Load(u"Script");
        auto params = Testing::ServiceBlockScenario::NewBag();
        Testing::ServiceBlockScenario::Put(params.Get(), u"Limit", Variant(std::int32_t{40}));
        const auto start = std::chrono::steady_clock::now();
        for (; done < total; ++done)
            if (scenario.Run(pool.Get(), params).hr != 1) break;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::printf("script_runs result: runs=%d seconds=%.3f runs_per_second=%.1f\n", done, seconds,
                seconds > 0 ? done / seconds : 0.0);
    return done == total ? 0 : 1;
}
