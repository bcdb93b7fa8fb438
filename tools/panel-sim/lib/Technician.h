#pragma once
// The technician of auto mode: moves the jumpers and the power as the tool's dialogs ask, judged
// by what the tool does on the line. Service mode and the line going to 19200: PRG and SERV
// fitted, powered up (boot loader). Boot loader or kernel and the line going to 9600: PRG
// removed, the panel restarts. UZE7 loader and the line going to 9600: powered off and on. UZE7
// panels get SERV at start. Not thread safe: TPanelSim guards it with its lock.

#include "PanelLog.h"
#include "PanelMachine.h"
#include "PanelTypes.h"

namespace panelsim {

class TTechnician {
 public:
  TTechnician(TPanelMachine& panel, TPanelLog& log) : m_panel(panel), m_log(log) {}

  bool On() const { return m_on; }
  // At the panel's start, before anything is logged: SERV on a UZE7 panel.
  void Start(bool on);
  // Taking over (or handing back) later; fitting SERV now is logged.
  void SetOn(bool on, TClock::time_point now);
  // The tool's port changed speed.
  void OnLineSpeed(int baud, TClock::time_point now);

 private:
  TPanelMachine& m_panel;
  TPanelLog& m_log;
  bool m_on = false;
};

}  // namespace panelsim
