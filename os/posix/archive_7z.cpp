// A 7z archive's LZMA and LZMA2 folders decoded by liblzma's raw decoder,
// through the archive's own headers.  A multi-threaded 7-Zip cuts LZMA2
// into blocks: at each chunk that resets the dictionary, the state and the
// properties, the data depend on nothing before, so that each block is
// decoded on its own.  The x86 filter that 7-Zip puts after LZMA2 for
// programs then runs over a folder's blocks in order, as liblzma's own
// filter fed the decoded bytes as stored chunks.  A folder that cannot be
// cut is decoded front to back, the filter in the decoder's chain.
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "os/archive.h"
#include "os/posix/archive_parts.h"

namespace os::archive_parts {

namespace {

constexpr std::uint64_t kLzma2 = 0x21;
constexpr std::uint64_t kLzma = 0x030101;
constexpr std::uint64_t kX86 = 0x03030103;
// A block larger than this is not held in memory: the library reads the
// archive as it streams.
constexpr std::uint64_t kLargestBlock = 128u << 20;

// LZMA2's dictionary size from its property byte.
std::optional<std::uint32_t> DictionarySize(const std::vector<unsigned char>& props) {
  if (props.size() != 1 || props[0] > 40) return std::nullopt;
  if (props[0] == 40) return 0xFFFFFFFFu;
  return (2u | (props[0] & 1u)) << (props[0] / 2 + 11);
}

// Reads a packed stream front to back, a window at a time.
class Window {
 public:
  Window(int fd, std::uint64_t start, std::uint64_t end) : fd_(fd), end_(end), at_(start) {}
  // The n bytes at pos (n ≤ 8), or nothing past the end or on a failed read.
  const unsigned char* At(std::uint64_t pos, size_t n) {
    if (pos + n > end_) return nullptr;
    if (pos < at_ || pos + n > at_ + bytes_.size()) {
      at_ = pos;
      bytes_.resize(static_cast<size_t>(std::min<std::uint64_t>(kWindow, end_ - pos)));
      if (!ReadAt(fd_, pos, bytes_.data(), bytes_.size())) return nullptr;
    }
    return bytes_.data() + (pos - at_);
  }

