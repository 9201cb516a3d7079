// Reserved words of the five code generation target languages (C, C++, Java,
// JavaScript, Python): which languages reserve a given word.
//
//   auto langs = idlcraft::reserved::Languages("while");  // {"C", "C++", "Java", "JavaScript", "Python"}
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace idlcraft::reserved {

// Records that each word is reserved in `language`; a language stands at most
// once in a word's list, lists keep registration order.
void Register(const std::string& language, const std::vector<std::string>& words);

// The languages that reserve `word` (exact, case counting), in registration order.
std::vector<std::string> Languages(std::string_view word);

// Number of distinct reserved words.
size_t Count();

}  // namespace idlcraft::reserved
