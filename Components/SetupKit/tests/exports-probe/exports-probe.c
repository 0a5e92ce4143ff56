/* Loads the installation helpers' module by path, as installer code without COM does, and
   prints what its four plain functions answer, one "name=value" line each. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: setupkit-exports-probe <module>\n");
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    int (*checkConnection)(void) = (int (*)(void))dlsym(module, "CheckADConnection");
    int (*domainRole)(void) = (int (*)(void))dlsym(module, "GetComputerDomainRole");
    int (*minPasswordLength)(void) = (int (*)(void))dlsym(module, "GetMinPasswordLength");
    char* (*localDomainName)(void) = (char* (*)(void))dlsym(module, "GetLocalDomainName");
    if (!checkConnection || !domainRole || !minPasswordLength || !localDomainName) {
        fprintf(stderr, "an export is missing\n");
        return 1;
    }
    printf("CheckADConnection=%d\n", checkConnection());
    printf("GetComputerDomainRole=%d\n", domainRole());
    printf("GetMinPasswordLength=%d\n", minPasswordLength());
    char* name = localDomainName();
    printf("GetLocalDomainName=%s\n", name ? name : "(null)");
    free(name);
    /* The module stays loaded: its objects may still be referenced by the process's COM. */
    return 0;
}
