#pragma once
// Figures read from the simulated panel's log of one upgrade, with the times at which the tool's
// writes returned.
//
// The panel's log stamps a request with the arrival of its last byte and an answer with the moment
// its last byte reached the tool's side of the line. With wire time on, the first byte of a request
// began on the line n character times before its last one arrived (the line was idle before it:
// the request follows an answer), which gives the moment the tool's bytes went on the line.
//
// Through an emulated USB adapter an answer's last byte reaches the tool only when the adapter
// passes it on, at its latency timer's next tick; the reactions count from then, and the time
// the adapter held the answers is shown apart.

#include <chrono>
#include <functional>
#include <vector>

#include "LineLimit.h"
#include "PanelSim.h"

using TSteadyTime = std::chrono::steady_clock::time_point;

struct TLogFigures {
  TBytesBySpeed Bytes;  // every byte on the line, per speed, as the panel saw them
  // Reaction, in seconds, after the answers that the tool follows at once with its next bytes
  // (link probe -> erase, erase -> kernel, kernel echoes, flash blocks, UZE7 flash frames), from
  // the moment the answer's last byte reached the tool's side:
  std::vector<double> LineReactions;  // -> the tool's next byte on the line
  std::vector<double> ToolReactions;  // -> the tool's write returned
  std::vector<double> ToolWakes;      // -> the tool's read of it returned
  // Service frames that follow the previous frame's answer after only their 0.1 s pause: how much
  // longer than the pause the line stayed idle, in seconds.
  std::vector<double> FramePauseOvershoots;
  // Delays that the simulated line adds, summed over the run:
  double PanelPickupSeconds = 0.0;  // the tool's write returned -> the panel's line takes the request
  double PanelLateSeconds = 0.0;    // answers leaving later than the panel's model says
  double AdapterHoldSeconds = 0.0;  // answers' last bytes held in the adapter until passed on
  int Requests = 0;                 // requests the panel took
  int IgnoredPolls = 0;             // 6-byte requests that reached a restarting panel
};

// When an answer logged by the panel reached the tool's side of the line: at once on a plain line.
using TReachedTool = std::function<TSteadyTime(const panelsim::TLogEntry& answer)>;

// writes, reads: when the tool's write and read calls returned, in order.
TLogFigures AnalyseLog(const std::vector<panelsim::TLogEntry>& log, const std::vector<TSteadyTime>& writes,
                       const std::vector<TSteadyTime>& reads, const TPanelTimes& times,
                       const TReachedTool& reachedTool = {});
