#pragma once
// The text-file layer: lines read and written through a 128-byte buffer in the file's own
// record, with four driver routines that a driver (the shared-file driver) fills in.
//
// Line rules: reading a string takes characters up to a carriage return or an end-of-file
// mark (26) and keeps at most the maximum asked; finishing a line skips past the next
// carriage return and one line feed right after it; a line feed alone ends no line; the
// file ends at the first end-of-file mark or when the driver delivers no bytes; reading
// past the end gives empty strings. Writing a line appends carriage return and line feed.
//
// Every operation sets the I/O result. A caller that tests it reads IOResult(); a caller
// that does not calls CheckIo, which makes a failure fatal.

#include <cstdint>

#include "platform/dos/pstring.h"

namespace pc {

constexpr uint16_t kTextBufferSize = 128;
constexpr int kTextNameSize = 80;

enum class TextMode : uint16_t { kClosed = 0xD7B0, kInput = 0xD7B1, kOutput = 0xD7B2 };

// Run-time error codes of the text layer, beside the DOS codes.
constexpr uint16_t kIoDiskRead = 100;
constexpr uint16_t kIoDiskWrite = 101;
constexpr uint16_t kIoNotAssigned = 102;
constexpr uint16_t kIoNotOpen = 103;
constexpr uint16_t kIoNotInput = 104;
constexpr uint16_t kIoNotOutput = 105;

struct TextRec;
using TextDriverRoutine = int (*)(TextRec& file);  // 0 for success, else an error code

struct TextRec {
  int16_t handle = -1;
  TextMode mode = TextMode::kClosed;
  uint16_t bufSize = kTextBufferSize;
  uint16_t bufPos = 0;
  uint16_t bufEnd = 0;
  TextDriverRoutine openFunc = nullptr;
  TextDriverRoutine inOutFunc = nullptr;
  TextDriverRoutine flushFunc = nullptr;
  TextDriverRoutine closeFunc = nullptr;
  uint8_t buffer[kTextBufferSize] = {};
  char name[kTextNameSize] = {};
};

// Opens for input: mode := input, buffer emptied, driver's open routine called.
void Reset(TextRec& file);
// Opens for output: mode := output, buffer emptied, driver's open routine called.
void Rewrite(TextRec& file);
// Reads up to maxLength characters of the current line into text (the rest stays).
void ReadString(TextRec& file, PString& text, int maxLength = PString::kMax);
// Skips past the end of the current line.
void ReadLine(TextRec& file);
// Takes up to count bytes of a file open for input as the driver delivers them, with no line
// rules: carriage returns, line feeds and end-of-file marks are bytes like any other, for a
// reader that splits lines its own way. Returns how many it took, 0 at the end of the data.
uint16_t ReadBytes(TextRec& file, uint8_t* bytes, uint16_t count);
void Write(TextRec& file, const PString& text);
void WriteLine(TextRec& file, const PString& text);
void WriteLine(TextRec& file);
bool Eof(TextRec& file);
void Close(TextRec& file);
// Hands what the buffer of a file open for output holds to the driver now, as closing does,
// and leaves the file open.
void Flush(TextRec& file);

// The result of the last text, record or handle operation of the layer, cleared by reading.
uint16_t IOResult();
// The name of a DOS error or I/O error number ("sharing violation"), null when it has none.
const char* ErrorText(uint16_t code);
// Sets the result; for drivers and the record layer.
void SetIoResult(uint16_t code);
// Stops the door when the last operation failed: a one-line report naming the error number
// and what failed, then Halt with that number.
void CheckIo(const char* what);

}  // namespace pc
