#pragma once

namespace wyvra::RichHTML {

// The named character references of the HTML standard whose names end in ";", without the ";":
// entries "name:hex" or "name:hex,hex" separated by spaces and line breaks (generated).
extern const char* const packedNamedEntities;
extern const int namedEntityCount;

} // namespace wyvra::RichHTML
