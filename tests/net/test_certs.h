#pragma once
// Certificates made by a test: a CA of its own and a server certificate with the names and the
// validity the test asks for.
#include <string>

namespace zov::test {

struct CertSpec {
  std::string altNames = "DNS:localhost,IP:127.0.0.1";  // subjectAltName of the server
  long notBeforeSeconds = -3600;                        // from now
  long notAfterSeconds = 30L * 86400;                   // from now
};

// Writes ca.pem, server.pem and server.key into `folder` (which must exist), in the layout that
// "zovserve serve --cert" reads.
bool MakeTestCertificates(const std::string& folder, const CertSpec& spec);

}  // namespace zov::test
