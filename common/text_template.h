// Texts with places for names, numbers and sizes, and their one filler.
//
// A TextTemplate is a text of the program's own with places in it ("Create
// file %s", "Moving %d files from folder '%s' ..."). Its only use is FillText:
// it cannot be handed to printf or to anything else that reads a format,
// so a text made from names can never be read as one.
//
// The rule of FillText, the one way a place is filled:
// - a place is "%s" or "%d"; each takes the next argument, in order, whatever
//   its letter (the caller writes a number in decimal itself);
// - "%%" stands for one '%';
// - every other character, '%' included, is copied as it stands;
// - an argument is inserted as it stands and never read again: a '%' in a
//   name is an ordinary character;
// - a place beyond the arguments is left empty; arguments beyond the places
//   are not used.
// printf stays for texts that format numbers only (times, dates, codes).
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

class TextTemplate {
 public:
  constexpr TextTemplate() : text_(L"") {}
  constexpr explicit TextTemplate(const wchar_t* text) : text_(text) {}
  // The text with its places unfilled, for comparing and for tests.
  constexpr std::wstring_view Raw() const { return text_; }
  constexpr bool operator==(const TextTemplate& other) const { return Raw() == other.Raw(); }

 private:
  const wchar_t* text_;
};

// The template with its places filled (the rule above).
std::wstring FillText(TextTemplate text, std::initializer_list<std::wstring_view> args = {});
std::wstring FillText(TextTemplate text, std::span<const std::wstring> args);
