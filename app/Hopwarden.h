// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <span>

class TTraceRoute;

// The program's start-up, from process start to the running event loop.

// One module's start-up step: nothing, or one trim of the working set.
struct TModuleStartup {
    const char* module;
    void (*step)();
};

// The program's modules in the order they start, each with its step. Run from this list at
// the start of the program rather than from static initialisers, whose order across files
// C++ does not fix.
std::span<const TModuleStartup> ModuleStartupOrder();

// Runs every module's step, in order.
void StartModules();

// The whole program: the usage or the version when the command line asks for them (and
// nothing else); else, where no display can be reached, one line on standard error that says
// why and exit status 1; else the modules' steps, the application object with its title, the
// main window, the event loop. windowCreated, when given, sees the window once it is constructed
// and before it is shown (tests). Returns the process's exit status.
int RunHopwarden(int argc, char** argv,
                 const std::function<void(TTraceRoute& window)>& windowCreated = {});
