#pragma once
// The trace of the line: a serial platform that passes every call on to another one and writes
// down what crossed the line, for a technician to send to support after a failure on a real panel.
//
// One text line per event, each starting with the seconds since the trace began, on the steady
// clock whatever clock the procedures keep (the header gives its reading at the start):
//
//       0.000412 open COM1: /dev/ttyUSB0, handle 5
//       0.000530 settings 9600 8E1, parity check, DTR off, RTS off
//       0.001212 > F0 00 00 0C FC             (bytes the tool wrote)
//       0.016803 < 55 5A 45 52 32 ...         (bytes the tool read)
//       0.016900 wait 0.300 s: nothing came
//       0.120001 RTS on
//       0.120002 a 0x00 with a line error is dropped (DropZerosWithErrors)
//       0.300000 close handle 5
//       0.300100 open COM1: failed, EACCES: cannot open: permission denied; add yourself to ...
//
// Waits that see input and queue counts are not written: they carry no bytes. The file is flushed
// at every open, close, time-out, failure and note, so a trace of a run that hangs is complete up to
// its last time-out. Lines written with
// Note (the texts shown to the technician) start with the time too. Tracing costs nothing when it
// is off: the decorator is then simply not installed (see DefaultSerialPlatform in Platform.h).

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "serial/Platform.h"

class TTracePlatform final : public TSerialPlatform {
 public:
  // Traces the calls on inner into the file at path (created or truncated). Returns nullptr, with
  // why in error, when the file cannot be written.
  static std::unique_ptr<TTracePlatform> Create(TSerialPlatform& inner, const std::string& path,
                                                std::string& error);
  // Traces into an open file, which it then owns and closes.
  TTracePlatform(TSerialPlatform& inner, std::FILE* file);
  ~TTracePlatform() override;
  TTracePlatform(const TTracePlatform&) = delete;
  TTracePlatform& operator=(const TTracePlatform&) = delete;

  // Writes a line of text (line breaks become " / ") and flushes the file.
  void Note(const std::string& text);

  int32_t Open(const std::string& portName) override;
  bool GetState(int32_t handle, TDcb& dcb) override;
  bool SetState(int32_t handle, const TDcb& dcb) override;
  bool InQueue(int32_t handle, int32_t& count) override;
  bool Read(int32_t handle, uint8_t* buffer, std::size_t count) override;
  bool Write(int32_t handle, const uint8_t* bytes, std::size_t count) override;
  TDrainEnd Drain(int32_t handle, const TDrainLimits& limits) override;
  bool WaitForInput(int32_t handle, int32_t knownCount, double timeoutSeconds) override;
  bool Escape(int32_t handle, int function) override;
  bool Close(int32_t handle) override;
  uint32_t LineErrors(int32_t handle) override;
  bool DropZerosWithErrors(int32_t handle, bool drop) override;
  uint32_t LastError() override;
  int LastOpenError() override;
  std::string KeepReplyWindows(bool keep) override;

 private:
  struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  // Writes one line: the time stamp, then text. flush: push it to the file at once.
  void Line(const std::string& text, bool flush = false);

  TSerialPlatform& m_inner;
  std::unique_ptr<std::FILE, TFileCloser> m_file;
  double m_start = 0;
  uint32_t m_lineErrors = 0;  // as last reported, for the port open now
  std::mutex m_mutex;
};

// "9600 8E1, parity check, DTR off, RTS off": line settings as the trace writes them.
std::string LineSettingsText(const TDcb& dcb);
