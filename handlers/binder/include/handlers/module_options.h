// Keywords in a package file's module options that a plug-in and the module
// handler it starts both read. The whole text reaches the handler unchanged,
// so both must find a keyword by the same rule, or one would wait for what
// the other has already taken.
#pragma once

#include <string_view>

namespace zym {

// After the file the plug-in waits for the started loader's ready byte 0xAA.
inline constexpr std::string_view kReadyByteKeyword = "WAIT_FOR_AA";

// True when `word` stands in `options` as a whole word: the keywords of a
// description are separated by blanks ("GO_TO_RAMLOADER BRAND=0x1234
// WAIT_FOR_AA"), so a word is bounded by blanks or the ends of the text, and
// a longer word that merely contains it ("NO_WAIT_FOR_AA", "WAIT_FOR_AAA")
// is another word.
bool hasOptionWord(std::string_view options, std::string_view word);

}  // namespace zym
