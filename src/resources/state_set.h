#pragma once
// Sets of device states recorded once into state blocks and applied with one call per
// block. Blocks die with the device, so every set can be emptied in one sweep before a
// reset and records itself again on its next use.
#include <cstddef>
#include <cstdint>
#include <vector>

// One recorded state block; owns it: overwriting, moving from or destroying a valid
// handle deletes the block.
class StateBlockHandle {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  StateBlockHandle() = default;
  StateBlockHandle(StateBlockHandle&& other) noexcept;
  StateBlockHandle& operator=(StateBlockHandle&& other) noexcept;
  StateBlockHandle(const StateBlockHandle&) = delete;
  StateBlockHandle& operator=(const StateBlockHandle&) = delete;
  ~StateBlockHandle();

  // Deletes the block if valid and returns to {kNone, false}.
  void Release();

  uint32_t token = kNone;
  bool valid = false;
};

class StateSetBase {
 public:
  StateSetBase();
  virtual ~StateSetBase();
  StateSetBase(const StateSetBase&) = delete;
  StateSetBase& operator=(const StateSetBase&) = delete;

  // Records every block of the set, in a fixed order, with BeginBlock and EndBlock.
  virtual void Record() = 0;

  void EnsureRecorded();
  // Records on first use, then applies block index (an index the set never recorded does nothing).
  void Apply(size_t index);
  // The token of a recorded block (after EnsureRecorded), for owners that apply it themselves.
  uint32_t Token(size_t index) const;
  bool IsRecorded() const { return !blocks.empty(); }
  size_t BlockCount() const { return blocks.size(); }

  // Deletes the blocks of every registered set; each records itself again on next use.
  static void ReleaseAll();

 protected:
  void BeginBlock();
  void EndBlock();
  void ReleaseBlocks();

  std::vector<StateBlockHandle> blocks;
};

// Every live state set, in construction order.
std::vector<StateSetBase*>& StateSetRegistry();

// The base states of every drawn frame: dithering, the alpha comparison, stencil off with
// neutral settings, and the best filtering on stages 0 to 2.
class DefaultStates : public StateSetBase {
 public:
  void Record() override;
};
