// The technician of auto mode (see Technician.h).

#include "Technician.h"

namespace panelsim {

void TTechnician::Start(bool on) {
  m_on = on;
  if (on && m_panel.IsUze7()) m_panel.FitJumpers(m_panel.Prg(), true);
}

void TTechnician::SetOn(bool on, TClock::time_point now) {
  m_on = on;
  if (on && m_panel.IsUze7() && !m_panel.Serv()) {
    m_panel.FitJumpers(m_panel.Prg(), true);
    m_log.Note(now, "technician: SERV jumper fitted");
  }
}

void TTechnician::OnLineSpeed(int baud, TClock::time_point now) {
  if (!m_on) return;
  switch (m_panel.State()) {
    case EState::Service:
    case EState::ProgrammingMode:
    case EState::Restarting:
    case EState::NoFirmware:
      if (baud == LinkBaud && !m_panel.IsUze7()) {
        m_panel.FitJumpers(true, true);
        m_log.Note(now, "technician: PRG and SERV jumpers fitted, panel powered up");
        m_panel.PowerUp(now);
      }
      break;
    case EState::BootLoader:
    case EState::Erasing:
    case EState::KernelLoad:
    case EState::Kernel:
      if (baud == ServiceBaud) {
        m_panel.FitJumpers(false, m_panel.Serv());
        m_log.Note(now, "technician: PRG jumper removed");
        m_panel.BeginRestart(now, "PRG removed");
      }
      break;
    case EState::Loader:
      if (baud == ServiceBaud) {
        m_log.Note(now, "technician: panel powered off and on");
        m_panel.PowerUp(now);
      }
      break;
    case EState::Dead:
    case EState::Unplugged:
      break;
  }
}

}  // namespace panelsim
