// Names and small helpers of the simulated panel's vocabulary.

#include "PanelTypes.h"

#include <cstdio>

namespace panelsim {

// Helpers that turn seconds into clock durations, build identity blocks and render bytes and enum
// values as text; they share no state and need no call order. The duration cast truncates toward
// zero, dropping any part finer than a clock tick.
TClock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
}

// Each part is cut first, then padded, so the result is 12 characters and the version starts at
// offset 8 whatever the input: "UZER2" gains three spaces before "2.05".
std::string MakeIdentity(std::string_view model, std::string_view version) {
  std::string identity(model.substr(0, 8));
  identity.resize(8, ' ');
  std::string v(version.substr(0, 4));
  v.resize(4, ' ');
  return identity + v;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes, std::size_t shown) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < shown; ++i) {
    // Exactly enough for a space, two digits and the terminator.
    char hex[4];
    std::snprintf(hex, sizeof hex, "%s%02X", i == 0 ? "" : " ", bytes[i]);
    text += hex;
  }
  // Three bytes with shown = 2 give "55 AA ..."; empty input gives an empty string.
  if (bytes.size() > shown) text += " ...";
  return text;
}

const char* StateName(EState state) {
  switch (state) {
    case EState::Service:
      return "service mode";
    case EState::ProgrammingMode:
      return "programming mode";
    case EState::Restarting:
      return "restarting";
    case EState::BootLoader:
      return "boot loader";
    case EState::Erasing:
      return "erasing flash";
    case EState::KernelLoad:
      return "loading kernel";
    case EState::Kernel:
      return "kernel running";
    case EState::Loader:
      return "loader running";
    case EState::NoFirmware:
      return "no firmware";
    case EState::Dead:
      return "dead";
    case EState::Unplugged:
      return "unplugged";
  }
  // Reached only by a value outside the enumerators, so callers never get null.
  return "?";
}

const char* ExchangeName(EExchange kind) {
  switch (kind) {
    case EExchange::None:
      return "none";
    case EExchange::ServiceRead:
      return "service read";
    case EExchange::ServiceWrite:
      return "service write";
    case EExchange::Command:
      return "command";
    case EExchange::LinkProbe:
      return "link probe";
    case EExchange::Erase:
      return "erase";
    case EExchange::KernelByte:
      return "kernel byte";
    case EExchange::KernelAccept:
      return "kernel accept";
    case EExchange::FlashBlock:
      return "flash block";
    case EExchange::LoaderFrame:
      return "loader frame";
    case EExchange::FlashFrame:
      return "flash frame";
    case EExchange::EndFrame:
      return "end frame";
    case EExchange::Restart:
      return "restart";
  }
  // Differs from "none", which is a valid kind.
  return "?";
}

}  // namespace panelsim
