#pragma once
// The home a server starts on: its questions, the bundled set when it has none of its own.

#include <string>

namespace serve {

// The bundled question file for a program in the folder programDir: the build tree's
// (bin/../data/SFVORLEX.DAT) or an install's (PREFIX/bin/../share/vorlex/SFVORLEX.DAT); empty
// when neither is there.
std::string BundledQuestions(const std::string& programDir);

// Leaves a home that holds SFVORLEX.DAT (in any case) as it is; into one without, copies the
// file at bundled, made afresh beside its place and renamed there, never through an entry that
// was there. copied tells which. False with a message.
bool ProvideQuestions(const std::string& home, const std::string& bundled, bool& copied, std::string& error);

}  // namespace serve
