// The deliverable's entry points over the module object of the engine's library.
#include "Components/ServiceBlocks/SpeechEngine/SpeechEngineModule.h"

KELVO_MODULE(KELvo::SpeechEngine::Module())
