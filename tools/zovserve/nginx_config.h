#pragma once
// zovserve nginx-config: an nginx configuration that serves a published release tree with the
// install server's protocol, so a crowd of clients can be served by nginx instead of zovserve.
#include <string>
#include <utility>
#include <vector>

#include "server_settings.h"

namespace zovserve {

struct NginxOptions {
  std::string root;     // the published release tree
  std::string certDir;  // server.pem and server.key, as for serve
  std::string listen = "127.0.0.1:8443";
  std::string out;  // the configuration file; empty: standard output
  std::string registryDir;
  std::string serverId;  // the "Server" header; empty: the first identification text
  std::vector<std::pair<std::string, std::string>> extraHeaders;
  // The module that sets the "Server" header (Debian: libnginx-mod-http-headers-more-filter).
  std::string headersModule = "/usr/lib/nginx/modules/ngx_http_headers_more_filter_module.so";
};

// The configuration text; false with `error` when a value cannot be written into it safely.
// `root` and `certDir` must already be absolute.
bool NginxConfigText(const NginxOptions& options, const ServerSettings& settings, std::string& text,
                     std::string& error);

// Command-line entry: "--name value" pairs.
int NginxConfigCommand(const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace zovserve
