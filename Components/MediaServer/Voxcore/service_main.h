#pragma once
// The media service process: its command line (run, "install" or "/RegServer" with an
// optional account and password, "delete" or "/UnregServer") and the service main, which
// brings the runtime up in a fixed order, starts the provider connection or the built-in
// agent, runs until stopped and takes everything down again.
namespace voxcore {

int voxcore_main(int argc, char** argv);

} // namespace voxcore
