// Where the server keeps its state on this machine.
//
// Every path the platform writes (settings, logs, sockets, configuration) hangs below one
// root: "/" on an installed server, or the directory named by the environment variable
// KELVO_ROOT during development and tests, so a test points the whole machine at a
// temporary directory and runs beside others without touching the real one.
//
//   StateRoot()            "/" or $KELVO_ROOT
//   StateDir()             <root>/var/lib/kelvo   databases, the settings store
//   ConfigDir()            <root>/etc/kelvo       configuration files written by the administrator
//   LogDir()               <root>/var/log/kelvo   logs
//   RunDir()               <root>/run/kelvo       sockets and other run-time files
//
// The variable is read at every call, so a test may change it between cases.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace Platform {

inline std::filesystem::path StateRoot()
{
    const char* root = std::getenv("KELVO_ROOT");
    if (root && *root)
        return std::filesystem::path(root);
    return std::filesystem::path("/");
}

// A path below the state root; `relative` is written without a leading slash.
inline std::filesystem::path StatePath(std::string_view relative)
{
    return StateRoot() / std::filesystem::path(relative);
}

inline std::filesystem::path StateDir() { return StatePath("var/lib/kelvo"); }
inline std::filesystem::path ConfigDir() { return StatePath("etc/kelvo"); }
inline std::filesystem::path LogDir() { return StatePath("var/log/kelvo"); }
inline std::filesystem::path RunDir() { return StatePath("run/kelvo"); }

// True when the state root was moved by KELVO_ROOT (development and tests).
inline bool StateRootMoved()
{
    const char* root = std::getenv("KELVO_ROOT");
    return root && *root;
}

} // namespace Platform