 private:
  static constexpr size_t kWindow = 256 << 10;
  int fd_;
  std::uint64_t end_;
  std::uint64_t at_;
  std::vector<unsigned char> bytes_;
};

// The folder's blocks, or nothing when its chunks do not read as LZMA2 (the
// library then tells what is wrong).
bool CutIntoBlocks(int fd, size_t folder, std::uint64_t start, std::uint64_t size,
                   std::uint64_t unpack_size, std::uint32_t dict,
                   std::vector<SevenZipBlock>& blocks) {
  Window window(fd, start, start + size);
  std::uint64_t pos = start;
  std::uint64_t unpacked = 0;
  const size_t first = blocks.size();
  for (;;) {
    const unsigned char* c = window.At(pos, 1);
    if (c == nullptr) return false;
    if (*c == 0) break;  // the end
    std::uint64_t chunk_unpacked = 0;
    std::uint64_t chunk_packed = 0;
    bool independent = false;
    if (*c == 1 || *c == 2) {  // stored
      const unsigned char* h = window.At(pos, 3);
      if (h == nullptr) return false;
      chunk_unpacked = (std::uint64_t{h[1]} << 8 | h[2]) + 1;
      chunk_packed = 3 + chunk_unpacked;
    } else if (*c >= 0x80) {
      const unsigned char* h = window.At(pos, 6);
      if (h == nullptr) return false;
      chunk_unpacked = (std::uint64_t{h[0] & 0x1Fu} << 16 | std::uint64_t{h[1]} << 8 | h[2]) + 1;
      chunk_packed = (*c >= 0xC0 ? 6 : 5) + (std::uint64_t{h[3]} << 8 | h[4]) + 1;
      // Dictionary, state and properties reset: nothing before is needed.
      independent = *c >= 0xE0;
    } else {
      return false;
    }
    if (blocks.size() == first && !independent) return false;
    if (independent) {
      blocks.push_back({folder, pos, 0, 0, dict});
    }
    blocks.back().packed += chunk_packed;
    blocks.back().size += chunk_unpacked;
    unpacked += chunk_unpacked;
    pos += chunk_packed;
    if (pos >= start + size) return false;
  }
  if (unpacked != unpack_size) return false;
  for (size_t b = first; b < blocks.size(); ++b) {
    if (blocks[b].size > kLargestBlock) return false;
  }
  return true;
}

[[noreturn]] void Damaged(const std::string& why) {
  throw ArchiveError(ArchiveProblem::kDamaged, "", why);
}

}  // namespace

std::optional<SevenZipPlan> SevenZipFolders(int fd, std::uint64_t offset) {
  std::optional<SevenZipStreams> streams = SevenZipStreamsOf(fd, offset);
  if (!streams || streams->pack_sizes.size() != streams->folders.size()) return std::nullopt;
  SevenZipPlan plan;
  std::uint64_t packed_at = offset + 32 + streams->pack_position;
  bool cut = true;  // every folder cut into blocks so far
  for (size_t f = 0; f < streams->folders.size(); ++f) {
    const SevenZipFolder& folder = streams->folders[f];
    // LZMA or LZMA2 alone, or its output going through the x86 filter (the
    // coders listed in either order).
    const auto& c = folder.coders;
    const auto lzma = [](const SevenZipCoder& coder) {
      return coder.id == kLzma2 || coder.id == kLzma;
    };
    const bool plain = c.size() == 1 && lzma(c[0]) && folder.packed.size() == 1;
    size_t coder = 0;
    bool x86 = false;
    if (c.size() == 2) {
      coder = lzma(c[0]) ? 0 : 1;
      const size_t filter = 1 - coder;
      x86 = lzma(c[coder]) && c[filter].id == kX86 && c[filter].props.empty() &&
            folder.bonds.size() == 1 &&
            folder.bonds[0] == std::pair<std::uint64_t, std::uint64_t>{filter, coder} &&
            folder.packed.size() == 1 && folder.packed[0] == coder;
    }
    if (!plain && !x86) return std::nullopt;
    if (folder.unpack_sizes.size() != c.size()) return std::nullopt;
    // The filter keeps the size.
    if (x86 && folder.unpack_sizes[0] != folder.unpack_sizes[1]) return std::nullopt;
    const std::uint64_t size = folder.unpack_sizes[coder];
    const std::vector<unsigned char>& props = c[coder].props;
    if (c[coder].id == kLzma2) {
      const std::optional<std::uint32_t> dict = DictionarySize(props);
      if (!dict) return std::nullopt;
      cut =
          cut && CutIntoBlocks(fd, f, packed_at, streams->pack_sizes[f], size, *dict, plan.blocks);
    } else {
      if (props.size() != 5 || props[0] >= 9 * 5 * 5) return std::nullopt;
      cut = false;
    }
    plan.folders.push_back({packed_at, streams->pack_sizes[f], size, c[coder].id, props, x86});
    packed_at += streams->pack_sizes[f];
  }
  if (!cut) plan.blocks.clear();
  plan.streams = std::move(*streams);
  return plan;
}

SevenZipDecoder::SevenZipDecoder()
    : stream_(new lzma_stream(LZMA_STREAM_INIT)),
      input_(std::make_unique_for_overwrite<unsigned char[]>(kInput)) {}

SevenZipDecoder::~SevenZipDecoder() {
  auto* z = static_cast<lzma_stream*>(stream_);
  lzma_end(z);
  delete z;
}

void SevenZipDecoder::Begin(const void* filters, int fd, std::uint64_t at, std::uint64_t packed,
                            std::uint64_t size, bool end_chunk) {
  auto* z = static_cast<lzma_stream*>(stream_);
  // The same stream again: liblzma keeps a dictionary of the same size.
  const lzma_ret r = lzma_raw_decoder(z, static_cast<const lzma_filter*>(filters));
  if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (r != LZMA_OK) Damaged("its compression settings are not supported");
  z->next_in = nullptr;
  z->avail_in = 0;
  fd_ = fd;
  at_ = at;
  end_ = at + packed;
  left_ = size;
  end_chunk_ = end_chunk;
  ended_ = false;
}

void SevenZipDecoder::Start(int fd, const SevenZipFolderData& folder) {
  lzma_options_lzma options{};
  lzma_filter chain[3] = {
      {LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_filter* coder = chain;
  if (folder.x86) *coder++ = {LZMA_FILTER_X86, nullptr};
  if (folder.method == kLzma2) {
    options.dict_size = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
        folder.size, LZMA_DICT_SIZE_MIN, DictionarySize(folder.props).value_or(0)));
    *coder = {LZMA_FILTER_LZMA2, &options};
  } else {
    // LZMA as 7z stores it: lc, lp and pb in one byte, the dictionary size,
    // and the size from the headers (an end marker allowed as well).
    const unsigned char d = folder.props[0];
    options.lc = d % 9;
    options.lp = d / 9 % 5;
    options.pb = d / 45;
    options.dict_size = std::clamp<std::uint32_t>(
        Le32(folder.props.data() + 1), LZMA_DICT_SIZE_MIN,
        static_cast<std::uint32_t>(std::min<std::uint64_t>(
            std::max<std::uint64_t>(folder.size, LZMA_DICT_SIZE_MIN), 0xFFFFFFFFu)));
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = static_cast<std::uint32_t>(folder.size);
    options.ext_size_high = static_cast<std::uint32_t>(folder.size >> 32);
    *coder = {LZMA_FILTER_LZMA1EXT, &options};
  }
  Begin(chain, fd, folder.packed_at, folder.packed, folder.size, false);
}

void SevenZipDecoder::Start(int fd, const SevenZipBlock& block) {
  // The block needs no more dictionary than it holds.
  lzma_options_lzma options{};
  options.dict_size = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(block.size, LZMA_DICT_SIZE_MIN, block.dict));
  const lzma_filter chain[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Begin(chain, fd, block.packed_at, block.packed, block.size, true);
}

// The next packed bytes in the stream's input; false when none are left.
bool SevenZipDecoder::Refill() {
  auto* z = static_cast<lzma_stream*>(stream_);
  if (at_ < end_) {
    const auto n = static_cast<size_t>(std::min<std::uint64_t>(kInput, end_ - at_));
    if (!ReadAt(fd_, at_, input_.get(), n)) Damaged("the archive ends early");
    at_ += n;
    z->next_in = input_.get();
    z->avail_in = n;
    return true;
  }
  if (end_chunk_) {  // a block cut from its folder: an LZMA2 end after it
    end_chunk_ = false;
    input_[0] = 0;
    z->next_in = input_.get();
    z->avail_in = 1;
    return true;
  }
  return false;
}

size_t SevenZipDecoder::Read(unsigned char* out, size_t size) {
  auto* z = static_cast<lzma_stream*>(stream_);
  size_t got = 0;
  while (got < size && left_ > 0) {
    if (z->avail_in == 0 && !Refill()) Damaged("its compressed data end early");
    z->next_out = out + got;
    z->avail_out = static_cast<size_t>(std::min<std::uint64_t>(size - got, left_));
    const size_t room = z->avail_out;
    const lzma_ret r = lzma_code(z, LZMA_RUN);
    got += room - z->avail_out;
    left_ -= room - z->avail_out;
    if (r == LZMA_STREAM_END) {
      ended_ = true;
      if (left_ > 0) Damaged("its compressed data end early");
    } else if (r == LZMA_MEM_ERROR) {
      throw std::bad_alloc();
    } else if (r != LZMA_OK) {
      Damaged("its compressed data are damaged");
    }
  }
  if (left_ == 0 && !ended_) End();
  return got;
}

// Everything announced has come: the data end here, with LZMA2's end or
// with the packed stream.
void SevenZipDecoder::End() {
  auto* z = static_cast<lzma_stream*>(stream_);
  for (;;) {
    if (z->avail_in == 0 && !Refill()) break;
    unsigned char more = 0;
    z->next_out = &more;
    z->avail_out = 1;
    const lzma_ret r = lzma_code(z, LZMA_RUN);
    if (z->avail_out == 0) Damaged("its compressed data hold more than the headers tell");
    if (r == LZMA_STREAM_END) break;
    if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (r != LZMA_OK) Damaged("its compressed data are damaged");
  }
  ended_ = true;
}

Buffer DecodeSevenZipBlock(SevenZipDecoder& decoder, int fd, const SevenZipBlock& block) {
  Buffer out{std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(block.size)),
             static_cast<size_t>(block.size)};
  decoder.Start(fd, block);
  if (decoder.Read(out.data.get(), out.size) != out.size) Damaged("its compressed data end early");
  return out;
}

