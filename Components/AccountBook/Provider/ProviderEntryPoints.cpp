// The entry points of the AccountBookProvider module.
#include "Components/AccountBook/Provider/ProviderModule.h"

KELVO_MODULE(KELvo::AccountBook::Module())
