#include "platform/dos/textfile.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dosfile.h"
#include "platform/dos/halt.h"
#include "platform/pc/machine.h"
#include "platform/pc/serve.h"

namespace pc {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfFileMark = 26;
constexpr char kLineEnd[] = {kCarriageReturn, kLineFeed};

uint16_t ioResult = 0;

// An operation keeps the first failure it meets.
void Fail(int code) {
  if (ioResult == 0 && code != 0) ioResult = static_cast<uint16_t>(code);
}

bool KnownMode(TextMode mode) {
  return mode == TextMode::kClosed || mode == TextMode::kInput || mode == TextMode::kOutput;
}

// The buffer inside the record bounds every index, whatever the size field says.
uint16_t Capacity(const TextRec& file) {
  return file.bufSize < kTextBufferSize ? file.bufSize : kTextBufferSize;
}

bool Require(const TextRec& file, TextMode wanted) {
  if (!KnownMode(file.mode)) {
    Fail(kIoNotAssigned);
    return false;
  }
  if (file.mode == TextMode::kClosed) {
    Fail(kIoNotOpen);
    return false;
  }
  if (file.mode != wanted) {
    Fail(wanted == TextMode::kInput ? kIoNotInput : kIoNotOutput);
    return false;
  }
  return true;
}

// True when a byte is ready at bufPos; false at the end of the data or when the driver fails.
bool FillIfEmpty(TextRec& file) {
  if (file.bufPos < file.bufEnd) return true;
  if (file.inOutFunc == nullptr) return false;
  const int result = file.inOutFunc(file);
  if (result != 0) {
    Fail(result);
    return false;
  }
  if (file.bufEnd > Capacity(file)) file.bufEnd = Capacity(file);
  return file.bufPos < file.bufEnd;
}

bool Drain(TextRec& file) {
  const int result = file.inOutFunc != nullptr ? file.inOutFunc(file) : kIoDiskWrite;
  if (result != 0) {
    Fail(result);
    return false;
  }
  if (file.bufPos >= Capacity(file)) {
    Fail(kIoDiskWrite);
    return false;
  }
  return true;
}

// Stores the bytes; a full buffer goes to the driver at once.
bool Put(TextRec& file, const char* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    if (file.bufPos >= Capacity(file) && !Drain(file)) return false;  // left full by a failure
    file.buffer[file.bufPos++] = static_cast<uint8_t>(bytes[i]);
    if (file.bufPos >= Capacity(file) && !Drain(file)) return false;
  }
  return true;
}

void EndWriteStatement(TextRec& file) {
  if (ioResult == 0 && file.flushFunc != nullptr) Fail(file.flushFunc(file));
}

void CloseOpenFile(TextRec& file) {
  if (file.mode == TextMode::kOutput && file.inOutFunc != nullptr) Fail(file.inOutFunc(file));
  if (file.closeFunc != nullptr) Fail(file.closeFunc(file));
  file.mode = TextMode::kClosed;
}

void Open(TextRec& file, TextMode mode) {
  Serve();
  ioResult = 0;
  if (!KnownMode(file.mode) || file.openFunc == nullptr) {
    Fail(kIoNotAssigned);
    return;
  }
  if (file.mode != TextMode::kClosed) {
    CloseOpenFile(file);
    ioResult = 0;
  }
  file.mode = mode;
  file.bufPos = 0;
  file.bufEnd = 0;
  const int result = file.openFunc(file);
  if (result != 0) {
    Fail(result);
    file.mode = TextMode::kClosed;
  }
}

struct ErrorName {
  uint16_t code;
  const char* text;
};

constexpr ErrorName kErrorNames[] = {
    {kDosInvalidFunction, "invalid function"},
    {kDosFileNotFound, "file not found"},
    {kDosPathNotFound, "path not found"},
    {kDosTooManyOpenFiles, "too many open files"},
    {kDosAccessDenied, "access denied"},
    {kDosInvalidHandle, "invalid handle"},
    {kDosInvalidAccess, "invalid access code"},
    {kDosInvalidDrive, "invalid drive"},
    {kDosNoMoreFiles, "no more files"},
    {kDosWriteProtect, "write protected"},
    {kDosWriteFault, "write fault"},
    {kDosReadFault, "read fault"},
    {kDosGeneralFailure, "general failure"},
    {kDosSharingViolation, "sharing violation"},
    {kDosLockViolation, "lock violation"},
    {kDosDiskFull, "disk full"},
    {kDosFileExists, "file exists"},
    {kIoDiskRead, "disk read error"},
    {kIoDiskWrite, "disk write error"},
    {kIoNotAssigned, "file not assigned"},
    {kIoNotOpen, "file not open"},
    {kIoNotInput, "file not open for input"},
    {kIoNotOutput, "file not open for output"},
};

}  // namespace

