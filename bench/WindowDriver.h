#pragma once
// A whole upgrade driven from the program's real windows, as the technician drives it: the
// windows are made as at the program's start, the main window is shown with the port number in
// its field, the start arrow is pressed, and every modal window is answered with Enter the moment
// it is up. The windows paint as in the program: the status line before every kernel byte, the
// gauge after every flash block. Needs the QApplication, on a display or offscreen.

#include <memory>
#include <string>

#include "BenchRig.h"

class TWindowDriver final : public TUpgradeDriver {
 public:
  // Makes the windows and shows the main window; returns once it is on the screen.
  explicit TWindowDriver(int comNumber);
  ~TWindowDriver() override;
  TWindowDriver(const TWindowDriver&) = delete;
  TWindowDriver& operator=(const TWindowDriver&) = delete;

  // Presses the start arrow; returns when the upgrade has ended, with the last notice's caption
  // and text (line breaks as spaces), or the status line when no notice came.
  std::string Run() override;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> m_impl;
};
