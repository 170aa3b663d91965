// pack/Zip.h: the content folder walked in name order and written as a zip
// archive with zlib's deflate, files and blocks of large files compressed
// on worker threads and written in order by the calling thread.
#include "pack/Zip.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string_view>

#include "os/content.h"
#include "os/entry_name.h"
#include "os/thread.h"
#include "os/zip_records.h"

namespace pack {

namespace {

namespace zip = os::zip;
using zip::kMax32;

os::Error Failure(const std::string& what) { return os::Error(os::Utf8(what)); }

std::string Reason(int error) {
  if (error == os::kChangedWhileRead)
    return "changed while it was packed; pack again once nothing writes to the content";
  return os::NativeToUtf8(os::SystemReason(error));
}

// --- The content folder ----------------------------------------------------

struct Walk {
  bool windows_rules = false;
  std::vector<ZipEntry> entries;
  std::string problem;

  bool Folder(const std::string& path, const std::string& prefix) {
    auto listed = os::ListFolder(path);
    if (!listed) {
      problem = path + ": " + Reason(listed.error());
      return false;
    }
    std::vector<os::FolderEntry>& found = *listed;
    std::sort(found.begin(), found.end(),
              [](const os::FolderEntry& a, const os::FolderEntry& b) { return a.name < b.name; });
    // Windows tells no letter case apart: two names that differ only in it
    // would land on one file there.
    std::map<std::string, std::string> folded;
    for (const os::FolderEntry& f : found) {
      const std::string& name = f.name;
      const std::string& file = f.path;
      if (!os::IsUtf8(name)) {
        problem = file + ": the name is not UTF-8, which the archive's names must be";
        return false;
      }
      if (windows_rules) {
        const auto [it, added] = folded.emplace(os::CaseFolded(name), name);
        if (!added) {
          problem = file + ": differs from \"" + it->second +
                    "\" only in letter case, which Windows does not tell apart";
          return false;
        }
      }
      ZipEntry e;
      e.name = prefix + name;
      e.mtime = f.mtime;
      e.mode = f.mode;
      e.execute_bits_unknown = f.execute_bits_unknown;
      e.stamp = f.stamp;
      if (f.kind == os::EntryKind::kFolder) {
        e.folder = true;
        e.name += '/';
      } else if (f.kind == os::EntryKind::kFile) {
        e.path = file;
        e.size = f.stamp.size;
      } else {
        problem =
            file +
            (f.kind == os::EntryKind::kLink ? ": a symbolic link" : ": not a file or a folder") +
            ", which a container cannot carry";
        return false;
      }
      if (const char* why = os::UnsafeEntryReason(e.name, windows_rules)) {
        problem = file + ": " + why + ", which the extraction refuses";
        return false;
      }
      entries.push_back(e);
      if (e.folder && !Folder(file, e.name)) return false;
    }
    return true;
  }
};

// --- Compression -------------------------------------------------------------

// Large files are compressed in blocks of this size, each on its own
// thread, each primed with the 32 KiB before it: the stream is one deflate
// stream, nearly as small as one made in one go.
constexpr std::uint64_t kBlock = 4u << 20;
constexpr std::uint64_t kWindow = 32u << 10;
// Bytes of content taken by the threads and not yet written out.
constexpr std::uint64_t kInFlight = 192u << 20;
constexpr int kLevel = 6;

// Whether the file is worth deflating: its first 64 KiB shrink by 2 % at
// least.  Pictures, sound and archives do not, and are stored.
bool Compresses(const unsigned char* data, std::uint64_t size) {
  const uInt sample = static_cast<uInt>(std::min<std::uint64_t>(size, 64u << 10));
  z_stream z{};
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return true;
  std::vector<unsigned char> out(deflateBound(&z, sample));
  z.next_in = const_cast<unsigned char*>(data);
  z.avail_in = sample;
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const uLong packed = z.total_out;
  deflateEnd(&z);
  return packed * 100 < std::uint64_t{sample} * 98;
}

// One piece of work: a file, or one block of a large one.
struct Job {
  size_t entry = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool last = true;  // the file's last block
};

struct Done {
  bool ready = false;
  bool stored = false;
  bool program = false;  // the file's first block starts as a Linux program's
  int error = 0;
  uLong crc = 0;
  std::vector<unsigned char> data;  // what is written for this block
};

// Whether a file's first bytes are a Linux program's: a script's "#!" or
// an ELF header.
bool StartsAsProgram(const unsigned char* data, size_t size) {
  const std::string_view start(reinterpret_cast<const char*>(data), std::min<size_t>(size, 4));
  return start.starts_with("#!") || start ==
                                        "\x7F"
                                        "ELF";
}

Done Compress(const ZipEntry& e, const Job& job) {
  Done done;
  // The block, after the 32 KiB before it that prime the stream, and the
  // file's start, which decides whether it is deflated.
  const std::uint64_t window = std::min(job.offset, kWindow);
  const std::uint64_t sample = std::min<std::uint64_t>(e.size, 64u << 10);
  std::vector<unsigned char> bytes;
  bytes.reserve(static_cast<size_t>(window + job.length + (job.offset > 0 ? sample : 0)));
  os::ContentFile file(e.path, e.stamp);
  file.Read(job.offset - window, window + job.length, bytes);
  if (job.offset > 0) file.Read(0, sample, bytes);
  if (!file.StillAsListed()) {
    done.error = file.error();
    return done;
  }
  const unsigned char* block = bytes.data() + window;
  const unsigned char* start = job.offset > 0 ? bytes.data() + window + job.length : bytes.data();
  const auto length = static_cast<size_t>(job.length);
  done.crc = crc32_z(crc32(0, nullptr, 0), block, length);
  done.program = job.offset == 0 && StartsAsProgram(block, length);
  // Every block of a file asks the same question of the file's start, so
  // they agree without waiting for one another.
  done.stored = !Compresses(start, e.size);
  if (!done.stored) {
    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      done.error = ENOMEM;
      return done;
    }
    if (window > 0) deflateSetDictionary(&z, block - window, static_cast<uInt>(window));
    done.data.resize(deflateBound(&z, static_cast<uLong>(length)) + 16);
    z.next_in = const_cast<unsigned char*>(block);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = done.data.data();
    z.avail_out = static_cast<uInt>(done.data.size());
    // A block before the last ends on a byte boundary, so the next block's
    // stream follows it directly.
    const int r = deflate(&z, job.last ? Z_FINISH : Z_SYNC_FLUSH);
    done.data.resize(z.total_out);
    deflateEnd(&z);
    if (r != (job.last ? Z_STREAM_END : Z_OK)) {
      done.error = EIO;
      return done;
    }
    // A whole file that came out larger is stored after all.
    if (job.offset == 0 && job.last && done.data.size() >= length) done.stored = true;
  }
  if (done.stored) done.data.assign(block, block + length);
  return done;
}

// --- Writing -----------------------------------------------------------------

void Put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void Put64(std::string& s, std::uint64_t v) {
  Put32(s, static_cast<std::uint32_t>(v));
  Put32(s, static_cast<std::uint32_t>(v >> 32));
}
void Set32(std::string& s, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Made on Unix (permission bits, made up on Windows), by zip 6.3's rules.
constexpr unsigned kMadeBy = zip::kMadeOnUnix << 8 | 63;

// MS-DOS date and time (UTC, so that the archive does not depend on the
// packing machine's time zone); 1980 at the earliest, the last day of 2107
// at the latest.
std::uint32_t DosTime(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(seconds, 315532800);
  std::int64_t days = seconds / 86400;
  const std::int64_t second_of_day = seconds % 86400;
  // The civil date of a day count (H. Hinnant's days_from_civil, inverted).
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  if (year > 2107) return static_cast<std::uint32_t>(127u << 25 | 12u << 21 | 31u << 16);
  return static_cast<std::uint32_t>((year - 1980) << 25 | month << 21 | day << 16 |
                                    (second_of_day / 3600) << 11 | (second_of_day / 60 % 60) << 5 |
                                    (second_of_day % 60) / 2);
}

// The extended-time field: the modification time to the second.
void PutTime(std::string& s, std::int64_t seconds) {
  Put16(s, zip::kExtendedTimeExtra);
  Put16(s, 5);
  s += '\x01';
  Put32(s, static_cast<std::uint32_t>(
               std::clamp<std::int64_t>(seconds, INT32_MIN, INT32_MAX)));  // signed, stored raw
}

bool NeedsUtf8Flag(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; });
}

