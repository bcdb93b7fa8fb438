#pragma once
// Figures read from the simulated panel's log of one upgrade (PanelProcess.h).
//
// The panel's log stamps a request with the arrival of its last byte and an answer with the moment
// its last byte reached the tool's side of the line. With wire time on, the first byte of a request
// began on the line n character times before its last one arrived (the line was idle before it:
// the request follows an answer), which is when the panel's line took the tool's bytes from the
// pseudo-terminal.
//
// Through an emulated USB adapter an answer's last byte reaches the tool only when the adapter
// passes it on, at its latency timer's next tick (or at once when it completes a USB packet); the
// reactions count from then, and the time the adapter held the answers is shown apart.

#include <chrono>
#include <map>
#include <vector>

#include "LineLimit.h"
#include "LogFile.h"

using TSteadyTime = std::chrono::steady_clock::time_point;

struct TLogFigures {
  TBytesBySpeed Bytes;  // every byte on the line, per speed, as the panel saw them
  // Reaction, in seconds, after the answers that the tool follows at once with its next bytes
  // (link probe -> erase, erase -> kernel, kernel echoes, flash blocks, UZE7 flash frames): from
  // the moment the answer's last byte reached the tool's side to the tool's next byte taken by the
  // panel's line. Like the floor's bare echo, it holds the wake-ups of both processes.
  std::vector<double> LineReactions;
  // The same by the kind of answer they follow (kernel echoes, flash blocks' sums, ...).
  std::map<panelsim::EExchange, std::vector<double>> ReactionsByAnswer;
  // Service frames that follow the previous frame's answer after only their 0.1 s pause: how much
  // longer than the pause the line stayed idle, in seconds.
  std::vector<double> FramePauseOvershoots;
  double PanelLateSeconds = 0.0;    // answers leaving later than the panel's model says, summed
  double AdapterHoldSeconds = 0.0;  // answers' last bytes held in the adapter until passed on, summed
  int Requests = 0;                 // requests the panel took
  int IgnoredPolls = 0;             // 6-byte requests that reached a restarting panel
  // Memory reads that follow a memory write, each after the write or another such read with no
  // other exchange between (no command, no boot-loader or flash exchange, no unanswered poll): the
  // read-back verification's frames, and the bytes they asked for. The procedures' other reads
  // (identification, polling) never follow a write that way.
  int ReadBackFrames = 0;
  uint64_t ReadBackBytes = 0;
  // Their time on the line: from the answer before the first of them (the last write's) to the
  // last one's answer, as the limit's read-back stage counts it (summed, were there several runs
  // of them).
  double ReadBackSeconds = 0.0;
};

// adapter: whether an adapter stood between the panel and the tool (then an answer reaches the
// tool at its entry's adapter tick, unless it fills whole USB packets).
TLogFigures AnalyseLog(const std::vector<panelsim::TLoggedEntry>& log, const TPanelTimes& times,
                       bool adapter);
