// Windows: the programs of this project (the window, kivrtc.exe, kivrtc-agent) guard each
// machine with a named mutex of their own, so that two of them never talk to one port at once
// even where the driver lets a second open through. usblp refuses a second open itself, so
// Linux needs none.
//
// The mutex lives in the Global\ namespace: a machine belongs to the PC, not to a session, and
// the programs that reach it run in different sessions (the window and the agent in the user's,
// the metrics task as SYSTEM in session 0, a second user's window after a user switch), where
// Local\ names would never meet. Creating a mutex there needs no privilege (only file mappings
// do). Any signed-in account may wait for it and take it, as any may open the machine.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

// "Global\kivRtcUtil-machine-" and 16 hexadecimal digits of the interface path, whatever the
// case of its letters (Windows compares them so): no backslash, and far below MAX_PATH however
// long the path.
std::string MachineGuardName(std::string_view interfacePath);

}  // namespace kiv
