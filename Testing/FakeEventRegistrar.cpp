// The fake event-log registrar as the one loadable library every test points its modules at.
#include "Testing/FakeEventRegistrar.h"

KELVO_FAKE_EVENT_REGISTRAR_EXPORTS()
