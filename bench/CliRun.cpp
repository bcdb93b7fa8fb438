/*
 * Runs the terminal program once against a bench port and times it. RunCliUpgrade builds the
 * arguments and environment from the run's place and line setup, sends the output to a scratch
 * file and waits for the exit or the timeout. That file then supplies both the tail kept in the
 * result and the search for the completion caption.
 */
#include "CliRun.h"

#include <fstream>

#include "Process.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr char CompletionCaption[] = "Firmware upgrade completed";
constexpr std::size_t TailLines = 12;

// With one panel the program prints the report's caption alone on a line.
bool ReportedCompletion(const std::filesystem::path& output) {
  std::ifstream file(output);
  std::string line;
  while (std::getline(file, line)) {
    if (line == CompletionCaption) return true;
  }
  return false;
}

}  // namespace

TToolRun RunCliUpgrade(const std::string& program, const TRunPlace& place, const TLineSetup& line,
                       std::chrono::seconds timeout) {
  TToolRun run;
  std::vector<std::string> args{"--port", "1", "--yes"};
  if (line.Traced) {
    args.push_back("--trace");
    args.push_back((place.Scratch / "trace.txt").string());
  }
  if (line.Verify) args.push_back("--verify");
  const std::filesystem::path output = place.Scratch / "cli.out";
  const TSpawn spawn{
      program, args,
      ChildEnvironment({"UZE_PORT_DIR=" + place.Ports.string(), "XDG_STATE_HOME=" + place.State.string()}),
      output};

  TChild child;
  const auto start = TClock::now();
  if (!child.Start(spawn, run.Outcome)) return run;
  const bool ended = child.Wait(timeout);
  const auto end = TClock::now();
  // The end time is already taken, so stopping a program that hangs adds nothing to WallSeconds.
  if (!ended) child.Stop();

  run.WallSeconds = std::chrono::duration<double>(end - start).count();
  run.CpuSeconds = CpuSeconds(child.Usage());
  run.WholeCpuSeconds = run.CpuSeconds;
  run.Preempted = child.Usage().ru_nivcsw;
  run.OutputTail = FileTail(output, TailLines);
  // All three must hold: a caption printed before a nonzero exit still does not count as a
  // completed run.
  run.ReportSeen = ended && child.ExitedWith(0) && ReportedCompletion(output);
  if (run.ReportSeen) {
    run.Outcome = CompletionCaption;
  } else {
    run.Outcome = ended ? "the program ended with " + child.EndText() : "the program did not end; stopped";
    if (!run.OutputTail.empty()) run.Outcome += " (" + run.OutputTail.back() + ")";
  }
  return run;
}
