// A caller's name from a source that writes UTF-8 or 7-bit text (the launcher's drop files, a
// door server's callers), made safe to show to other callers before the door stores it.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

// The name with every control character as "?": a C0 byte or DEL, a byte 0x80-0x9F that is
// not part of a well-formed UTF-8 sequence (the C1 controls of an 8-bit terminal: 0x9B starts
// a control sequence as ESC [ does), and a UTF-8 encoded C1 code point (U+0080-U+009F, C2 80
// to C2 9F) as one "?". Every other byte stays as it is: well-formed UTF-8, and bytes of other
// character sets from 0xA0 up.
std::string CleanCallerName(std::string_view name);

// The name as the door keeps it, in the PC's character set: cleaned as above, then each UTF-8
// character as its CP437 byte ("?" where the PC has none); other bytes as they are.
std::string CallerNameForDoor(std::string_view name);

}  // namespace launcher
