// Made-up TriBBS and Kelvorn data for the bundled sample, the tests and the
// benchmarks: source user records from named fields, configuration records,
// deterministic user bases of any size and the sample system tree.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.h"
#include "startup/startup.h"

namespace klv::sample {

// The fields of a TriBBS user record that the conversion reads. Texts are
// written with a zero byte behind them where one fits; they are written in
// the order of their offsets, so a text longer than its field runs on into
// the next one and is overwritten by it where that one is not empty (an empty
// text writes nothing). A date text is written as given, up
// to 8 bytes (a shorter one leaves zero bytes behind it).
struct SourceFields {
  std::string name{};
  std::string text31{};
  std::string text47{};
  std::string text78{};
  std::string dateText100{};
  std::string dateText124{};
  std::uint16_t word133 = 0;
  std::uint16_t word135 = 0;
  std::uint16_t clearMark = 0;
  std::uint16_t skipMark = 0;
  std::uint8_t byte151 = 0;
  std::uint16_t word165 = 0;
  std::uint16_t word169 = 0;
  std::uint32_t long173 = 0;
  std::uint32_t long177 = 0;
};

SourceUserRecord MakeSourceRecord(const SourceFields& fields);

// The new-user defaults of a configuration record.
struct NewUserDefaults {
  std::uint16_t wordA = 0;
  std::uint32_t longValue = 0;
  std::uint16_t wordB = 0;
  std::uint16_t wordC = 0;
  std::array<std::uint8_t, 5> bytes{};
};

// A configuration record with the version text at 0, the user-base directory
// at 757 and the defaults in place; every other byte is zero.
ConfigRecord MakeConfigRecord(std::string_view version, std::string_view userBasePath,
                              const NewUserDefaults& defaults);

// A constant record of fixed made-up contents.
ConstantRecord MakeConstantRecord();

// The record at `index` of the generated user base for `seed`: depends on
// nothing else, so bases of any size can be streamed. About one in sixteen
// records is marked to be skipped.
SourceUserRecord MakeGeneratedUser(std::uint64_t index, std::uint64_t seed);

// The first `count` generated records.
std::vector<SourceUserRecord> MakeUserBase(std::size_t count, std::uint64_t seed);

// Streams the first `count` generated records to `out`. False when writing fails.
bool WriteUserBase(std::ostream& out, std::uint64_t count, std::uint64_t seed);

// One file of the sample system tree, by its path relative to the tree.
struct SampleFile {
  std::string path;  // "/" separated, e.g. "TRIBBS/USERS.DAT"
  std::string contents;
};

// The sample system directory: CONFIG.KLV (user base "K:\USERBASE\"),
// CONSTANT.KLV, the user-base directory (holding an empty ".keep", so that
// git keeps it) and the TriBBS user base TRIBBS/USERS.DAT.
std::vector<SampleFile> SampleTree();

// The users of the sample's USERS.DAT, in file order.
std::vector<SourceFields> SampleUsers();

inline constexpr std::string_view kSampleUserBasePath = "K:\\USERBASE\\";
inline constexpr std::string_view kSampleVersion = "1.20";

}  // namespace klv::sample
