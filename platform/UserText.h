// The words a user reads, in the language the program runs in. Every text
// is written once, in the program's own wording: the texts a Chinese locale
// shows, byte for byte. A catalogue (the program's translations, chosen from
// the environment at start) gives the text of another language; without one,
// or for a text the catalogue lacks, the own wording stays.
//
// lupdate collects the texts from the calls below (UserText is an alias of
// translate, HALVORO_TEXT of QT_TRANSLATE_NOOP): the context and the text
// must be string literals there.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Marks `text` for the catalogues where it is only named (in a table, as a
// constant); the lookup happens later, with UserText(context, variable).
#define HALVORO_TEXT(context, text) text

namespace platform {

// The catalogue's text of `source` in `context`; an empty result means the
// catalogue has none. It is called from any thread.
using Catalogue = std::string (*)(const char* context, const char* source);

// Puts `catalogue` in use (none: the own wording). Set it at start, before
// other threads ask for texts.
void UseCatalogue(Catalogue catalogue);

// `source` of `context` in the program's language.
std::string UserText(const char* context, const char* source);

// `text` with %1 to %9 replaced by the values in order; a sign % followed by
// anything else stays as it is.
std::string Filled(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace platform
