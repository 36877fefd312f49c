/*
 * Rebuilds a container file from a decoded map. MatchPrevious walks each previous copy's table,
 * hashes only the blobs whose size some map record has, and notes which copy and ZST:ID holds each
 * record's data. Run then writes the spans in file order: it copies found data out of those
 * tables, lays the filler into the gaps through a FillerWriter, and finally fetches the missing
 * spans as a few joined ranges. Skeleton and Fill serve a partial repair instead: Skeleton writes
 * only the filler, and Fill fetches chosen records and checks them. The one ContainerTable has at
 * most one copy open at a time, and figures_ and reason_ hold the outcome of the last call.
 */
#include "net/container_rebuild.h"

#include <algorithm>
#include <unordered_map>

#include "util/sha256.h"

namespace zov {

namespace {

// Writes the bytes of no record (the map's filler, in file order) into the gaps a copy leaves
// between its records, and counts them.
class FillerWriter {
 public:
  FillerWriter(File& file, const std::string& filler, int64_t& counted)
      : file_(file), filler_(filler), counted_(counted) {}
  // Fills from the end of what is written up to `until`.
  bool FillTo(int64_t until) {
    if (until <= at_) return true;
    // For example, with at_ 100, used_ 20 and until 140, this writes filler bytes 20 to 59 at
    // offset 100, leaving used_ at 60 and at_ at 140.
    const auto n = static_cast<size_t>(until - at_);
    // Fails when the filler runs out before the gap is filled.
    if (used_ + n > filler_.size() || !file_.Seek(at_) ||
        !file_.Write(filler_.data() + used_, static_cast<int64_t>(n)))
      return false;
    used_ += n;
    // counted_ refers to the caller's figure, so the bytes written are counted where they are
    // reported.
    counted_ += static_cast<int64_t>(n);
    at_ = until;
    return true;
  }
  // Records' bytes stand up to `end`.
  void SetEnd(int64_t end) { at_ = end; }
  int64_t End() const { return at_; }

