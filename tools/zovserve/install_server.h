#pragma once
// The HTTPS install server: the check request (POST "/") and the file request (GET/HEAD of a
// published file), both carrying the client's proof.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server_settings.h"

namespace zovserve {

struct ServeOptions {
  std::string root;
  std::string certDir;
  std::string listen = "127.0.0.1:0";
  std::string registryDir;
  // The "Server" header; empty: the first identification text of the settings.
  std::string serverId;
  std::vector<std::pair<std::string, std::string>> extraHeaders;
  int threads = 128;
  // Faults a test or a demonstration can ask for.
  bool noServerHeader = false;  // replies without "Server"
  bool noLength = false;        // files sent chunked, without "Content-Length"
  bool shortBody = false;       // files cut off after half their announced length
};

// What a request asks and proves, as far as the server looks at it.
struct RequestFacts {
  std::string method;
  std::string zovRequest;
  std::string agent;
  std::string checkSum;
  std::vector<std::string> authorizations;
};

enum class Verdict { Accept = 200, BadRequest = 400, Unauthorized = 401, OutOfDate = 406 };

// The major version of "ZOVARI 28A.00.00" (28); -1 when the agent is not the client's.
int AgentMajor(std::string_view agent);
// The oldest client version that is served.
constexpr int kMinimumMajor = 28;
// Everything but the file's existence: request code, client version, then the proof.
Verdict Judge(const RequestFacts& facts, const ServerSettings& settings);

// Runs until SIGTERM or SIGINT; the first line on standard output is
// "listening on https://HOST:PORT/". Returns the process exit code.
int Serve(const ServeOptions& options);

}  // namespace zovserve
