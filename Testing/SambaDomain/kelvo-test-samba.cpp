// The setup and cleanup steps of the KelvoSamba test fixture:
//     kelvo-test-samba start <state directory>
//     kelvo-test-samba stop <state directory>
#include "Testing/SambaDomain/SambaDomain.h"

#include <cstdio>
#include <exception>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc != 3 || (std::string_view(argv[1]) != "start" && std::string_view(argv[1]) != "stop")) {
        std::fprintf(stderr, "usage: kelvo-test-samba start|stop <state directory>\n");
        return 2;
    }
    try {
        if (std::string_view(argv[1]) == "stop") {
            Testing::StopSambaDomain(argv[2]);
        } else if (!Testing::StartSambaDomain(argv[2])) {
            // Only outside CI: there a missing server fails this step.
            std::printf("kelvo-test-samba: samba-ad-dc is not installed; the cases that need a directory domain "
                        "skip (in CI this is a failure)\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvo-test-samba %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
