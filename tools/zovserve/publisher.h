#pragma once
// zovserve publish: builds the release tree of one IDE release from a toolkit folder.
#include <string>
#include <utility>
#include <vector>

namespace zovserve {

struct PublishOptions {
  std::string release;   // c91, c10, c11 or c111
  std::string from;      // the toolkit folder (its content is laid into the IDE root)
  std::string out;       // the release tree
  bool encrypt = false;  // records encrypted with the container passkey of the settings
  std::string version = "28A.00.00";  // ZOVVERSION of the version list
  std::string getsetup;     // page copied to getsetup.html (a plain page is written otherwise)
  std::string news;         // page copied to the news page of the month
  std::string newsMonth;    // e.g. "december2026"; empty: the current month
  std::string updates;      // folder whose files go to "updates/" (zovcert.zip, zovtodo.txt)
  std::string registryDir;  // settings (container passkey); as for serve
  std::string signKey;      // Ed25519 private key: the version list is signed when given
  int expiresDays = 30;     // a signed list expires this many days after publishing
};

// Files of the toolkit folder go to the six containers by their top-level folder: files directly
// in the toolkit folder go to container 1 first; the folders, largest first (ties by name), each
// join the container that holds the fewest bytes so far (then the fewest files, then the lowest
// number). With fewer than six folders, the largest one is cut in two by size until there are
// six parts, so every container holds a file; a toolkit of fewer than six files is refused.
// The result depends only on the files (names, bytes, modification times): publishing the same
// files again gives byte-identical containers.
int Publish(const PublishOptions& options);

// Command-line entry: "--name value" pairs and the --encrypt flag.
int PublishCommand(const std::vector<std::pair<std::string, std::string>>& values, bool encrypt);

}  // namespace zovserve
