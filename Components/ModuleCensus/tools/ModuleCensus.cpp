// ModuleCensus: lists the suite's installed modules, or every module under a folder, with
// a checksum line over the report; with -c tells whether a report is untouched.
#include "Components/ModuleCensus/CensusRun.h"

int main(int argc, char** argv)
{
    return KELvo::Census::RunModuleCensus(argc, argv, KELvo::Census::MachineEnvironment());
}
