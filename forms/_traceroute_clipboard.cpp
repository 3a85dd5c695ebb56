// The hop list's clipboard commands.
#include "_traceroute.h"

void TTraceRoute::PopupMenuPopup() {}

void TTraceRoute::CopyIPaddressClick() {}

void TTraceRoute::CopyHostNameClick() {}
