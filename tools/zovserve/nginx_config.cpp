/*
 * Writes an nginx configuration that serves a release tree the way zovserve's own server answers.
 * NginxConfigCommand reads the options, makes the tree and certificate folder absolute, loads the
 * server settings and hands them to NginxConfigText. It then prints the text or writes it
 * owner-only. NginxConfigText first refuses any value that cannot sit inside a quoted nginx word.
 * It then emits maps that rebuild Judge's steps from the request headers (request code per method,
 * client version, Check-Sum, Authorization proof), combined into a single $zov_verdict. The
 * locations turn that verdict into zovserve's statuses and short refusal texts.
 */
#include "nginx_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "net/scrambler.h"

namespace zovserve {

namespace {

// A value goes into the configuration as one quoted word. Characters that nginx would read as
// a variable, an escape or the end of the word are refused rather than escaped.
bool Quotable(std::string_view value) {
  // Control bytes, the double quote, backslash, dollar and apostrophe all fail. An empty value
  // fails too, so an empty module path or server identification text stops the configuration.
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '"' || c == '\\' || c == '$' || c == '\'') return false;
  }
  return !value.empty();
}

// No escaping is done: callers pass only values that Quotable accepted.
std::string Quoted(std::string_view value) {
  return "\"" + std::string(value) + "\"";
}

bool Absolute(const std::string& path, std::string& out) {
  char buffer[PATH_MAX];
  // realpath resolves links and relative parts, and the path must exist. Output may be the same
  // string as the input, because it is assigned only after success.
  if (!::realpath(path.c_str(), buffer)) return false;
  out = buffer;
  return true;
}

// The texts of the refusals, as zovserve's.
constexpr std::pair<int, const char*> kRefusals[] = {
    {400, "Bad Request"},  {401, "Unauthorized"},
    {404, "Not Found"},    {406, "Not Acceptable"},
    {405, "Not Found"},    {413, "Request Entity Too Large"},
    {414, "URI Too Long"}, {500, "Internal Server Error"},
};

}  // namespace

