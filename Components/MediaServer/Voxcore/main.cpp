/*
 * Passes the arguments to voxcore_main and exits with its result.
 */
#include "Components/MediaServer/Voxcore/service_main.h"

int main(int argc, char** argv) { return voxcore::voxcore_main(argc, argv); }
