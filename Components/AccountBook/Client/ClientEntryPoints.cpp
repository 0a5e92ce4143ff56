// The entry points of the AccountBook module.
#include "Components/AccountBook/Client/ClientModule.h"

KELVO_MODULE(KELvo::AccountBookClient::Module())