 private:
  File& file_;
  const std::string& filler_;
  int64_t& counted_;
  int64_t at_ = 0;   // next byte of the file to write
  size_t used_ = 0;  // next byte of the filler
};

}  // namespace

bool ContainerRebuild::Fail(std::string reason) {
  reason_ = std::move(reason);
  return false;
}

// The first pass merges a span into the last range when the gap between them is at most kJoinGap.
// For example, (0,100) and (150,50) become (0,200), and the 50 bytes between them are fetched
// along. max keeps the range whole when a span ends inside it.
std::vector<MapSpan> ContainerRebuild::JoinRanges(std::vector<MapSpan> missing) {
  std::sort(missing.begin(), missing.end(),
            [](const MapSpan& a, const MapSpan& b) { return a.offset < b.offset; });
  std::vector<MapSpan> joined;
  for (const MapSpan& s : missing) {
    if (!joined.empty() && s.offset - (joined.back().offset + joined.back().length) <= kJoinGap)
      joined.back().length =
          std::max(joined.back().length, s.offset + s.length - joined.back().offset);
    else
      joined.push_back(s);
  }
  // While more than kMostRanges ranges remain, the pair with the smallest gap is merged (on a tie,
  // the first such pair). Each merge also fetches that gap's bytes.
  while (joined.size() > kMostRanges) {
    size_t best = 1;
    int64_t bestGap = INT64_MAX;
    for (size_t i = 1; i < joined.size(); ++i) {
      const int64_t gap = joined[i].offset - (joined[i - 1].offset + joined[i - 1].length);
      if (gap < bestGap) {
        bestGap = gap;
        best = i;
      }
    }
    joined[best - 1].length = joined[best].offset + joined[best].length - joined[best - 1].offset;
    joined.erase(joined.begin() + static_cast<std::ptrdiff_t>(best));
  }
  return joined;
}

void ContainerRebuild::MatchPrevious(const ContainerMap& map,
                                     const std::vector<std::string>& previous,
                                     std::vector<Source>& source) {
  // id 0 marks a record not yet found. A found source is never replaced, so copies earlier in the
  // list win.
  source.assign(map.records.size(), Source{});
  // Records are indexed by data length, so a blob is hashed only when some record has its size.
  // Records of length 0 are never matched.
  std::unordered_map<int64_t, std::vector<size_t>> byLength;
  for (size_t i = 0; i < map.records.size(); ++i)
    if (map.records[i].length > 0) byLength[map.records[i].length].push_back(i);
  std::vector<char> buffer(static_cast<size_t>(kPiece));
  ContainerRecord record;
  for (size_t copy = 0; copy < previous.size(); ++copy) {
    table_.SetName(previous[copy]);
    if (!table_.Open()) continue;
    if (!table_.SetOrder(ContainerKey::Id)) {
      table_.Close();
      continue;
    }
    for (;;) {
      if (!table_.Next(record)) {
        // A damaged record is passed over; anything else ends the walk.
        if (table_.ErrorCode() == win32::kInvalidData) continue;
        break;
      }
      const int64_t size = table_.BlobSize();
      auto candidates = byLength.find(size);
      if (size <= 0 || candidates == byLength.end()) continue;
      // Hashing is skipped when every record of this length already has a source.
      bool wanted = false;
      for (size_t i : candidates->second) wanted = wanted || source[i].id == 0;
      if (!wanted) continue;
      auto hash = crypto_.NewSha256();
      if (!hash) break;
      int64_t at = 0;
      // The blob is read in kPiece chunks. A short or failed read leaves at below size, and the
      // blob is then passed over.
      while (at < size) {
        const int64_t n = table_.ReadBlobAt(at, buffer.data(), std::min(kPiece, size - at));
        if (n <= 0 || !hash->Update(std::string_view(buffer.data(), static_cast<size_t>(n)))) break;
        at += n;
      }
      Sha256Digest digest{};
      if (at != size || !hash->Final(digest)) continue;
      // Every unfound record with this digest takes this blob, so records with identical data
      // share one source.
      for (size_t i : candidates->second)
        if (source[i].id == 0 && map.records[i].digest == digest) source[i] = {copy, record.id};
    }
    table_.Close();
  }
}

bool ContainerRebuild::Run(const ContainerMap& map, const std::vector<std::string>& previous,
                           std::string_view out, const RangeFetch& fetch, int wholeShare) {
  // The figures and the reason are reset so that they describe this call only.
  figures_ = {};
  reason_.clear();
  figures_.records = static_cast<int>(map.records.size());
  std::vector<Source> source;
  MatchPrevious(map, previous, source);

  // Every span in file order, with the record it belongs to and where in its data it starts.
  struct Piece {
    MapSpan span;
    size_t record;
    int64_t dataOffset;
  };
  std::vector<Piece> pieces;
  std::vector<MapSpan> missing;
  // Each piece keeps its span's place in the record's data. For example, a record with spans of 10
  // and 5 bytes gives pieces at data offsets 0 and 10. The spans of records that were not found go
  // to missing.
  for (size_t i = 0; i < map.records.size(); ++i) {
    int64_t dataOffset = 0;
    if (source[i].id != 0) ++figures_.recordsReused;
    for (const MapSpan& s : map.records[i].spans) {
      pieces.push_back({s, i, dataOffset});
      if (source[i].id == 0) missing.push_back(s);
      dataOffset += s.length;
    }
  }
  // With nothing reused, a rebuild would only fetch the whole file in ranges. It is refused
  // instead, and the caller fetches the container whole.
  if (figures_.recordsReused == 0)
    return Fail("no record of the previous copies is in the new one");
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.span.offset < b.span.offset; });
  const std::vector<MapSpan> ranges = JoinRanges(std::move(missing));
  int64_t toFetch = 0;
  for (const MapSpan& r : ranges) toFetch += r.length;
  // The bound uses whole hundredths of the file. A 10,000,000-byte file with wholeShare 90 allows
  // 9,000,000 fetched bytes, and a 150-byte file allows 90. Gap bytes joined into ranges count as
  // well.
  if (toFetch > map.fileLength / 100 * wholeShare) return Fail("most of the container changed");

  auto file = files_.Open(out, OpenMode::CreateTruncate);
  if (!file) return Fail("the rebuilt copy cannot be written");
  auto abandon = [&](std::string reason) {
    file->Close();
    file.reset();
    table_.Close();
    files_.Delete(out);
    return Fail(std::move(reason));
  };

  std::vector<char> buffer(static_cast<size_t>(kPiece));
  FillerWriter filler(*file, map.filler, figures_.filler);
  // previous.size() stands for no open copy and -1 for no record, so the first reused piece opens
  // its copy and fetches its record.
  size_t openCopy = previous.size();  // the copy the table has open
  int32_t current = -1;               // and the record it stands on
  ContainerRecord record;
  for (const Piece& p : pieces) {
    // Filler is written from the end of the previous span up to this one.
    if (!filler.FillTo(p.span.offset)) return abandon("the rebuilt copy cannot be written");
    const Source& from = source[p.record];
    if (from.id != 0) {
      if (from.copy != openCopy) {
        table_.Close();
        table_.SetName(previous[from.copy]);
        if (!table_.Open()) return abandon("a previous copy cannot be read");
        openCopy = from.copy;
        current = -1;
      }
      // The record is fetched again only when its id differs from the one the table stands on.
      if (from.id != current && !table_.FetchById(from.id, record))
        return abandon("a previous copy cannot be read");
      current = from.id;
      for (int64_t done = 0; done < p.span.length;) {
        const int64_t want = std::min(kPiece, p.span.length - done);
        const int64_t n = table_.ReadBlobAt(p.dataOffset + done, buffer.data(), want);
        if (n != want || !file->Seek(p.span.offset + done) || !file->Write(buffer.data(), n))
          return abandon("a previous copy cannot be read");
        done += n;
      }
      figures_.reused += p.span.length;
    }
    // A missing span writes nothing but still moves the end. This keeps filler out of its bytes,
    // which the range fetch below supplies.
    filler.SetEnd(p.span.offset + p.span.length);
  }
  if (!filler.FillTo(map.fileLength)) return abandon("the rebuilt copy cannot be written");
  table_.Close();

  // Each range is written in order from its offset. Bytes of joined gaps are overwritten with the
  // server's bytes at the same positions, and the sink refuses any byte past the range's length.
  for (const MapSpan& r : ranges) {
    if (!file->Seek(r.offset)) return abandon("the rebuilt copy cannot be written");
    int64_t got = 0;
    const bool ok = fetch(r.offset, r.offset + r.length - 1, [&](const char* data, size_t n) {
      if (got + static_cast<int64_t>(n) > r.length) return false;
      got += static_cast<int64_t>(n);
      return file->Write(data, static_cast<int64_t>(n));
    });
    ++figures_.ranges;
    if (!ok || got != r.length) return abandon("the server did not send the parts asked for");
    figures_.fetched += got;
  }
  // The size check confirms that the file reaches exactly the map's length.
  if (file->Size() != map.fileLength || !file->Close())
    return abandon("the rebuilt copy cannot be written");
  return true;
}

