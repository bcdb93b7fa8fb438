#pragma once
// Record files read a slice at a time, for a window that shows what is read so far: a service
// office's files may hold a hundred thousand attempts, more than a window may wait for at once.
//
// Each file is read from its end towards its start, so that the newest attempts come first, in
// blocks; the lines of a block go to one THistoryReader, which pairs them whatever their order, so
// that the history read is the one ReadHistoryFiles reads of the same files (each attempt's Order
// is the place of its first line: the file's number among those read, then the line's byte
// offset). Where each attempt's lines are is kept, so that its whole record can be read back. A
// file that grows while it is read is read as long as it was when it was opened.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/History.h"

class THistoryLoader {
 public:
  // The bytes read a block at a time.
  static constexpr std::size_t DefaultBlockBytes = 64 * 1024;

  // Reads the files that paths stand for (RecordFilesAt: a folder is every .jsonl file in it), in
  // that order, blockBytes at a time. Nothing is read until ReadOn.
  explicit THistoryLoader(const std::vector<std::string>& paths, std::size_t blockBytes = DefaultBlockBytes);
  ~THistoryLoader();
  THistoryLoader(const THistoryLoader&) = delete;
  THistoryLoader& operator=(const THistoryLoader&) = delete;

  // Reads on, block after block, until at least maxBytes more have been read or the steady clock
  // has passed until (checked after each block); returns false once everything has been read.
  bool ReadOn(std::size_t maxBytes,
              std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());
  bool Done() const { return m_file >= m_sources.size(); }

  const THistory& History() const { return m_reader.History(); }
  // The attempts made or changed by the lines read since the last call (indexes into
  // History().Attempts, each once, in the order first touched).
  std::vector<std::size_t> TakeTouched();

  uint64_t BytesRead() const { return m_bytesRead; }
  uint64_t BytesTotal() const { return m_bytesTotal; }
  // The files, as ReadHistoryFiles reports them; a file's UnreadLines (line numbers from 1) are
  // known once it has been read whole.
  const std::vector<THistorySource>& Sources() const { return m_sources; }
  // A folder that could not be listed, a file that could not be read.
  const std::vector<std::string>& Problems() const { return m_problems; }
  // Lines passed over so far, in every file.
  std::size_t UnreadCount() const { return m_unreadCount; }

  // One line of an attempt's record, read back from its file.
  struct TRecordLine {
    std::string File;  // the file's path, as given or found in its folder
    std::string Text;  // the line, without its line end
  };
  // The lines of an attempt (an index into History().Attempts) read so far, in the files' order;
  // a line found in several files (a copy) once, where it was first found.
  std::vector<TRecordLine> RecordLines(std::size_t attempt) const;

 private:
  struct TPlace {
    uint32_t Source;
    uint64_t Offset;
    uint32_t Length;
  };
  struct TCursor;
  void OpenNext();
  void FinishFile();
  void ReadLine(std::string_view line, uint64_t offset, std::size_t fromEnd);

  std::size_t m_blockBytes;
  std::vector<THistorySource> m_sources;
  std::vector<std::string> m_problems;
  THistoryReader m_reader;
  std::vector<std::vector<TPlace>> m_places;  // per attempt
  std::vector<std::size_t> m_touched;
  std::vector<bool> m_isTouched;
  std::size_t m_file = 0;  // the source being read
  std::unique_ptr<TCursor> m_cursor;
  uint64_t m_bytesRead = 0, m_bytesTotal = 0;
  std::size_t m_unreadCount = 0;
};

// A record line laid out for reading: each field of the record on a line of its own, an array of
// objects (the stages, the notices) one object a line, the rest as the file holds it; a line that
// is not a JSON object as it is.
std::string ReadableRecordLine(const std::string& line);
