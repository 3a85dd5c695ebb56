// SPDX-License-Identifier: MIT
#include "Hopwarden.h"

#include "DisplayCheck.h"
#include "ErrorBox.h"
#include "HopwardenApplication.h"
#include "HopwardenCommandLine.h"
#include "MainFuncs.h"
#include "_traceroute.h"

#include <iostream>

namespace {

constexpr TModuleStartup kModuleStartupOrder[] = {
    {"SpinEditPro", nullptr},      {"MainFuncs", TrimWorkingSet},   {"DnsTools", TrimWorkingSet},
    {"IcmpApi", TrimWorkingSet},   {"TraceThrd", TrimWorkingSet},   {"FuncUnit", TrimWorkingSet},
    {"AboutUnit", TrimWorkingSet}, {"_traceroute", TrimWorkingSet},
};

} // namespace

std::span<const TModuleStartup> ModuleStartupOrder() { return kModuleStartupOrder; }

void StartModules() {
    for (const TModuleStartup& module : ModuleStartupOrder())
        if (module.step != nullptr)
            module.step();
}

int RunHopwarden(int argc, char** argv,
                 const std::function<void(TTraceRoute& window)>& windowCreated) {
    switch (ParseHopwardenCommandLine(argc, argv)) {
    case THopwardenRequest::Help:
        std::cout << kHopwardenHelpText;
        return 0;
    case THopwardenRequest::Version:
        std::cout << HopwardenVersionText() << '\n';
        return 0;
    case THopwardenRequest::Window:
        break;
    }
    // Before Qt, whose platform plugin would abort the process without a display.
    TDisplayCheck display(argc, argv);
    if (!display.Problem().empty()) {
        std::cerr << NoDisplayMessage(display.Problem()) << '\n';
        return 1;
    }
    StartModules();
    THopwardenApplication application(argc, argv);
    display.Release();
    application.setApplicationName(ApplicationTitle());
    application.setDesktopFileName(QStringLiteral(HOPWARDEN_APP_ID));
    // Destroyed before the application object: declared after it.
    TTraceRoute window;
    if (windowCreated)
        windowCreated(window);
    // show() takes the state the platform asks for (maximised or full screen where it
    // does); otherwise the window comes up normal.
    window.show();
    return application.exec();
}
