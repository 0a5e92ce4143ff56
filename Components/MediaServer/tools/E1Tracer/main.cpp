// E1Tracer: controls the E1 boards' trace sessions and prints their records as text.
#include "Components/MediaServer/tools/E1Tracer/commands.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return e1tracer::run(args, std::cout, std::cerr);
}
