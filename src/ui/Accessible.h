#pragma once
// What screen readers get of the windows' own control kinds (ui/Controls.h, ui/GaugeWidget.h), through
// Qt's accessibility (AT-SPI on Linux): a name and a role for each, the press action of those that
// react to clicks, with their access keys, and the gauge's value. Qt's own controls (the port field,
// the buttons, the labels) have theirs from Qt.

// Installs the interfaces; once, before the windows are created (program start does it).
void InstallAccessibleInterfaces();
