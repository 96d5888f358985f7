// Who may read a file on Windows, judged from its access control list.
#pragma once

#include <windows.h>

#include <string>

namespace kiv::cli {

// Empty when only the owner, the system and the administrators may read it (or change its
// rights); else why not. A null list lets everyone in. Denials are not weighed against
// grants: a grant to anyone else refuses the file, whatever stands before it.
std::string ReadAccessProblem(const ACL* dacl, PSID owner);

}  // namespace kiv::cli
