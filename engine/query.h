#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quintark::engine {

// The values of every item named `name` in the query of a raw request target
// ("/?a=1&b=2"), in order, names and values decoded (percent escapes, "+" as
// a space). Read from the target itself because the HTTP library folds
// identical items into one: "?unlock=K&unlock=K" must count as two.
std::vector<std::string> queryValues(std::string_view target, std::string_view name);

}  // namespace quintark::engine
