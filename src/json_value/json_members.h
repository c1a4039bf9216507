// Inside the json_value module: building an object's member table in bulk.
#pragma once

#include "json_value/json_value.h"

namespace lsr {

// Inserts the members [first, last) into the object `object` in order, as
// jsonInsert would one by one (a repeated key keeps its first position and
// takes the last value), moving from them. Never fails.
void insertMembers(JsonValue& object, JsonMember* first, JsonMember* last);

}  // namespace lsr
