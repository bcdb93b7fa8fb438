#pragma once
// A progress gauge that the procedures move while they keep the thread busy with serial work.

class TGauge {
 public:
  virtual ~TGauge() = default;
  virtual int Max() const = 0;
  virtual int Progress() const = 0;
  // Maximum not below 0; a progress above the new maximum drops to it.
  virtual void SetMax(int max) = 0;
  // Clamped to 0..Max; redraws by itself only when the whole percentage changes.
  virtual void SetProgress(int progress) = 0;
  // Redraws at once, before returning.
  virtual void RepaintNow() = 0;
};
