// TextToInt on arbitrary texts, against the plain model; and the texts that
// IntToText makes read back as their numbers.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/reference.h"
#include "startup/startup.h"

// Reads the input as a number with TextToInt, compares value and error position with
// ReferenceTextToInt, then sends the value through IntToText and back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klv;
  using namespace klv::fuzz;
  FuzzInput input{{data, size}};
  // Cut before either reader sees it, so both judge the same text.
  const std::string text = TakeRest(input).substr(0, CountedString::kCapacity);

  const IntReading reading = TextToInt(CountedString(text));
  const ReferenceReading model = ReferenceTextToInt(text);
  Require(reading.errorPosition == model.errorPosition, "error position differs from the model");
  Require(reading.value == model.value, "value differs from the model");
  Require(reading.errorPosition == 0 || reading.value == 0, "a failed reading has a value");
  // Positions count from 1; a text of three blanks fails at 4, just behind its end.
  Require(reading.errorPosition <= text.size() + 1, "error position beyond the text");

  const CountedString written = IntToText(reading.value);
  // The longest is -2147483648, sign included.
  Require(written.size() <= 11, "IntToText longer than 11 characters");
  const IntReading back = TextToInt(written);
  Require(back.errorPosition == 0 && back.value == reading.value, "IntToText does not read back");
  return 0;
}