bool NginxConfigText(const NginxOptions& o, const ServerSettings& settings, std::string& text,
                     std::string& error) {
  std::string serverId = o.serverId;
  // Uses the same fallback as InstallServer: the first identification text of the settings.
  if (serverId.empty() && !settings.serverIds.empty()) serverId = settings.serverIds.front();
  const std::string cert = o.certDir + "/server.pem";
  const std::string key = o.certDir + "/server.key";
  // Every path and the listen address are tested. The address is written unquoted below, so this
  // test also keeps it a single word.
  for (const std::string* v : {&o.root, &cert, &key, &o.listen, &o.headersModule}) {
    if (!Quotable(*v)) {
      error = "a path or address holds a character nginx would misread: " + *v;
      return false;
    }
  }
  if (!Quotable(serverId)) {
    error = "the server identification text cannot be written into an nginx configuration";
    return false;
  }
  for (const auto& [name, value] : o.extraHeaders) {
    // Name and value are tested together as they will be written. A name containing a space or
    // colon would change where the header splits.
    if (!Quotable(name + ": " + value) || name.find_first_of(" :") != std::string::npos) {
      error = "the header " + name + " cannot be written into an nginx configuration";
      return false;
    }
  }
  zov::HeaderScrambler scrambler;
  scrambler.SetMask(settings.mask);
  // Base64 text: nothing in it that nginx would misread.
  const std::string proof = "ZOV " + scrambler.Scramble(settings.clientConstant);
  // The mask is written as decimal text, so Check-Sum must match it exactly, as in Judge.
  const std::string mask = std::to_string(settings.mask);

  std::string t;
  t += "# nginx configuration of a ZOV install server, written by zovserve nginx-config.\n";
  t += "# It holds the client's proof: keep it readable by its owner only.\n";
  t += "# Start: nginx -p PREFIX -c THIS_FILE (pid, logs and temporary files go to PREFIX).\n";
  // The module given with --module must provide the more_set_headers and more_clear_headers
  // directives used below.
  t += "load_module " + Quoted(o.headersModule) + ";\n";
  t += "worker_processes auto;\n";
  // The relative pid, log and temporary paths resolve against the -p prefix.
  t += "pid nginx.pid;\n";
  t += "error_log error.log warn;\n";
  t += "events {\n  worker_connections 4096;\n}\n";
  t += "http {\n";
  t += "  client_body_temp_path body_temp;\n  proxy_temp_path proxy_temp;\n";
  t += "  fastcgi_temp_path fastcgi_temp;\n  uwsgi_temp_path uwsgi_temp;\n";
  t += "  scgi_temp_path scgi_temp;\n";
  // Method, path and result only, as zovserve logs: request headers carry the proof.
  t += "  log_format zov '$time_iso8601 $remote_addr \"$request_method $uri\" $status "
       "$body_bytes_sent';\n";
  t += "  access_log access.log zov buffer=64k flush=1s;\n";
  // Over TLS files are read, not sent by the kernel: large reads for large containers.
  t += "  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n  output_buffers 2 256k;\n";
  t += "  keepalive_timeout 5s;\n  keepalive_requests 10000;\n";
  t += "  client_header_timeout 15s;\n  client_body_timeout 15s;\n  send_timeout 60s;\n";
  t += "  client_max_body_size 64k;\n";
  t += "  server_tokens off;\n  autoindex off;\n  etag off;\n  max_ranges 1;\n";
  t += "  types {\n    text/html html;\n  }\n";
  t += "  default_type application/octet-stream;\n";
  t += "  charset utf-8;\n";
  t += "\n  # The request code the method asks for.\n";
  t += "  map \"$request_method:$http_zov_request\" $zov_code_ok {\n";
  // Only GET and HEAD count as file requests here; any other method and code pair maps to 0, which
  // the verdict turns into 400.
  t += "    \"POST:OKD$\" 1;\n    \"GET:GSF$\" 1;\n    \"HEAD:GSF$\" 1;\n    default 0;\n  }\n";
  t += "  # The client's version: the number of up to six digits after \"ZOVARI \".\n";
  t += "  map $http_user_agent $zov_agent {\n";
  // Matches majors 0 to 27, with leading zeros, up to six digits. The lookahead lets the match end
  // where the digits end or after six digits, like AgentMajor's limit. So "ZOVARI 27" is old,
  // while "ZOVARI 28A" and "ZOVARI 2712" fall through to new. The literal 27 follows kMinimumMajor
  // of 28.
  t += "    \"~*^ZOVARI +(?:0{0,5}[0-9]|0{0,4}(?:1[0-9]|2[0-7]))(?:(?![0-9])|(?<=[0-9]{6}))\" "
       "old;\n";
  t += "    \"~*^ZOVARI +[0-9]\" new;\n    default none;\n  }\n";
  t += "  map $http_check_sum $zov_sum_ok {\n    \"" + mask + "\" 1;\n    default 0;\n  }\n";
  t += "  map $http_authorization $zov_proof_ok {\n    \"" + proof + "\" 1;\n    default 0;\n  }\n";
  // The four results are joined with colons; for example, "1:new:1:1" gives 200, "0:..." gives
  // 400, "1:old:..." gives 406, and "1:new:0:1" falls to the default 401.
  t += "  map \"$zov_code_ok:$zov_agent:$zov_sum_ok:$zov_proof_ok\" $zov_verdict {\n";
  t += "    \"~^0:\" 400;\n    \"~^1:none:\" 401;\n    \"~^1:old:\" 406;\n";
  t += "    \"1:new:1:1\" 200;\n    default 401;\n  }\n";
  t += "  # The file a check request names: a plain name in a folder without \"..\".\n";
  // Folder and name are joined with "|". Any ".." segment, percent sign or backslash gives "", and
  // the name may hold no "/" or "|". For example, "pkg|a.zst" becomes "pkg/a.zst".
  t += "  map \"$http_dir_source|$http_file_name\" $zov_check_file {\n";
  t += "    \"~(^|[/|])\\.\\.([/|]|$)\" \"\";\n";
  t += "    \"~[%\\\\\\\\]\" \"\";\n";
  t += "    \"~^(?<folder>[^|]*)\\|(?<name>[^/|]+)$\" \"$folder/$name\";\n";
  t += "    default \"\";\n  }\n";
  t += "\n  server {\n";
  t += "    listen " + o.listen + " ssl;\n";
  t += "    server_name _;\n";
  t += "    ssl_certificate " + Quoted(cert) + ";\n";
  t += "    ssl_certificate_key " + Quoted(key) + ";\n";
  t += "    ssl_protocols TLSv1.2 TLSv1.3;\n";
  t += "    ssl_session_cache shared:zov:10m;\n";
  t += "    root " + Quoted(o.root) + ";\n";
  // No link inside the tree is followed, so nothing outside it can be reached through one.
  t += "    disable_symlinks on;\n";
  // Always written, since Quotable has already refused an empty serverId.
  t += "    more_set_headers " + Quoted("Server: " + serverId) + ";\n";
  for (const auto& [name, value] : o.extraHeaders)
    t += "    more_set_headers " + Quoted(name + ": " + value) + ";\n";
  // Refusals carry the short text zovserve sends; a link refused (403) counts as missing,
  // and a path that climbs out of the tree (400 from nginx) too.
  t += "    error_page 400 401 406 413 414 500 /.zovserve-refusal/$status;\n";
  // 405 is sent to the 404 page, which is why its entry in kRefusals is skipped below.
  t += "    error_page 403 404 405 =404 /.zovserve-refusal/404;\n";
  // Marked internal, so only error_page reaches it. Empty types make every reply here text/plain.
  t += "    location ^~ /.zovserve-refusal/ {\n      internal;\n      types {\n      }\n";
  t += "      default_type text/plain;\n      charset off;\n";
  for (const auto& [code, reason] : kRefusals) {
    // 405 never reaches a location of its own, because error_page maps it to 404.
    if (code == 405) continue;
    const std::string c = std::to_string(code);
    t += "      location = /.zovserve-refusal/" + c + " {\n        return " + c + " \"" + c + " " +
         reason + "\\n\";\n      }\n";
  }
  t += "    }\n";
  t += "    # Check request: may the named file be fetched?\n";
  // Reached only through the rewrite for POST /. As in Check, the verdict is tested before the
  // named file.
  t += "    location = /.zovserve-check {\n      internal;\n";
  t += "      if ($zov_verdict = 400) {\n        return 400;\n      }\n";
  t += "      if ($zov_verdict = 401) {\n        return 401;\n      }\n";
  t += "      if ($zov_verdict = 406) {\n        return 406;\n      }\n";
  t += "      if ($zov_check_file = \"\") {\n        return 404;\n      }\n";
  // The named file must be a regular file under the document root.
  t += "      if (!-f $document_root/$zov_check_file) {\n        return 404;\n      }\n";
  // zovserve's acceptance has no body and names no type.
  t += "      more_clear_headers Content-Type;\n";
  t += "      return 200 \"\";\n    }\n";
  t += "    location = / {\n";
  t += "      if ($request_method = POST) {\n        rewrite ^ /.zovserve-check last;\n      }\n";
  t += "      if ($zov_verdict = 400) {\n        return 400;\n      }\n";
  t += "      if ($zov_verdict = 401) {\n        return 401;\n      }\n";
  t += "      if ($zov_verdict = 406) {\n        return 406;\n      }\n";
  // Other methods on / are judged as file requests and end in 404 even when accepted, because / is
  // not a file.
  t += "      return 404;\n    }\n";
  t += "    # The pages of the setup's document view are public.\n";
  // Matches a single path segment ending in .html, case-insensitively, like IsPublicPage.
  // limit_except GET also admits HEAD.
  t += "    location ~* \"^/[^/\\\\\\\\]*\\.html$\" {\n";
  t += "      limit_except GET {\n        deny all;\n      }\n";
  t += "      try_files $uri =404;\n    }\n";
  t += "    # File request: the bytes of a published file, for the client's proof only.\n";
  t += "    location / {\n";
  // Methods other than GET and HEAD are denied; that 403 becomes 404 through error_page.
  t += "      limit_except GET {\n        deny all;\n      }\n";
  t += "      if ($zov_verdict = 400) {\n        return 400;\n      }\n";
  t += "      if ($zov_verdict = 401) {\n        return 401;\n      }\n";
  t += "      if ($zov_verdict = 406) {\n        return 406;\n      }\n";
  t += "      try_files $uri =404;\n    }\n";
  t += "  }\n}\n";
  text = std::move(t);
  return true;
}

