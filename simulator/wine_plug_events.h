// Windows, under Wine only: device-interface arrivals and removals announced the way Wine's
// own drivers announce theirs, through Wine's plug-and-play service. On Windows the Plug and
// Play manager announces the interfaces of real devices itself; Wine announces nothing for an
// interface registered through SetupAPI, so without this a window that registered for
// device notifications never hears of a simulated machine coming or going.
#pragma once

#include <string>

namespace kiv {

// Wine's version when this process runs under Wine (ntdll exports wine_get_version);
// empty on Windows.
std::string WineVersion();

// Sends DBT_DEVICEARRIVAL (arrived) or DBT_DEVICEREMOVECOMPLETE for the device interface
// path of the USB printer interface class to every window that registered for it. Waits at
// most a few seconds for the service. False with error set when the service cannot be
// reached or refuses the call.
bool AnnounceWineInterfaceEvent(bool arrived, const std::string& interfacePath, std::string& error);

}  // namespace kiv
