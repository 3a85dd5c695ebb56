#include "Hopwarden.h"

#include "ErrorBox.h"
#include "HopwardenApplication.h"
#include "MainFuncs.h"
#include "_traceroute.h"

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
    StartModules();
    THopwardenApplication application(argc, argv);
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
