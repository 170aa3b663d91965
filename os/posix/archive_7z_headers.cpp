// A 7z archive's headers, read far enough to know the coders of each
// folder: some releases of the archive library fail on combinations of
// methods that 7-Zip makes well.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "os/archive.h"
#include "os/posix/archive_parts.h"

namespace os::archive_parts {

namespace {

// A 7z archive's headers, read as far as the streams: the coders of each
// folder (the methods and filters its data went through), where its packed
// data lie, and the sizes and checksums of the files' streams in it.
// Throws std::exception on anything unexpected: the caller then knows
// nothing.
class SevenZipHeaders {
 public:
  using Coders = std::vector<std::uint64_t>;  // method ids, as 7-Zip numbers them

  SevenZipHeaders(int fd, std::uint64_t base) : fd_(fd), base_(base) {
    unsigned char start[32];
    if (!ReadAt(fd_, base_, start, sizeof start)) throw std::runtime_error("short");
    const std::uint64_t offset = Le64(start + 12);
    const std::uint64_t size = Le64(start + 20);
    if (size == 0 || size > (16u << 20)) throw std::runtime_error("size");
    bytes_.resize(size);
    if (!ReadAt(fd_, base_ + 32 + offset, bytes_.data(), size)) throw std::runtime_error("short");
    if (Byte() == kEncodedHeader) {
      // The headers are packed themselves, with LZMA: unpack them first.
      SevenZipStreams header = StreamsInfo();
      if (header.folders.size() != 1 || header.folders[0].coders.empty() ||
          header.folders[0].coders[0].props.size() != 5 || header.pack_sizes.empty() ||
          header.pack_sizes[0] > (64u << 20) || header.folders[0].unpack_sizes.empty())
        throw std::runtime_error("encoded");
      std::vector<unsigned char> packed(header.pack_sizes[0]);
      if (!ReadAt(fd_, base_ + 32 + header.pack_position, packed.data(), packed.size()))
        throw std::runtime_error("short");
      bytes_ = UnpackLzma(header.folders[0].coders[0].props, header.folders[0].unpack_sizes.back(),
                          packed);
    }
    at_ = 0;  // the plain headers, from their start
    if (Byte() != kHeader) throw std::runtime_error("header");
    for (;;) {
      const std::uint64_t id = Number();
      if (id == kArchiveProperties) {
        while (Number() != 0) Skip(Number());
      } else if (id == kAdditionalStreams) {
        StreamsInfo();
      } else if (id == kMainStreams) {
        streams_ = StreamsInfo();
        return;
      } else {
        return;  // no data streams (empty files only)
      }
    }
  }

  std::vector<Coders> folders() const {
    std::vector<Coders> out;
    for (const SevenZipFolder& f : streams_.folders) {
      Coders& ids = out.emplace_back();
      for (const SevenZipCoder& c : f.coders) ids.push_back(c.id);
    }
    return out;
  }
  const SevenZipStreams& streams() const { return streams_; }

 private:
  static constexpr std::uint64_t kEnd = 0x00, kHeader = 0x01, kArchiveProperties = 0x02,
                                 kAdditionalStreams = 0x03, kMainStreams = 0x04, kPackInfo = 0x06,
                                 kUnpackInfo = 0x07, kSubStreams = 0x08, kSize = 0x09, kCrc = 0x0A,
                                 kFolder = 0x0B, kUnpackSize = 0x0C, kUnpackStreams = 0x0D,
                                 kEncodedHeader = 0x17;

  static std::uint64_t Le64(const unsigned char* p) {
    return std::uint64_t{Le32(p)} | std::uint64_t{Le32(p + 4)} << 32;
  }
  unsigned char Byte() {
    if (at_ >= bytes_.size()) throw std::runtime_error("end");
    return bytes_[at_++];
  }
  void Skip(std::uint64_t n) {
    if (n > bytes_.size() - at_) throw std::runtime_error("end");
    at_ += static_cast<size_t>(n);
  }
  // 7z's numbers: the leading one bits of the first byte count the bytes
  // that follow.
  std::uint64_t Number() {
    const unsigned char first = Byte();
    std::uint64_t value = 0;
    unsigned char mask = 0x80;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) return value | std::uint64_t{first & (mask - 1u)} << (8 * i);
      value |= std::uint64_t{Byte()} << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  // count checksums, each present or not.
  std::vector<std::optional<std::uint32_t>> Digests(std::uint64_t count) {
    if (count > bytes_.size()) throw std::runtime_error("end");
    std::vector<bool> defined(count, true);
    if (Byte() == 0) {
      unsigned char bits = 0;
      for (std::uint64_t i = 0; i < count; ++i) {
        if (i % 8 == 0) bits = Byte();
        defined[i] = ((bits >> (7 - i % 8)) & 1) != 0;
      }
    }
    std::vector<std::optional<std::uint32_t>> out(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!defined[i]) continue;
      Skip(4);
      out[i] = Le32(bytes_.data() + at_ - 4);
    }
    return out;
  }

