// Code page 437, the character set of every text the program handles, and
// its conversion to and from UTF-16 where an OS interface takes wide text.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace klv::host {

// The Unicode character that code page 437 shows for each byte; 0x00 is a blank.
extern const std::array<char16_t, 256> kCodePage437;

// A name or value for a wide-character OS interface: bytes below 0x80 stay
// themselves (control bytes included, so the OS can refuse them), the upper
// half becomes its code page 437 character.
std::u16string NameToUtf16(std::string_view text);

// The reverse: a UTF-16 text from the OS in code page 437. A character with
// no place in code page 437 becomes "?", so such a name never matches by accident.
std::string NameFromUtf16(std::u16string_view text);

// The OS's own texts (names, the command line, the environment) held
// without loss: as NameFromUtf16, but a character that code page 437 cannot
// hold (U+20AC, U+30DC) becomes a stand-in, one of the control bytes
// that no file name holds (0x01..0x08, 0x0E..0x1F), kept for it for the
// rest of the process. A line shows a stand-in as "?" (IsStandIn); the way
// back to the OS, HostTextToUtf16, gives the character again. Once the
// stand-ins are all taken, "?" as NameFromUtf16 has it.
std::string HostTextFromUtf16(std::u16string_view text);
std::u16string HostTextToUtf16(std::string_view text);

// Whether `byte` stands in for a character of the OS's texts.
bool IsStandIn(char byte);

}  // namespace klv::host
