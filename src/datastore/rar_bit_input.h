#pragma once
// The packed bytes of one entry as a stream of bits, most significant bit first, fetched
// from the archive source in pieces. Reading past the end gives zero bits and is counted,
// so that the decoder can tell a damaged stream from a finished one.
#include <cstdint>
#include <cstring>
#include <memory>

#include "datastore/file_source.h"

namespace datastore::rar {

class BitInput {
 public:
  BitInput() : buffer_(new uint8_t[kPiece]) {}

  // The entry's packed bytes: size bytes at the source's absolute offset.
  void Start(UnRAR::Source& source, uint32_t offset, uint32_t size) {
    source_ = &source;
    next_ = offset;
    end_ = offset + size;
    totalBits_ = uint64_t(size) * 8;
    delivered_ = 0;
    pos_ = len_ = 0;
    acc_ = 0;
    bits_ = 0;
  }

  // The next n bits (n <= 32) without consuming them.
  uint32_t Peek(unsigned n) {
    if (bits_ < n) Fill();
    return uint32_t(acc_ >> (64 - n));
  }
  void Skip(unsigned n) {
    acc_ <<= n;
    bits_ -= n;
  }
  uint32_t Get(unsigned n) {
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  // 16 bits as RAR's readers look at them: the next bits, left-aligned.
  uint32_t Peek16() { return Peek(16); }
  void AlignToByte() { Skip(bits_ & 7); }

  // Bits consumed beyond the end of the packed bytes.
  uint64_t Overrun() const { return Consumed() > totalBits_ ? Consumed() - totalBits_ : 0; }
  bool Exhausted() const { return Consumed() >= totalBits_; }
  uint64_t Consumed() const { return delivered_ * 8 - bits_; }
  uint64_t totalBits() const { return totalBits_; }

 private:
  static constexpr uint32_t kPiece = 64 * 1024;

  // Tops the accumulator up to at least 56 bits. Where eight bytes of the piece are at
  // hand they come in one load; the bits below the whole bytes taken are the next byte's
  // own, so that taking it later ORs in the same bits again.
  void Fill() {
    if (len_ - pos_ >= 8) {
      uint64_t word;
      std::memcpy(&word, buffer_.get() + pos_, 8);
      acc_ |= __builtin_bswap64(word) >> bits_;
      const unsigned take = (63 - bits_) >> 3;
      pos_ += take;
      delivered_ += take;
      bits_ += take * 8;
      return;
    }
    while (bits_ <= 56) {
      acc_ |= uint64_t(NextByte()) << (56 - bits_);
      bits_ += 8;
      ++delivered_;
    }
  }
  uint8_t NextByte() {
    if (pos_ < len_) return buffer_[pos_++];
    if (next_ >= end_) return 0;
    const uint32_t n = end_ - next_ < kPiece ? end_ - next_ : kPiece;
    source_->Seek(next_);
    source_->Fetch(buffer_.get(), n);
    next_ += n;
    len_ = n;
    pos_ = 1;
    return buffer_[0];
  }

  UnRAR::Source* source_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;  // not zero-filled: every byte is fetched before use
  uint32_t next_ = 0, end_ = 0;
  uint32_t pos_ = 0, len_ = 0;
  uint64_t acc_ = 0;
  unsigned bits_ = 0;
  uint64_t delivered_ = 0;  // bytes put into the accumulator, zeros past the end included
  uint64_t totalBits_ = 0;
};

}  // namespace datastore::rar
