// A library named like the dump writer that exports no writer: what a broken install leaves.
extern "C" __attribute__((visibility("default"))) int KelvoNotTheHook()
{
    return 0;
}
