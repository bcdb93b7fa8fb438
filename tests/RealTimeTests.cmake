# Run by CTest after the tests of every program are known: labels "realtime" the tests whose tool
# keeps real time against the simulated panel (a program in its own process on the steady clock,
# a line with wire time, a rig that keeps real time, the measured edges of reply windows, the
# windows' timers, the window thread's answers measured against 100 ms during whole upgrades). A
# busy machine's stall of the panel's thread can look like a silent panel to them, and a stall of
# the window thread like a window that stood still, so scripts/test.sh runs them on their own,
# after the others (ctest -L realtime); every other test holds its clock while the panel is behind
# and may run beside anything.
set(UZE_REAL_TIME_TESTS
  "^CliUpgrade\\."
  "/CliLostTerminal\\."
  "^CliInfoNotice\\."
  "^CliHistory\\."
  "^CliRecovery\\."
  "^CliRecordFile\\."
  "/CliFailure\\."
  "/ReplyWindow\\."
  "InRealTime$"
  "^BootLoaderEdge\\.FastPortThatCannotBeOpened"
  "^WireTimeTest\\."
  "^WaitSecondsTest\\."
  "^SleepMsTest\\."
  "^PosixPlatformTest\\.ReadChar"
  "^PosixPlatformTest\\.HungUpLine"
  "^FrameTest\\."
  "^PanelExchangeTest\\."
  "^WaitPanelReadyTest\\."
  "^TracedUpgrade\\."
  "^RecordedUpgrade\\."
  "^PanelSim\\."
  "^WindowUpgradeTest\\."
  "/WholeUpgradeBesideTheWindows\\."
  "WindowedProgramStop\\."
  "^WindowedProgramStopAtTheOffer\\."
  "^MainWindow\\.Timer2"
  "^ProgramOnATerminal\\.")
foreach(program IN ITEMS test_serial test_serial_uart test_protocol test_firmware test_upgrade test_sim test_records
                         test_cli test_reliability test_app test_ui)
  foreach(test IN LISTS ${program}_TESTS)
    foreach(pattern IN LISTS UZE_REAL_TIME_TESTS)
      if(test MATCHES "${pattern}")
        set_tests_properties("${test}" PROPERTIES LABELS realtime)
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
