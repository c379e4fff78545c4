// The compact JSON text of a reply body, byte for byte what the JSON
// library's condensed stringifier writes for objects without insertion
// order, as the records make them (members in ascending key order,
// texts escaped the same way, numbers formatted by the library), written
// straight into one string instead of through a stream character by
// character. Pure function; safe on any thread for values no other thread
// changes meanwhile.
#pragma once

#include <Poco/Dynamic/Var.h>

#include <string>

namespace tav::rest {

// Appends the value's text: objects, arrays, texts, numbers, flags; an
// empty value inside an object or array is null, an empty value at the top
// writes nothing.
void AppendCompactJson(const Poco::Dynamic::Var& value, std::string& out);

}  // namespace tav::rest
