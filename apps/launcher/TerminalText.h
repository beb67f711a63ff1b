#pragma once

// How much room a text takes on a terminal: characters of East Asian wide
// and full-width forms (Chinese, Japanese and Korean ideographs, kana,
// hangul, full-width punctuation) take two columns, combining marks and
// control characters none, every other character one. Texts are UTF-8; a
// byte that does not start a valid sequence counts as one column.

#include <string>
#include <string_view>

// The columns the text takes.
int DisplayColumns(std::string_view text);

// The text cut to at most that many columns, at a character's boundary; a
// text that had to be cut ends in "…" within the limit.
std::string FitToColumns(std::string_view text, int columns);
