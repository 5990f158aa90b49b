// The files the league's BBSes send each other through their mailers: a member's new finishes
// for the hub (scores), the hub's table for every member (table). Text in lines ended by LF:
//
//   vorlex-league 1 scores            the format's version and the file's kind
//   league VORLEX-CUP
//   from 21:1/101                     the sender
//   sequence 42                       the sender's running number of such files
//   finishes 3
//   ID TAB BBS TAB TAG TAB NAME TAB PERCENT TAB RIGHT TAB WRONG TAB YYYY-MM-DD   (3 lines)
//   checksum 1a2b3c4d                 CRC-32 of every byte before this line, 8 hex digits
//
// A file comes from outside: every field is bounded, and a file that is not exactly this
// (another version, a torn end, a byte changed) is refused whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vorlex_league/finish.h"

namespace league {

constexpr int kFormatVersion = 1;
constexpr size_t kFinishesPerFile = 1000;
constexpr size_t kTableEntries = 10;
// Room for kFinishesPerFile finish lines of the longest fields and the heading.
constexpr size_t kScoreFileMax = 192 * 1024;
constexpr long kSequenceMax = 999999999;

enum class FileKind { kScores, kTable };

struct ScoreFile {
  FileKind kind = FileKind::kScores;
  std::string league;
  FtnAddress from;
  long sequence = 0;
  std::vector<Finish> finishes;
};

std::string EncodeScoreFile(const ScoreFile& file);
// False, with why (a short phrase for the log), for bytes that are not a whole score file of
// this version: a scores file's finishes are all the sender's own, a table holds at most ten.
bool DecodeScoreFile(std::string_view bytes, ScoreFile& file, std::string& why);

// CRC-32 (ISO-HDLC, as zlib computes it).
uint32_t Checksum(std::string_view bytes);

}  // namespace league
