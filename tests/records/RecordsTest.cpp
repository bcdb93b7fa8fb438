// The upgrade record library: SHA-256, the record file's appends, the device description and the
// judging of an attempt's outcome from what the technician was shown.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <tuple>

#include "RecordFiles.h"
#include "RecordTime.h"
#include "UpgradeRig.h"
#include "protocol/SERPROG.h"
#include "records/DeviceInfo.h"
#include "records/RecordFile.h"
#include "records/Sha256.h"
#include "records/UpgradeRecord.h"
#include "serial/Ports.h"
#include "upgrade/Upgrade.h"

namespace fs = std::filesystem;

// Exercises the record library from its parts up to whole attempts, against real files, processes
// and locks. Hashing, appending and device lookup are called directly; the recorder is then fed
// stages and endings by hand and its finished record read. The last tests send a run against a
// simulated panel through RunRecordedUpgrade and parse the JSON lines it leaves. Environment
// variables and PanelComm belong to the whole process, so a test that changes the first puts it
// back, and the runs check that PanelComm is left without a decorator.
TEST(Sha256, KnownVectors) {
  const struct {
    std::string Message;
    const char* Digest;
  } vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
       "rstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
  };
  for (const auto& vector : vectors) EXPECT_EQ(Sha256Hex(vector.Message), vector.Digest) << vector.Message;
}

