#pragma once
// Two computers' record files for the History window's tests: bench-pc's with a (upgraded,
// verified), b (transfer-failed), c (never ended, its progress line telling the panel) and a torn
// last line; laptop-7's with a copy of a's lines, e (the port did not open), f (a record of the
// first version: no id, no computer, only the version announced) and g (a recovery: the version
// before unknown). Newest first: g c b a e f.

#include <fstream>
#include <string>
#include <vector>

#include "RecordFiles.h"

namespace historyoffice {

inline std::string Id(char letter) {
  return std::string(31, letter) + "0";
}

inline std::string Line(const std::string& kind, char id, const std::string& start, const std::string& rest) {
  return R"({"schema":"uze-upgrade-record","schema_version":3,"kind":")" + kind + R"(","attempt":")" +
         Id(id) + R"(","start":"2026-12-15T)" + start + R"(:00.000Z")" + rest + "}\n";
}
inline std::string Started(char id, const std::string& start, const std::string& host, int com) {
  return Line("started", id, start,
              R"(,"program":"uze-upgrade","tool_version":"2.12","pid":7,"host":")" + host +
                  R"(","port":{"com":)" + std::to_string(com) + "}");
}
inline std::string Closing(char id, const std::string& start, int com, const std::string& outcome,
                           const std::string& model, const std::string& before, const std::string& after,
                           double seconds, const std::string& more = "") {
  const auto text = [](const std::string& value) {
    return value.empty() ? std::string("null") : "\"" + value + "\"";
  };
  return Line(
      "ended", id, start,
      R"(,"program":"uze-upgrade","tool_version":"2.12","end":"2026-12-15T23:00:00.000Z","seconds":)" +
          std::to_string(seconds) + R"(,"port":{"com":)" + std::to_string(com) + R"(},"outcome":")" +
          outcome + R"(","model":)" + text(model) + R"(,"versions":{"before":)" + text(before) +
          R"(,"after":)" + text(after) + R"(,"announced":null})" + more);
}

// Two computers' files. bench-pc: a (upgraded, verified), b (transfer-failed), c (never ended, its
// progress line telling the panel), and a torn line. laptop-7: a copy of a's lines, e (the port did
// not open), f (a record of the first version: no id, no computer, only the version announced), g
// (a recovery: the version before unknown).
struct TOffice {
  TRecordDir Dir;
  std::string Bench = (Dir.Path() / "bench-pc.jsonl").string();
  std::string Laptop = (Dir.Path() / "laptop-7.jsonl").string();
  std::string ALines =
      Started('a', "09:00", "bench-pc", 1) +
      Closing('a', "09:00", 1, "upgraded", "UZE32", "2.05", "2.11", 250.0, R"(,"verified":{"bytes":640})");

  TOffice() {
    std::ofstream(Bench, std::ios::binary)
        << ALines << Started('b', "10:00", "bench-pc", 2)
        << Closing('b', "10:00", 2, "transfer-failed", "UZER2", "2.05", "", 65.25)
        << Started('c', "11:00", "bench-pc", 10)
        << Line(
               "progress", 'c', "11:00",
               R"(,"time":"2026-12-15T11:00:09.000Z","stage":"link","model":"UZE32","versions":{"before":"2.05"})")
        << Started('d', "11:30", "bench-pc", 4).substr(0, 60);
    std::ofstream(Laptop, std::ios::binary)
        << Started('e', "08:00", "laptop-7", 2)
        << Closing('e', "08:00", 2, "port-not-opened", "", "", "", 1.0)
        << R"({"schema":"uze-upgrade-record","schema_version":1,"program":"uze-upgrade-cli","start":"2026-12-15T07:00:00.000Z","end":"2026-12-15T07:00:05.000Z","seconds":5.0,"port":{"com":3},"outcome":"upgraded","model":"UZET4","versions":{"before":"2.10","after":null,"announced":"2.13"}})"
           "\n"
        << ALines << Started('g', "12:00", "laptop-7", 1)
        << Closing('g', "12:00", 1, "upgraded", "UZER2", "", "2.11", 40.0,
                   R"(,"recovery":{"model":"UZER2"})");
  }
  std::vector<std::string> Paths() const { return {Bench, Laptop}; }
};

}  // namespace historyoffice
