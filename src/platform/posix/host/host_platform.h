#pragma once
// The adapters of this system under the names the programs use: the Linux ones.
#include "platform/posix/crypto/openssl_crypto.h"
#include "platform/posix/internet/curl_internet.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/prefix_choice.h"
#include "platform/posix/table/sqlite_container_table.h"
#define ZOV_HOST_INTERNET 1

namespace zov {

using HostPlatform = PosixPlatform;
using HostOptions = PosixOptions;
using HostCrypto = OpenSslCrypto;
using HostInternet = CurlInternet;

// The program's arguments as UTF-8: on Linux they are already.
inline void UseUtf8Arguments(int&, char**&) {}

}  // namespace zov