TEST(Sha256, MillionAsInPiecesOfEverySize) {
  // Pieces of 1 to 97 bytes cross the 64-byte blocks at every offset.
  const std::string as(1'000'000, 'a');
  TSha256 hash;
  std::size_t at = 0;
  // The piece size runs 1, 2, ... 97 and then 97 % 97 + 1 = 1 again.
  for (std::size_t piece = 1; at < as.size(); piece = piece % 97 + 1) {
    // The last piece is cut to what is left: 210 rounds of 4,753 bytes and the sizes 1 to 60 make
    // 999,960, so the piece of 61 takes only 40.
    const std::size_t take = std::min(piece, as.size() - at);
    hash.Add(std::string_view(as).substr(at, take));
    at += take;
  }
  const auto digest = hash.Finish();
  EXPECT_EQ(HexText(digest), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PaddingBoundariesAgreeWithSha256sum) {
  TRecordDir dir;
  // Padding adds one byte and an eight-byte length, so 55 bytes just fill a block (55 + 9 = 64)
  // and 56 need a second one; 119 and 120 are the same edge one block later.
  for (std::size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    std::string message;
    // The bytes vary and pass through the whole range: i = 73 gives 512, stored as a zero byte,
    // and i = 111 gives 778, stored as a line feed, hence the binary mode below.
    for (std::size_t i = 0; i < length; ++i) message.push_back(static_cast<char>(i * 7 + 1));
    const fs::path file = dir.Path() / "m";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before sha256sum opens it.
    std::ofstream(file, std::ios::binary) << message;
    FILE* pipe = popen(("sha256sum " + file.string()).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // One byte more than the 64 hex digits read, left zero so that the comparison finds the end of
    // the string. The file name that sha256sum prints after them is not read.
    char digest[65] = {};
    ASSERT_EQ(fread(digest, 1, 64, pipe), 64u);
    pclose(pipe);
    EXPECT_EQ(Sha256Hex(message), digest) << length;
  }
}

TEST(RecordFile, ConcurrentAppendsFromTwoProcessesNeverInterleave) {
  TRecordDir dir;
  // Neither folder exists yet, so both writers may find them missing and create them at the same
  // time.
  const fs::path file = dir.Path() / "deep" / "folder" / "upgrades.jsonl";
  constexpr int LinesEach = 150;
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      // A fixed seed for each writer makes the line lengths differ between the two but repeat from
      // run to run.
      std::mt19937 random(static_cast<unsigned>(w + 1));
      for (int i = 0; i < LinesEach; ++i) {
        // Lines up to 200 KB, far beyond what one pipe or a page would carry at once.
        const std::size_t length = 1 + random() % 200'000;
        const std::string line = std::to_string(w) + ":" + std::to_string(i) + ":" + std::to_string(length) +
                                 ":" + std::string(length, static_cast<char>('a' + w));
        // The child reports a failed append by its exit status, which the parent checks. It leaves
        // by _exit, so it neither goes on with the tests nor destroys objects copied from the
        // parent.
        if (!AppendRecordLine(file.string(), line, 10.0).empty()) _exit(1);
      }
      _exit(0);
    }
  }
  // Both children must have ended before the file is read, or lines could still be on their way.
  for (pid_t writer : writers) {
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto lines = FileLines(file);
  ASSERT_EQ(lines.size(), 2u * LinesEach);
  int next[2] = {0, 0};
  for (const auto& line : lines) {
    int writer = -1, index = -1;
    std::size_t length = 0;
    // The line states its own length, so a torn or mixed line can be told from a whole one.
    ASSERT_EQ(std::sscanf(line.c_str(), "%d:%d:%zu:", &writer, &index, &length), 3) << line.substr(0, 40);
    ASSERT_TRUE(writer == 0 || writer == 1);
    EXPECT_EQ(index, next[writer]++);  // each writer's lines whole and in its order
    const std::string body = line.substr(line.size() - length);
    EXPECT_EQ(body, std::string(length, static_cast<char>('a' + writer)));
    // Nothing may stand between the header and the body. For "1:0:5:bbbbb" the third colon is at
    // 5, and 5 + 1 + 5 = 11 is the whole line.
    EXPECT_EQ(line.size(), line.find(':', line.find(':', line.find(':') + 1) + 1) + 1 + length);
  }
}

TEST(RecordFile, ALineLeftUnfinishedByACrashIsEndedFirst) {
  TRecordDir dir;
  const fs::path file = dir.RecordFile();
  std::ofstream(file) << "{\"half\":";
  EXPECT_EQ(AppendRecordLine(file.string(), "{\"whole\":1}"), "");
  EXPECT_EQ(FileLines(file), (std::vector<std::string>{"{\"half\":", "{\"whole\":1}"}));
}

TEST(RecordFile, UnwritablePlacesAndAHeldLockAreReportedNotThrownNorAwaitedLong) {
  TRecordDir dir;
  // A plain file where a folder is needed: nothing can be created below it, whatever the user's
  // rights, so the failure does not depend on who runs the test.
  std::ofstream(dir.Path() / "plain") << "x";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(AppendRecordLine((dir.Path() / "plain" / "sub" / "upgrades.jsonl").string(), "{}"), "");
  EXPECT_NE(AppendRecordLine("", "{}"), "");
  // These failures must come at once, without using up the time allowed for a lock.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

  // A lock that another holder keeps: given up after the time allowed, the file untouched.
  const fs::path file = dir.Path() / "locked.jsonl";
  // flock belongs to the open file description, so this descriptor keeps out the one that the
  // append opens, although both are in the same process.
  const int holder = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const auto lockStart = std::chrono::steady_clock::now();
  const std::string problem = AppendRecordLine(file.string(), "{}", 0.2);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - lockStart).count();
  EXPECT_NE(problem.find("cannot lock"), std::string::npos) << problem;
  // The lower bound lies a little under the 0.2 s allowed, to leave room for timing; it shows that
  // the append kept trying and did not give up at the first refusal.
  EXPECT_GE(waited, 0.15);
  EXPECT_LT(waited, 1.0);
  EXPECT_EQ(fs::file_size(file), 0u);
  close(holder);
  // A FIFO that nobody reads in place of the file: a line longer than the pipe holds is refused,
  // not waited on.
  const fs::path fifo = dir.Path() / "fifo.jsonl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const auto fifoStart = std::chrono::steady_clock::now();
  // 1 << 20 is 1,048,576 bytes, while a Linux pipe holds 65,536 by default. The time limit below
  // covers a wait in opening the FIFO as well as one in writing to it.
  EXPECT_NE(AppendRecordLine(fifo.string(), std::string(1 << 20, 'x'), 0.2), "");
  EXPECT_LT(std::chrono::steady_clock::now() - fifoStart, std::chrono::milliseconds(1000));
}

