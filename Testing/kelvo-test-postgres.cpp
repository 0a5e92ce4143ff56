// The setup and cleanup steps of the KelvoPostgres test fixture:
//     kelvo-test-postgres start <state directory>
//     kelvo-test-postgres stop <state directory>
#include "Testing/PostgresCluster.h"

#include <cstdio>
#include <exception>
#include <string_view>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3 || (std::string_view(argv[1]) != "start" && std::string_view(argv[1]) != "stop")) {
        std::fprintf(stderr, "usage: kelvo-test-postgres start|stop <state directory>\n");
        return 2;
    }
    try {
        // The run is the CTest that runs the fixture's steps: two runs of one build tree at
        // once share the cluster, and the last one to stop stops it.
        if (std::string_view(argv[1]) == "start")
            Testing::JoinPostgresCluster(argv[2], ::getppid());
        else
            Testing::LeavePostgresCluster(argv[2], ::getppid());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvo-test-postgres %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
