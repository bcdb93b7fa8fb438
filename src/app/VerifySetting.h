#pragma once
// "Verify after upgrade": whether the runs of a windowed program read the written regions back.
// The user's stored choice (app/Settings.h), off unless stored; --verify on the command line turns
// it on for this run of the program without touching what is stored. Applied to the procedures
// (SetReadBackVerification) at once and at every change; changed only while no run goes on.

#include <string>

#include "app/Settings.h"

class TVerifySetting {
 public:
  // Reads the stored choice from store, which must outlive this.
  TVerifySetting(TSettingsStore& store, bool forcedByCommandLine);

  bool On() const { return m_on; }
  bool Forced() const { return m_forced; }
  // Sets the choice for the runs to come and stores it; "" once stored, else why it was not (the
  // choice holds all the same until the program ends). Nothing changes while forced.
  std::string Set(bool on);

 private:
  TSettingsStore& m_store;
  bool m_forced;
  bool m_on;
};
