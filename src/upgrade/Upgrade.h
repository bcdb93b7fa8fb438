#pragma once
// The upgrade procedures: RunUpgrade and the stages of the boot-loader path, and the
// service-mode sequence of the UZE7 family.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "firmware/SectionMaps.h"
#include "upgrade/UpgradeUi.h"

extern std::string PanelVersion;          // characters 9 to 12 of the last identity read
extern std::optional<uint8_t> LastReply;  // last one-byte answer of the boot-loader exchanges

// The whole upgrade of the connected panel; every outcome is shown through ui.
void RunUpgrade(TUpgradeUi& ui);

// Edit1's text read as a decimal number; 1 when it is not one.
int32_t ReadPortNumber(const std::string& text);

// Boot-loader path stages. On failure each has reported, closed the port where it was open and
// switched Timer2 on.
bool LinkBootLoader(TUpgradeUi& ui, int32_t portNumber);
bool SendKernel(TUpgradeUi& ui);
bool DownloadFlash(TUpgradeUi& ui, int32_t portNumber, bool smallModel, int codeEnd);
void ConfigurePanel(TUpgradeUi& ui, int32_t portNumber, bool smallModel, bool t4Model,
                    const TSectionMap& sectionMap);

// The UZE7 family, called by RunUpgrade with the service port still open.
void RunServiceUpgrade(TUpgradeUi& ui);

// Service-mode stages, in the order RunServiceUpgrade runs them. On failure each has reported,
// switched Timer2 on and then closed the port where it was open.
// At 9600 baud: programming mode (0x00 at 0xF00A), ServiceCoreBlock at 0xF780, its first byte at
// 0xF00B. Opens the service port unless it is still open.
bool SendServiceCore(TUpgradeUi& ui, int32_t portNumber);
// At 38,400 baud: the 2000-byte loader frame, answered by the sum of ServiceLoader; then 5000 ms.
bool SendServiceLoader(TUpgradeUi& ui, int32_t portNumber);
// The code region of ServiceFlashImage up to codeEnd in 130-byte frames, each answered by its sum.
bool SendFlashFrames(TUpgradeUi& ui, int codeEnd);
// The end frame that restarts the panel, answered by 0x01.
bool SendEndFrame(TUpgradeUi& ui);
// At 9600 baud once the panel has restarted: constants, overlay code, VectorTable and options.
bool WriteServiceEeprom(TUpgradeUi& ui, int32_t portNumber, const TSectionMap& sectionMap);

// Judging the one-byte answers of the boot loader, the kernel and the UZE7 loader, apart from the
// line. An answer is what CommReadChar gave: empty when nothing came in time, else the byte. Only
// a single byte of the awaited value passes: 0x00 for a link probe, 0xAA for the erase and after
// the kernel's last byte, the byte just sent for a kernel byte, the 8-bit sum of what was sent for
// a flash block, the UZE7 loader (its 1,326 bytes) and a UZE7 flash frame, 0x01 for the end frame.
bool JudgeLinkAnswer(std::string_view answer);
bool JudgeEraseAnswer(std::string_view answer);
bool JudgeKernelEcho(std::string_view answer, uint8_t sent);
bool JudgeKernelAccept(std::string_view answer);
bool JudgeFlashBlockAnswer(std::string_view answer, std::span<const uint8_t> block);
bool JudgeLoaderAnswer(std::string_view answer, std::span<const uint8_t> loader);
bool JudgeFlashFrameAnswer(std::string_view answer, std::span<const uint8_t> frame);
bool JudgeEndFrameAnswer(std::string_view answer);
