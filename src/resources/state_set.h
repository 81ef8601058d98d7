#pragma once
// Sets of device states recorded once into state blocks and applied with one call each.
// Blocks die with the device, so every set drops them before a reset and records
// itself again on its next use.
#include <cstddef>
#include <cstdint>
#include <vector>

class StateBlockHandle {
 public:
  StateBlockHandle() = default;
  ~StateBlockHandle() { Reset(); }
  StateBlockHandle(StateBlockHandle&& other) noexcept;
  StateBlockHandle& operator=(StateBlockHandle&& other) noexcept;
  StateBlockHandle(const StateBlockHandle&) = delete;
  StateBlockHandle& operator=(const StateBlockHandle&) = delete;

  // Deletes the block if it is live.
  void Reset();

  uint32_t token = 0xFFFFFFFFu;
  bool valid = false;
};

class StateSetBase {
 public:
  StateSetBase();
  virtual ~StateSetBase();
  StateSetBase(const StateSetBase&) = delete;
  StateSetBase& operator=(const StateSetBase&) = delete;

  void EnsureRecorded();
  void Apply(size_t index);
  // Every registered set deletes its blocks; each records itself again on next use.
  static void ReleaseAll();

  std::vector<StateBlockHandle> blocks;

 protected:
  // Records every block of the set, in a fixed order, between BeginBlock and EndBlock.
  virtual void Record() = 0;
  void BeginBlock();
  void EndBlock();
};
