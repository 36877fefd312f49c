#pragma once
// The adapters of this system under the names the programs use: the Windows ones.
#include "platform/posix/table/sqlite_container_table.h"
#include "platform/win32/crypto_win32.h"
#include "platform/win32/win32_platform.h"
#if __has_include("platform/win32/internet/wininet_internet.h")
#include "platform/win32/internet/wininet_internet.h"
#define ZOV_HOST_INTERNET 1
#endif

namespace zov {

using HostPlatform = Win32Platform;
using HostOptions = Win32Options;
using HostCrypto = Win32Crypto;
#ifdef ZOV_HOST_INTERNET
using HostInternet = WinInetInternet;
#endif

}  // namespace zov
