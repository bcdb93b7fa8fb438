/*
 * Keeps this object, the upgrade procedures and the store agreeing on one choice. When forced, the
 * store is neither read nor written.
 */
#include "app/VerifySetting.h"

#include "upgrade/UpgradeSteps.h"

TVerifySetting::TVerifySetting(TSettingsStore& store, bool forcedByCommandLine)
    : m_store(store),
      m_forced(forcedByCommandLine),
      m_on(forcedByCommandLine || store.ReadFlag(VerifyAfterUpgradeSetting).value_or(false)) {
  SetReadBackVerification(m_on);
}

std::string TVerifySetting::Set(bool on) {
  if (m_forced) return {};
  m_on = on;
  SetReadBackVerification(on);
  return m_store.WriteFlag(VerifyAfterUpgradeSetting, on);
}
