// The personal-auto-attendant action shows its picture only: it has no pages.
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/PersonalGreeter.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueuePages.h"

namespace KELvo::Queue {

namespace {

class CPersonalGreeterPages final : public CQueueStatePages<CPersonalGreeter, FlowStep::CActionGeneralPage> {
public:
    CPersonalGreeterPages() : CQueueStatePages(712, 713, false) {}

    // The result is empty for every index, the negative one included, so CActionGeneralPage
    // appears only as a template argument and is not created here.
    std::vector<FlowStep::CBasePropPage*> MakePages(CPersonalGreeter&, std::int32_t) const override { return {}; }
};

} // namespace

// Files the views under the type identity of CPersonalGreeter, the same way the other actions
// register theirs.
void InstallPersonalGreeterPages()
{
    FlowStep::InstallStateViews(typeid(CPersonalGreeter), std::make_unique<CPersonalGreeterPages>());
}

} // namespace KELvo::Queue