// An attempt's lines that a busy lock keeps out are held and written ahead of its next line, in
// order; a file that never takes them is told of once, when the attempt's lines are done.
TEST(AttemptLines, LinesKeptOutByTheLockComeLaterInOrderAndAFileThatTakesNoneIsToldOnce) {
  TRecordDir dir;
  std::ofstream(dir.Path() / "plain") << "x";
  const fs::path file = dir.RecordFile();
  // The parent of this path is a plain file, so this target fails on each try, lock or no lock.
  const std::string unwritable = (dir.Path() / "plain" / "upgrades.jsonl").string();
  std::vector<std::string> told;
  // The second member receives the messages meant for the technician; it keeps a reference to
  // told, which therefore has to outlive its use by lines.
  const TRecordTargets targets{{file.string(), unwritable},
                               [&told](const std::string& message) { told.push_back(message); }};
  TAttemptLines lines(targets);

  const int holder = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  // Both lines run out of their 0.05 s while the lock is held, so two lines are waiting and their
  // order can be checked.
  lines.Write("{\"line\":1}", 0.05);
  lines.Write("{\"line\":2}", 0.05);
  EXPECT_EQ(fs::file_size(file), 0u) << "nothing written while the lock is held";
  // Closing the only descriptor of this open file releases the lock, so the next write can bring
  // the waiting lines along.
  close(holder);
  lines.Write("{\"line\":3}", 0.05);
  lines.Close("{\"line\":4}");

  EXPECT_EQ(FileLines(file),
            (std::vector<std::string>{"{\"line\":1}", "{\"line\":2}", "{\"line\":3}", "{\"line\":4}"}));
  // Four lines failed to reach the second target, yet there is one message for it, and none for
  // the file that was only late.
  ASSERT_EQ(told.size(), 1u) << "the file that took every line is not named";
  EXPECT_NE(told[0].find("could not be written to " + unwritable + " ("), std::string::npos) << told[0];
}

