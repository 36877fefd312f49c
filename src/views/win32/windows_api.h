#pragma once
// The system's headers for the views. Their names for the ANSI and wide variants of a few
// functions are macros that would rename the file port's methods of the same names.
#include <windows.h>

#undef CreateDirectory
#undef RemoveDirectory
#undef SetCurrentDirectory
#undef SearchPath
#undef FindWindow
#undef GetObject
