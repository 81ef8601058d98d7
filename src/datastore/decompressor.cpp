#include "datastore/decompressor.h"

#include <algorithm>

#include "datastore/rar_unpack.h"

namespace datastore {

namespace {
// What any entry may reserve before its first byte is decoded, whatever its packed size.
constexpr size_t kUnpackReserveAhead = size_t{8} << 20;
}  // namespace

uint32_t DictionarySize(uint16_t flags) {
  const unsigned code = (flags >> 5) & 7;
  return code == 7 ? 0 : 0x10000u << code;
}

Decompressor::Decompressor() = default;
Decompressor::~Decompressor() = default;

bool Decompressor::Unpack(UnRAR::Source& source, const EntryHeader& entry,
                          std::vector<uint8_t>& destination) {
  destination.clear();
  lastError_.clear();
  auto fail = [&](std::string why) {
    lastError_ = std::move(why);
    destination.clear();
    destination.shrink_to_fit();
    return false;
  };
  const uint32_t window = DictionarySize(entry.flags);
  if (window == 0) return fail("a compressed entry marked as a folder");
  if (entry.unpSize > kMaxUnpackedSize) return fail("an unpacked size beyond what is accepted");

  const bool subBlock = entry.type != kFileHead;
  auto& unpacker = subBlock ? subBlocks_ : files_;
  if (!unpacker) unpacker = std::make_unique<rar::Unpacker>();
  const bool solid = !subBlock && (entry.flags & kFileSolid) != 0;

  // UNP_SIZE is only a claim: a header may declare up to the limit with a few packed bytes
  // behind it. It is believed as far as the packed bytes could give it in LZ blocks (or the
  // head start, for small entries); past that the vector grows as output arrives. Growing
  // copies what is there and faults in fresh pages: most of an entry's time when the claim
  // is true, so a true claim is reserved whole.
  const size_t plausible =
      std::max<size_t>(kUnpackReserveAhead, size_t(entry.packSize) * rar::kMaxLzBytesPerPackedByte);
  destination.reserve(std::min<size_t>(entry.unpSize, plausible));
  if (!unpacker->Decode(source, entry.dataOffset, entry.packSize, entry.unpSize, window, solid,
                        destination))
    return fail(unpacker->error());
  if (destination.size() != entry.unpSize) return fail("output size differs from the header");
  if (unpacker->crc() != entry.fileCrc) return fail("CRC mismatch");
  return true;
}

}  // namespace datastore
