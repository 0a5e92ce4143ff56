// The pictures of the plain auto-attendant actions, from the pages library's resources.
#pragma once
#include <QImage>

namespace KELvo::FlowStep {

// The action pictures by name ("answer", "disconnect", "prompt") and size (16 or 32).
QImage ActionImage(const char* name, int size);

} // namespace KELvo::FlowStep