bool ContainerRebuild::Skeleton(const ContainerMap& map, std::string_view out) {
  figures_ = {};
  reason_.clear();
  figures_.records = static_cast<int>(map.records.size());
  std::vector<MapSpan> spans;
  // Skeleton writes only the filler: positions inside spans are skipped by moving the end past
  // them.
  for (const MapRecord& r : map.records) spans.insert(spans.end(), r.spans.begin(), r.spans.end());
  std::sort(spans.begin(), spans.end(),
            [](const MapSpan& a, const MapSpan& b) { return a.offset < b.offset; });
  auto file = files_.Open(out, OpenMode::CreateTruncate);
  if (!file) return Fail("the copy cannot be written");
  FillerWriter filler(*file, map.filler, figures_.filler);
  bool ok = true;
  for (const MapSpan& s : spans) {
    ok = ok && filler.FillTo(s.offset);
    // max keeps the end from moving back when a span lies inside one that ends later.
    filler.SetEnd(std::max(filler.End(), s.offset + s.length));
  }
  ok = ok && filler.FillTo(map.fileLength) && file->Size() == map.fileLength && file->Close();
  if (!ok) {
    file.reset();
    files_.Delete(out);
    return Fail("the copy cannot be written");
  }
  return true;
}

bool ContainerRebuild::Fill(const ContainerMap& map, const std::vector<size_t>& wanted,
                            std::string_view out, const RangeFetch& fetch) {
  std::vector<MapSpan> missing;
  for (size_t i : wanted) {
    // Indexes are checked before anything is fetched. The file is opened ReadWrite, so it must
    // already exist, as Skeleton leaves it.
    if (i >= map.records.size()) return Fail("a record the map does not name");
    missing.insert(missing.end(), map.records[i].spans.begin(), map.records[i].spans.end());
  }
  auto file = files_.Open(out, OpenMode::ReadWrite);
  if (!file) return Fail("the copy cannot be written");
  for (const MapSpan& r : JoinRanges(std::move(missing))) {
    if (!file->Seek(r.offset)) return Fail("the copy cannot be written");
    int64_t got = 0;
    const bool ok = fetch(r.offset, r.offset + r.length - 1, [&](const char* data, size_t n) {
      if (got + static_cast<int64_t>(n) > r.length) return false;
      got += static_cast<int64_t>(n);
      return file->Write(data, static_cast<int64_t>(n));
    });
    ++figures_.ranges;
    if (!ok || got != r.length) return Fail("the server did not send the parts asked for");
    figures_.fetched += got;
  }
  // Each record's data is the one the map names, or nothing of it is used.
  std::vector<char> buffer(static_cast<size_t>(kPiece));
  // Each wanted record is read back span by span in data order and hashed, so wrong bytes from the
  // server fail against the map's digest. recordsReused counts the records that passed.
  for (size_t i : wanted) {
    Sha256 sha;
    for (const MapSpan& s : map.records[i].spans)
      for (int64_t done = 0; done < s.length;) {
        const int64_t want = std::min(kPiece, s.length - done);
        if (!file->Seek(s.offset + done) || file->Read(buffer.data(), want) != want)
          return Fail("the copy cannot be read");
        sha.Update(buffer.data(), static_cast<size_t>(want));
        done += want;
      }
    if (sha.Final() != map.records[i].digest)
      return Fail("a record fetched is not the one the map names");
    ++figures_.recordsReused;
  }
  if (!file->Close()) return Fail("the copy cannot be written");
  return true;
}

}  // namespace zov