X86Filter::X86Filter() {
  // The decoded bytes go in as LZMA2's stored chunks, which it copies.
  static lzma_options_lzma options = [] {
    lzma_options_lzma o{};
    o.dict_size = 1u << 20;
    return o;
  }();
  const lzma_filter filters[] = {
      {LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  stream_ = new lzma_stream(LZMA_STREAM_INIT);
  if (lzma_raw_decoder(static_cast<lzma_stream*>(stream_), filters) != LZMA_OK) {
    delete static_cast<lzma_stream*>(stream_);
    throw std::bad_alloc();
  }
}

X86Filter::~X86Filter() {
  auto* z = static_cast<lzma_stream*>(stream_);
  lzma_end(z);
  delete z;
}

void X86Filter::Feed(const unsigned char* data, size_t size, std::string& out) {
  auto* z = static_cast<lzma_stream*>(stream_);
  const auto run = [&](const unsigned char* in, size_t n, lzma_action action) {
    z->next_in = in;
    z->avail_in = n;
    for (;;) {
      const size_t had = out.size();
      out.resize(had + std::max<size_t>(n, 64 << 10) + 64);
      z->next_out = reinterpret_cast<std::uint8_t*>(out.data() + had);
      z->avail_out = out.size() - had;
      const lzma_ret r = lzma_code(z, action);
      out.resize(out.size() - z->avail_out);
      if (r == LZMA_STREAM_END) return;
      if (r != LZMA_OK) Damaged("its filtered data are damaged");
      if (z->avail_in == 0 && z->avail_out > 0) return;
    }
  };
  while (size > 0) {
    const size_t chunk = std::min<size_t>(size, 64 << 10);
    const unsigned char header[3] = {static_cast<unsigned char>(first_ ? 1 : 2),
                                     static_cast<unsigned char>((chunk - 1) >> 8),
                                     static_cast<unsigned char>((chunk - 1) & 0xFF)};
    first_ = false;
    run(header, sizeof header, LZMA_RUN);
    run(data, chunk, LZMA_RUN);
    data += chunk;
    size -= chunk;
  }
}

void X86Filter::Finish(std::string& out) {
  auto* z = static_cast<lzma_stream*>(stream_);
  static const unsigned char kEnd[1] = {0};
  z->next_in = kEnd;
  z->avail_in = 1;
  for (;;) {
    const size_t had = out.size();
    out.resize(had + 64);
    z->next_out = reinterpret_cast<std::uint8_t*>(out.data() + had);
    z->avail_out = 64;
    const lzma_ret r = lzma_code(z, LZMA_FINISH);
    out.resize(out.size() - z->avail_out);
    if (r == LZMA_STREAM_END) return;
    if (r != LZMA_OK) Damaged("its filtered data are damaged");
  }
}

}  // namespace os::archive_parts