  SevenZipStreams StreamsInfo() {
    SevenZipStreams s;
    bool sub_streams = false;
    for (;;) {
      const std::uint64_t id = Number();
      if (id == kEnd) break;
      if (id == kPackInfo) {
        s.pack_position = Number();
        const std::uint64_t count = Number();
        if (count > bytes_.size()) throw std::runtime_error("pack info");
        for (std::uint64_t kind = Number(); kind != kEnd; kind = Number()) {
          if (kind == kSize) {
            for (std::uint64_t i = 0; i < count; ++i) s.pack_sizes.push_back(Number());
          } else if (kind == kCrc) {
            Digests(count);
          } else {
            throw std::runtime_error("pack info");
          }
        }
      } else if (id == kUnpackInfo) {
        if (Number() != kFolder) throw std::runtime_error("folder");
        const std::uint64_t folders = Number();
        if (folders > 1000000 || Byte() != 0) throw std::runtime_error("folders");
        for (std::uint64_t f = 0; f < folders; ++f) s.folders.push_back(Folder());
        if (Number() != kUnpackSize) throw std::runtime_error("unpack size");
        for (SevenZipFolder& f : s.folders) {
          for (std::uint64_t& size : f.unpack_sizes) size = Number();
        }
        for (std::uint64_t kind = Number(); kind != kEnd; kind = Number()) {
          if (kind != kCrc) throw std::runtime_error("unpack info");
          const auto crcs = Digests(folders);
          for (std::uint64_t f = 0; f < folders; ++f) s.folders[f].crc = crcs[f];
        }
      } else if (id == kSubStreams) {
        SubStreamsInfo(s);
        sub_streams = true;
      } else {
        throw std::runtime_error("streams");
      }
    }
    if (!sub_streams) {  // one stream per folder
      for (const SevenZipFolder& f : s.folders) {
        s.sizes.push_back(f.unpack_sizes.empty() ? 0 : f.UnpackSize());
        s.crcs.push_back(f.crc);
      }
    }
    return s;
  }

  void SubStreamsInfo(SevenZipStreams& s) {
    std::uint64_t id = Number();
    if (id == kUnpackStreams) {
      for (SevenZipFolder& f : s.folders) {
        f.streams = Number();
        if (f.streams > bytes_.size()) throw std::runtime_error("streams");
      }
      id = Number();
    }
    const bool sizes = id == kSize;
    for (const SevenZipFolder& f : s.folders) {
      if (f.streams == 0) continue;
      std::uint64_t sum = 0;
      for (std::uint64_t i = 0; i + 1 < f.streams; ++i) {
        const std::uint64_t size = sizes ? Number() : 0;
        sum += size;
        s.sizes.push_back(size);
      }
      if (sum > f.UnpackSize()) throw std::runtime_error("sizes");
      s.sizes.push_back(f.UnpackSize() - sum);
    }
    if (sizes) id = Number();
    // Checksums: a folder of one stream with its own checksum has it there.
    std::uint64_t unknown = 0;
    for (const SevenZipFolder& f : s.folders) {
      if (!(f.streams == 1 && f.crc)) unknown += f.streams;
    }
    std::vector<std::optional<std::uint32_t>> digests;
    while (id != kEnd) {
      if (id != kCrc) throw std::runtime_error("sub streams");
      digests = Digests(unknown);
      id = Number();
    }
    size_t next = 0;
    for (const SevenZipFolder& f : s.folders) {
      if (f.streams == 1 && f.crc) {
        s.crcs.push_back(f.crc);
        continue;
      }
      for (std::uint64_t i = 0; i < f.streams; ++i) {
        s.crcs.push_back(next < digests.size() ? digests[next] : std::nullopt);
        ++next;
      }
    }
  }