const char* ErrorText(uint16_t code) {
  for (const ErrorName& name : kErrorNames)
    if (name.code == code) return name.text;
  return nullptr;
}

void Reset(TextRec& file) { Open(file, TextMode::kInput); }

void Rewrite(TextRec& file) { Open(file, TextMode::kOutput); }

void ReadString(TextRec& file, PString& text, int maxLength) {
  Serve();
  ioResult = 0;
  text.Clear();
  if (!Require(file, TextMode::kInput)) return;
  if (maxLength > PString::kMax) maxLength = PString::kMax;
  while (text.Length() < maxLength && FillIfEmpty(file)) {
    const char c = static_cast<char>(file.buffer[file.bufPos]);
    if (c == kCarriageReturn || c == kEndOfFileMark) break;
    text.Append(c);
    ++file.bufPos;
  }
}

void ReadLine(TextRec& file) {
  Serve();
  ioResult = 0;
  if (!Require(file, TextMode::kInput)) return;
  while (FillIfEmpty(file)) {
    // A long line is passed over a buffer at a time, not a call per character.
    const uint8_t* from = file.buffer + file.bufPos;
    const size_t left = file.bufEnd - file.bufPos;
    const void* lineEnd = std::memchr(from, kCarriageReturn, left);
    const void* fileEnd = std::memchr(from, kEndOfFileMark, left);
    size_t skipped = left;
    if (lineEnd != nullptr) skipped = static_cast<const uint8_t*>(lineEnd) - from;
    if (fileEnd != nullptr) skipped = std::min<size_t>(skipped, static_cast<const uint8_t*>(fileEnd) - from);
    const uint16_t pos = static_cast<uint16_t>(file.bufPos + skipped);
    file.bufPos = pos;
    if (pos == file.bufEnd) continue;
    if (file.buffer[pos] == kEndOfFileMark) return;
    ++file.bufPos;
    if (FillIfEmpty(file) && file.buffer[file.bufPos] == kLineFeed) ++file.bufPos;
    return;
  }
}

uint16_t ReadBytes(TextRec& file, uint8_t* bytes, uint16_t count) {
  Serve();
  ioResult = 0;
  if (!Require(file, TextMode::kInput)) return 0;
  uint16_t taken = 0;
  while (taken < count && FillIfEmpty(file)) {
    const uint16_t step = std::min<uint16_t>(static_cast<uint16_t>(count - taken),
                                             static_cast<uint16_t>(file.bufEnd - file.bufPos));
    std::memcpy(bytes + taken, file.buffer + file.bufPos, step);
    file.bufPos = static_cast<uint16_t>(file.bufPos + step);
    taken = static_cast<uint16_t>(taken + step);
  }
  return taken;
}

void Write(TextRec& file, const PString& text) {
  Serve();
  ioResult = 0;
  if (!Require(file, TextMode::kOutput)) return;
  Put(file, text.Data(), text.Length());
  EndWriteStatement(file);
}

void WriteLine(TextRec& file, const PString& text) {
  Serve();
  ioResult = 0;
  if (!Require(file, TextMode::kOutput)) return;
  if (Put(file, text.Data(), text.Length())) Put(file, kLineEnd, sizeof kLineEnd);
  EndWriteStatement(file);
}

void WriteLine(TextRec& file) { WriteLine(file, PString()); }

bool Eof(TextRec& file) {
  Serve();
  ioResult = 0;
  if (!Require(file, TextMode::kInput)) return true;
  if (!FillIfEmpty(file)) return true;
  return file.buffer[file.bufPos] == kEndOfFileMark;
}

void Close(TextRec& file) {
  Serve();
  ioResult = 0;
  if (!KnownMode(file.mode)) {
    Fail(kIoNotAssigned);
    return;
  }
  if (file.mode == TextMode::kClosed) {
    Fail(kIoNotOpen);
    return;
  }
  CloseOpenFile(file);
}

uint16_t IOResult() {
  const uint16_t code = ioResult;
  ioResult = 0;
  return code;
}

void SetIoResult(uint16_t code) { ioResult = code; }

void CheckIo(const char* what) {
  const uint16_t code = IOResult();
  if (code == 0) return;
  PString line("Vorlex: I/O error ");
  line += PString::FromInt(code);
  if (const char* text = ErrorText(code)) {
    line += " (";
    line += text;
    line += ")";
  }
  if (what != nullptr && what[0] != '\0') {
    line += " while ";
    line += what;
  }
  TheMachine().SysopMessage(line.View());
  HaltForIoError(code);
}

void Flush(TextRec& file) {
  Serve();
  ioResult = 0;
  if (!Require(file, TextMode::kOutput)) return;
  if (file.inOutFunc != nullptr) Fail(file.inOutFunc(file));
}

}  // namespace pc
