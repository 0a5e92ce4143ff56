// A module of the tests only: it carries the version note the build gives every module.
extern "C" __attribute__((visibility("default"))) int CensusNoteModuleAnswer() { return 42; }