  // One folder's coders and how they are bound.
  SevenZipFolder Folder() {
    SevenZipFolder folder;
    const std::uint64_t count = Number();
    if (count == 0 || count > 64) throw std::runtime_error("coders");
    std::uint64_t inputs = 0;
    std::uint64_t outputs = 0;
    for (std::uint64_t c = 0; c < count; ++c) {
      SevenZipCoder& coder = folder.coders.emplace_back();
      const unsigned char flags = Byte();
      for (int i = 0; i < (flags & 0x0F); ++i) coder.id = coder.id << 8 | Byte();
      if (flags & 0x10) {
        coder.inputs = Number();
        coder.outputs = Number();
        if (coder.inputs > 64 || coder.outputs > 64) throw std::runtime_error("coder");
      }
      inputs += coder.inputs;
      outputs += coder.outputs;
      if (flags & 0x20) {
        const std::uint64_t size = Number();
        if (size > bytes_.size() - at_) throw std::runtime_error("end");
        coder.props.assign(bytes_.begin() + static_cast<long>(at_),
                           bytes_.begin() + static_cast<long>(at_ + size));
        Skip(size);
      }
    }
    if (outputs == 0 || inputs + 1 < outputs) throw std::runtime_error("bonds");
    for (std::uint64_t b = 0; b + 1 < outputs; ++b) {
      const std::uint64_t in = Number();
      folder.bonds.emplace_back(in, Number());
    }
    const std::uint64_t packed = inputs - (outputs - 1);
    if (packed > 1) {
      for (std::uint64_t p = 0; p < packed; ++p) folder.packed.push_back(Number());
    } else {
      // The one input no bond feeds.
      for (std::uint64_t in = 0; in < inputs; ++in) {
        if (std::none_of(folder.bonds.begin(), folder.bonds.end(),
                         [in](const auto& b) { return b.first == in; }))
          folder.packed.push_back(in);
      }
    }
    folder.unpack_sizes.resize(outputs);
    return folder;
  }

  // LZMA data as 7z packs headers, unpacked through the library's filter
  // (the ".lzma" form: the coder's 5 property bytes, the size, the data).
  static std::vector<unsigned char> UnpackLzma(const std::vector<unsigned char>& props,
                                               std::uint64_t size,
                                               const std::vector<unsigned char>& packed) {
    if (size > (64u << 20)) throw std::runtime_error("size");
    std::vector<unsigned char> stream(props);
    for (int i = 0; i < 8; ++i) stream.push_back(static_cast<unsigned char>(size >> (8 * i)));
    stream.insert(stream.end(), packed.begin(), packed.end());
    const LibarchiveFunctions& la = Libarchive();
    archive* a = la.archive_read_new();
    la.archive_read_support_filter_lzma(a);
    la.archive_read_support_format_raw(a);
    std::vector<unsigned char> out(static_cast<size_t>(size));
    archive_entry* entry = nullptr;
    size_t got = 0;
    if (la.archive_read_open_memory(a, stream.data(), stream.size()) == ARCHIVE_OK &&
        la.archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      while (got < out.size()) {
        const la_ssize_t n = la.archive_read_data(a, out.data() + got, out.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
    }
    la.archive_read_free(a);
    if (got != out.size()) throw std::runtime_error("unpack");
    return out;
  }

  int fd_;
  std::uint64_t base_;
  std::vector<unsigned char> bytes_;
  size_t at_ = 0;
  SevenZipStreams streams_;
};

// The combinations of methods that some releases of the library cannot read
// although 7-Zip made them well: PPMd behind the x86 filter 7-Zip applies
// to programs and libraries (it stops with "Damaged 7-Zip archive").
std::string SuspectMethods(const std::vector<SevenZipHeaders::Coders>& folders) {
  constexpr std::uint64_t kPpmd = 0x030401;
  constexpr std::uint64_t kX86 = 0x03030103;
  for (const auto& coders : folders) {
    const bool ppmd = std::find(coders.begin(), coders.end(), kPpmd) != coders.end();
    const bool x86 = std::find(coders.begin(), coders.end(), kX86) != coders.end();
    if (ppmd && x86) return "PPMd with the x86 (BCJ) filter";
  }
  return {};
}

}  // namespace

std::optional<SevenZipStreams> SevenZipStreamsOf(int fd, std::uint64_t offset) {
  try {
    return SevenZipHeaders(fd, offset).streams();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string KnownFaultOfTheLibrary(const std::string& path, int fd, const struct stat& st,
                                   const ContainerInfo& info) {
  std::string methods;
  try {
    methods = SuspectMethods(SevenZipHeaders(fd, info.archive_offset).folders());
  } catch (...) {
    return {};  // not a combination known to fail: the reader tells
  }
  if (methods.empty()) return {};
  // A release that reads them reads them: the archive is tried once, and
  // the verdict kept for this file as it is.
  using Key = std::tuple<dev_t, ino_t, off_t, std::int64_t>;  // the file, its size and time
  static std::mutex mutex;
  static std::map<Key, std::string> verdicts;
  const Key key{st.st_dev, st.st_ino, st.st_size,
                std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto it = verdicts.find(key); it != verdicts.end()) return it->second;
  }
  std::string verdict;
  try {
    Reader reader(path, info.archive_offset);
    ReadToTheEnd(reader);
  } catch (const ArchiveError& e) {
    if (e.problem() == ArchiveProblem::kDamaged) {
      const char* version = Libarchive().archive_version_string();
      verdict =
          methods + ", which " + (version != nullptr ? version : "libarchive") + " cannot read";
    }
  }
  const std::lock_guard<std::mutex> lock(mutex);
  verdicts[key] = verdict;
  return verdict;
}

}  // namespace os::archive_parts
