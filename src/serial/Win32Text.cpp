/*
 * Turns a system error number into a short phrase that fits inside a longer message, or into the
 * number itself.
 */
#include "serial/Win32Text.h"

#include <windows.h>

std::string WindowsErrorText(uint32_t error) {
  char* words = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&words), 0, nullptr);
  std::string text = length > 0 && words != nullptr ? std::string(words, length) : std::string();
  // FormatMessageA allocated this buffer; it is released only after text has copied it.
  if (words != nullptr) LocalFree(words);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(error) : text;
}
