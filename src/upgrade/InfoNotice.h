#pragma once
// The general information for the technician behind "Info..." in the main window, which the
// terminal program prints before its first exchange with a panel: one text for both front ends.
// Carriage returns end lines, as in every notice; paragraphs are separated by empty lines.

#include <cstdint>
#include <string>

inline constexpr char InfoNoticeCaption[] = "Info";
inline const std::string InfoNotice =
    "General informations on UZE Unit Firmware Upgrade:\r\r"
    "-Save panel's configuration with UZE Unit software contained in Corvane Vivavuva Suite before proceding "
    "with the upgrade\r\r"
    "-Be sure to correctly supply power to the panel during the upgrade (connect the panel to a full-charged "
    "battery)\r\r";
// The dialog's outer height in the windows.
inline constexpr int32_t InfoNoticeHeight = 280;
