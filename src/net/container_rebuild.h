#pragma once
// Rebuilds a published container from the records of the previous copy on disk and a few ranges
// of the published file, after its map (net/container_map.h). The previous copy's records are
// taken only when their stored data has the digest the map names; what no such record gives is
// fetched. The result is a file of the map's length whose bytes the caller still checks against
// the version list before it is used.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/container_map.h"
#include "platform/container_table.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace zov {

// Brings bytes first..last (inclusive) of the published file; `sink` takes them in order and
// returns false to stop. False when the server did not send exactly that part.
using RangeFetch = std::function<bool(int64_t first, int64_t last,
                                      const std::function<bool(const char*, size_t)>& sink)>;

struct RebuildFigures {
  int64_t reused = 0;   // bytes taken from the previous copy
  int64_t filler = 0;   // bytes taken from the map
  int64_t fetched = 0;  // bytes fetched in ranges
  int ranges = 0;       // range requests made
  int records = 0;      // records of the map
  int recordsReused = 0;
};

class ContainerRebuild {
 public:
  // Ranges closer than this are fetched as one; never more than kMostRanges requests.
  static constexpr int64_t kJoinGap = int64_t{64} << 10;
  static constexpr size_t kMostRanges = 16;
  static constexpr int64_t kPiece = int64_t{256} << 10;

  ContainerRebuild(Files& files, ContainerTable& table, Crypto& crypto)
      : files_(files), table_(table), crypto_(crypto) {}

  // Writes the container `map` describes to `out` (Windows path; replaced) from the records of
  // the containers `previous` (the previous copy of the same container first; a file whose
  // folder moved to another container is found there) and ranges of `fetch`. False with
  // Reason() when no record of them can be used, when more than `wholeShare` percent of the file
  // would have to be fetched, or when anything failed; `out` is removed then.
  bool Run(const ContainerMap& map, const std::vector<std::string>& previous, std::string_view out,
           const RangeFetch& fetch, int wholeShare = 90);

  // For a repair that needs a few records only. Skeleton writes the file `map` describes with
  // the data of every record left as zeros: its pages, keys and fields are whole, so the table
  // can be opened and walked (the n-th record in ZST:ID order is the map's n-th). Fill then
  // fetches the data of the records `wanted` (indexes into the map) with a few ranges and
  // checks each against the digest the map names. False with Reason() on any failure.
  bool Skeleton(const ContainerMap& map, std::string_view out);
  bool Fill(const ContainerMap& map, const std::vector<size_t>& wanted, std::string_view out,
            const RangeFetch& fetch);

  const RebuildFigures& Figures() const { return figures_; }
  const std::string& Reason() const { return reason_; }

  // The byte ranges (first, length) to fetch for the missing spans: sorted, joined across gaps
  // of at most kJoinGap, then across the smallest gaps until at most kMostRanges remain.
  static std::vector<MapSpan> JoinRanges(std::vector<MapSpan> missing);

 private:
  bool Fail(std::string reason);
  // Where each map record's data is found: the copy (index into the list) and its ZST:ID; id 0
  // where none of them holds it.
  struct Source {
    size_t copy = 0;
    int32_t id = 0;
  };
  void MatchPrevious(const ContainerMap& map, const std::vector<std::string>& previous,
                     std::vector<Source>& source);

  Files& files_;
  ContainerTable& table_;
  Crypto& crypto_;
  RebuildFigures figures_;
  std::string reason_;
};

}  // namespace zov
