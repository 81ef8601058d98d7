#pragma once
// Where the archive reader reports how far it got; the loading screen implements it.

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Draws the given percentage (0..100) of the current loading stage.
  virtual void Draw(int percent) = 0;
};