class Output {
 public:
  explicit Output(os::NewFile& file) : file_(file), base_(file.size()) {}
  ~Output() { Flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::uint64_t position() const { return written_ + buffer_.size(); }
  int error() const { return error_; }

  void Write(const void* data, size_t n) {
    if (buffer_.size() + n > kBuffer) Flush();
    if (n >= kBuffer) {
      Raw(data, n);
    } else {
      buffer_.append(static_cast<const char*>(data), n);
    }
  }
  void Write(const std::string& s) { Write(s.data(), s.size()); }

  // Replaces bytes already written (at an archive offset).
  void Patch(std::uint64_t at, const std::string& bytes) {
    Flush();
    if (error_ == 0) error_ = file_.WriteAt(base_ + at, bytes.data(), bytes.size());
  }

  void Flush() {
    if (!buffer_.empty()) Raw(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  static constexpr size_t kBuffer = 1u << 20;

  void Raw(const void* data, size_t n) {
    if (error_ != 0) return;
    error_ = file_.Write(data, n);
    if (error_ == 0) written_ += n;
  }

  os::NewFile& file_;
  std::uint64_t base_ = 0;
  std::uint64_t written_ = 0;
  std::string buffer_;
  int error_ = 0;
};

struct Central {
  unsigned mode = 0;  // the entry's type and permission bits
  std::uint64_t offset = 0;
  std::uint64_t packed = 0;
  std::uint32_t crc = 0;
  bool stored = true;
};

std::string CentralRecord(const ZipEntry& e, const Central& c) {
  std::string zip64;
  const bool big_size = e.size >= kMax32;
  const bool big_packed = c.packed >= kMax32;
  const bool big_offset = c.offset >= kMax32;
  if (big_size) Put64(zip64, e.size);
  if (big_packed) Put64(zip64, c.packed);
  if (big_offset) Put64(zip64, c.offset);
  std::string s;
  Put32(s, zip::kCentralSignature);
  Put16(s, kMadeBy);
  Put16(s, zip64.empty() ? zip::kVersion : zip::kVersionZip64);
  Put16(s, NeedsUtf8Flag(e.name) ? zip::kUtf8Flag : 0);
  Put16(s, c.stored ? zip::kStored : zip::kDeflated);
  Put32(s, DosTime(e.mtime));
  Put32(s, c.crc);
  Put32(s, big_packed ? kMax32 : static_cast<std::uint32_t>(c.packed));
  Put32(s, big_size ? kMax32 : static_cast<std::uint32_t>(e.size));
  Put16(s, static_cast<unsigned>(e.name.size()));
  Put16(s, static_cast<unsigned>(9 + (zip64.empty() ? 0 : 4 + zip64.size())));
  Put16(s, 0);  // comment
  Put16(s, 0);  // disk
  Put16(s, 0);  // internal attributes
  Put32(s, static_cast<std::uint32_t>(c.mode & 0xFFFF) << 16 | (e.folder ? 0x10 : 0));
  Put32(s, big_offset ? kMax32 : static_cast<std::uint32_t>(c.offset));
  s += e.name;
  PutTime(s, e.mtime);
  if (!zip64.empty()) {
    Put16(s, zip::kZip64Extra);
    Put16(s, static_cast<unsigned>(zip64.size()));
    s += zip64;
  }
  return s;
}

// The local header.  zip64 says whether it carries both sizes in a zip64
// field (a file whose sizes may not fit 32 bits); crc_at and packed_at tell
// where the fields are that a file written in blocks fills in afterwards.
std::string LocalHeader(const ZipEntry& e, bool stored, std::uint32_t crc, std::uint64_t packed,
                        bool zip64, size_t& crc_at, size_t& packed_at) {
  std::string s;
  Put32(s, zip::kLocalSignature);
  Put16(s, zip64 ? zip::kVersionZip64 : zip::kVersion);
  Put16(s, NeedsUtf8Flag(e.name) ? zip::kUtf8Flag : 0);
  Put16(s, stored ? zip::kStored : zip::kDeflated);
  Put32(s, DosTime(e.mtime));
  crc_at = s.size();
  Put32(s, crc);
  packed_at = s.size();
  Put32(s, zip64 ? kMax32 : static_cast<std::uint32_t>(packed));
  Put32(s, zip64 ? kMax32 : static_cast<std::uint32_t>(e.size));
  Put16(s, static_cast<unsigned>(e.name.size()));
  Put16(s, 9 + (zip64 ? 20 : 0));
  s += e.name;
  PutTime(s, e.mtime);
  if (zip64) {
    Put16(s, zip::kZip64Extra);
    Put16(s, 16);
    Put64(s, e.size);
    packed_at = s.size();
    Put64(s, packed);
  }
  return s;
}

// The compression threads: they take jobs in order, as long as the bytes
// taken and not yet written stay within kInFlight, and keep each job's
// result until the writer takes it.
class Pool {
 public:
  Pool(const std::vector<ZipEntry>& entries, std::vector<Job> jobs, unsigned threads)
      : entries_(entries), jobs_(std::move(jobs)), done_(jobs_.size()) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i)
      threads_.push_back(std::make_unique<os::Thread>([this] { Work(); }));
  }
  ~Pool() {
    {
      const os::Hold hold(mutex_);
      stop_ = true;
    }
    changed_.WakeAll();
    threads_.clear();  // each joined
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  const Job& job(size_t i) const { return jobs_[i]; }

  // Waits for job i and takes its result.
  Done Take(size_t i) {
    const os::Hold hold(mutex_);
    while (!done_[i].ready) changed_.Wait(mutex_);
    Done d = std::move(done_[i]);
    done_[i] = Done{};
    in_flight_ -= jobs_[i].length;
    changed_.WakeAll();
    return d;
  }

 private:
  void Work() {
    mutex_.Lock();
    while (true) {
      while (!(stop_ || (next_ < jobs_.size() &&
                         (in_flight_ == 0 || in_flight_ + jobs_[next_].length <= kInFlight))))
        changed_.Wait(mutex_);
      if (stop_) break;
      const size_t i = next_++;
      in_flight_ += jobs_[i].length;
      mutex_.Unlock();
      Done d = Compress(entries_[jobs_[i].entry], jobs_[i]);
      d.ready = true;
      mutex_.Lock();
      done_[i] = std::move(d);
      changed_.WakeAll();
    }
    mutex_.Unlock();
  }

  const std::vector<ZipEntry>& entries_;
  const std::vector<Job> jobs_;
  std::vector<Done> done_;
  os::Mutex mutex_;
  os::Condition changed_;
  size_t next_ = 0;
  std::uint64_t in_flight_ = 0;
  bool stop_ = false;
  std::vector<std::unique_ptr<os::Thread>> threads_;  // last: they stop first
};

}  // namespace

os::Result<std::vector<ZipEntry>> ListContent(const std::string& folder, bool windows_rules) {
  Walk walk;
  walk.windows_rules = windows_rules;
  if (!walk.Folder(folder, "")) return Failure(walk.problem);
  return std::move(walk.entries);
}

os::Result<ZipStats> WriteZip(os::NewFile& file, const std::vector<ZipEntry>& entries,
                              unsigned threads) {
  std::vector<Job> jobs;
  std::vector<size_t> first_job(entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    first_job[i] = jobs.size();
    const ZipEntry& e = entries[i];
    if (e.folder) continue;
    for (std::uint64_t at = 0; at < e.size; at += kBlock) {
      const std::uint64_t length = std::min(kBlock, e.size - at);
      jobs.push_back({i, at, length, at + length == e.size});
    }
  }
  Pool pool(entries, jobs, threads);
  Output out(file);
  ZipStats stats;
  std::vector<Central> central(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    Central& c = central[i];
    c.mode = e.mode;
    c.offset = out.position();
    size_t crc_at = 0, packed_at = 0;
    if (e.folder || e.size == 0) {
      c.crc = 0;
      out.Write(LocalHeader(e, true, 0, 0, false, crc_at, packed_at));
      continue;
    }
    Done first = pool.Take(first_job[i]);
    if (first.error != 0) return Failure(e.path + ": " + Reason(first.error));
    c.stored = first.stored;
    // Execute bits where the user may read.
    if (e.execute_bits_unknown && first.program) c.mode |= (e.mode & 0444) >> 2;
    const bool blocks = !pool.job(first_job[i]).last;
    if (!blocks) {
      // Whole in memory: the header is known before the data.
      c.crc = static_cast<std::uint32_t>(first.crc);
      c.packed = first.data.size();
      out.Write(LocalHeader(e, c.stored, c.crc, c.packed, false, crc_at, packed_at));
      out.Write(first.data.data(), first.data.size());
    } else {
      // In blocks: the checksum and the packed size are filled in after.
      const bool zip64 = e.size >= kMax32 - (kMax32 >> 4);
      std::string header = LocalHeader(e, c.stored, 0, 0, zip64, crc_at, packed_at);
      out.Write(header);
      uLong crc = first.crc;
      c.packed = first.data.size();
      out.Write(first.data.data(), first.data.size());
      for (size_t j = first_job[i] + 1;; ++j) {
        Done next = pool.Take(j);
        if (next.error != 0) return Failure(e.path + ": " + Reason(next.error));
        crc = crc32_combine(crc, next.crc, static_cast<z_off_t>(pool.job(j).length));  // a block
        c.packed += next.data.size();
        out.Write(next.data.data(), next.data.size());
        if (pool.job(j).last) break;
      }
      if (!zip64 && c.packed >= kMax32) {
        return Failure(e.path + ": compressed to more than 4 GB, which was not foreseen");
      }
      c.crc = static_cast<std::uint32_t>(crc);
      Set32(header, crc_at, c.crc);
      if (zip64) {
        for (int k = 0; k < 8; ++k)
          header[packed_at + k] = static_cast<char>((c.packed >> (8 * k)) & 0xFF);
      } else {
        Set32(header, packed_at, static_cast<std::uint32_t>(c.packed));
      }
      out.Patch(c.offset, header);
    }
    ++(c.stored ? stats.stored : stats.deflated);
    if (out.error() != 0) return Failure(Reason(out.error()));
  }

  const std::uint64_t directory = out.position();
  for (size_t i = 0; i < entries.size(); ++i) out.Write(CentralRecord(entries[i], central[i]));
  const std::uint64_t directory_size = out.position() - directory;
  const std::uint64_t count = entries.size();
  std::string end;
  const bool zip64 = count >= zip::kMax16 || directory >= kMax32 || directory_size >= kMax32;
  if (zip64) {
    const std::uint64_t record = out.position();
    Put32(end, zip::kEnd64Signature);
    Put64(end, zip::kEnd64Size - 12);  // the record's size after this field
    Put16(end, kMadeBy);
    Put16(end, zip::kVersionZip64);
    Put32(end, 0);
    Put32(end, 0);
    Put64(end, count);
    Put64(end, count);
    Put64(end, directory_size);
    Put64(end, directory);
    Put32(end, zip::kLocator64Signature);
    Put32(end, 0);
    Put64(end, record);
    Put32(end, 1);
  }
  Put32(end, zip::kEndSignature);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, count >= zip::kMax16 ? zip::kMax16 : static_cast<unsigned>(count));
  Put16(end, count >= zip::kMax16 ? zip::kMax16 : static_cast<unsigned>(count));
  Put32(end, directory_size >= kMax32 ? kMax32 : static_cast<std::uint32_t>(directory_size));
  Put32(end, directory >= kMax32 ? kMax32 : static_cast<std::uint32_t>(directory));
  Put16(end, 0);
  out.Write(end);
  out.Flush();
  if (out.error() != 0) return Failure(Reason(out.error()));
  stats.bytes = out.position();
  return stats;
}

}  // namespace pack