int NginxConfigCommand(const std::vector<std::pair<std::string, std::string>>& values) {
  // Options are taken in order, and a repeated option keeps its last value, except --header, which
  // adds another header each time.
  NginxOptions o;
  for (const auto& [name, value] : values) {
    if (name == "--root") {
      o.root = value;
    } else if (name == "--cert") {
      o.certDir = value;
    } else if (name == "--listen") {
      o.listen = value;
    } else if (name == "--out") {
      o.out = value;
    } else if (name == "--registry") {
      o.registryDir = value;
    } else if (name == "--server-id") {
      o.serverId = value;
    } else if (name == "--module") {
      o.headersModule = value;
    } else if (name == "--header") {
      size_t colon = value.find(':');
      if (colon == std::string::npos || colon == 0) {
        std::fprintf(stderr, "zovserve: --header wants \"Name: value\"\n");
        return 2;
      }
      size_t start = value.find_first_not_of(' ', colon + 1);
      o.extraHeaders.emplace_back(value.substr(0, colon),
                                  start == std::string::npos ? std::string() : value.substr(start));
    } else {
      std::fprintf(stderr, "zovserve: unknown option %s\n", name.c_str());
      return 2;
    }
  }
  if (o.root.empty() || o.certDir.empty()) {
    std::fputs(
        "usage: zovserve nginx-config --root TREE --cert DIR [--listen HOST:PORT] [--out FILE]\n"
        "                             [--registry DIR] [--server-id TEXT]\n"
        "                             [--header \"Name: value\"]... [--module FILE]\n",
        stderr);
    return 2;
  }
  struct stat st {};
  // The absolute, link-free path is what goes into the configuration, and it must be a directory.
  if (!Absolute(o.root, o.root) || ::stat(o.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "zovserve: release tree %s not found\n", o.root.c_str());
    return 2;
  }
  // Only server.pem is checked for reading; the key file is left to nginx.
  if (!Absolute(o.certDir, o.certDir) || ::access((o.certDir + "/server.pem").c_str(), R_OK) != 0) {
    std::fprintf(stderr, "zovserve: no server.pem in %s\n", o.certDir.c_str());
    return 2;
  }
  std::string text, error;
  if (!NginxConfigText(o, LoadServerSettings(o.registryDir), text, error)) {
    std::fprintf(stderr, "zovserve: %s\n", error.c_str());
    return 2;
  }
  if (o.out.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  // Owner-only from the start: the file holds the client's proof.
  const std::string tmp = o.out + ".part";
  // Written to OUT.part and renamed, so OUT is replaced whole or not at all. The fchmod matters
  // because open's mode applies only to a new file and is narrowed by umask; an existing .part
  // file would otherwise keep its mode.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // A failing close also counts as a failed write.
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), o.out.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    std::fprintf(stderr, "zovserve: cannot write %s\n", o.out.c_str());
    return 1;
  }
  std::printf("wrote %s\n", o.out.c_str());
  return 0;
}

}  // namespace zovserve
