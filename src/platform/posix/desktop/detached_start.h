#pragma once
// Starting a program that lives on after this process.
#include <string>

namespace zov {

// Starts the program without arguments and does not wait for it: it runs in a session of its
// own, with this process's standard streams and environment, no other descriptor and default
// signal handling. Without a copy of this process's memory (the child is spawned, not
// forked), so it is quick even for a large process. False when it could not be started.
bool StartDetached(const std::string& path);

}  // namespace zov
