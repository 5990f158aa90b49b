#pragma once
// The PC character set (code page 437) and Unicode. Bytes 0x01-0x1F and 0x7F map to the
// PC's glyphs (smileys, card suits, arrows, the house), not to control characters, because
// that is what a PC screen shows for them; byte 0x00 shows as a blank.

#include <cstdint>
#include <string>

namespace pc {

char32_t Cp437ToUnicode(uint8_t byte);
// The CP437 byte for a code point; false when CP437 has no such character. Code points
// 0x20-0x7E map to themselves; the glyphs of 0x01-0x1F and 0x7F map back to their bytes.
bool UnicodeToCp437(char32_t codePoint, uint8_t& byte);
void AppendUtf8(std::string& out, char32_t codePoint);
// What a UTF-8 byte is: a continuation byte, or the lead of a sequence of 1 to 4 bytes (0 for
// a byte that begins none).
bool IsUtf8Continuation(uint8_t byte);
int Utf8SequenceLength(uint8_t lead);
// Decodes one UTF-8 sequence starting at text[pos], advancing pos; false for a malformed one.
bool NextUtf8(const std::string& text, size_t& pos, char32_t& codePoint);

}  // namespace pc
