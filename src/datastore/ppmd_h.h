#pragma once
// PPMd variant H with RAR's range decoder: the text mode of RAR 2.9 compressed data.
// The model lives in one block of memory whose size the stream names; contexts, symbol
// statistics and the text they point into are 32-bit offsets within it, in 12-byte
// units, so that the model runs out of memory (and restarts) exactly where the packer's
// model did.
#include <cstdint>
#include <memory>

#include "datastore/rar_bit_input.h"

namespace datastore::rar {

class PpmdH {
 public:
  PpmdH();
  ~PpmdH();
  PpmdH(const PpmdH&) = delete;
  PpmdH& operator=(const PpmdH&) = delete;

  // Reads a PPMd block's parameters from input (byte aligned), starting or keeping the
  // model, and starts the range decoder. escape is updated when the block names a new
  // escape symbol. False when the parameters are invalid or no model exists to keep.
  bool Start(BitInput& input, int& escape);
  // The next symbol, or -1 when the data cannot be decoded.
  int DecodeChar(BitInput& input);
  // Forgets the model (a new non-solid entry).
  void Reset();

 private:
  struct Model;
  std::unique_ptr<Model> model_;
};

}  // namespace datastore::rar