TEST(RecordFile, DefaultPathFollowsXdgStateHome) {
  const char* oldState = std::getenv("XDG_STATE_HOME");
  // Copied, because setenv below may invalidate the pointer that getenv returned.
  const std::string saved = oldState != nullptr ? oldState : "";
  setenv("XDG_STATE_HOME", "/somewhere/state", 1);
  EXPECT_EQ(DefaultRecordPath(), "/somewhere/state/uze-upgrade/upgrades.jsonl");
  setenv("XDG_STATE_HOME", "relative/is/ignored", 1);
  // The fallback is built from HOME, so this test needs HOME to be set.
  EXPECT_EQ(DefaultRecordPath(),
            std::string(std::getenv("HOME")) + "/.local/state/uze-upgrade/upgrades.jsonl");
  // A variable that was not set is removed again; putting back the empty string would leave later
  // tests a different environment.
  if (oldState != nullptr) {
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

TEST(DeviceInfo, UsbAdapterIdsAndByIdNameFromSysfs) {
  TRecordDir dir;
  const fs::path root = dir.Path();
  fs::create_directories(root / "dev" / "serial" / "by-id");
  std::ofstream(root / "dev" / "ttyUSB0") << "";
  // The target is relative to the link's own folder: two levels up from dev/serial/by-id is dev,
  // where ttyUSB0 lies.
  fs::create_symlink("../../ttyUSB0",
                     root / "dev" / "serial" / "by-id" / "usb-FTDI_FT232R_A12345-if00-port0");
  const fs::path usb = root / "sys" / "devices" / "pci0" / "usb1" / "1-2";
  // The port's folder is two levels below the USB device's, by way of the interface 1-2:1.0. The
  // ids are written only at the device, so the lookup has to climb to find them.
  const fs::path port = usb / "1-2:1.0" / "ttyUSB0";
  fs::create_directories(port);
  fs::create_directories(root / "sys" / "bus" / "usb-serial" / "drivers" / "ftdi_sio");
  // The driver has no file with its name; "ftdi_sio" is the last part of this link's target.
  fs::create_symlink(root / "sys" / "bus" / "usb-serial" / "drivers" / "ftdi_sio", port / "driver");
  for (const auto& [name, value] :
       std::vector<std::pair<const char*, const char*>>{{"idVendor", "0403"},
                                                        {"idProduct", "6001"},
                                                        {"serial", "A12345"},
                                                        {"manufacturer", "FTDI"},
                                                        {"product", "FT232R USB UART"}}) {
    // The values end in a line feed, as they do in sysfs, and the expectations below have none, so
    // the reader must strip it.
    std::ofstream(usb / name) << value << "\n";
  }
  fs::create_directories(root / "sys" / "class" / "tty" / "ttyUSB0");
  fs::create_symlink(port, root / "sys" / "class" / "tty" / "ttyUSB0" / "device");

  const TDeviceInfo info =
      DescribeDeviceIn((root / "dev" / "ttyUSB0").string(), (root / "dev" / "serial" / "by-id").string(),
                       (root / "sys" / "class" / "tty").string());
  // Compared with the canonical path, since the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(info.RealPath, fs::canonical(root / "dev" / "ttyUSB0").string());
  EXPECT_EQ(info.ById, "usb-FTDI_FT232R_A12345-if00-port0");
  EXPECT_EQ(info.Driver, "ftdi_sio");
  ASSERT_TRUE(info.Usb.has_value());
  EXPECT_EQ(info.Usb->VendorId, "0403");
  EXPECT_EQ(info.Usb->ProductId, "6001");
  EXPECT_EQ(info.Usb->Serial, "A12345");
  EXPECT_EQ(info.Usb->Product, "FT232R USB UART");

  // A port that is not there gives empty fields and does not throw, so an attempt can still be
  // described.
  const TDeviceInfo missing = DescribeDeviceIn((root / "dev" / "ttyUSB7").string(), (root / "dev").string(),
                                               (root / "sys" / "class" / "tty").string());
  EXPECT_EQ(missing.RealPath, "");
  EXPECT_FALSE(missing.Usb.has_value());
}

// The record's outcome, failure and stages from the events the procedures reported: the ending
// they reported, unless the front end abandoned the run or an exception escaped it afterwards.
TEST(UpgradeRecorder, OutcomeFromTheReportedEnding) {
  using S = EUpgradeStage;
  // One attempt as the recorder sees it. Stages leaves out identification, which the recorder
  // opens by itself: a case without stages still ends with that one name. S::Restart given twice
  // in a row must come out as a single "restart".
  struct TCase {
    const char* Name;
    std::vector<EUpgradeStage> Stages;
    // Empty when the procedures reported no ending; RunEnds is then not called.
    std::optional<TUpgradeEnding> Ending;
    const char* Abandoned;  // the note, or nullptr
    const char* Failed;     // the exception's text, or nullptr
    const char* Outcome;
    // Expected only when the reported ending is itself a failure and nothing overrode it; an
    // abandoned run or an exception leaves its text in the note instead.
    std::optional<TFailureRecord> Failure;
    std::vector<const char*> StageNames;
    // The stage that was open when the attempt ended; the stages before it are expected to be "ok"
    // in every case.
    const char* LastStageOutcome;
  };
  const TUpgradeEnding upgraded{EUpgradeOutcome::Upgraded, false, "Firmware upgrade completed", "Panel ...",
                                "2.11"};
  // An ending that would make a failure by itself. Followed by an exception, it must leave no
  // trace in the outcome or in Failure.
  const TUpgradeEnding linkError{EUpgradeOutcome::TransferFailed, false, "Error!", "Link error", ""};
  const TCase cases[] = {
      {"upgraded",
       {S::Jumpers, S::Link, S::Kernel, S::Flash, S::Release, S::PrgRemoval, S::Restart, S::Restart,
        S::Constants, S::FactoryDefaults, S::Completion},
       upgraded,
       nullptr,
       nullptr,
       "upgraded",
       std::nullopt,
       {"identification", "jumpers", "link", "kernel", "flash", "release", "prg-removal", "restart",
        "constants", "factory-defaults", "completion"},
       "ok"},
      {"identification on the status line",
       {},
       TUpgradeEnding{EUpgradeOutcome::PanelNotIdentified, true, "", "Reading error!", ""},
       nullptr,
       nullptr,
       "panel-not-identified",
       TFailureRecord{true, "", "Reading error!"},
       {"identification"},
       "failed"},
      {"port not opened in a dialog",
       {S::Jumpers, S::Link},
       TUpgradeEnding{EUpgradeOutcome::PortNotOpened, false, "Error!", "Cannot open serial port", ""},
       nullptr,
       nullptr,
       "port-not-opened",
       TFailureRecord{false, "Error!", "Cannot open serial port"},
       {"identification", "jumpers", "link"},
       "failed"},
      {"interrupted",
       {S::Jumpers, S::Link, S::Kernel, S::Flash},
       std::nullopt,
       "interrupted by SIGINT",
       nullptr,
       "interrupted",
       std::nullopt,
       {"identification", "jumpers", "link", "kernel", "flash"},
       "interrupted"},
      {"interrupted at the completion report",
       {S::Completion},
       upgraded,
       "interrupted by SIGINT",
       nullptr,
       "interrupted",
       std::nullopt,
       {"identification", "completion"},
       "interrupted"},
      // An exception after a report: the exception ended the attempt, not the report.
      {"error after a report",
       {S::Jumpers, S::Link},
       linkError,
       nullptr,
       "bad_alloc",
       "error",
       std::nullopt,
       {"identification", "jumpers", "link"},
       "failed"},
      {"no ending",
       {S::ServJumper},
       std::nullopt,
       nullptr,
       nullptr,
       "no-report",
       std::nullopt,
       {"identification", "serv-jumper"},
       "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TUpgradeRecorder recorder("test", 1);
    for (const EUpgradeStage stage : c.Stages) recorder.StageBegins(stage);
    // The calls keep the order of a real run: stages, then the ending, then what happened after
    // it. The later word decides the outcome, as when an upgraded panel's completion report is
    // interrupted.
    if (c.Ending) recorder.RunEnds(*c.Ending);
    if (c.Abandoned != nullptr) recorder.Abandoned(c.Abandoned);
    if (c.Failed != nullptr) recorder.Failed(c.Failed);
    const TUpgradeRecord record = recorder.Finish();
    EXPECT_STREQ(OutcomeName(record.Outcome), c.Outcome);
    EXPECT_EQ(record.Failure.has_value(), c.Failure.has_value());
    // Whether both are present was compared just above; this guard only keeps an empty optional
    // from being read after a mismatch.
    if (record.Failure && c.Failure) {
      EXPECT_EQ(record.Failure->OnStatusLine, c.Failure->OnStatusLine);
      EXPECT_EQ(record.Failure->Caption, c.Failure->Caption);
      EXPECT_EQ(record.Failure->Text, c.Failure->Text);
    }
    EXPECT_EQ(record.Note, c.Abandoned != nullptr ? c.Abandoned : c.Failed != nullptr ? c.Failed : "");
    // The announced version stays even when the outcome became "interrupted", because the
    // procedures had already reported it.
    EXPECT_EQ(record.VersionAnnounced,
              c.Ending && c.Ending->Outcome == EUpgradeOutcome::Upgraded ? "2.11" : "");
    std::vector<std::string> names;
    for (const auto& stage : record.Stages) names.push_back(stage.Name);
    EXPECT_EQ(names, std::vector<std::string>(c.StageNames.begin(), c.StageNames.end()));
    // Written as i + 1 < size so that an empty list would not wrap around, as size() - 1 would.
    for (std::size_t i = 0; i + 1 < record.Stages.size(); ++i) EXPECT_EQ(record.Stages[i].Outcome, "ok");
    EXPECT_EQ(record.Stages.back().Outcome, c.LastStageOutcome);
  }
}

TEST(UpgradeRecorder, IdentityBytesOfAnyValueMakeAValidSingleLine) {
  TUpgradeRecorder recorder("test", std::nullopt);
  // A zero, 0xFF, a line feed and a lone 0xC3, which opens a two-byte UTF-8 character that '5'
  // cannot finish. Copied as they are, they would break the line or make the JSON invalid.
  const uint8_t identity[12] = {'U', 'Z', 'E', '3', '2', 0x00, 0xFF, '\n', '2', '.', 0xC3, '5'};
  recorder.ServiceRead(0, identity);
  // The literal is split after \xC3 because a hex escape takes in each hex digit that follows, the
  // 5 included.
  const std::string completion = std::string("from version 2.\xC3") + "5 to version 2.11.\r\r";
  recorder.NoticeShown("Firmware upgrade completed", completion, 200);
  recorder.RunEnds({EUpgradeOutcome::Upgraded, false, "Firmware upgrade completed", completion, "2.11"});
  const std::string line = RecordJsonLine(recorder.Finish());
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto json = nlohmann::json::parse(line);
  EXPECT_EQ(json["identity_before"]["hex"], "555a45333200ff0a322ec335");
  EXPECT_EQ(json["identity_before"]["text"], "UZE32...2..5");
  // The version comes from the last four bytes, 32 2e c3 35, with the same replacement: "2..5".
  EXPECT_EQ(json["versions"]["before"], "2..5");
  EXPECT_EQ(json["versions"]["announced"], "2.11");
  EXPECT_TRUE(json["port"]["com"].is_null());
}

// The windows' start handler runs the attempt through the decorators: the windows see exactly
// what they saw without them, and the record holds what the panel answered.
TEST(RecordedUpgrade, TransparentToTheWindowsAndRecordsWhatThePanelAnswered) {
  // Runs the same upgrade on a fresh simulated panel, with or without the record, and returns what
  // the windows saw and the panel's identity afterwards, so that the two runs can be compared item
  // by item.
  const auto runOnce = [](bool recorded, const fs::path& file) {
    panelsim::TConfig config;
    config.Identity = panelsim::MakeIdentity("UZE32", "2.07");
    config.Auto = true;
    TUpgradeRig rig(config, 3);
    TFastSleeps fast;
    if (recorded) {
      RunRecordedUpgrade(rig.Ui, "uze-upgrade", 3, &RunUpgrade, TRecordTargets{{file.string()}, {}});
    } else {
      RunUpgrade(rig.Ui);
    }
    EXPECT_EQ(PanelComm.Platform, nullptr);  // the decorator is gone again
    EXPECT_EQ(rig.Panel.Version(), "2.11");
    // The procedures' events reach the observer that was in place before the record's as well.
    EXPECT_EQ(rig.Ui.Endings.size(), 1u);
    EXPECT_EQ(rig.Ui.Stages.size(), 11u);  // jumpers to completion (restart reported twice)
    return std::make_tuple(rig.Ui.Notices, rig.Ui.StatusTexts, rig.Ui.Events.size(), rig.Panel.Identity());
  };
  TRecordDir dir;
  const fs::path file = dir.RecordFile();
  // The plain run never uses the file, so the lines read below all belong to the recorded one.
  const auto plain = runOnce(false, file);
  const auto recorded = runOnce(true, file);
  EXPECT_EQ(std::get<0>(recorded), std::get<0>(plain));
  EXPECT_EQ(std::get<1>(recorded), std::get<1>(plain));
  // Only the number of events is compared, not their contents.
  EXPECT_EQ(std::get<2>(recorded), std::get<2>(plain));

  // The started line, a progress line for each point passed (once, though the restart is reported
  // twice), the closing line.
  const auto lines = FileLines(file);
  // One started line, three progress lines and one closing line; a point recorded twice would make
  // six.
  ASSERT_EQ(lines.size(), 5u);
  const auto started = nlohmann::json::parse(lines[0]);
  const auto record = nlohmann::json::parse(lines[4]);
  std::vector<std::string> passed;
  for (std::size_t i = 1; i < 4; ++i) {
    const auto progress = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(progress["kind"], "progress");
    EXPECT_EQ(progress["attempt"], started["attempt"]);
    EXPECT_EQ(progress["model"], "UZE32");
    EXPECT_EQ(progress["versions"]["before"], "2.07");
    EXPECT_EQ(progress["port"]["com"], 3);
    passed.push_back(progress["stage"]);
  }
  EXPECT_EQ(passed, (std::vector<std::string>{"jumpers", "link", "restart"}));
  EXPECT_EQ(started["kind"], "started");
  EXPECT_EQ(record["kind"], "ended");
  EXPECT_EQ(record["schema_version"], 3);
  EXPECT_EQ(record["note"], nullptr);
  EXPECT_EQ(record["program"], "uze-upgrade");
  EXPECT_EQ(record["port"]["com"], 3);
  EXPECT_EQ(record["outcome"], "upgraded");
  EXPECT_EQ(record["identity_before"]["text"], "UZE32   2.07");
  // The expected text is the simulated panel's own identity after the run, so the record must hold
  // a second reading and not a copy of the first.
  EXPECT_EQ(record["identity_after"]["text"], std::get<3>(recorded));
  EXPECT_EQ(record["versions"]["after"], "2.11");
  EXPECT_EQ(record["notices"].size(), std::get<0>(recorded).size());
}

// The two lines of one attempt: the started line, written before the run touches the port, and
// the closing line, tied to it by the attempt's id; an exception that escapes the run is recorded
// with its text (and rethrown), TRunAbandoned with its note, and either way the port is closed.
TEST(RecordedUpgrade, StartedAndClosingLinesArePairedWhateverEndsTheRun) {
  // One way for a run to end by throwing. Rethrown is false only for TRunAbandoned, which
  // RunRecordedUpgrade keeps to itself.
  struct TCase {
    const char* Name;
    std::function<void()> Throw;
    bool Rethrown;
    const char* Outcome;
    const char* Note;
    const char* StageOutcome;
  };
  const TCase cases[] = {
      {"std::exception", [] { throw std::runtime_error("the gauge went away"); }, true, "error",
       "the gauge went away", "failed"},
      {"anything else", [] { throw 42; }, true, "error", "an exception that is not a std::exception",
       "failed"},
      {"abandoned", [] { throw TRunAbandoned{"interrupted by SIGTERM"}; }, false, "interrupted",
       "interrupted by SIGTERM", "interrupted"},
  };
  TRecordDir dir;
  const fs::path file = dir.RecordFile();
  // Kept across the cases, so an id repeated by a later attempt is noticed.
  std::set<std::string> attempts;
  for (const auto& kind : cases) {
    SCOPED_TRACE(kind.Name);
    panelsim::TConfig config;
    config.Identity = panelsim::MakeIdentity("UZE32", "2.07");
    TUpgradeRig rig(config, 3);
    // The three cases share one file, so the count seen inside the run grows: 1, 3 and 5, each
    // followed by a closing line.
    std::size_t linesAtStart = 0;
    const auto run = [&](TUpgradeUi& ui) {
      // The started line is in the file before the run does anything.
      linesAtStart = FileLines(file).size();
      // A failed ASSERT leaves only this lambda, without throwing; the check of Rethrown then
      // fails too for the cases that expect an exception.
      ASSERT_TRUE(OpenServicePort(ReadPortNumber(ui.PortText())));
      uint8_t identity[12];
      // Reads the identity before throwing, so that the closing line has an identity_before to
      // show.
      ASSERT_TRUE(ReadMem(identity, 0, sizeof identity));
      kind.Throw();
    };
    const auto before = std::chrono::system_clock::now();
    bool rethrown = false;
    try {
      RunRecordedUpgrade(rig.Ui, "uze-upgrade-cli", 3, run, TRecordTargets{{file.string()}, {}});
    } catch (...) {
      rethrown = true;
    }
    EXPECT_EQ(rethrown, kind.Rethrown);
    EXPECT_EQ(PanelComm.Platform, nullptr);  // the decorators are gone
    EXPECT_LT(PanelComm.Handle, 0);          // the port closed
    // Closing the port must also let the panel return to its service state, which its own thread
    // may take a moment to reach.
    EXPECT_TRUE(rig.Panel.WaitForState(panelsim::EState::Service, std::chrono::seconds(1)));

    const auto lines = FileLines(file);
    ASSERT_EQ(lines.size(), linesAtStart + 1);
    ASSERT_GE(linesAtStart, 1u);
    // The started line is the last one that the run saw, and the closing line is the one right
    // after it. The two ASSERTs above make both indexes valid.
    const auto started = nlohmann::json::parse(lines[linesAtStart - 1]);
    const auto ended = nlohmann::json::parse(lines[linesAtStart]);
    EXPECT_EQ(started["schema"], "uze-upgrade-record");
    EXPECT_EQ(started["schema_version"], 3);
    EXPECT_EQ(started["kind"], "started");
    EXPECT_EQ(ended["kind"], "ended");
    const std::string attempt = started["attempt"];
    // 32 hex digits, that is 128 bits.
    EXPECT_EQ(attempt.size(), 32u);
    EXPECT_EQ(attempt.find_first_not_of("0123456789abcdef"), std::string::npos) << attempt;
    EXPECT_EQ(ended["attempt"], attempt);
    EXPECT_TRUE(attempts.insert(attempt).second) << "an id used twice: " << attempt;
    EXPECT_EQ(started["program"], "uze-upgrade-cli");
    EXPECT_EQ(started["tool_version"], ToolVersion());
    EXPECT_EQ(started["start"], ended["start"]);
    // Record times carry milliseconds, so the start is cut to the same step; otherwise 12.3457 s
    // taken here would be later than a recorded 12.345 s.
    EXPECT_GE(ParseRecordTime(started["start"]),
              std::chrono::time_point_cast<std::chrono::milliseconds>(before));
    EXPECT_EQ(started["pid"], getpid());
    EXPECT_FALSE(started["host"].get<std::string>().empty());
    // The port as far as it is known at the start: the number and the device it names.
    EXPECT_EQ(started["port"]["com"], 3);
    EXPECT_EQ(started["port"]["device"], (rig.PortDir() / "com3").string());
    EXPECT_EQ(started["port"]["real_path"], rig.Panel.SlavePath());
    // The started line must not look like a result: a reader that finds it alone knows only that
    // the attempt began.
    EXPECT_EQ(started.contains("outcome"), false);
    EXPECT_EQ(ended["port"], started["port"]);

    EXPECT_EQ(ended["outcome"], kind.Outcome);
    EXPECT_EQ(ended["note"], kind.Note);
    // No failure was shown to the technician, so the exception's text stands in the note alone.
    EXPECT_TRUE(ended["failure"].is_null());
    EXPECT_EQ(ended["identity_before"]["text"], "UZE32   2.07");
    // The run reported no stage, so it ended in the one that the recorder opens by itself.
    EXPECT_EQ(ended["stages"].back()["name"], "identification");
    EXPECT_EQ(ended["stages"].back()["outcome"], kind.StageOutcome);
  }
}
