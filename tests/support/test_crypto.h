#pragma once
// The container key, SHA-256 and signature checks of this system, as the programs have them:
// OpenSSL and libgcrypt on Linux, CryptoAPI, BCrypt and libgcrypt on Windows.
#if defined(_WIN32)
#include "platform/win32/crypto_win32.h"
namespace zov::test {
using TestCrypto = Win32Crypto;
}
#else
#include "platform/posix/crypto/openssl_crypto.h"
namespace zov::test {
using TestCrypto = OpenSslCrypto;
}
#endif
