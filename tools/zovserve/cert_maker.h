#pragma once
// Makes a private CA and a server certificate for localhost and 127.0.0.1.
#include <string>

namespace zovserve {

// Writes ca.pem, server.pem and server.key (owner-only) into `folder`, creating it. The CA's
// own key is never written: nobody can sign further certificates with this CA.
bool MakeCertificates(const std::string& folder, std::string& error);

}  // namespace zovserve
