#pragma once
// The internet port of this system, as the programs have it: libcurl on Linux, WinINet on
// Windows.
#if defined(_WIN32)
#include "platform/win32/internet/wininet_internet.h"
namespace zov::test {
using TestInternet = WinInetInternet;
}
#else
#include "platform/posix/internet/curl_internet.h"
namespace zov::test {
using TestInternet = CurlInternet;
}
#endif
