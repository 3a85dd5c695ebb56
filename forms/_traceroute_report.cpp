// The whole trace out of the window: "Copy All" and "Save Report...".
#include "_traceroute.h"

void TTraceRoute::CopyAllClick() {}

void TTraceRoute::SaveReportClick() {}
